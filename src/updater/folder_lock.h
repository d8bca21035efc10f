// The lock that marks a private folder of the updater as in use, and the few system calls a sweep
// of folders left behind needs. The lock is the system's own exclusive file lock (flock on POSIX,
// LockFileEx on Windows): it ends with its holder, also when the process is killed, so a lock
// that can be taken marks a folder whose owner is gone.
//
//   auto lock = FolderLock::create(folder);      // the owner, right after making the folder
//   if (auto stale = FolderLock::take(other)) {  // a sweeper: the owner of `other` is gone
//     ... remove what is in `other`, then release the lock and remove the rest
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace kv::updater {

// The lock file's name inside a folder. It only ever appears already locked: it is made under
// kFolderLockNewName, locked, then renamed to this name.
inline constexpr std::string_view kFolderLockName = "lock";
inline constexpr std::string_view kFolderLockNewName = "lock.new";

class FolderLock {
 public:
  // Makes the lock file of `folder`, a new folder of the caller's own, and holds its lock. Fails
  // with the operating system's text.
  static Result<FolderLock> create(const std::filesystem::path& folder);
  // Takes the lock of the lock file in `folder` at once: none when there is no lock file, when it
  // is not a regular file (a link is never followed), or when its lock is held.
  static std::optional<FolderLock> take(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  ~FolderLock();

  // Ends the lock and closes the file; the file stays where it is.
  void release();

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a file descriptor on POSIX, a HANDLE on Windows
};

// Whether `path` is a directory itself (not a link to one, nor a Windows reparse point) that
// belongs to the user this process runs as.
bool is_own_directory(const std::filesystem::path& path);

}  // namespace kv::updater
