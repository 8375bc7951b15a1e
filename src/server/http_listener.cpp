#include "server/http_listener.hpp"

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/dates.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "server/body_file.hpp"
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

class session_base {
 public:
  virtual ~session_base() = default;
  virtual void close() = 0;
};

/** What a listener shares with its clients; outlives both. */
struct listener_state {
  THttpHandler* handler = nullptr;
  EventLoop* loop = nullptr;
  std::unordered_set<std::string> compressing;  ///< document + coding being compressed now
  bool main = true;
  bool alive = true;  ///< false once the listener is gone: clients stop calling the handler
  TListenerSettings settings;
  /** Held by every TLS client too: a reload gives new clients a new context while the
   *  old one lives on with the clients that use it. */
  std::shared_ptr<ssl::context> tls;
  std::shared_ptr<TClientGate> gate;
  std::unordered_map<session_base*, std::weak_ptr<session_base>> sessions;
  TFileCache cache;
  std::string date;
  std::string server_date;  ///< "Server: ...\r\nDate: ...\r\n" for date
  std::time_t date_second = -1;

  /** The Date header's value, made once per second. */
  const std::string& now_date() {
    const auto now = Clock::now();
    const std::time_t second = Clock::to_time_t(now);
    if (date.empty() || second != date_second) {
      date = http_date(now);
      date_second = second;
      server_date.clear();
    }
    return date;
  }
  /** The Server and Date lines of every answer, as build_head writes them. */
  const std::string& server_date_lines();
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

/** A header value as Beast stores it: blanks and tabs trimmed at both ends. */
std::string_view field_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  value = field_value(value);
  out.append(name).append(": ", 2).append(value).append("\r\n", 2);
}

const std::string& listener_state::server_date_lines() {
  now_date();
  if (server_date.empty()) {
    append_field(server_date, "Server", settings.server_line);
    append_field(server_date, "Date", date);
  }
  return server_date;
}

bool is_length_field(std::string_view name) {
  return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding");
}

/** Everything an answer's header is made of. */
struct head_fields {
  int status = 200;
  std::string_view reason;          ///< empty: the usual text of the status
  std::string_view content_type;    ///< empty: no Content-Type line
  std::string_view last_modified;   ///< empty: no Last-Modified and no Accept-Ranges line
  const HeaderList* extra = nullptr;
  std::string_view content_range;   ///< empty: none
  std::string_view encoding;        ///< empty: none (else Content-Encoding and Vary)
  bool has_length = true;
  std::uint64_t length = 0;
};

/** The answer's header through Beast's fields, for the rare extra header lines that
 *  Beast merges with its own (Connection, or a field it sets itself). */
std::string beast_head(const head_fields& f, unsigned version, const std::string& server, const std::string& date,
                       bool keep) {
  http::response<http::empty_body> h;
  h.version(version);
  h.result(static_cast<http::status>(f.status));
  if (!f.reason.empty()) h.reason(bsv(f.reason));
  h.set(http::field::server, server);
  h.set(http::field::date, date);
  if (!f.content_type.empty()) h.set(http::field::content_type, bsv(f.content_type));
  if (!f.last_modified.empty()) {
    h.set(http::field::last_modified, bsv(f.last_modified));
    h.set(http::field::accept_ranges, "bytes");
  }
  if (f.extra != nullptr)
    for (const auto& [name, value] : *f.extra)
      if (!is_length_field(name)) h.insert(bsv(name), bsv(value));
  if (!f.content_range.empty()) h.set(http::field::content_range, bsv(f.content_range));
  if (!f.encoding.empty()) {
    h.set(http::field::content_encoding, bsv(f.encoding));
    h.set(http::field::vary, "Accept-Encoding");
  }
  if (f.has_length) h.set(http::field::content_length, std::to_string(f.length));
  h.keep_alive(keep);
  std::ostringstream out;
  out << h.base();
  return out.str();
}

/** Writes the answer's header into out the way Beast's serializer writes it: status
 *  line, Server, Date, Content-Type, Last-Modified, Accept-Ranges, the extra lines in
 *  their order, Content-Range, Content-Encoding, Vary, Content-Length, Connection. */
void build_head(std::string& out, const head_fields& f, unsigned version, listener_state& st, bool keep) {
  if (f.extra != nullptr) {
    for (const auto& [name, value] : *f.extra) {
      if (iequals(name, "Connection") ||
          (!f.encoding.empty() && (iequals(name, "Content-Encoding") || iequals(name, "Vary"))) ||
          (!f.content_range.empty() && iequals(name, "Content-Range"))) {
        out = beast_head(f, version, st.settings.server_line, st.now_date(), keep);
        return;
      }
    }
  }
  out.clear();
  const unsigned code = static_cast<unsigned>(f.status);
  const char line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                       static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                       static_cast<char>('0' + (code / 10) % 10), static_cast<char>('0' + code % 10), ' '};
  out.append(line, sizeof line);
  if (!f.reason.empty()) {
    out.append(f.reason);
  } else {
    const auto reason = http::obsolete_reason(static_cast<http::status>(f.status));
    out.append(reason.data(), reason.size());
  }
  out.append("\r\n", 2);
  out.append(st.server_date_lines());
  if (!f.content_type.empty()) append_field(out, "Content-Type", f.content_type);
  if (!f.last_modified.empty()) {
    append_field(out, "Last-Modified", f.last_modified);
    out.append("Accept-Ranges: bytes\r\n");
  }
  if (f.extra != nullptr)
    for (const auto& [name, value] : *f.extra)
      if (!is_length_field(name)) append_field(out, name, value);
  if (!f.content_range.empty()) append_field(out, "Content-Range", f.content_range);
  if (!f.encoding.empty()) {
    append_field(out, "Content-Encoding", f.encoding);
    out.append("Vary: Accept-Encoding\r\n");
  }
  if (f.has_length) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, f.length).ptr;
    out.append("Content-Length: ").append(digits, static_cast<std::size_t>(end - digits)).append("\r\n", 2);
  }
  if (version < 11) {
    if (keep) out.append("Connection: keep-alive\r\n");
  } else if (!keep) {
    out.append("Connection: close\r\n");
  }
  out.append("\r\n", 2);
}

template <class Derived>
class http_session : public session_base {
 public:
  using steady = std::chrono::steady_clock;

  http_session(std::shared_ptr<listener_state> st, const asio::any_io_executor& ex)
      : st_(std::move(st)), timer_(ex) {}

  ~http_session() override {
    if (out_.fd >= 0) ::close(out_.fd);
    if (gate_) --gate_->open;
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
  tcp::socket& sock() { return beast::get_lowest_layer(derived().stream()); }

  void begin(const tcp::endpoint& peer, const tcp::endpoint& local) {
    conn_.peer = address_text(peer);
    conn_.local = address_text(local);
    conn_.main_listener = st_->main;
    conn_.tls = Derived::kTls;
    gate_ = st_->gate;
    ++gate_->open;
    st_->sessions[this] = derived().weak_from_this();
    if (st_->alive) st_->handler->OnClientConnect(conn_);
  }

  // --- time limits ---------------------------------------------------------------------
  // One timer per client, moved only when a limit comes sooner than the pending wait:
  // a busy keep-alive client costs a clock read per request, not a timer operation.
  // When a wait ends early it waits again for the rest.

  void expire_after(steady::duration d) { set_deadline(steady::now() + d); }
  void no_deadline() { deadline_ = steady::time_point::max(); }

  void set_deadline(steady::time_point t) {
    deadline_ = t;
    if (armed_ <= t) return;
    arm(t);
  }

  void arm(steady::time_point t) {
    armed_ = t;
    const auto generation = ++timer_generation_;
    timer_.expires_at(t);
    timer_.async_wait([weak = derived().weak_from_this(), generation](beast::error_code ec) {
      auto self = weak.lock();
      if (!self || ec || self->timer_generation_ != generation) return;
      self->on_deadline();
    });
  }

  void on_deadline() {
    armed_ = steady::time_point::max();
    if (deadline_ == steady::time_point::max()) return;
    if (steady::now() < deadline_) return arm(deadline_);
    // The socket closes; the pending read or write ends with an error and the client goes.
    deadline_ = steady::time_point::max();
    derived().close();
  }

  // --- reading -------------------------------------------------------------------------

  void do_read() {
    header_parser_.emplace();
    header_parser_->header_limit(st_->settings.header_limit);
    // The body's size is judged once the handler has seen the header (413 or a refusal).
    // Not boost::none: Boost 1.74 compares a length with an empty limit as "above it".
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    expire_after(requests_ == 0 ? st_->settings.request_timeout : st_->settings.keep_alive_idle);
    parse_header();
  }

  /** Feeds what is buffered to the parser; reads more until the header is complete. */
  void parse_header() {
    while (buffer_.size() != 0) {
      beast::error_code ec;
      const std::size_t used = header_parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return on_header(ec);
      if (header_parser_->is_header_done()) return on_header({});
      if (used == 0) break;
    }
    read_more([](http_session& s, beast::error_code ec) {
      if (ec) return s.on_header(ec);
      s.parse_header();
    }, *header_parser_);
  }

  /** One read into the buffer; end of stream becomes what Beast's readers report: the
   *  end of a partly received message, or end_of_stream before any byte of it. */
  template <class Next, class Parser>
  void read_more(Next next, Parser& parser) {
    const std::size_t size = beast::read_size(buffer_, 65536);
    if (size == 0) return next(*this, http::error::buffer_overflow);
    derived().stream().async_read_some(
        buffer_.prepare(size), [self = derived().shared_from_this(), next, &parser](beast::error_code ec, std::size_t n) {
          self->buffer_.commit(n);
          if (ec == asio::error::eof) {
            if (parser.got_some()) {
              ec = {};
              parser.put_eof(ec);
            } else {
              ec = http::error::end_of_stream;
            }
          }
          next(*self, ec);
        });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "Request Header Fields Too Large");
    if (ec) {
      // A request the parser refused gets a clear answer; a network end just closes.
      if (is_parse_error(ec)) return refuse(400, "Bad Request");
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
    // A later answer leaves once the code that gave it has returned, so whatever that
    // code does after giving it (deleting uploads) is done before the client sees it.
    conn_.send_later = [weak = derived().weak_from_this(), ex = sock().get_executor()](TAnswer answer) {
      asio::post(ex, [weak, answer = std::move(answer)]() mutable {
        if (auto self = weak.lock()) self->deferred(std::move(answer));
      });
    };
    // The rules and the sending of the document share one look at the file.
    TFileFactsScope facts;
    TAnswer answer = guarded([&] { return st_->handler->OnRequest(conn_); });
    if (answer.kind == TAnswer::Kind::AcceptBody) return read_body();
    // The body will not be read: the answer leaves now and the connection closes after
    // it (an unread body would be taken for the next request).
    if (!header_parser_->is_done()) {
      conn_.keep_alive = false;
      linger_ = true;
    }
    respond(answer);
  }

  void read_body() {
    const auto length = header_parser_->content_length();
    if (length && *length > st_->settings.body_limit) return refuse(413, "Payload Too Large");
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(st_->settings.body_limit);
    body_.clear();
    body_file_.reset();
    chunk_.resize(kBodyChunk);
    // A body announced too big to hold goes to its file from the first byte.
    if (length && *length > st_->settings.memory_body_max && !spool_body()) return;
    if (length && *length <= st_->settings.memory_body_max) body_.reserve(static_cast<std::size_t>(*length));
    expire_after(st_->settings.request_timeout);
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

  /** Feeds what is buffered to the parser, which decodes the body (lengths or chunks)
   *  into chunk_; each full or last piece goes to memory or to the body file. */
  void start_body_read() {
    while (!body_parser_->is_done() && buffer_.size() != 0) {
      auto& body = body_parser_->get().body();
      body.data = chunk_.data();
      body.size = chunk_.size();
      beast::error_code ec;
      const std::size_t used = body_parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      const std::size_t got = chunk_.size() - body.size;
      if (got > 0 && !store_body(std::string_view(chunk_.data(), got))) return;
      if (ec == http::error::need_buffer) continue;
      if (ec == http::error::need_more) break;
      if (ec) return on_body(ec);
      if (used == 0 && got == 0) break;
    }
    if (body_parser_->is_done()) return on_body({});
    read_more([](http_session& s, beast::error_code ec) {
      if (ec) return s.on_body(ec);
      // The limit is on a body that stops moving, not on a long one that moves.
      s.expire_after(s.st_->settings.request_timeout);
      s.start_body_read();
    }, *body_parser_);
  }

  /** Keeps a piece of the body; false when it could not be kept (answered 500). */
  bool store_body(std::string_view piece) {
    if (!body_file_ && body_.size() + piece.size() > st_->settings.memory_body_max && !spool_body()) return false;
    if (!body_file_) {
      body_.append(piece);
      return true;
    }
    try {
      body_file_->Append(piece);
      return true;
    } catch (const std::exception& e) {
      return spool_failed(e);
    }
  }

  /** Moves the body to a file in the temporary folder; false when that failed. */
  bool spool_body() {
    try {
      body_file_ = TBodyFile::Create(st_->settings.temp_dir);
      body_file_->Append(body_);
      std::string().swap(body_);
      return true;
    } catch (const std::exception& e) {
      return spool_failed(e);
    }
  }

  bool spool_failed(const std::exception& e) {
    body_file_.reset();
    std::string().swap(body_);
    if (st_->alive) st_->handler->OnBackgroundError(std::string("ClientBGException ") + e.what(), true);
    refuse(500, "Internal Server Error");
    return false;
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");
    if (ec) {
      if (is_parse_error(ec)) return refuse(400, "Bad Request");
      return do_close();
    }
    body_parser_.reset();
    std::vector<char>().swap(chunk_);
    conn_.request.body = std::move(body_);
    conn_.request.body_file = std::move(body_file_);
    body_.clear();
    // Bytes beyond the announced length are dropped, not taken for a new request.
    buffer_.consume(buffer_.size());
    TAnswer answer = guarded([&] { return st_->handler->OnBody(conn_); });
    respond(answer);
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
    respond(answer);
  }

  // While a handler answers later (a COBOL program runs) nothing reads from the
  // client. Waiting for it to become readable keeps the session alive and tells a
  // client that left (end of stream: its program is stopped) from one that sent more
  // (a pipelined request, or TLS data): that one is held until the answer comes.
  void watch_client() {
    sock().async_wait(tcp::socket::wait_read, [self = derived().shared_from_this()](beast::error_code ec) {
      if (ec || !self->waiting_) return;
      char c;
      const ssize_t n = ::recv(self->sock().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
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

  void respond(TAnswer& answer) {
    switch (answer.kind) {
      case TAnswer::Kind::Deferred:
        waiting_ = true;
        // The handler has its own time limits; the client's wait is not one of ours.
        no_deadline();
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
        return list_folder(answer);
      case TAnswer::Kind::SendDocument:
        return send_file(answer);
      case TAnswer::Kind::AcceptBody:
        break;
    }
    send_text(500, "text/html", {}, error_page(500, "Internal Server Error", "Unexpected answer."));
  }

  void not_found() {
    TAnswer missing = TAnswer::Of(TAnswer::Kind::NotFound);
    respond(missing);
  }

  /** An error page for a request that was not read to its end; the connection closes
   *  after it. */
  void refuse(int status, std::string_view reason) {
    conn_.keep_alive = false;
    linger_ = true;
    body_parser_.reset();
    body_file_.reset();
    std::string().swap(body_);
    std::vector<char>().swap(chunk_);
    send_text(status, "text/html", {}, error_page(status, reason, "The request cannot be served."));
  }

  void send_text(int status, std::string_view content_type, const HeaderList& headers, std::string body,
                 std::string_view reason = {}) {
    head_fields f;
    f.status = status;
    f.reason = reason;
    f.content_type = content_type;
    f.extra = &headers;
    const bool no_body = status == 304 || status == 204 || (status >= 100 && status < 200);
    if (!no_body && st_->settings.compress && body.size() >= st_->settings.compress_min &&
        body.size() <= st_->settings.compress_max && IsCompressible(content_type)) {
      const std::string* accept = conn_.request.Header("Accept-Encoding");
      const Encoding enc = accept ? ChooseEncoding(*accept) : Encoding::Identity;
      if (enc != Encoding::Identity) {
        body = Compress(body, enc);
        f.encoding = EncodingName(enc);
      }
    }
    f.has_length = !no_body;
    f.length = body.size();
    start_reply(f);
    if (!head_ && !no_body) {
      out_.owned = std::move(body);
      out_.data = out_.owned.data();
      out_.size = out_.owned.size();
    }
    send_reply();
  }

  /** Sends a document: small files from the cache, others from the file (sendfile at
   *  the range's offset, or read piece by piece under TLS), compressed forms from the
   *  cache once a worker has made them. */
  void send_file(const TAnswer& answer, bool may_compress = true) {
    const TFileFacts facts = FileFacts(answer.document);
    if (!facts.found || !facts.regular) return not_found();
    const std::uint64_t size = facts.size;
    const auto mtime = facts.mtime;
    const std::string_view type = answer.content_type.empty() ? std::string_view("application/octet-stream")
                                                              : std::string_view(answer.content_type);

    TByteRange range;
    RangeResult ranged = RangeResult::Whole;
    if (const std::string* h = conn_.request.Header("Range")) ranged = ParseRange(*h, size, range);
    if (ranged == RangeResult::Unsatisfiable) {
      return send_text(416, "text/html", {{"Content-Range", "bytes */" + std::to_string(size)}},
                       error_page(416, "Range Not Satisfiable", "The requested range is not in the document."));
    }
    const bool partial = ranged == RangeResult::Partial;
    Encoding enc = Encoding::Identity;
    if (!partial && st_->settings.compress && size >= st_->settings.compress_min &&
        size <= st_->settings.compress_max && IsCompressible(type)) {
      if (const std::string* accept = conn_.request.Header("Accept-Encoding")) enc = ChooseEncoding(*accept);
    }

    const std::string& path = answer.document.native();
    TFileCache::Entry* entry = st_->cache.Find(path, size, mtime);
    std::shared_ptr<const std::string> data =
        entry ? entry->Form(enc) : enc != Encoding::Identity ? st_->cache.FindEncoded(path, size, mtime, enc) : nullptr;
    if (enc != Encoding::Identity && !data) {
      if (may_compress && compress_later(answer, enc, entry ? entry->data : nullptr, size, mtime)) return;
      // Another request is making this form (or the workers are full): this one goes
      // out as it is rather than compressing the same document twice.
      enc = Encoding::Identity;
      data = entry ? entry->data : nullptr;
    }
    std::string made_date;
    std::string_view last_modified;
    if (entry) {
      last_modified = entry->last_modified;
    } else {
      made_date = http_date(mtime);
      last_modified = made_date;
    }

    head_fields f;
    f.content_type = type;
    f.last_modified = last_modified;
    f.extra = &answer.headers;
    std::uint64_t first = 0;
    std::uint64_t count = data ? data->size() : size;
    std::string content_range;
    if (partial) {
      f.status = 206;
      first = range.first;
      count = range.length();
      content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
      f.content_range = content_range;
    }
    if (enc != Encoding::Identity) f.encoding = EncodingName(enc);
    f.length = count;
    // The kernel copies a file to a plain socket; memory is used for what is cached and
    // small, or compressed.
    const bool from_file = !data || (!Derived::kTls && enc == Encoding::Identity && count >= kSendfileMin);
    int fd = -1;
    if (from_file && !head_) {
      fd = ::open(answer.document.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return not_found();
    }
    start_reply(f);
    if (head_) return send_reply();
    if (from_file) {
      out_.fd = fd;
      out_.file_offset = static_cast<off_t>(first);
      out_.file_left = count;
    } else {
      out_.data = data->data() + first;
      out_.size = static_cast<std::size_t>(count);
      out_.shared = std::move(data);
    }
    send_reply();
  }

  /** Has a worker compress the document, keeps the result in the cache and then
   *  answers from there. False when it cannot start: the same form is being made for
   *  another request, or the workers are full. */
  bool compress_later(const TAnswer& answer, Encoding enc, std::shared_ptr<const std::string> content,
                      std::uint64_t size, Clock::time_point mtime) {
    std::string key = answer.document.native();
    key += '\0';
    key += EncodingName(enc);
    if (!st_->compressing.insert(key).second) return false;
    auto packed = std::make_shared<std::shared_ptr<const std::string>>();
    const bool queued = st_->loop->run_off_loop(
        [packed, content = std::move(content), file = answer.document, size, enc] {
          try {
            if (content) {
              *packed = std::make_shared<const std::string>(Compress(*content, enc));
              return;
            }
            const auto whole = try_read_file(file, static_cast<std::size_t>(size));
            if (whole && whole->size() == size) *packed = std::make_shared<const std::string>(Compress(*whole, enc));
          } catch (const std::exception&) {
            // Left empty: the document goes out uncompressed.
          }
        },
        [self = derived().shared_from_this(), packed, answer, key, size, mtime, enc] {
          listener_state& st = *self->st_;
          st.compressing.erase(key);
          if (*packed) st.cache.KeepEncoded(answer.document.native(), size, mtime, enc, std::move(*packed));
          self->send_file(answer, false);
        });
    if (!queued) st_->compressing.erase(key);
    return queued;
  }

  /** Lists the folder on a worker; 503 when the workers are full. */
  void list_folder(const TAnswer& answer) {
    auto page = std::make_shared<std::string>();
    const bool queued = st_->loop->run_off_loop(
        [page, folder = answer.document, url = conn_.Path] {
          try {
            *page = FolderListing(folder, url);
          } catch (const std::exception&) {
            page->clear();
          }
        },
        [self = derived().shared_from_this(), page, headers = answer.headers] {
          if (page->empty())
            return self->send_text(500, "text/html", {}, error_page(500, "Internal Server Error", "The folder cannot be listed."));
          self->send_text(200, "text/html", headers, std::move(*page));
        });
    if (!queued) {
      conn_.keep_alive = false;
      send_text(503, "text/html", {}, error_page(503, "Service Unavailable", "The server is busy; try again."));
    }
  }

  // --- writing -------------------------------------------------------------------------
  // An answer is a header made here, then the body from memory or from a file. Plain
  // HTTP writes both with one sendmsg (header and small body), or the header with
  // MSG_MORE followed by sendfile, so they leave in full packets; TLS writes through
  // the stream.

  /** Makes the header of the next answer and clears the body. */
  void start_reply(const head_fields& f) {
    out_.keep = keep_alive();
    build_head(out_.head, f, version_, *st_, out_.keep);
    out_.head_sent = 0;
    out_.data = nullptr;
    out_.size = 0;
    out_.sent = 0;
    out_.fd = -1;
    out_.file_offset = 0;
    out_.file_left = 0;
    out_.owned.clear();
    out_.shared.reset();
  }

  void send_reply() {
    expire_after(st_->settings.keep_alive_idle);
    if constexpr (Derived::kTls) {
      tls_write_memory();
    } else {
      pump();
    }
  }

  void pump() {
    const int socket = sock().native_handle();
    while (true) {
      ssize_t n;
      const std::size_t head_left = out_.head.size() - out_.head_sent;
      const std::size_t data_left = out_.size - out_.sent;
      if (head_left + data_left > 0) {
        iovec iov[2];
        int count = 0;
        if (head_left > 0) iov[count++] = {out_.head.data() + out_.head_sent, head_left};
        if (data_left > 0) iov[count++] = {const_cast<char*>(out_.data) + out_.sent, data_left};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | (out_.file_left > 0 ? MSG_MORE : 0));
        if (n > 0) {
          std::size_t done = static_cast<std::size_t>(n);
          const std::size_t from_head = std::min(done, head_left);
          out_.head_sent += from_head;
          out_.sent += done - from_head;
          continue;
        }
      } else if (out_.file_left > 0) {
        n = ::sendfile(socket, out_.fd, &out_.file_offset,
                       static_cast<std::size_t>(std::min<std::uint64_t>(out_.file_left, 4u << 20)));
        if (n > 0) {
          out_.file_left -= static_cast<std::uint64_t>(n);
          continue;
        }
      } else {
        return reply_done();
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        sock().async_wait(tcp::socket::wait_write, [self = derived().shared_from_this()](beast::error_code e) {
          if (e) return self->reply_failed();
          self->pump();
        });
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      return reply_failed();
    }
  }

  void tls_write_memory() {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(out_.head), asio::const_buffer(out_.data, out_.size)};
    asio::async_write(derived().stream(), buffers, [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->reply_failed();
      self->tls_write_file();
    });
  }

  void tls_write_file() {
    if (out_.file_left == 0) return reply_done();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out_.file_left, 64u << 10));
    out_.owned.resize(want);
    ssize_t n;
    do {
      n = ::pread(out_.fd, out_.owned.data(), want, out_.file_offset);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return reply_failed();
    out_.file_offset += n;
    out_.file_left -= static_cast<std::uint64_t>(n);
    asio::async_write(derived().stream(), asio::buffer(out_.owned.data(), static_cast<std::size_t>(n)),
                      [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->reply_failed();
                        self->tls_write_file();
                      });
  }

  void release_reply() {
    if (out_.fd >= 0) ::close(out_.fd);
    out_.fd = -1;
    out_.shared.reset();
    if (out_.owned.capacity() > kKeptBuffer) std::string().swap(out_.owned);
  }

  void reply_done() {
    release_reply();
    if (!out_.keep) return linger_ ? linger() : do_close();
    do_read();
  }

  // --- lingering close -------------------------------------------------------------------
  // A client still sending a body the server did not read would get a reset if the
  // socket closed now, and a reset may destroy the answer before the client reads it
  // (RFC 9112, section 9.6). So the sending side is shut, and what still comes is read
  // and dropped until the client closes, linger_time passes or kLingerBytes came.

  void linger() {
    beast::error_code ec;
    sock().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return derived().close();
    lingered_ = 0;
    expire_after(st_->settings.linger_time);
    drain();
  }

  void drain() {
    sock().async_wait(tcp::socket::wait_read, [self = derived().shared_from_this()](beast::error_code ec) {
      if (ec) return self->derived().close();
      static char scratch[64 * 1024];  // the loop thread's own: its content is never used
      while (true) {
        const ssize_t n = ::recv(self->sock().native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return self->derived().close();
        self->lingered_ += static_cast<std::uint64_t>(n);
        if (self->lingered_ > kLingerBytes) return self->derived().close();
      }
      self->drain();
    });
  }

  void reply_failed() {
    release_reply();
    do_close();
  }

  void do_close() { derived().shutdown(); }

  std::shared_ptr<listener_state> st_;
  beast::flat_buffer buffer_;
  TMyHttpConnection conn_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::buffer_body>> body_parser_;
  std::vector<char> chunk_;                 ///< the piece of body being decoded
  std::string body_;                        ///< the body while it is small
  std::shared_ptr<TBodyFile> body_file_;    ///< the body once it is not
  std::shared_ptr<TClientGate> gate_;
  std::uint64_t lingered_ = 0;
  bool linger_ = false;                     ///< the request was not read to its end
  static constexpr std::size_t kBodyChunk = 64u << 10;
  static constexpr std::uint64_t kLingerBytes = 64ull << 20;
  static constexpr std::uint64_t kSendfileMin = 16u << 10;
  static constexpr std::size_t kKeptBuffer = 64u << 10;
  /** The answer being written. */
  struct reply {
    std::string head;
    std::string owned;                          ///< a body made for this answer
    std::shared_ptr<const std::string> shared;  ///< a body held by the file cache
    const char* data = nullptr;                 ///< the body bytes in memory
    std::size_t size = 0;
    std::size_t sent = 0;
    std::size_t head_sent = 0;
    int fd = -1;                                ///< a body sent from a file
    off_t file_offset = 0;
    std::uint64_t file_left = 0;
    bool keep = false;
  } out_;
  asio::steady_timer timer_;
  steady::time_point deadline_ = steady::time_point::max();
  steady::time_point armed_ = steady::time_point::max();  ///< end of the pending wait
  std::uint64_t timer_generation_ = 0;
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
      : http_session(std::move(st), socket.get_executor()), stream_(std::move(socket)) {}

  void run() {
    beast::error_code ec;
    // Answers are written straight to the descriptor.
    stream_.native_non_blocking(true, ec);
    const auto peer = stream_.remote_endpoint(ec);
    const auto local = stream_.local_endpoint(ec);
    begin(peer, local);
    do_read();
  }
  tcp::socket& stream() { return stream_; }
  void shutdown() {
    beast::error_code ec;
    stream_.shutdown(tcp::socket::shutdown_send, ec);
    stream_.close(ec);
  }
  void close() override {
    beast::error_code ec;
    stream_.close(ec);
  }

 private:
  tcp::socket stream_;
};

class tls_session : public http_session<tls_session>, public std::enable_shared_from_this<tls_session> {
 public:
  static constexpr bool kTls = true;
  tls_session(tcp::socket socket, std::shared_ptr<ssl::context> ctx, std::shared_ptr<listener_state> st)
      : http_session(std::move(st), socket.get_executor()), ctx_(std::move(ctx)), stream_(std::move(socket), *ctx_) {}

  void run() {
    beast::error_code ec;
    const auto peer = sock().remote_endpoint(ec);
    const auto local = sock().local_endpoint(ec);
    begin(peer, local);
    expire_after(st_->settings.request_timeout);
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code e) {
      if (e) return self->close();
      self->do_read();
    });
  }
  beast::ssl_stream<tcp::socket>& stream() { return stream_; }
  void shutdown() {
    expire_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
  }
  void close() override {
    beast::error_code ec;
    sock().close(ec);
  }

 private:
  std::shared_ptr<ssl::context> ctx_;
  beast::ssl_stream<tcp::socket> stream_;
};

/** The reason OpenSSL gives for its last error, or the system's when it was one. */
std::string tls_reason(const boost::system::error_code& ec) {
  const unsigned long e = ERR_peek_last_error();
  std::string reason;
  if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_SYS && ERR_GET_REASON(e) != 0) {
    reason = std::generic_category().message(ERR_GET_REASON(e));
  } else if (e != 0 && ERR_reason_error_string(e) != nullptr) {
    reason = ERR_reason_error_string(e);
  } else {
    reason = ec.message();
  }
  ERR_clear_error();
  return reason;
}

/** A file OpenSSL is to read: the system's reason when it cannot be opened. */
void check_readable(const std::filesystem::path& file, const std::string& what) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot load " + what + " " + file.string());
  ::close(fd);
}

std::shared_ptr<ssl::context> make_tls_context(const TListenerSettings& s) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  const std::string pass = s.pass_phrase;
  ctx->set_password_callback([pass](std::size_t, ssl::context::password_purpose) { return pass; });
  boost::system::error_code ec;
  check_readable(s.cert_file, "certificate");
  ERR_clear_error();
  ctx->use_certificate_chain_file(s.cert_file.string(), ec);
  if (ec) throw std::runtime_error("cannot load certificate " + s.cert_file.string() + ": " + tls_reason(ec));
  check_readable(s.key_file, "private key");
  ctx->use_private_key_file(s.key_file.string(), ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot load private key " + s.key_file.string() + ": " + tls_reason(ec));
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_check_private_key(native) != 1)
    throw std::runtime_error("cannot load private key " + s.key_file.string() + ": " + tls_reason(ec));
  SSL_CTX_set_dh_auto(native, 1);
  SSL_CTX_sess_set_cache_size(native, 20480);
  static const unsigned char kSessionContext[] = "tessaly";
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
  if (s.verify_peer) {
    ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    ctx->set_verify_depth(9);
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
    state->loop = &l;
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
    if (!admit(socket)) return accept(a);
    socket.set_option(tcp::no_delay(true), ec);
    if (state->tls) {
      std::make_shared<tls_session>(std::move(socket), state->tls, state)->run();
    } else {
      std::make_shared<plain_session>(std::move(socket), state)->run();
    }
    accept(a);
  }

  /** Below the cap a client comes in; above it the connection is closed at once. A
   *  burst of refusals is logged once, with the count the gate keeps. */
  bool admit(tcp::socket& socket) {
    TClientGate& gate = *state->gate;
    if (gate.open < state->settings.max_connections) {
      gate.refusing = false;
      return true;
    }
    ++gate.refused;
    if (!gate.refusing) {
      gate.refusing = true;
      state->handler->OnBackgroundError("Connection refused: " + std::to_string(gate.open) +
                                            " clients connected (MaxConnections " +
                                            std::to_string(state->settings.max_connections) + ")",
                                        false);
    }
    boost::system::error_code ec;
    socket.close(ec);
    return false;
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
  impl_->state->gate = settings.clients ? settings.clients : std::make_shared<TClientGate>();
  impl_->state->server_date.clear();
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

void THttpListener::ReloadCertificate(const TListenerSettings& settings) {
  if (!impl_->state->settings.tls) return;
  auto fresh = make_tls_context(settings);
  impl_->state->tls = std::move(fresh);
  auto& kept = impl_->state->settings;
  kept.cert_file = settings.cert_file;
  kept.key_file = settings.key_file;
  kept.pass_phrase = settings.pass_phrase;
  kept.verify_peer = settings.verify_peer;
  kept.ca_file = settings.ca_file;
}
std::uint64_t THttpListener::RefusedCount() const noexcept {
  return impl_->state->gate ? impl_->state->gate->refused : 0;
}

}  // namespace tessaly
