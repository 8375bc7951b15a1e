#pragma once
// A client of a listener: the read/answer cycle (header, body into memory or a spool
// file, the handler's answer, keep-alive), time limits, the writing of answers and the
// lingering close. One template for plain and TLS streams; include it only where the
// sessions are made (http_listener.cpp): it brings in Beast and Asio.

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "server/units/body_file.hpp"
#include "server/http/document_plan.hpp"
#include "server/units/error_page.hpp"
#include "server/http/http_head.hpp"
#include "server/http/listener_state.hpp"
#include "server/protect/protection_blacklist.hpp"
#include "server/http/static_files.hpp"

namespace tessaly::http_session_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

inline bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

inline std::string address_text(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr.to_string();
}

template <class Derived>
class http_session : public session_base {
 public:
  using steady = std::chrono::steady_clock;

  http_session(std::shared_ptr<listener_state> st, const asio::any_io_executor& ex)
      : st_(std::move(st)), timer_(ex) {}

  ~http_session() override {
    if (out_.fd >= 0) ::close(out_.fd);
    leave_idle();
    leave_gate();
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
    share_ = &gate_->shares[AddressKey(conn_.peer)];
    ++share_->open;
    finish_header_later();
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
    if (writing_) {
      // An answer on its way: the limit is on a client that takes nothing. It took
      // something when more could be written, or when less waits in the kernel for it.
      const int queued = queued_bytes();
      if (wrote_ || queued != queued_mark_) {
        wrote_ = false;
        queued_mark_ = queued;
        return expire_after(st_->settings.request_timeout);
      }
    }
    // The socket closes; the pending read or write ends with an error and the client goes.
    deadline_ = steady::time_point::max();
    if (writing_) {
      // A client that takes nothing: a reset drops what the kernel still holds for it
      // at once, where a plain close would keep trying to deliver it (RFC 9293 3.6).
      beast::error_code ec;
      sock().set_option(asio::socket_base::linger(true, 0), ec);
    }
    derived().close();
  }

  /** Bytes of this client's answers the kernel holds, sent or not, that it has not
   *  acknowledged (SIOCOUTQ, tcp(7)); -1 when unknown. */
  int queued_bytes() {
    int queued = 0;
    return ::ioctl(sock().native_handle(), SIOCOUTQ, &queued) == 0 ? queued : -1;
  }

  // --- the client's share of the gate --------------------------------------------------

  /** Its header is coming: one more unfinished header for its address. */
  void finish_header_later() {
    if (unfinished_ || share_ == nullptr) return;
    unfinished_ = true;
    ++share_->unfinished;
  }
  void header_finished() {
    if (!unfinished_) return;
    unfinished_ = false;
    --share_->unfinished;
  }
  /** True when its address holds more unfinished headers than it may. */
  bool over_unfinished_share() const {
    return share_ != nullptr && st_->settings.UnfinishedPerAddress() != 0 &&
           share_->unfinished > st_->settings.UnfinishedPerAddress();
  }
  void leave_gate() {
    if (!gate_) return;
    release_spool();
    header_finished();
    --gate_->open;
    if (share_ != nullptr && --share_->open == 0) gate_->shares.erase(AddressKey(conn_.peer));
    share_ = nullptr;
    gate_.reset();
  }

  // --- idle keep-alive clients -------------------------------------------------------------

  void enter_idle() {
    if (idle_ || !gate_) return;
    gate_->idle.push_back(this);
    idle_at_ = std::prev(gate_->idle.end());
    idle_ = true;
  }
  void leave_idle() {
    if (!idle_) return;
    gate_->idle.erase(idle_at_);
    idle_ = false;
  }

 public:
  void reclaim() override {
    // The gate has taken it off its idle list.
    idle_ = false;
    leave_gate();
    derived().close();
  }

 protected:

  // --- reading -------------------------------------------------------------------------

  void do_read() {
    header_parser_.emplace();
    header_parser_->header_limit(st_->settings.header_limit);
    // The body's size is judged once the handler has seen the header (413 or a refusal).
    // Not boost::none: Boost 1.74 compares a length with an empty limit as "above it".
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    expire_after(requests_ == 0 ? st_->settings.request_timeout : st_->settings.keep_alive_idle);
    // Waiting for a next request with none of it here: a client the gate may reclaim.
    if (requests_ > 0 && buffer_.size() == 0) enter_idle();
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
      s.leave_idle();
      if (ec) return s.on_header(ec);
      // The next request of a keep-alive client has begun: it counts as unfinished, and
      // past its address's share the connection goes.
      if (s.buffer_.size() != 0 && !s.unfinished_) {
        s.finish_header_later();
        if (s.over_unfinished_share()) return s.do_close();
      }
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
    leave_idle();
    header_finished();
    if (ec == http::error::header_limit) {
      conn_.BeginRequest();  // the log must not name the previous request
      return refuse(431);
    }
    if (ec) {
      // A request the parser refused gets a clear answer; a network end just closes.
      if (is_parse_error(ec)) {
        conn_.BeginRequest();
        return refuse(400);
      }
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

  // --- the body (in http_session_body.hpp) ------------------------------------------------
  void read_body();
  /** Feeds what is buffered to the parser, which decodes the body (lengths or chunks)
   *  into chunk_; each full or last piece goes to memory or to the body file. */
  void start_body_read();
  /** Keeps a piece of the body; false when it could not be kept (answered 500). */
  bool store_body(std::string_view piece);
  /** Moves the body to a file in the temporary folder; false when that failed. */
  bool spool_body();
  /** Counts bytes more of this body on disk against the listeners' total; past it the
   *  request is refused (503) and false returned. */
  bool hold_spool(std::uint64_t bytes);
  /** This body's bytes no longer count (received, refused, or the client gone). */
  void release_spool();
  bool spool_failed(const std::exception& e);
  void on_body(beast::error_code ec);

  template <class F>
  TAnswer guarded(F&& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      if (st_->alive) st_->handler->OnBackgroundError(std::string("ClientBGException ") + e.what(), true);
      conn_.keep_alive = false;
      return TAnswer::Page(500, ErrorPage(500));
    }
  }

  void deferred(TAnswer answer) {
    if (!waiting_) return;
    waiting_ = false;
    auto hold = std::move(hold_);
    // A client that sent more meanwhile has bytes unread: a plain close after an answer
    // without keep-alive would reset the connection and could destroy that answer.
    if (hold) linger_ = true;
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
        if (answer.body_file) return send_spooled(answer);
        return send_text(answer.status, answer.content_type.empty() ? "text/html" : answer.content_type,
                         answer.headers, std::move(answer.body), answer.reason);
      case TAnswer::Kind::NotFound:
        return send_text(404, "text/html", {}, ErrorPage(404));
      case TAnswer::Kind::Forbidden:
        return send_text(403, "text/html", {}, ErrorPage(403));
      case TAnswer::Kind::ListFolder:
        return list_folder(answer);
      case TAnswer::Kind::SendDocument:
        return send_file(answer);
      case TAnswer::Kind::AcceptBody:
        break;
    }
    send_text(500, "text/html", {}, ErrorPage(500, "Unexpected answer."));
  }

  void not_found() {
    TAnswer missing = TAnswer::Of(TAnswer::Kind::NotFound);
    respond(missing);
  }

  /** An error page for a request that was not read to its end; the connection closes
   *  after it. */
  void refuse(int status) {
    if (st_->alive) st_->handler->OnRefused(conn_, status);
    conn_.keep_alive = false;
    linger_ = true;
    body_parser_.reset();
    body_file_.reset();
    release_spool();
    std::string().swap(body_);
    std::vector<char>().swap(chunk_);
    send_text(status, "text/html", {}, ErrorPage(status));
  }

  void send_text(int status, std::string_view content_type, const HeaderList& headers, std::string body,
                 std::string_view reason = {}) {
    const bool no_body = status == 304 || status == 204 || (status >= 100 && status < 200);
    Encoding enc = Encoding::Identity;
    if (!no_body && st_->settings.compress && body.size() >= st_->settings.compress_min &&
        body.size() <= st_->settings.compress_max && IsCompressible(content_type)) {
      if (const std::string* accept = conn_.request.Header("Accept-Encoding")) enc = ChooseEncoding(*accept);
    }
    if (enc != Encoding::Identity && body.size() > kCompressOnLoop) {
      // A large page (a program's answer) is compressed on a worker; the loop goes on.
      auto packed = std::make_shared<std::string>(std::move(body));
      const bool queued = st_->loop->run_off_loop(
          [packed, enc] { *packed = Compress(*packed, enc); },
          [self = derived().shared_from_this(), status, type = std::string(content_type), headers, packed,
           reason = std::string(reason), enc] { self->write_text(status, type, headers, std::move(*packed), reason, enc); });
      if (queued) return;
      body = std::move(*packed);  // the workers are full: it goes out as it is
      enc = Encoding::Identity;
    } else if (enc != Encoding::Identity) {
      body = Compress(body, enc);
    }
    write_text(status, content_type, headers, std::move(body), reason, enc);
  }

  /** A large page spooled to a file (a program's answer): it goes out from the file, so
   *  a client that reads slowly holds a descriptor, not the page; compressed, it is
   *  compressed on a worker from the file's mapping. */
  void send_spooled(TAnswer& answer) {
    auto file = std::move(answer.body_file);
    const std::string type = answer.content_type.empty() ? "text/html" : answer.content_type;
    const bool no_body = answer.status == 304 || answer.status == 204 || (answer.status >= 100 && answer.status < 200);
    if (no_body) return write_text(answer.status, type, answer.headers, {}, answer.reason, Encoding::Identity);
    Encoding enc = Encoding::Identity;
    if (st_->settings.compress && file->Size() >= st_->settings.compress_min &&
        file->Size() <= st_->settings.compress_max && IsCompressible(type)) {
      if (const std::string* accept = conn_.request.Header("Accept-Encoding")) enc = ChooseEncoding(*accept);
    }
    if (enc != Encoding::Identity) {
      auto packed = std::make_shared<std::optional<std::string>>();
      const bool queued = st_->loop->run_off_loop(
          [packed, file, enc] {
            try {
              *packed = Compress(file->View(), enc);
            } catch (const std::exception&) {
              // Not mapped: it goes out from the file as it is.
            }
          },
          [self = derived().shared_from_this(), answer, type, packed, file, enc]() mutable {
            if (*packed) return self->write_text(answer.status, type, answer.headers, std::move(**packed), answer.reason, enc);
            self->write_file_body(answer, type, *file);
          });
      if (queued) return;
    }
    write_file_body(answer, type, *file);
  }

  /** Writes a Text answer whose body is the whole of file. */
  void write_file_body(const TAnswer& answer, const std::string& type, const TBodyFile& file) {
    head_fields f;
    f.status = answer.status;
    f.reason = answer.reason;
    f.content_type = type;
    f.extra = &answer.headers;
    f.length = file.Size();
    const int fd = head_ ? -1 : ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0);
    if (!head_ && fd < 0) {
      conn_.keep_alive = false;
      return send_text(500, "text/html", {}, ErrorPage(500));
    }
    start_reply(f);
    if (fd >= 0) {
      out_.fd = fd;
      out_.file_offset = 0;
      out_.file_left = file.Size();
    }
    send_reply();
  }

  /** Writes a page whose body is final (compressed with enc, or not). */
  void write_text(int status, std::string_view content_type, const HeaderList& headers, std::string body,
                  std::string_view reason, Encoding enc) {
    head_fields f;
    f.status = status;
    f.reason = reason;
    f.content_type = content_type;
    f.extra = &headers;
    if (enc != Encoding::Identity) f.encoding = EncodingName(enc);
    const bool no_body = status == 304 || status == 204 || (status >= 100 && status < 200);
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

  /** Sends a document as planned from one look at its file. */
  void send_file(const TAnswer& answer, bool may_compress = true) {
    document_plan plan = plan_document(*st_, conn_.request, answer, may_compress);
    switch (plan.what) {
      case document_plan::step::missing:
        return not_found();
      case document_plan::step::unsatisfiable:
        return send_text(416, "text/html", {{"Content-Range", plan.content_range}},
                         ErrorPage(416));
      case document_plan::step::compress_first:
        if (compress_later(answer, plan)) return;
        return send_file(answer, false);
      case document_plan::step::send:
        break;
    }
    // The kernel copies a file to a plain socket; memory is used for what is cached and
    // small, or compressed.
    const bool from_file =
        !plan.data || (!Derived::kTls && plan.encoding == Encoding::Identity && plan.count >= kSendfileMin);
    int fd = -1;
    if (from_file && !head_) {
      fd = ::open(answer.document.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return not_found();
    }
    start_reply(plan.fields(answer));
    if (head_) return send_reply();
    if (from_file) {
      out_.fd = fd;
      out_.file_offset = static_cast<off_t>(plan.first);
      out_.file_left = plan.count;
    } else {
      out_.data = plan.data->data() + plan.first;
      out_.size = static_cast<std::size_t>(plan.count);
      out_.shared = std::move(plan.data);
    }
    send_reply();
  }

  /** Has a worker compress the document, keeps the result in the cache and then
   *  answers from there. False when the workers are full. */
  bool compress_later(const TAnswer& answer, const document_plan& plan) {
    std::string key = compression_key(answer.document, plan.encoding);
    st_->compressing.insert(key);
    auto packed = std::make_shared<std::shared_ptr<const std::string>>();
    const bool queued = st_->loop->run_off_loop(
        [packed, file = answer.document, content = plan.data, size = plan.size, enc = plan.encoding] {
          *packed = compress_document(file, content, size, enc);
        },
        [self = derived().shared_from_this(), packed, answer, key, size = plan.size, mtime = plan.mtime,
         enc = plan.encoding] {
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
            return self->send_text(500, "text/html", {}, ErrorPage(500, "The folder cannot be listed."));
          self->send_text(200, "text/html", headers, std::move(*page));
        });
    if (!queued) {
      conn_.keep_alive = false;
      send_text(503, "text/html", {}, ErrorPage(503, "The server is busy; try again."));
    }
  }

  // --- writing and the lingering close (in http_session_write.hpp) --------------------

  /** Makes the header of the next answer and clears the body. */
  void start_reply(const head_fields& f);
  void send_reply();
  void pump();
  void tls_write_memory();
  void tls_write_file();
  void release_reply();
  void reply_done();
  void linger();
  void drain();
  void reply_failed();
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
  static constexpr std::size_t kCompressOnLoop = 64u << 10;  ///< larger pages are compressed on a worker
  static constexpr std::uint64_t kLingerBytes = 64ull << 20;
  static constexpr std::uint64_t kSendfileMin = 16u << 10;
  static constexpr std::size_t kKeptBuffer = 64u << 10;
  static constexpr std::size_t kTlsPiece = 64u << 10;  ///< TLS writes memory in pieces this big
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
  bool writing_ = false;  ///< an answer is on its way: a stall is the client's
  bool wrote_ = false;    ///< some of it went to the kernel since the last deadline
  int queued_mark_ = -1;  ///< queued_bytes() at the last deadline
  bool idle_ = false;     ///< on the gate's idle list, at idle_at_
  TClientGate::Share* share_ = nullptr;  ///< its address's share, while it holds a place
  bool unfinished_ = false;              ///< counted in share_->unfinished
  std::uint64_t spooled_ = 0;            ///< of this body, counted in gate_->spooled
  std::list<session_base*>::iterator idle_at_;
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

}  // namespace tessaly::http_session_detail

#include "server/http/http_session_body.hpp"
#include "server/http/http_session_write.hpp"
