/*
 * Builds the HTTPS server context from listener settings. Each file is first opened directly so a
 * missing one fails with the system's reason, and OpenSSL's error queue is cleared around each
 * load so the reported reason belongs to that step. Peer checks are set up only when verify_peer
 * is set.
 */
#include "server/http/tls_context.hpp"

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/ssl/context.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tessaly {

namespace ssl = boost::asio::ssl;

namespace {

/** The reason OpenSSL gives for its last error, or the system's when it was one. */
std::string TlsReason(const boost::system::error_code& ec) {
  // The last queued error describes the step that failed; earlier entries are usually causes below
  // it.
  const unsigned long e = ERR_peek_last_error();
  std::string reason;
  // For errors from the system library, the reason code is an errno value.
  if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_SYS && ERR_GET_REASON(e) != 0) {
    reason = std::generic_category().message(ERR_GET_REASON(e));
  } else if (e != 0 && ERR_reason_error_string(e) != nullptr) {
    reason = ERR_reason_error_string(e);
  } else {
    reason = ec.message();
  }
  // Clearing the queue keeps this error from being read again by a later failure.
  ERR_clear_error();
  return reason;
}

/** A file OpenSSL is to read: the system's reason when it cannot be opened. */
void CheckReadable(const std::filesystem::path& file, const std::string& what) {
  // Opened only to learn whether the file can be read, and closed at once.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot load " + what + " " + file.string());
  ::close(fd);
}

}  // namespace

std::shared_ptr<ssl::context> MakeTlsContext(const TListenerSettings& s) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  // Only TLS 1.2 and later are offered.
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  const std::string pass = s.pass_phrase;
  // The pass phrase is captured by value, so the context does not depend on the settings object
  // outliving it.
  ctx->set_password_callback([pass](std::size_t, ssl::context::password_purpose) { return pass; });
  boost::system::error_code ec;
  CheckReadable(s.cert_file, "certificate");
  // Stale errors left from earlier work would otherwise be reported as this load's reason.
  ERR_clear_error();
  ctx->use_certificate_chain_file(s.cert_file.string(), ec);
  if (ec) throw std::runtime_error("cannot load certificate " + s.cert_file.string() + ": " + TlsReason(ec));
  CheckReadable(s.key_file, "private key");
  ctx->use_private_key_file(s.key_file.string(), ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot load private key " + s.key_file.string() + ": " + TlsReason(ec));
  SSL_CTX* native = ctx->native_handle();
  // Refuses a key that does not match the certificate's public key.
  if (SSL_CTX_check_private_key(native) != 1)
    throw std::runtime_error("cannot load private key " + s.key_file.string() + ": " + TlsReason(ec));
  SSL_CTX_set_dh_auto(native, 1);
  SSL_CTX_sess_set_cache_size(native, 20480);
  static const unsigned char kSessionContext[] = "tessaly";
  // sizeof minus one leaves out the terminating NUL. OpenSSL needs a session id context to resume
  // sessions while client certificates are verified.
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
  if (s.verify_peer) {
    // A client without a certificate fails the handshake.
    ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    ctx->set_verify_depth(9);
    if (!s.ca_file.empty()) {
      ctx->load_verify_file(s.ca_file.string(), ec);
      if (ec) throw std::runtime_error("cannot load client certificate authorities " + s.ca_file.string() + ": " + ec.message());
    } else {
      // With no authority file given, the system's default certificate store is used.
      ctx->set_default_verify_paths(ec);
    }
  }
  return ctx;
}

}  // namespace tessaly
