#include "updater/folder_lock.h"

#include <string>
#include <system_error>
#include <utility>

#include "updater/package_files.h"

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <vector>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kv::updater {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

std::string lock_os_text(DWORD error, const fs::path& path) {
  return std::system_category().message(static_cast<int>(error)) + ": " + path_text(path);
}

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The whole file, exclusively, or nothing: a lock held by any other handle (of this process too)
// makes it fail at once.
bool lock_at_once(HANDLE file) {
  OVERLAPPED at{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) !=
         0;
}

// Reading, writing and deleting stay open to others: a sweeper must be able to open the file to
// try its lock, and the owner renames the file while it holds it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

#else

std::string lock_os_text(int error, const fs::path& path) {
  return std::generic_category().message(error) + ": " + path_text(path);
}

#endif

}  // namespace

#ifdef _WIN32

Result<FolderLock> FolderLock::create(const fs::path& folder) {
  const fs::path fresh = folder / kFolderLockNewName;
  HANDLE file = CreateFileW(fresh.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(lock_os_text(GetLastError(), fresh));
  FolderLock lock(reinterpret_cast<std::intptr_t>(file));
  if (!lock_at_once(file)) return fail(lock_os_text(GetLastError(), fresh));
  const fs::path final_name = folder / kFolderLockName;
  if (!MoveFileExW(fresh.c_str(), final_name.c_str(), 0))
    return fail(lock_os_text(GetLastError(), final_name));
  return lock;
}

std::optional<FolderLock> FolderLock::take(const fs::path& folder) {
  const fs::path path = folder / kFolderLockName;
  // The reparse point itself, never what it points to.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FolderLock lock(reinterpret_cast<std::intptr_t>(file));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  if (!lock_at_once(file)) return std::nullopt;
  return lock;
}

void FolderLock::release() {
  if (handle_ == kNone) return;
  // Closing the handle ends its locks.
  CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The SID of the user this process runs as, as bytes of its own (a TOKEN_USER points into the
// buffer it came in).
std::vector<BYTE> own_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return {};
  PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  std::vector<BYTE> out(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(out.size()), out.data(), sid)) return {};
  return out;
}

}  // namespace

bool is_own_directory(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, LocalFreer> freed(descriptor);
  static const std::vector<BYTE> user = own_user_sid();
  if (user.empty() || !owner) return false;
  return EqualSid(owner, const_cast<BYTE*>(user.data())) != 0;
}

#else

Result<FolderLock> FolderLock::create(const fs::path& folder) {
  const fs::path fresh = folder / kFolderLockNewName;
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(lock_os_text(errno, fresh));
  FolderLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(lock_os_text(errno, fresh));
  const fs::path final_name = folder / kFolderLockName;
  if (::rename(fresh.c_str(), final_name.c_str()) != 0) return fail(lock_os_text(errno, final_name));
  return lock;
}

std::optional<FolderLock> FolderLock::take(const fs::path& folder) {
  const fs::path path = folder / kFolderLockName;
  // O_NONBLOCK: a FIFO in its place would block the open; anything but a regular file is refused
  // below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  FolderLock lock(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return lock;
}

void FolderLock::release() {
  if (handle_ == kNone) return;
  // Closing the only descriptor of the open file ends its lock.
  ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

bool is_own_directory(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

#endif

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

FolderLock::~FolderLock() {
  release();
}

}  // namespace kv::updater
