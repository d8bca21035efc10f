// What the harness's files share with one another and with no test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kv::e2e::detail {

// fork + execve (falling back to PATH) with the process's environment plus `environment`
// ("NAME=value", replacing), every descriptor but `keep_fd` closed, stdout to `stdout_fd` (or
// /dev/null when negative).
pid_t spawn_with_fds(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     int keep_fd, int stdout_fd, int stdin_fd = -1, bool keep_stderr = true);
// One line from `fd`, or what arrived before the time-out or the end of input.
std::string read_line(int fd, std::chrono::milliseconds timeout);
// SIGTERM, then SIGKILL when the process has not ended within 3 s; `pid` becomes -1.
void stop_process(pid_t& pid);

// The harness's own X11 connection to the display named by DISPLAY; a failed attempt is retried
// on the next call.
bool connect_x11();
void disconnect_x11();

}  // namespace kv::e2e::detail
