#include "server/http_listener.hpp"

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/dates.hpp"
#include "common/text.hpp"
#include "server/event_loop_impl.hpp"
#include "server/static_files.hpp"

namespace tessaly {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

/** Beast in Boost 1.74 takes boost::string_view. */
beast::string_view bsv(std::string_view s) { return beast::string_view(s.data(), s.size()); }

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

/** A body that sends a slice of a shared string: cached files go out without a copy. */
struct shared_body {
  struct value_type {
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  static std::uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (body_.length == 0 || !body_.data) return boost::none;
      return {{asio::const_buffer(body_.data->data() + body_.offset, body_.length), false}};
    }

   private:
    const value_type& body_;
  };
};

class session_base {
 public:
  virtual ~session_base() = default;
  virtual void close() = 0;
};

/** What a listener shares with its clients; outlives both. */
struct listener_state {
  THttpHandler* handler = nullptr;
  bool main = true;
  bool alive = true;  ///< false once the listener is gone: clients stop calling the handler
  TListenerSettings settings;
  std::unique_ptr<ssl::context> tls;
  std::unordered_map<session_base*, std::weak_ptr<session_base>> sessions;
  TFileCache cache;
  std::string date;
  std::chrono::steady_clock::time_point date_made{};

  const std::string& now_date() {
    const auto now = std::chrono::steady_clock::now();
    if (date.empty() || now - date_made >= std::chrono::milliseconds(500)) {
      date = http_date(Clock::now());
      date_made = now;
    }
    return date;
  }
};

std::string address_text(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr.to_string();
}

std::string error_page(int status, std::string_view reason, std::string_view text) {
  const std::string head = std::to_string(status) + " " + std::string(reason);
  return "<!DOCTYPE html>\r\n<html><head><title>" + head + "</title></head><body><h1>" + head + "</h1><p>" +
         std::string(text) + "</p></body></html>\r\n";
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                          nanoseconds(st.st_mtim.tv_nsec)));
}

template <class Derived>
class http_session : public session_base {
 public:
  http_session(std::shared_ptr<listener_state> st) : st_(std::move(st)) {}

  ~http_session() override {
    if (job_ && job_->fd >= 0) ::close(job_->fd);
    st_->sessions.erase(this);
    if (st_->alive) {
      try {
        st_->handler->OnClientDisconnect(conn_);
      } catch (...) {
      }
    }
  }

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }
  auto& lowest() { return beast::get_lowest_layer(derived().stream()); }

  void begin(const tcp::endpoint& peer, const tcp::endpoint& local) {
    conn_.peer = address_text(peer);
    conn_.local = address_text(local);
    conn_.main_listener = st_->main;
    conn_.tls = Derived::kTls;
    st_->sessions[this] = derived().weak_from_this();
    if (st_->alive) st_->handler->OnClientConnect(conn_);
  }

  void do_read() {
    header_parser_.emplace();
    header_parser_->header_limit(st_->settings.header_limit);
    lowest().expires_after(requests_ == 0 ? st_->settings.request_timeout : st_->settings.keep_alive_idle);
    http::async_read_header(derived().stream(), buffer_, *header_parser_,
                            [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit) return send_error(431, "Request Header Fields Too Large");
    if (ec) {
      // A request the parser refused gets a clear answer; a network end just closes.
      if (is_parse_error(ec)) return send_error(400, "Bad Request");
      return do_close();
    }
    if (!st_->alive) return do_close();
    auto& req = header_parser_->get();
    ++requests_;
    conn_.BeginRequest();
    conn_.request.method = std::string(req.method_string());
    conn_.request.target = std::string(req.target());
    conn_.request.version = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : req) conn_.request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    conn_.keep_alive = req.keep_alive();
    head_ = req.method() == http::verb::head;
    version_ = req.version();
    waiting_ = false;
    conn_.send_later = [weak = derived().weak_from_this()](TAnswer answer) {
      if (auto self = weak.lock()) self->deferred(std::move(answer));
    };
    TAnswer answer = guarded([&] { return st_->handler->OnRequest(conn_); });
    if (answer.kind == TAnswer::Kind::AcceptBody) return read_body();
    // An unread body would be taken for the next request.
    if (!header_parser_->is_done()) conn_.keep_alive = false;
    respond(std::move(answer));
  }

  void read_body() {
    const auto length = header_parser_->content_length();
    if (length && *length > st_->settings.body_limit) return send_error(413, "Payload Too Large");
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(st_->settings.body_limit);
    lowest().expires_after(st_->settings.request_timeout);
    const std::string* expect = conn_.request.Header("Expect");
    if (expect != nullptr && iequals(trim(*expect), "100-continue") && version_ == 11 && !body_parser_->is_done()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(derived().stream(), asio::buffer(kContinue),
                        [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->do_close();
                          self->start_body_read();
                        });
      return;
    }
    start_body_read();
  }

  void start_body_read() {
    http::async_read(derived().stream(), buffer_, *body_parser_,
                     [self = derived().shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return send_error(413, "Payload Too Large");
    if (ec) {
      if (is_parse_error(ec)) return send_error(400, "Bad Request");
      return do_close();
    }
    conn_.request.body = body_parser_->release().body();
    body_parser_.reset();
    // Bytes beyond the announced length are dropped, not taken for a new request.
    buffer_.consume(buffer_.size());
    TAnswer answer = guarded([&] { return st_->handler->OnBody(conn_); });
    respond(std::move(answer));
  }

  template <class F>
  TAnswer guarded(F&& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      if (st_->alive) st_->handler->OnBackgroundError(std::string("ClientBGException ") + e.what(), true);
      conn_.keep_alive = false;
      return TAnswer::Page(500, error_page(500, "Internal Server Error", "The request could not be processed."));
    }
  }

  void deferred(TAnswer answer) {
    if (!waiting_) return;
    waiting_ = false;
    auto hold = std::move(hold_);
    respond(std::move(answer));
  }

  // While a handler answers later (a COBOL program runs) nothing reads from the
  // client. Waiting for it to become readable keeps the session alive and tells a
  // client that left (end of stream: its program is stopped) from one that sent more
  // (a pipelined request, or TLS data): that one is held until the answer comes.
  void watch_client() {
    lowest().socket().async_wait(tcp::socket::wait_read, [self = derived().shared_from_this()](beast::error_code ec) {
      if (ec || !self->waiting_) return;
      char c;
      const ssize_t n = ::recv(self->lowest().socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_client();
      if (n > 0) {
        self->hold_ = self;
        return;
      }
      self->waiting_ = false;
      self->conn_.keep_alive = false;
      self->do_close();
    });
  }

  bool keep_alive() const {
    return conn_.keep_alive && requests_ < st_->settings.max_requests && st_->alive && !conn_.closing;
  }

  template <class Res>
  void common_headers(Res& res, std::string_view content_type) {
    res.set(http::field::server, st_->settings.server_line);
    res.set(http::field::date, st_->now_date());
    if (!content_type.empty()) res.set(http::field::content_type, bsv(content_type));
  }

  static void extra_headers(http::fields& fields, const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
      if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
      fields.insert(bsv(name), bsv(value));
    }
  }

  void respond(TAnswer answer) {
    switch (answer.kind) {
      case TAnswer::Kind::Deferred:
        waiting_ = true;
        return watch_client();
      case TAnswer::Kind::Close:
        return do_close();
      case TAnswer::Kind::Text:
        return send_text(answer.status, answer.content_type.empty() ? "text/html" : answer.content_type,
                         answer.headers, std::move(answer.body), answer.reason);
      case TAnswer::Kind::NotFound:
        return send_text(404, "text/html", {}, error_page(404, "Not Found", "The requested document was not found on this server."));
      case TAnswer::Kind::Forbidden:
        return send_text(403, "text/html", {}, error_page(403, "Forbidden", "You have no permission to get this document."));
      case TAnswer::Kind::ListFolder:
        return send_text(200, "text/html", answer.headers, FolderListing(answer.document, conn_.Path));
      case TAnswer::Kind::SendDocument:
        return send_file(answer);
      case TAnswer::Kind::AcceptBody:
        break;
    }
    send_text(500, "text/html", {}, error_page(500, "Internal Server Error", "Unexpected answer."));
  }

  void send_error(int status, std::string_view reason) {
    conn_.keep_alive = false;
    send_text(status, "text/html", {}, error_page(status, reason, "The request cannot be served."));
  }

  void send_text(int status, std::string_view content_type, const HeaderList& headers, std::string body,
                 std::string_view reason = {}) {
    auto res = std::make_shared<http::response<shared_body>>(static_cast<http::status>(status), version_);
    if (!reason.empty()) res->reason(bsv(reason));
    common_headers(*res, content_type);
    extra_headers(*res, headers);
    const bool no_body = status == 304 || status == 204 || (status >= 100 && status < 200);
    if (!no_body && st_->settings.compress && body.size() >= st_->settings.compress_min &&
        body.size() <= st_->settings.compress_max && IsCompressible(content_type)) {
      const std::string* accept = conn_.request.Header("Accept-Encoding");
      const Encoding enc = accept ? ChooseEncoding(*accept) : Encoding::Identity;
      if (enc != Encoding::Identity) {
        body = Compress(body, enc);
        res->set(http::field::content_encoding, bsv(EncodingName(enc)));
        res->set(http::field::vary, "Accept-Encoding");
      }
    }
    const std::size_t size = body.size();
    if (!no_body) res->content_length(size);
    if (!head_ && !no_body) res->body() = {std::make_shared<const std::string>(std::move(body)), 0, size};
    write(std::move(res));
  }

  void send_file(const TAnswer& answer) {
    struct stat st {};
    if (::stat(answer.document.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      TAnswer missing = TAnswer::Of(TAnswer::Kind::NotFound);
      return respond(std::move(missing));
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const auto mtime = mtime_of(st);
    const std::string type = answer.content_type.empty() ? "application/octet-stream" : answer.content_type;

    TByteRange range;
    RangeResult ranged = RangeResult::Whole;
    if (const std::string* h = conn_.request.Header("Range")) ranged = ParseRange(*h, size, range);
    if (ranged == RangeResult::Unsatisfiable) {
      return send_text(416, "text/html", {{"Content-Range", "bytes */" + std::to_string(size)}},
                       error_page(416, "Range Not Satisfiable", "The requested range is not in the document."));
    }
    Encoding enc = Encoding::Identity;
    if (ranged == RangeResult::Whole && st_->settings.compress && size >= st_->settings.compress_min &&
        size <= st_->settings.compress_max && IsCompressible(type)) {
      if (const std::string* accept = conn_.request.Header("Accept-Encoding")) enc = ChooseEncoding(*accept);
    }

    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string last_modified;
    const bool partial = ranged == RangeResult::Partial;
    if (auto entry = st_->cache.Get(answer.document, size, mtime)) {
      data = st_->cache.Encoded(*entry, enc);
      last_modified = entry->last_modified;
      offset = partial ? static_cast<std::size_t>(range.first) : 0;
      length = partial ? static_cast<std::size_t>(range.length()) : data->size();
    } else if (partial && range.length() <= kMaxSlice) {
      auto content = read_slice(answer.document, range.first, range.length());
      if (!content) return respond(TAnswer::Of(TAnswer::Kind::NotFound));
      data = std::make_shared<const std::string>(std::move(*content));
      length = data->size();
    } else if (!partial && enc != Encoding::Identity) {
      auto content = read_slice(answer.document, 0, size);
      if (!content) return respond(TAnswer::Of(TAnswer::Kind::NotFound));
      data = std::make_shared<const std::string>(Compress(*content, enc));
      length = data->size();
    }
    if (last_modified.empty()) last_modified = http_date(mtime);
    if constexpr (!Derived::kTls) {
      if (!head_ && !partial && enc == Encoding::Identity && size >= kSendfileMin)
        return send_with_sendfile(answer, type, size, last_modified);
    }
    // Too big to hold: the whole file goes out as a stream (a range is then ignored).
    if (!data) return send_stream(answer, type, size, last_modified);

    auto res = std::make_shared<http::response<shared_body>>(partial ? http::status::partial_content : http::status::ok, version_);
    common_headers(*res, type);
    res->set(http::field::last_modified, last_modified);
    res->set(http::field::accept_ranges, "bytes");
    extra_headers(*res, answer.headers);
    if (partial) {
      res->set(http::field::content_range,
               "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size));
    }
    if (enc != Encoding::Identity) {
      res->set(http::field::content_encoding, bsv(EncodingName(enc)));
      res->set(http::field::vary, "Accept-Encoding");
    }
    res->content_length(length);
    if (!head_) res->body() = {data, offset, length};
    write(std::move(res));
  }

  /** The kernel copies the file to the socket: the header goes first with MSG_MORE so
   *  both leave in full packets. */
  void send_with_sendfile(const TAnswer& answer, const std::string& type, std::uint64_t size,
                          const std::string& last_modified) {
    const int fd = ::open(answer.document.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return respond(TAnswer::Of(TAnswer::Kind::NotFound));
    http::response<http::empty_body> res(http::status::ok, version_);
    common_headers(res, type);
    res.set(http::field::last_modified, last_modified);
    res.set(http::field::accept_ranges, "bytes");
    extra_headers(res, answer.headers);
    res.content_length(size);
    const bool keep = keep_alive();
    res.keep_alive(keep);
    std::ostringstream head;
    head << res.base();
    job_.emplace();
    job_->head = head.str();
    job_->fd = fd;
    job_->remaining = size;
    job_->keep = keep;
    beast::error_code ec;
    lowest().socket().native_non_blocking(true, ec);
    pump_sendfile();
  }

  void pump_sendfile() {
    auto& job = *job_;
    const int sock = lowest().socket().native_handle();
    while (true) {
      ssize_t n;
      if (job.sent < job.head.size()) {
        n = ::send(sock, job.head.data() + job.sent, job.head.size() - job.sent, MSG_NOSIGNAL | MSG_MORE);
        if (n > 0) {
          job.sent += static_cast<std::size_t>(n);
          continue;
        }
      } else if (job.remaining > 0) {
        n = ::sendfile(sock, job.fd, &job.offset, static_cast<std::size_t>(std::min<std::uint64_t>(job.remaining, 4u << 20)));
        if (n > 0) {
          job.remaining -= static_cast<std::uint64_t>(n);
          continue;
        }
      } else {
        const bool keep = job.keep;
        finish_sendfile();
        return on_write({}, keep);
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A slow reader gets the same time limit as any other write.
        if (!write_timer_) write_timer_.emplace(lowest().socket().get_executor());
        write_timer_->expires_after(st_->settings.keep_alive_idle);
        write_timer_->async_wait([self = derived().shared_from_this()](beast::error_code e) {
          if (!e) self->close();
        });
        lowest().socket().async_wait(tcp::socket::wait_write, [self = derived().shared_from_this()](beast::error_code e) {
          self->write_timer_->cancel();
          if (e) {
            self->finish_sendfile();
            return self->do_close();
          }
          self->pump_sendfile();
        });
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      finish_sendfile();
      return do_close();
    }
  }

  void finish_sendfile() {
    if (job_ && job_->fd >= 0) ::close(job_->fd);
    job_.reset();
  }

  std::optional<std::string> read_slice(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != out.size()) return std::nullopt;
    return out;
  }

  void send_stream(const TAnswer& answer, const std::string& type, std::uint64_t size, const std::string& last_modified) {
    if (head_) {
      auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
      common_headers(*res, type);
      res->set(http::field::last_modified, last_modified);
      res->set(http::field::accept_ranges, "bytes");
      extra_headers(*res, answer.headers);
      res->content_length(size);
      return write(std::move(res));
    }
    beast::error_code ec;
    http::file_body::value_type body;
    body.open(answer.document.c_str(), beast::file_mode::scan, ec);
    if (ec) return respond(TAnswer::Of(TAnswer::Kind::NotFound));
    auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, version_);
    common_headers(*res, type);
    res->set(http::field::last_modified, last_modified);
    res->set(http::field::accept_ranges, "bytes");
    extra_headers(*res, answer.headers);
    res->content_length(body.size());
    res->body() = std::move(body);
    write(std::move(res));
  }

  template <class Body>
  void write(std::shared_ptr<http::response<Body>> res) {
    const bool keep = keep_alive();
    res->keep_alive(keep);
    lowest().expires_after(st_->settings.keep_alive_idle);
    auto& ref = *res;
    response_ = std::move(res);
    http::async_write(derived().stream(), ref,
                      [self = derived().shared_from_this(), keep](beast::error_code ec, std::size_t) {
                        self->on_write(ec, keep);
                      });
  }

  void on_write(beast::error_code ec, bool keep) {
    response_.reset();
    if (ec || !keep) return do_close();
    do_read();
  }

  void do_close() { derived().shutdown(); }

  std::shared_ptr<listener_state> st_;
  beast::flat_buffer buffer_;
  TMyHttpConnection conn_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  static constexpr std::uint64_t kMaxSlice = 64ull << 20;
  static constexpr std::uint64_t kSendfileMin = 16u << 10;
  struct sendfile_job {
    std::string head;
    std::size_t sent = 0;
    int fd = -1;
    off_t offset = 0;
    std::uint64_t remaining = 0;
    bool keep = false;
  };
  std::optional<sendfile_job> job_;
  std::optional<asio::steady_timer> write_timer_;
  std::shared_ptr<void> response_;
  unsigned requests_ = 0;
  unsigned version_ = 11;
  bool head_ = false;
  bool waiting_ = false;
  std::shared_ptr<void> hold_;  ///< keeps a session whose client sent more while it waits
};

class plain_session : public http_session<plain_session>, public std::enable_shared_from_this<plain_session> {
 public:
  static constexpr bool kTls = false;
  plain_session(tcp::socket socket, std::shared_ptr<listener_state> st)
      : http_session(std::move(st)), stream_(std::move(socket)) {}

  void run() {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    const auto local = stream_.socket().local_endpoint(ec);
    begin(peer, local);
    do_read();
  }
  beast::tcp_stream& stream() { return stream_; }
  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }
  void close() override {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  beast::tcp_stream stream_;
};

class tls_session : public http_session<tls_session>, public std::enable_shared_from_this<tls_session> {
 public:
  static constexpr bool kTls = true;
  tls_session(tcp::socket socket, ssl::context& ctx, std::shared_ptr<listener_state> st)
      : http_session(std::move(st)), stream_(std::move(socket), ctx) {}

  void run() {
    beast::error_code ec;
    const auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    const auto local = beast::get_lowest_layer(stream_).socket().local_endpoint(ec);
    begin(peer, local);
    beast::get_lowest_layer(stream_).expires_after(st_->settings.request_timeout);
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code e) {
      if (e) return self->close();
      self->do_read();
    });
  }
  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  void shutdown() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
  }
  void close() override {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

std::unique_ptr<ssl::context> make_tls_context(const TListenerSettings& s) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  const std::string pass = s.pass_phrase;
  ctx->set_password_callback([pass](std::size_t, ssl::context::password_purpose) { return pass; });
  try {
    ctx->use_certificate_chain_file(s.cert_file.string());
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot load certificate " + s.cert_file.string() + ": " + e.what());
  }
  try {
    ctx->use_private_key_file(s.key_file.string(), ssl::context::pem);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot load private key " + s.key_file.string() + ": " + e.what());
  }
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_dh_auto(native, 1);
  SSL_CTX_sess_set_cache_size(native, 20480);
  static const unsigned char kSessionContext[] = "tessaly";
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
  if (s.verify_peer) {
    ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    ctx->set_verify_depth(9);
    boost::system::error_code ec;
    if (!s.ca_file.empty()) {
      ctx->load_verify_file(s.ca_file.string(), ec);
      if (ec) throw std::runtime_error("cannot load client certificate authorities " + s.ca_file.string() + ": " + ec.message());
    } else {
      ctx->set_default_verify_paths(ec);
    }
  }
  return ctx;
}

bool transient_accept_error(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case ECONNABORTED: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case EPROTO:
    case EPERM: case ECONNRESET: case EINTR: case EAGAIN: case ETIMEDOUT: case EHOSTUNREACH:
    case ENETUNREACH: case ENETDOWN: case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct THttpListener::Impl : std::enable_shared_from_this<THttpListener::Impl> {
  Impl(EventLoop& l, THttpHandler& h, bool main) : loop(l), retry(l.impl().io) {
    state = std::make_shared<listener_state>();
    state->handler = &h;
    state->main = main;
  }

  EventLoop& loop;
  std::shared_ptr<listener_state> state;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  asio::steady_timer retry;
  bool listening = false;
  bool reported_exhaustion = false;
  std::uint16_t port = 0;

  void open(const tcp::endpoint& ep, bool v6_only) {
    auto a = std::make_unique<tcp::acceptor>(loop.impl().io);
    boost::system::error_code ec;
    a->open(ep.protocol(), ec);
    if (!ec && v6_only) a->set_option(asio::ip::v6_only(true), ec);
    if (!ec) a->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a->bind(ep, ec);
    if (!ec) a->listen(state->settings.backlog, ec);
    if (ec) throw std::system_error(ec.value(), std::generic_category(), "cannot listen on port " + std::to_string(ep.port()));
    port = a->local_endpoint().port();
    acceptors.push_back(std::move(a));
  }

  void accept(tcp::acceptor* a) {
    a->async_accept([self = shared_from_this(), a](boost::system::error_code ec, tcp::socket socket) {
      self->on_accept(a, ec, std::move(socket));
    });
  }

  void on_accept(tcp::acceptor* a, boost::system::error_code ec, tcp::socket socket) {
    if (!listening || ec == asio::error::operation_aborted) return;
    if (ec) {
      if (transient_accept_error(ec)) {
        if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM) {
          // Out of descriptors: wait for clients to leave instead of spinning.
          if (!reported_exhaustion) state->handler->OnBackgroundError("BGException " + ec.message(), false);
          reported_exhaustion = true;
          retry.expires_after(std::chrono::milliseconds(50));
          retry.async_wait([self = shared_from_this(), a](boost::system::error_code e) {
            if (!e && self->listening) self->accept(a);
          });
          return;
        }
        return accept(a);
      }
      fail(ec.message());
      return;
    }
    reported_exhaustion = false;
    socket.set_option(tcp::no_delay(true), ec);
    if (state->tls) {
      std::make_shared<tls_session>(std::move(socket), *state->tls, state)->run();
    } else {
      std::make_shared<plain_session>(std::move(socket), state)->run();
    }
    accept(a);
  }

  void fail(const std::string& message) {
    close_acceptors();
    state->handler->OnListenerFailed(*owner, message);
  }

  void close_acceptors() {
    listening = false;
    retry.cancel();
    for (auto& a : acceptors) {
      boost::system::error_code ec;
      a->close(ec);
    }
    acceptors.clear();
  }

  THttpListener* owner = nullptr;
};

THttpListener::THttpListener(EventLoop& loop, THttpHandler& handler, bool main_listener)
    : main_(main_listener), impl_(std::make_shared<Impl>(loop, handler, main_listener)) {
  impl_->owner = this;
}

THttpListener::~THttpListener() {
  impl_->state->alive = false;
  CloseAll();
}

void THttpListener::Start(const TListenerSettings& settings) {
  Stop();
  impl_->state->settings = settings;
  impl_->state->tls.reset();
  impl_->state->cache.Clear();
  if (settings.tls) impl_->state->tls = make_tls_context(settings);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(settings.address, ec);
  if (ec) throw std::system_error(EINVAL, std::generic_category(), "cannot listen on address " + settings.address);
  try {
    impl_->open(tcp::endpoint(address, settings.port), false);
    if (settings.also_ipv6) {
      try {
        impl_->open(tcp::endpoint(asio::ip::address_v6::any(), impl_->port), true);
      } catch (const std::system_error&) {
        // A machine without IPv6 still serves IPv4.
      }
    }
  } catch (...) {
    impl_->close_acceptors();
    throw;
  }
  impl_->listening = true;
  for (auto& a : impl_->acceptors) impl_->accept(a.get());
}

void THttpListener::Stop() { impl_->close_acceptors(); }

void THttpListener::CloseAll() {
  impl_->close_acceptors();
  std::vector<std::shared_ptr<session_base>> open;
  for (auto& [ptr, weak] : impl_->state->sessions)
    if (auto s = weak.lock()) open.push_back(std::move(s));
  for (auto& s : open) s->close();
}

bool THttpListener::Listening() const noexcept { return impl_->listening; }
std::size_t THttpListener::ClientCount() const noexcept { return impl_->state->sessions.size(); }
std::uint16_t THttpListener::Port() const noexcept { return impl_->port; }

}  // namespace tessaly
