// The loopback HTTP server (tests/e2e/server.py) that stands in for the web host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/harness_internal.h"

namespace kv::e2e {

using detail::read_line;
using detail::spawn_with_fds;
using detail::stop_process;

// Runs the web host as a python3 child that prints its port as the first line of its stdout, read
// here through a pipe for at most 20 s. With port 0 no port is passed and the printed one is used.
// No line in time leaves port_ at 0 and fails the test without throwing.
HttpServer::HttpServer(const std::filesystem::path& root, int port,
                       std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls)
    : tls_(tls.has_value()) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::vector<std::string> argv{"python3", KV_E2E_DIR "/server.py", root.string()};
  if (port) argv.insert(argv.end(), {"--port", std::to_string(port)});
  if (tls) argv.insert(argv.end(), {"--tls", tls->first.string(), tls->second.string()});
  pid_ = spawn_with_fds(argv, {}, -1, fds[1]);
  // The child must hold the only write end, so that its early death ends read_line at once.
  close(fds[1]);
  const std::string line = read_line(fds[0], 20s);
  close(fds[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (!port_) ADD_FAILURE() << "the loopback server did not start";
}

HttpServer::~HttpServer() {
  stop_process(pid_);
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Port 0 in the bind lets the kernel choose; getsockname then reads the choice back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  if (!port) ADD_FAILURE() << "no free loopback port";
  return port;
}

}  // namespace kv::e2e
