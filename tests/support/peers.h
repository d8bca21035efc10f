// Real network peers on loopback for tests (tests/support/peers.py): HTTP and HTTPS servers that
// answer from a routes file, a recording forward proxy, and the certificates they use.
//
//   const auto& certs = kv::testing::TestCerts::get();
//   kv::testing::Peer server(kv::testing::Peer::serve(dir, &certs.good));
//   server.set_routes({{"/a", {{"status", 204}}}});
//   ... request https://127.0.0.1:<server.port()>/a with certs.ca as the trusted root ...
//   server.requests();  // what it received
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/system.h"

namespace kv::testing {

#if defined(KV_SOURCE_DIR)
inline const std::filesystem::path kPeersScript = KV_SOURCE_DIR "/tests/support/peers.py";
#else
inline const std::filesystem::path kPeersScript = KV_E2E_DIR "/../support/peers.py";
#endif

// A fresh folder under the temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() : path_(make_temp_dir("kv-peers-")) {}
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
    std::vector<std::string> args{"serve", host_path(peer.routes_), host_path(peer.log_)};
    if (tls) {
      args.push_back(host_path(tls->cert));
      args.push_back(host_path(tls->key));
    }
    peer.start(args);
    return peer;
  }
  // A forward proxy that records every request line.
  static Peer proxy(const std::filesystem::path& dir) {
    static int serial = 0;
    Peer peer({}, dir / ("proxy-" + std::to_string(++serial) + ".log"));
    peer.start({"proxy", host_path(peer.log_)});
    return peer;
  }
  // A server that accepts connections and never says anything: TLS handshakes never finish.
  static Peer hold() {
    Peer peer({}, {});
    peer.start({"hold"});
    return peer;
  }
  // Runs the certificate maker and waits for it.
  static void make_certs(const std::filesystem::path& dir) {
    Peer maker({}, {});
    maker.start({"certs", host_path(dir)});
  }

  Peer(Peer&& other) noexcept { *this = std::move(other); }
  Peer& operator=(Peer&& other) noexcept {
#ifdef _WIN32
    std::swap(run_dir_, other.run_dir_);
#else
    std::swap(pid_, other.pid_);
#endif
    std::swap(port_, other.port_);
    routes_ = other.routes_;
    log_ = other.log_;
    return *this;
  }
  ~Peer() {
#ifdef _WIN32
    // The peer watches its folder and ends when it is gone.
    if (!run_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(run_dir_, ignored);
    }
#else
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
#endif
  }

  int port() const {
    return port_;
  }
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
  void clear_requests() const {
    std::ofstream(log_, std::ios::trunc);
  }

 private:
  Peer(std::filesystem::path routes, std::filesystem::path log)
      : routes_(std::move(routes)), log_(std::move(log)) {}

#ifdef _WIN32
  // Under wine the peer is a Linux process that wine can neither signal nor wait for: its port
  // comes through a file, and it ends when the folder of that file is removed.
  void start(const std::vector<std::string>& args) {
    run_dir_ = make_temp_dir("kv-peer-");
    const auto port_file = run_dir_ / "port";
    std::string script = "KV_PEER_WHILE_EXISTS=" + sh_quote(host_path(run_dir_)) + " exec python3 " +
                         sh_quote(host_path(kPeersScript));
    for (const auto& a : args) script += " " + sh_quote(a);
    script += " >" + sh_quote(host_path(port_file));
    if (!start_host_shell(script)) std::abort();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      std::stringstream text;
      text << in.rdbuf();
      line = text.str();
      if (line.find('\n') != std::string::npos) break;
      line.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = line.empty() ? -1 : std::atoi(line.c_str());
    if (port_ < 0) std::abort();  // the peer did not start: nothing below can be meaningful
  }

  std::filesystem::path run_dir_;
#else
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
#endif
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
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
  const auto close = [](SOCKET s) { closesocket(s); };
  using socklen_t = int;
#else
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
#endif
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
