#pragma once
// Runs the real tessaly_svc on a temporary home folder and talks raw HTTP to it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "common/local_key.hpp"
#include "common/text.hpp"

extern char** environ;

namespace tessaly::test {

/** The header line that carries home's local control key, as the window programs send
 *  it; empty while home has no key. */
inline std::string KeyHeader(const std::filesystem::path& home) {
  const auto key = ReadLocalKey(home);
  return key ? std::string(kLocalKeyHeader) + ": " + *key + "\r\n" : std::string();
}

/** A tessaly_svc process; stopped with SIGTERM when destroyed. */
class SvcProcess {
 public:
  SvcProcess(const std::filesystem::path& home, std::vector<std::string> extra = {}, bool want_https = false)
      : home_(home) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    const std::string program = std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc";
    std::vector<std::string> args{program, "--home", home.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string err = (home / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    out_ = out[0];
    port = read_port("HTTP port ");
    if (want_https) https_port = read_port("HTTPS port ");
  }
  ~SvcProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  SvcProcess(const SvcProcess&) = delete;
  SvcProcess& operator=(const SvcProcess&) = delete;

  void Signal(int sig) const { ::kill(pid_, sig); }
  /** The header line with the key of this server's home (made by the server at start). */
  std::string KeyHeader() const { return test::KeyHeader(home_); }
  /** The server's resident memory in kB (VmRSS), 0 when it cannot be read. */
  long ResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }
  /** Waits for the process to end (at most 10 s, then kills it); its exit status. */
  int Wait() {
    if (pid_ <= 0) return status_;
    for (int i = 0; i < 1000; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = 137;
    return status_;
  }

  int port = 0;
  int https_port = 0;

 private:
  int read_port(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        const auto at = line.find(prefix);
        if (at != std::string::npos) return std::stoi(line.substr(at + prefix.size()));
        continue;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    throw std::runtime_error("tessaly_svc did not report its " + prefix);
  }

  std::filesystem::path home_;
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
};

/** A connected client socket to 127.0.0.1 (or ::1) with timed reads. */
class RawClient {
 public:
  /** source: an IPv4 address of this machine to connect from (127.0.0.2: a peer that
   *  is not 127.0.0.1); empty: the system's choice. */
  explicit RawClient(int port, bool ipv6 = false, const std::string& source = {}) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot bind to " + source);
      }
    }
    int rc;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  /** Reads until the peer closes or timeout_ms pass without data. */
  std::string ReadAll(int timeout_ms = 5000) {
    std::string out;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }
  /** Reads one response with a Content-Length body (keep-alive exchanges). */
  std::string ReadResponse(int timeout_ms = 5000) {
    std::string out;
    while (true) {
      const auto end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const std::string head = tessaly::to_lower(out.substr(0, end));
        if (const auto at = head.find("content-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 15));
        if (out.size() >= end + 4 + length) return out;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return out;
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return out;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  /** True when the server closed the connection within timeout_ms. */
  bool ClosedByPeer(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  ///< names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline Response ParseResponse(const std::string& raw) {
  Response r;
  const auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos)
      r.headers[tessaly::to_lower(line.substr(0, colon))] = std::string(tessaly::trim(line.substr(colon + 1)));
    pos = eol + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

/** One request on its own connection ("Connection: close" added); the answer is read
 *  until the server closes or stays silent for timeout_ms. */
inline Response Request(int port, const std::string& method, const std::string& target,
                        const std::string& headers = {}, const std::string& body = {}, bool ipv6 = false,
                        const std::string& source = {}, int timeout_ms = 5000) {
  RawClient c(port, ipv6, source);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers;
  if (!body.empty() || method == "POST" || method == "PUT") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  c.Send(req);
  return ParseResponse(c.ReadAll(timeout_ms));
}

}  // namespace tessaly::test
