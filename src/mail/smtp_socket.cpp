/*
 * Provides a non-blocking TCP connection with optional OpenSSL TLS under the SMTP client. Every
 * wait goes through WaitFor, which polls until a deadline and turns its expiry into ETIMEDOUT, and
 * every TLS call that needs more I/O goes through TlsFailure, which waits and lets the caller
 * repeat the call. Fail stores the text in error_ and returns the code, so each public method
 * gives 0 or an errno-style code. ReadLine takes lines from buffer_, which Fill tops up. Connect
 * calls Close first, so one socket object can connect again, and StartTls needs the descriptor
 * that Connect left open.
 */
#include "mail/smtp_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessaly::mail {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Only the oldest queued OpenSSL error goes into the text; clearing the queue keeps it from being
// reported again by a later failure.
std::string OpenSslError(const char* what) {
  std::string text = what;
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

bool IsIpAddress(const std::string& host) {
  // Sized for the larger in6_addr, so either family fits.
  unsigned char buf[sizeof(struct in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::vector<struct sockaddr_storage> ResolveServer(const std::string& host, const std::string& port) {
  struct addrinfo hints{};
  // AF_UNSPEC gives IPv4 and IPv6 addresses in getaddrinfo's order, which Connect tries in turn.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw std::system_error(std::make_error_code(std::errc::host_unreachable),
                            "cannot resolve " + host + ":" + port + " (" + ::gai_strerror(rc) + ")");
  }
  std::vector<struct sockaddr_storage> out;
  for (struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
    struct sockaddr_storage s{};
    // sockaddr_storage is large enough for an address of any family.
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.push_back(s);
  }
  ::freeaddrinfo(found);
  return out;
}

TSmtpSocket::~TSmtpSocket() { Close(); }

// The SSL object is freed before its context, and every handle is reset, so a second call does
// nothing more.
void TSmtpSocket::Close() noexcept {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

int TSmtpSocket::Fail(int code, std::string text) {
  error_ = std::move(text);
  return code;
}

int TSmtpSocket::WaitFor(short events, SteadyClock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on every round, so an EINTR or a capped poll that returns 0 just
    // loops until the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return Fail(ETIMEDOUT, "no answer from the server in time");
    struct pollfd p{fd_, events, 0};
    // The cap keeps the wait in int range: a 3600 s timeout polls 1,000,000 ms and then again for
    // the rest.
    const int n = ::poll(&p, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return Fail(errno, std::string("cannot wait for the server: ") + std::strerror(errno));
  }
}

int TSmtpSocket::Connect(const std::vector<struct sockaddr_storage>& addresses, Seconds timeout) {
  Close();
  // What an empty address list reports.
  int last = ECONNREFUSED;
  for (const struct sockaddr_storage& address : addresses) {
    // IPv6 addresses use sockaddr_in6's length; any other family uses sockaddr_in's.
    const socklen_t len = address.ss_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      last = errno;
      continue;
    }
    int rc = ::connect(fd_, reinterpret_cast<const struct sockaddr*>(&address), len);
    // A non-blocking connect returns EINPROGRESS; after the socket becomes writable, SO_ERROR
    // gives the outcome, 0 meaning connected.
    if (rc != 0 && errno == EINPROGRESS) {
      rc = WaitFor(POLLOUT, SteadyClock::now() + timeout);
      if (rc == 0) {
        int err = 0;
        socklen_t err_len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &err_len);
        rc = err;
      }
    } else if (rc != 0) {
      rc = errno;
    }
    if (rc == 0) return 0;
    last = rc;
    ::close(fd_);
    fd_ = -1;
    // After a timeout the remaining addresses are not tried, and ETIMEDOUT is returned.
    if (rc == ETIMEDOUT) break;  // the time limit holds for the whole step
  }
  return Fail(last, std::string("cannot connect to the server: ") + std::strerror(last));
}

// For WANT_READ or WANT_WRITE it waits for the descriptor and returns 0 so the caller repeats the
// same call; other errors become a failure code.
int TSmtpSocket::TlsFailure(int ret, const char* what, SteadyClock::time_point deadline, bool& retry) {
  retry = false;
  const int err = SSL_get_error(ssl_, ret);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    const int rc = WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
    if (rc != 0) return rc;
    retry = true;
    return 0;
  }
  // The server's TLS close notify.
  if (err == SSL_ERROR_ZERO_RETURN) return Fail(ECONNRESET, "the server closed the connection");
  // A SYSCALL error with an empty OpenSSL queue is an OS error or an end of stream; callers zero
  // errno first, so an errno of 0 means the peer closed.
  if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    const int e = errno != 0 ? errno : ECONNRESET;
    return Fail(e, std::string(what) + ": " + (errno != 0 ? std::strerror(errno) : "connection closed"));
  }
  std::string text = OpenSslError(what);
  // Adds the certificate check's reason, such as a host name mismatch, when verification failed.
  if (const long verify = SSL_get_verify_result(ssl_); verify != X509_V_OK)
    text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
  return Fail(EPROTO, text);
}

int TSmtpSocket::StartTls(const std::string& host, const TTlsOptions& options, Seconds timeout) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return Fail(EPROTO, OpenSslError("cannot create a TLS context"));
  // Protocol versions below TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  if (options.verify_peer) {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx_);
    // The extra file is added to the default paths rather than replacing them.
    if (!options.ca_file.empty() && SSL_CTX_load_verify_locations(ctx_, options.ca_file.c_str(), nullptr) != 1)
      return Fail(EPROTO, OpenSslError(("cannot read the certificates of " + options.ca_file).c_str()));
  }
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return Fail(EPROTO, OpenSslError("cannot start TLS"));
  // SNI is sent only for names, since IP literals are not allowed in it.
  if (!IsIpAddress(host)) SSL_set_tlsext_host_name(ssl_, host.c_str());
  if (options.verify_peer) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (IsIpAddress(host)) X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else SSL_set1_host(ssl_, host.c_str());
  }
  // One deadline covers the whole handshake, however many rounds it takes.
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    // Clearing the error queue and errno before each call makes TlsFailure's checks refer to this
    // call alone.
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_connect(ssl_);
    if (ret == 1) return 0;
    bool retry = false;
    if (int rc = TlsFailure(ret, "TLS handshake failed", deadline, retry); rc != 0) return rc;
  }
}

int TSmtpSocket::WriteAll(std::string_view data, Seconds timeout) {
  if (fd_ < 0) return Fail(ENOTCONN, "not connected");
  while (!data.empty()) {
    // The deadline restarts on every round, so timeout bounds each wait rather than the whole
    // transfer.
    const auto deadline = SteadyClock::now() + timeout;
    // Chunks of at most 1 MiB keep SSL_write's length in int range.
    const std::size_t chunk = data.size() > (1u << 20) ? (1u << 20) : data.size();
    if (ssl_ != nullptr) {
      ERR_clear_error();
      errno = 0;
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(chunk));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      bool retry = false;
      if (int rc = TlsFailure(n, "cannot send", deadline, retry); rc != 0) return rc;
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE signal.
    const ssize_t n = ::send(fd_, data.data(), chunk, MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int rc = WaitFor(POLLOUT, deadline); rc != 0) return rc;
    } else if (n < 0 && errno != EINTR) {
      return Fail(errno, std::string("cannot send: ") + std::strerror(errno));
    }
  }
  return 0;
}

// Returns as soon as any bytes arrive; ReadLine calls it again while no line end is buffered.
int TSmtpSocket::Fill(SteadyClock::time_point deadline) {
  char buf[16384];
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      errno = 0;
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        // A TLS record may hold several lines; the extra ones wait in buffer_ for the next
        // ReadLine.
        buffer_.append(buf, static_cast<std::size_t>(n));
        return 0;
      }
      bool retry = false;
      if (int rc = TlsFailure(n, "cannot receive", deadline, retry); rc != 0) return rc;
      continue;
    }
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<std::size_t>(n));
      return 0;
    }
    // recv returning 0 is the peer's orderly close.
    if (n == 0) return Fail(ECONNRESET, "the server closed the connection");
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (int rc = WaitFor(POLLIN, deadline); rc != 0) return rc;
    } else if (errno != EINTR) {
      return Fail(errno, std::string("cannot receive: ") + std::strerror(errno));
    }
  }
}

int TSmtpSocket::ReadLine(std::string& line, Seconds timeout) {
  if (fd_ < 0) return Fail(ENOTCONN, "not connected");
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line.assign(buffer_, 0, end);
      // A bare LF ends a line as well.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, end + 1);
      return 0;
    }
    // Checked only before a read, so the buffer can pass kMaxLine by up to one 16 KiB read before
    // this fails.
    if (buffer_.size() > kMaxLine) return Fail(EMSGSIZE, "the server sent a line that is too long");
    if (int rc = Fill(deadline); rc != 0) return rc;
  }
}

}  // namespace tessaly::mail
