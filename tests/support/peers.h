// Real network peers on loopback for tests (tests/support/peers.py): HTTP and HTTPS servers that
// answer from a routes file, a recording forward proxy, and the certificates they use.
//
//   const auto& certs = kv::testing::TestCerts::get();
//   kv::testing::Peer server(kv::testing::Peer::serve(dir, &certs.good));
//   server.set_routes({{"/a", {{"status", 204}}}});
//   ... request https://127.0.0.1:<server.port()>/a with certs.ca as the trusted root ...
//   server.requests();  // what it received
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace kv::testing {

#if defined(KV_SOURCE_DIR)
inline const std::filesystem::path kPeersScript = KV_SOURCE_DIR "/tests/support/peers.py";
#else
inline const std::filesystem::path kPeersScript = KV_E2E_DIR "/../support/peers.py";
#endif

// A fresh folder under the temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-peers-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct CertPair {
  std::filesystem::path cert, key;
};

// Made once per test process with openssl: a CA, a certificate it issued for 127.0.0.1 ("good"),
// one it issued for another host, and one for 127.0.0.1 from a CA nobody trusts.
struct TestCerts {
  std::filesystem::path ca;
  CertPair good, other_host, untrusted;

  static const TestCerts& get();
};

class Peer {
 public:
  // An HTTP server, or HTTPS with `tls`; routes and the request log live in `dir`.
  static Peer serve(const std::filesystem::path& dir, const CertPair* tls = nullptr) {
    static int serial = 0;
    const auto name = "peer-" + std::to_string(++serial);
    Peer peer(dir / (name + ".routes.json"), dir / (name + ".log"));
    peer.set_routes(nlohmann::json::object());
    std::vector<std::string> args{"serve", peer.routes_.string(), peer.log_.string()};
    if (tls) {
      args.push_back(tls->cert.string());
      args.push_back(tls->key.string());
    }
    peer.start(args);
    return peer;
  }
  // A forward proxy that records every request line.
  static Peer proxy(const std::filesystem::path& dir) {
    static int serial = 0;
    Peer peer({}, dir / ("proxy-" + std::to_string(++serial) + ".log"));
    peer.start({"proxy", peer.log_.string()});
    return peer;
  }
  // Runs the certificate maker and waits for it.
  static void make_certs(const std::filesystem::path& dir) {
    Peer maker({}, {});
    maker.start({"certs", dir.string()});
  }

  Peer(Peer&& other) noexcept { *this = std::move(other); }
  Peer& operator=(Peer&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(port_, other.port_);
    routes_ = other.routes_;
    log_ = other.log_;
    return *this;
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  int port() const { return port_; }
  std::string origin(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  void set_routes(const nlohmann::json& routes) const {
    const auto partial = routes_.string() + ".new";
    std::ofstream(partial) << routes.dump();
    std::filesystem::rename(partial, routes_);  // whole files only: the peer reads it per request
  }
  // Every request received so far: {"method", "path", "headers": [[name, value], ...]}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  void clear_requests() const { std::ofstream(log_, std::ios::trunc); }

 private:
  Peer(std::filesystem::path routes, std::filesystem::path log)
      : routes_(std::move(routes)), log_(std::move(log)) {}

  void start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<std::string> argv{"python3", kPeersScript.string()};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execvp("python3", raw.data());
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline && poll(&pfd, 1, 200) >= 0) {
      if (!(pfd.revents & (POLLIN | POLLHUP))) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    close(fds[0]);
    port_ = line.empty() ? -1 : std::atoi(line.c_str());
    if (port_ < 0) std::abort();  // the peer did not start: nothing below can be meaningful
  }

  pid_t pid_ = -1;
  int port_ = -1;
  std::filesystem::path routes_, log_;
};

inline const TestCerts& TestCerts::get() {
  static ScratchDir dir;
  static const TestCerts certs = [] {
    Peer::make_certs(dir.path());
    auto pair = [](const char* name) {
      return CertPair{dir.path() / (std::string(name) + ".pem"), dir.path() / (std::string(name) + ".key")};
    };
    return TestCerts{dir.path() / "ca.pem", pair("good"), pair("other-host"), pair("untrusted")};
  }();
  return certs;
}

// A loopback port with nothing listening: connections are refused at once.
inline int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kv::testing
