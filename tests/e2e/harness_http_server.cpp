// The loopback HTTP server (tests/e2e/server.py) that stands in for the web host.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/harness_internal.h"

namespace kv::e2e {

using detail::read_line;
using detail::spawn_with_fds;
using detail::stop_process;

HttpServer::HttpServer(const std::filesystem::path& root) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_ = spawn_with_fds({"python3", KV_E2E_DIR "/server.py", root.string()}, {}, -1, fds[1]);
  close(fds[1]);
  const std::string line = read_line(fds[0], 20s);
  close(fds[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (!port_) ADD_FAILURE() << "the loopback server did not start";
}

HttpServer::~HttpServer() { stop_process(pid_); }

}  // namespace kv::e2e
