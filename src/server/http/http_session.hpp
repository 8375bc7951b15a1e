#pragma once
// A client of a listener: the read/answer cycle (header, body into memory or a spool
// file, the handler's answer, keep-alive), time limits, the writing of answers and the
// lingering close. One template for plain and TLS streams. This header holds the class
// and what every part shares (time limits, the client's share of the gate, idle
// keep-alive clients); each job is defined in a header of its own that includes this
// one: http_session_read.hpp (reading a request and waiting for its answer),
// http_session_body.hpp (the body), http_session_write.hpp (writing the answer). Only
// where the sessions are made (http_listener.cpp) are all three included: they bring in
// Beast and Asio.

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

inline bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

inline std::string AddressText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr.to_string();
}

template <class Derived>
class THttpSession : public TSessionBase {
 public:
  using steady = std::chrono::steady_clock;

  THttpSession(std::shared_ptr<TListenerState> st, const asio::any_io_executor& ex)
      : st_(std::move(st)), timer_(ex) {}

  ~THttpSession() override {
    if (out_.fd >= 0) ::close(out_.fd);
    LeaveIdle();
    LeaveGate();
    st_->sessions.erase(this);
    if (st_->alive) {
      try {
        st_->handler->OnClientDisconnect(conn_);
      } catch (...) {
      }
    }
  }

 protected:
  Derived& Self() { return static_cast<Derived&>(*this); }
  tcp::socket& Sock() { return beast::get_lowest_layer(Self().Stream()); }

  void begin(const tcp::endpoint& peer, const tcp::endpoint& local) {
    conn_.peer = AddressText(peer);
    conn_.local = AddressText(local);
    conn_.main_listener = st_->main;
    conn_.tls = Derived::kTls;
    gate_ = st_->gate;
    ++gate_->open;
    share_ = &gate_->shares[AddressKey(conn_.peer)];
    ++share_->open;
    FinishHeaderLater();
    st_->sessions[this] = Self().weak_from_this();
    if (st_->alive) st_->handler->OnClientConnect(conn_);
  }

  // --- time limits ---------------------------------------------------------------------
  // One timer per client, moved only when a limit comes sooner than the pending wait:
  // a busy keep-alive client costs a clock read per request, not a timer operation.
  // When a wait ends early it waits again for the rest.

  void ExpireAfter(steady::duration d) { SetDeadline(steady::now() + d); }
  void NoDeadline() { deadline_ = steady::time_point::max(); }

  void SetDeadline(steady::time_point t) {
    deadline_ = t;
    if (armed_ <= t) return;
    Arm(t);
  }

  void Arm(steady::time_point t) {
    armed_ = t;
    const auto generation = ++timer_generation_;
    timer_.expires_at(t);
    timer_.async_wait([weak = Self().weak_from_this(), generation](beast::error_code ec) {
      auto self = weak.lock();
      if (!self || ec || self->timer_generation_ != generation) return;
      self->OnDeadline();
    });
  }

  void OnDeadline() {
    armed_ = steady::time_point::max();
    if (deadline_ == steady::time_point::max()) return;
    if (steady::now() < deadline_) return Arm(deadline_);
    if (writing_) {
      // An answer on its way: the limit is on a client that takes nothing. It took
      // something when more could be written, or when less waits in the kernel for it.
      const int queued = QueuedBytes();
      if (wrote_ || queued != queued_mark_) {
        wrote_ = false;
        queued_mark_ = queued;
        return ExpireAfter(st_->settings.request_timeout);
      }
    }
    // The socket closes; the pending read or write ends with an error and the client goes.
    deadline_ = steady::time_point::max();
    if (writing_) {
      // A client that takes nothing: a reset drops what the kernel still holds for it
      // at once, where a plain close would keep trying to deliver it (RFC 9293 3.6).
      beast::error_code ec;
      Sock().set_option(asio::socket_base::linger(true, 0), ec);
    }
    Self().Close();
  }

  /** Bytes of this client's answers the kernel holds, sent or not, that it has not
   *  acknowledged (SIOCOUTQ, tcp(7)); -1 when unknown. */
  int QueuedBytes() {
    int queued = 0;
    return ::ioctl(Sock().native_handle(), SIOCOUTQ, &queued) == 0 ? queued : -1;
  }

  // --- the client's share of the gate --------------------------------------------------

  /** Its header is coming: one more unfinished header for its address. */
  void FinishHeaderLater() {
    if (unfinished_ || share_ == nullptr) return;
    unfinished_ = true;
    ++share_->unfinished;
  }
  void HeaderFinished() {
    if (!unfinished_) return;
    unfinished_ = false;
    --share_->unfinished;
  }
  /** True when its address holds more unfinished headers than it may. */
  bool OverUnfinishedShare() const {
    return share_ != nullptr && st_->settings.UnfinishedPerAddress() != 0 &&
           share_->unfinished > st_->settings.UnfinishedPerAddress();
  }
  void LeaveGate() {
    if (!gate_) return;
    ReleaseSpool();
    HeaderFinished();
    --gate_->open;
    if (share_ != nullptr && --share_->open == 0) gate_->shares.erase(AddressKey(conn_.peer));
    share_ = nullptr;
    gate_.reset();
  }

  // --- idle keep-alive clients -------------------------------------------------------------

  void EnterIdle() {
    if (idle_ || !gate_) return;
    gate_->idle.push_back(this);
    idle_at_ = std::prev(gate_->idle.end());
    idle_ = true;
  }
  void LeaveIdle() {
    if (!idle_) return;
    gate_->idle.erase(idle_at_);
    idle_ = false;
  }

 public:
  void Reclaim() override {
    // The gate has taken it off its idle list.
    idle_ = false;
    LeaveGate();
    Self().Close();
  }

 protected:
  // --- reading a request (in http_session_read.hpp) -------------------------------------

  void DoRead();

  /** Feeds what is buffered to the parser; reads more until the header is complete. */
  void ParseHeader();

  /** One read into the buffer; end of stream becomes what Beast's readers report: the
   *  end of a partly received message, or end_of_stream before any byte of it. */
  template <class Next, class Parser>
  void ReadMore(Next next, Parser& parser);

  void OnHeader(beast::error_code ec);

  // --- the body (in http_session_body.hpp) ------------------------------------------------
  void ReadBody();
  /** Feeds what is buffered to the parser, which decodes the body (lengths or chunks)
   *  into chunk_; each full or last piece goes to memory or to the body file. */
  void StartBodyRead();
  /** Keeps a piece of the body; false when it could not be kept (answered 500). */
  bool StoreBody(std::string_view piece);
  /** Moves the body to a file in the temporary folder; false when that failed. */
  bool SpoolBody();
  /** Counts bytes more of this body on disk against the listeners' total; past it the
   *  request is refused (503) and false returned. */
  bool HoldSpool(std::uint64_t bytes);
  /** This body's bytes no longer count (received, refused, or the client gone). */
  void ReleaseSpool();
  bool SpoolFailed(const std::exception& e);
  void OnBody(beast::error_code ec);

  template <class F>
  TAnswer Guarded(F&& f);

  void Deferred(TAnswer answer);

  // While a handler answers later (a COBOL program runs) nothing reads from the
  // client. Waiting for it to become readable keeps the session alive and tells a
  // client that left (end of stream: its program is stopped) from one that sent more
  // (a pipelined request, or TLS data): that one is held until the answer comes.
  void WatchClient();

  // --- the answer (in http_session_write.hpp) -------------------------------------------

  bool KeepAlive() const;

  void Respond(TAnswer& answer);

  void NotFound();

  /** An error page for a request that was not read to its end; the connection closes
   *  after it. */
  void Refuse(int status);

  void SendText(int status, std::string_view content_type, const HeaderList& headers, std::string body,
                 std::string_view reason = {});

  /** A large page spooled to a file (a program's answer): it goes out from the file, so
   *  a client that reads slowly holds a descriptor, not the page; compressed, it is
   *  compressed on a worker from the file's mapping. */
  void SendSpooled(TAnswer& answer);

  /** Writes a Text answer whose body is the whole of file. */
  void WriteFileBody(const TAnswer& answer, const std::string& type, const TBodyFile& file);

  /** Writes a page whose body is final (compressed with enc, or not). */
  void WriteText(int status, std::string_view content_type, const HeaderList& headers, std::string body,
                  std::string_view reason, Encoding enc);

  /** Sends a document as planned from one look at its file. */
  void SendFile(const TAnswer& answer, bool may_compress = true);

  /** Has a worker compress the document, keeps the result in the cache and then
   *  answers from there. False when the workers are full. */
  bool CompressLater(const TAnswer& answer, const DocumentPlan& plan);

  /** Lists the folder on a worker; 503 when the workers are full. */
  void ListFolder(const TAnswer& answer);

  // --- writing and the lingering close (in http_session_write.hpp) --------------------

  /** Makes the header of the next answer and clears the body. */
  void StartReply(const HeadFields& f);
  void SendReply();
  void Pump();
  void TlsWriteMemory();
  void TlsWriteFile();
  void ReleaseReply();
  void ReplyDone();
  void Linger();
  void Drain();
  void ReplyFailed();
  void DoClose() { Self().Shutdown(); }

  std::shared_ptr<TListenerState> st_;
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
  struct Reply {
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
  int queued_mark_ = -1;  ///< QueuedBytes() at the last deadline
  bool idle_ = false;     ///< on the gate's idle list, at idle_at_
  TClientGate::Share* share_ = nullptr;  ///< its address's share, while it holds a place
  bool unfinished_ = false;              ///< counted in share_->unfinished
  std::uint64_t spooled_ = 0;            ///< of this body, counted in gate_->spooled
  std::list<TSessionBase*>::iterator idle_at_;
  std::shared_ptr<void> hold_;  ///< keeps a session whose client sent more while it waits
};

class TPlainSession : public THttpSession<TPlainSession>, public std::enable_shared_from_this<TPlainSession> {
 public:
  static constexpr bool kTls = false;
  TPlainSession(tcp::socket socket, std::shared_ptr<TListenerState> st)
      : THttpSession(std::move(st), socket.get_executor()), stream_(std::move(socket)) {}

  void Run() {
    beast::error_code ec;
    // Answers are written straight to the descriptor.
    stream_.native_non_blocking(true, ec);
    const auto peer = stream_.remote_endpoint(ec);
    const auto local = stream_.local_endpoint(ec);
    begin(peer, local);
    DoRead();
  }
  tcp::socket& Stream() { return stream_; }
  void Shutdown() {
    beast::error_code ec;
    stream_.shutdown(tcp::socket::shutdown_send, ec);
    stream_.close(ec);
  }
  void Close() override {
    beast::error_code ec;
    stream_.close(ec);
  }

 private:
  tcp::socket stream_;
};

class TTlsSession : public THttpSession<TTlsSession>, public std::enable_shared_from_this<TTlsSession> {
 public:
  static constexpr bool kTls = true;
  TTlsSession(tcp::socket socket, std::shared_ptr<ssl::context> ctx, std::shared_ptr<TListenerState> st)
      : THttpSession(std::move(st), socket.get_executor()), ctx_(std::move(ctx)), stream_(std::move(socket), *ctx_) {}

  void Run() {
    beast::error_code ec;
    const auto peer = Sock().remote_endpoint(ec);
    const auto local = Sock().local_endpoint(ec);
    begin(peer, local);
    ExpireAfter(st_->settings.request_timeout);
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code e) {
      if (e) return self->Close();
      self->DoRead();
    });
  }
  beast::ssl_stream<tcp::socket>& Stream() { return stream_; }
  void Shutdown() {
    ExpireAfter(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
  }
  void Close() override {
    beast::error_code ec;
    Sock().close(ec);
  }

 private:
  std::shared_ptr<ssl::context> ctx_;
  beast::ssl_stream<tcp::socket> stream_;
};

}  // namespace tessaly::http_session_detail

