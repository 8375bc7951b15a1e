#pragma once
// Raw HTTP for tests: a client socket that sends exactly the bytes the test wrote and
// reads with time limits, and a parser of the answers. Requests that no library would
// send (broken headers, stalled bodies, pipelining) are the point, so nothing here
// fixes up what the test sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace tessaly::test {

/** A connected client socket to 127.0.0.1 (or ::1). What it reads past the answer asked
 *  for stays for the next read, so pipelined answers are read one by one. */
class RawClient {
 public:
  /** source: an IPv4 address of this machine to connect from (127.0.0.2: a peer that
   *  is not 127.0.0.1); empty: the system's choice. Throws when it cannot connect. */
  explicit RawClient(int port, bool ipv6 = false, const std::string& source = {}) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("cannot create a socket");
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        Close();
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
      Close();
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  /** Sends everything; 0, or the errno that stopped it. */
  int Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EPIPE;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
  /** Ends the sending side (the peer reads its end); reading goes on. */
  void EndOutput() { ::shutdown(fd_, SHUT_WR); }
  /** Everything until the peer closes or timeout_ms pass without data. */
  std::string ReadAll(int timeout_ms = 5000) {
    while (ReadSome(timeout_ms) > 0) {
    }
    return std::exchange(in_, {});
  }
  /** One answer: its header and Content-Length bytes of body; what came when the peer
   *  closed or stayed silent for timeout_ms first. */
  std::string ReadResponse(int timeout_ms = 5000) {
    while (true) {
      const auto end = in_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const std::string head = ToLower(in_.substr(0, end));
        if (const auto at = head.find("content-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 15));
        if (in_.size() >= end + 4 + length) {
          std::string answer = in_.substr(0, end + 4 + length);
          in_.erase(0, end + 4 + length);
          return answer;
        }
      }
      if (ReadSome(timeout_ms) <= 0) return std::exchange(in_, {});
    }
  }
  /** True when the next thing from the peer, within timeout_ms, is the end of the
   *  connection; false when data comes first (it is kept) or nothing comes. */
  bool ClosedByPeer(int timeout_ms) {
    if (!in_.empty()) return false;
    return ReadSome(timeout_ms, 1) == 0 || (in_.empty() && last_error_ != 0);
  }
  /** How the connection ended: 0 for a clean end (FIN), the errno of a reset, or -1
   *  when it did not end within timeout_ms. Data still coming is read and dropped. */
  int EndOfInput(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      in_.clear();
      const ssize_t n = ReadSome(std::max(left, 1));
      if (n == 0) return 0;
      if (n < 0 && last_error_ != 0) return last_error_;
    }
    return -1;
  }

 private:
  /** Bytes read into in_ (at most limit), 0 at the end, -1 on timeout (last_error_ 0)
   *  or error. */
  ssize_t ReadSome(int timeout_ms, std::size_t limit = 65536) {
    last_error_ = 0;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, std::min(limit, sizeof chunk), 0);
    if (n < 0) last_error_ = errno;
    if (n > 0) in_.append(chunk, static_cast<std::size_t>(n));
    return n;
  }

  int fd_ = -1;
  int last_error_ = 0;
  std::string in_;
};

/** An answer as read, with every header line kept (Set-Cookie comes more than once). */
struct Response {
  int status = 0;
  std::string raw_head;  ///< the status line and header lines, each ending in CR LF
  std::vector<std::pair<std::string, std::string>> headers;  ///< names lower-cased, in order
  std::string body;

  /** The value of the first line named name (lower case); empty when none is. */
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
  bool HasHeader(std::string_view name) const {
    for (const auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
  std::vector<std::string> SetCookies() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (n == "set-cookie") out.push_back(v);
    return out;
  }
  /** The value a Set-Cookie line gives the cookie name, if one does. */
  std::optional<std::string> Cookie(std::string_view name) const {
    for (const std::string& line : SetCookies()) {
      const std::string prefix = std::string(name) + "=";
      if (line.starts_with(prefix)) return line.substr(prefix.size(), line.find(';') - prefix.size());
    }
    return std::nullopt;
  }
};

/** An answer as read; status 0 when it is no whole HTTP header. */
inline Response ParseResponse(const std::string& raw) {
  Response r;
  const auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || !raw.starts_with("HTTP/1.") || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  r.raw_head = raw.substr(0, end + 2);
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    if (const auto colon = line.find(':'); colon != std::string::npos)
      r.headers.emplace_back(ToLower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    pos = eol + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

/** The status of an answer as read; 0 when it is none. */
inline int StatusOf(const std::string& answer) {
  return answer.size() >= 12 && answer.starts_with("HTTP/1.") ? std::stoi(answer.substr(9, 3)) : 0;
}

/** The body of an answer as read: what follows the header. */
inline std::string BodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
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
