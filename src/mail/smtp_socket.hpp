#pragma once
// The byte stream under the SMTP client: a TCP connection that may be upgraded to TLS
// (OpenSSL), with a time limit on every wait. Failures come back as an errno-style
// code and a text; nothing here throws after the address has been resolved.

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace tessaly::mail {

struct TTlsOptions {
  bool verify_peer = true;  ///< the server's certificate must chain to a trusted root and name the host
  std::string ca_file;      ///< extra trusted certificates (PEM); the system's are trusted too
};

/** The addresses of host:port (port a number or a service name such as "smtp"). Throws
 *  std::system_error "cannot resolve <host>:<port>" when there are none. */
std::vector<struct sockaddr_storage> ResolveServer(const std::string& host, const std::string& port);

class TSmtpSocket {
 public:
  using Seconds = std::chrono::seconds;
  static constexpr std::size_t kMaxLine = 64 * 1024;

  TSmtpSocket() = default;
  ~TSmtpSocket();
  TSmtpSocket(const TSmtpSocket&) = delete;
  TSmtpSocket& operator=(const TSmtpSocket&) = delete;

  /** Connects to the first address that answers within the time limit. 0 or an errno code. */
  int Connect(const std::vector<struct sockaddr_storage>& addresses, Seconds timeout);
  /** TLS handshake as a client of host. 0 or EPROTO / ETIMEDOUT / a socket error. */
  int StartTls(const std::string& host, const TTlsOptions& options, Seconds timeout);
  /** Sends all of data; each wait for room may last timeout. */
  int WriteAll(std::string_view data, Seconds timeout);
  /** One line without its CR LF; the whole line must come within timeout. */
  int ReadLine(std::string& line, Seconds timeout);
  void Close() noexcept;

  bool Secure() const noexcept { return ssl_ != nullptr; }
  /** What went wrong in the last failed call. */
  const std::string& ErrorText() const noexcept { return error_; }

 private:
  int Fail(int code, std::string text);
  int WaitFor(short events, std::chrono::steady_clock::time_point deadline);
  int Fill(std::chrono::steady_clock::time_point deadline);
  int TlsFailure(int ret, const char* what, std::chrono::steady_clock::time_point deadline, bool& retry);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  std::string error_;
};

}  // namespace tessaly::mail
