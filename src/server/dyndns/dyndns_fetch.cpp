/*
 * Carries out the updater's network requests on the loop's Asio context. Get parses the URL and
 * starts a TFetchOp. The operation resolves the host, tries each address in turn, does the TLS
 * handshake for HTTPS, writes one GET and reads the answer, all under one deadline. However it
 * ends, Finish closes the socket and hands done either the body of a 2xx answer or an empty text.
 * Each step's handler holds a shared pointer to the operation, keeping it alive until the last
 * handler has run. Resolve looks up a name without blocking the loop.
 */
#include "server/dyndns/dyndns_fetch.hpp"

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/base64.hpp"
#include "server/loop/event_loop_impl.hpp"

namespace tessaly {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// user:password, Base64-encoded after the word "Basic", as Basic authentication expects.
std::string BasicCredentials(const std::string& user, const std::string& password) {
  return "Basic " + Base64Encode(user + ":" + password);
}

/** One GET, from the look-up to the last byte of the answer, under one time limit. */
template <class Stream>
class TFetchOp : public std::enable_shared_from_this<TFetchOp<Stream>> {
 public:
  template <class... StreamArgs>
  TFetchOp(asio::io_context& io, TUrl url, std::function<void(std::string)> done, StreamArgs&&... args)
      : stream_(std::forward<StreamArgs>(args)...), resolver_(io), deadline_(io), url_(std::move(url)),
        done_(std::move(done)) {}

  void Run(const std::string& authorization) {
    request_.method(http::verb::get);
    request_.target(url_.target);
    request_.version(11);
    // The port goes into Host only when it differs from the scheme's default, and an IPv6 literal
    // is bracketed: host ::1 on port 8080 gives "[::1]:8080".
    const bool default_port = url_.port == (url_.https ? 443 : 80);
    const std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
    request_.set(http::field::host, default_port ? host : host + ":" + std::to_string(url_.port));
    request_.set(http::field::user_agent, "TESSALY WebServer 4.90c");
    // The server is asked to close after answering; each operation uses its socket for this one
    // request only.
    request_.set(http::field::connection, "close");
    if (!authorization.empty()) request_.set(http::field::authorization, authorization);
    // A body past kMaxBody (1 MiB) or headers past 64 KiB make the read fail, which ends in an
    // empty result.
    parser_.body_limit(TLoopHttpFetch::kMaxBody);
    parser_.header_limit(64 * 1024);

    deadline_.expires_after(TLoopHttpFetch::kTimeout);
    // The timer holds only a weak pointer, so a waiting deadline does not keep a finished
    // operation alive; the cancel in Finish arrives as an error code and is ignored.
    deadline_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->Abort();
    });
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                              if (ec) return self->Finish({});
                              self->Connect(r);
                            });
  }

 private:
  void Abort() {
    // Closing the socket makes the pending connect, handshake, write or read fail, so the
    // operation ends through its own Finish; timed_out_ keeps ConnectNext from trying another
    // address.
    timed_out_ = true;
    resolver_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

  void Connect(const tcp::resolver::results_type& results) {
    endpoints_.assign(results.begin(), results.end());
    ConnectNext(0);
  }

  /** Tries the endpoints in turn. The socket is opened here, close-on-exec, because
   *  Asio opens its own without it and a program the server starts meanwhile would
   *  inherit it. */
  void ConnectNext(std::size_t index) {
    if (timed_out_ || index >= endpoints_.size()) return Finish({});
    auto& socket = beast::get_lowest_layer(stream_).socket();
    beast::error_code ec;
    // Closes the socket a failed attempt left open before the new descriptor is assigned.
    socket.close(ec);
    const tcp::endpoint endpoint = endpoints_[index].endpoint();
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Finish({});
    socket.assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return Finish({});
    }
    beast::get_lowest_layer(stream_).async_connect(endpoint, [self = this->shared_from_this(), index](beast::error_code e) {
      // A failed address moves on to the next one; after the last, ConnectNext finishes with an
      // empty text.
      if (e) return self->ConnectNext(index + 1);
      self->Handshake();
    });
  }

  void Handshake() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      // SNI, and the certificate must name the host (RFC 6125).
      if (!SSL_set_tlsext_host_name(stream_.native_handle(), url_.host.c_str())) return Finish({});
      stream_.set_verify_mode(ssl::verify_peer);
      stream_.set_verify_callback(ssl::host_name_verification(url_.host));
      stream_.async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->Finish({});
        self->Write();
      });
    } else {
      Write();
    }
  }

  void Write() {
    http::async_write(stream_, request_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Finish({});
      http::async_read(self->stream_, self->buffer_, self->parser_,
                       [self](beast::error_code e, std::size_t) {
                         if (e) return self->Finish({});
                         const auto& res = self->parser_.get();
                         const unsigned status = res.result_int();
                         // Any status outside 200–299, a redirect included, gives an empty text,
                         // the same as a failure.
                         self->Finish(status >= 200 && status < 300 ? res.body() : std::string());
                       });
    });
  }

  void Finish(std::string body) {
    deadline_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
    // exchange clears done_ first, so done runs at most once even if Finish is reached again.
    if (auto done = std::exchange(done_, nullptr)) done(std::move(body));
  }

  Stream stream_;
  std::vector<tcp::resolver::results_type::value_type> endpoints_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  TUrl url_;
  std::function<void(std::string)> done_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  bool timed_out_ = false;
};

}  // namespace

struct TLoopHttpFetch::Impl {
  // One TLS client context serves every HTTPS fetch. It trusts the system's default certificate
  // store and refuses SSL 2, SSL 3, TLS 1.0 and TLS 1.1.
  explicit Impl(EventLoop& l) : loop(l), tls(ssl::context::tls_client) {
    tls.set_default_verify_paths();
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  }
  EventLoop& loop;
  ssl::context tls;
};

TLoopHttpFetch::TLoopHttpFetch(EventLoop& loop) : impl_(std::make_shared<Impl>(loop)) {}
TLoopHttpFetch::~TLoopHttpFetch() = default;

void TLoopHttpFetch::Get(const std::string& text, const std::string& user, const std::string& password,
                         std::function<void(std::string body)> done) {
  auto& io = impl_->loop.Internals().io;
  const auto url = ParseUrl(text);
  if (!url) {
    // A bad URL still answers through the loop, never from inside Get, so callers see the same
    // order of events as for a real fetch.
    asio::post(io, [done = std::move(done)] { done({}); });
    return;
  }
  // The operation keeps the client's TLS context alive until it has answered.
  done = [impl = impl_, done = std::move(done)](std::string body) { done(std::move(body)); };
  std::string authorization;
  // Credentials passed in win over those in the URL; with neither, no Authorization header is
  // sent.
  if (!user.empty()) authorization = BasicCredentials(user, password);
  else if (!url->user.empty()) authorization = BasicCredentials(url->user, url->password);
  if (url->https) {
    // The SSL stream is built on the loop's context and the shared TLS context, which the wrapped
    // done keeps alive.
    auto op = std::make_shared<TFetchOp<beast::ssl_stream<beast::tcp_stream>>>(io, *url, std::move(done), io, impl_->tls);
    op->Run(authorization);
  } else {
    auto op = std::make_shared<TFetchOp<beast::tcp_stream>>(io, *url, std::move(done), io);
    op->Run(authorization);
  }
}

void TLoopHttpFetch::Resolve(const std::string& host, std::function<void(std::string address)> done) {
  auto resolver = std::make_shared<tcp::resolver>(impl_->loop.Internals().io);
  // The handler captures the resolver itself, which keeps it alive until the lookup answers.
  resolver->async_resolve(host, "", [resolver, done = std::move(done)](beast::error_code ec,
                                                                          tcp::resolver::results_type results) {
    std::string address = "0.0.0.0";
    if (!ec) {
      for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) {
          address = r.endpoint().address().to_string();
          break;
        }
      }
      if (address == "0.0.0.0" && !results.empty()) address = results.begin()->endpoint().address().to_string();
    }
    done(address);
  });
}

}  // namespace tessaly
