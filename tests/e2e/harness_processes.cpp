// Child processes and temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "e2e/harness.h"
#include "e2e/harness_internal.h"

// Starts, awaits and ends child processes, and gives tests folders that vanish with their object.
// Spawning goes through spawn_with_fds, which builds the environment, forks, rewires the standard
// descriptors and executes; wait_exit later reaps the child. PipedProcess adds line-based talk
// over two pipes and relies on its child ending when its input closes. runs_apart uses the same
// parts to run the current test again in a fresh process and judges it by exit code and gtest's
// JSON report.
extern char** environ;

namespace kv::e2e {

namespace detail {

pid_t spawn_with_fds(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     int keep_fd, int stdout_fd, int stdin_fd, bool keep_stderr) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& extra : environment) {
    // The key keeps its equals sign: "GDK_SCALE=2" gives "GDK_SCALE=", which drops an old
    // GDK_SCALE but no longer name that merely starts the same.
    const auto key = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return s.starts_with(key); });
    env.push_back(extra);
  }
  // These arrays only point into argv and env, so neither may change before the exec. They are
  // built before the fork because allocating in the child of a threaded process can deadlock.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The redirections come before the loop that closes the original descriptors.
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    if (stdout_fd < 0) dup2(null_fd, 1);
    if (!keep_stderr) dup2(null_fd, 2);
    // Children keep the test's stderr; their stdout goes where asked, or nowhere.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep_fd) close(fd);
    // An exec returns only on failure. A bare name such as Xvfb normally fails here and is then
    // found by the PATH search below; _exit skips the exit handlers inherited from the test
    // process.
    execve(args[0], args.data(), envp.data());
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Non-blocking reads let the loop check its deadline. Reading one byte at a time leaves whatever
  // follows the newline in the pipe.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return line;
}

void stop_process(pid_t& pid) {
  // Zero and negative values would make kill signal a whole group of processes; this also makes a
  // second stop harmless.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!e2e::wait_exit(pid, 3s)) kill(pid, SIGKILL);
  pid = -1;
}

}  // namespace detail

using detail::spawn_with_fds;

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("kv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_with_fds(argv, environment, -1, -1);
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // Death by signal is reported the way shells do it: SIGKILL, 9, becomes 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child is still reaped, so no zombie stays behind. The caller sees only that
      // there is no exit code.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> wait_exit(Session& s, pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  // Waits through the session so that the shell's main loop keeps running meanwhile. Unlike the
  // other overload, a time-out leaves the child alive and unreaped.
  s.wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code.has_value();
      },
      timeout);
  return code;
}

PipedProcess::PipedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           bool keep_stderr) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs; dup2 clears the flag on the child's own
  // stdin and stdout.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  pid_ = detail::spawn_with_fds(argv, environment, -1, out[1], in[0], keep_stderr);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
}

PipedProcess::~PipedProcess() {
  // End of input is the child's signal to finish. The output stays open until it has, so late
  // writes do not hit a broken pipe.
  close(input_);
  if (!wait_exit(pid_, 5s)) ADD_FAILURE() << "a child process did not end when its input closed";
  close(output_);
}

std::optional<std::string> PipedProcess::poll_line() {
  char chunk[4096];
  // Takes all that is available, then hands out one line: "a\nb" returns "a" and keeps "b" until
  // its newline arrives. End of input and an empty pipe look the same to the caller.
  for (;;) {
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

std::optional<std::string> PipedProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = poll_line()) return line;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

bool PipedProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool runs_apart(const std::vector<std::string>& environment) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // True only in the child, where the caller goes on to the test body. The parent gets false on
  // every path and must return, since the verdict is already recorded.
  if (const char* apart = std::getenv("KV_E2E_APART"); apart && name == apart) return true;

  TempDir out;
  const auto report = out / "report.json";
  std::vector<std::string> env = environment;
  env.push_back("KV_E2E_APART=" + name);
  const pid_t child =
      spawn("/proc/self/exe", {"--gtest_filter=" + name, "--gtest_output=json:" + report.string()}, env);
  const auto code = wait_exit(child, 180s);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // gtest writes the report as it ends: a process ended from inside the test leaves none.
  EXPECT_EQ(code, std::optional<int>(0)) << name << " failed apart:\n" << text;
  if (text.empty()) {
    ADD_FAILURE() << name << " ended its process before gtest could report (exit code "
                  << (code ? std::to_string(*code) : "none") << ")";
    return false;
  }
  const Value seen = Value::parse(text, nullptr, false);
  std::vector<std::string> ran;
  if (seen.is_object())
    for (const auto& suite : seen.value("testsuites", Value::array()))
      for (const auto& run : suite.value("testsuite", Value::array()))
        if (run.value("status", "") == "RUN" && run.value("result", "") == "COMPLETED")
          ran.push_back(suite.value("name", "") + "." + run.value("name", ""));
  EXPECT_EQ(ran, std::vector<std::string>{name}) << "the child must run exactly this test:\n" << text;
  // The fallback of -1 makes a report without a failure count fail too.
  EXPECT_EQ(seen.is_object() ? seen.value("failures", -1) : -1, 0) << text;
  return false;
}

bool runs_at_scale_two() {
  return runs_apart({"GDK_SCALE=2"});
}

}  // namespace kv::e2e
