#pragma once
// The reading half of THttpSession: the request's header read and parsed, the handler
// asked, and while it answers later the client watched. The body is read in
// http_session_body.hpp, the answer written in http_session_write.hpp.

#include "server/http/http_session.hpp"

namespace tessaly::http_session_detail {

template <class Derived>
inline void THttpSession<Derived>::DoRead() {
  header_parser_.emplace();
  header_parser_->header_limit(st_->settings.header_limit);
  // The body's size is judged once the handler has seen the header (413 or a refusal).
  // Not boost::none: Boost 1.74 compares a length with an empty limit as "above it".
  header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  ExpireAfter(requests_ == 0 ? st_->settings.request_timeout : st_->settings.keep_alive_idle);
  // Waiting for a next request with none of it here: a client the gate may reclaim.
  if (requests_ > 0 && buffer_.size() == 0) EnterIdle();
  ParseHeader();
}

template <class Derived>
inline void THttpSession<Derived>::ParseHeader() {
  while (buffer_.size() != 0) {
    beast::error_code ec;
    const std::size_t used = header_parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::need_more) break;
    if (ec) return OnHeader(ec);
    if (header_parser_->is_header_done()) return OnHeader({});
    if (used == 0) break;
  }
  ReadMore([](THttpSession& s, beast::error_code ec) {
    s.LeaveIdle();
    if (ec) return s.OnHeader(ec);
    // The next request of a keep-alive client has begun: it counts as unfinished, and
    // past its address's share the connection goes.
    if (s.buffer_.size() != 0 && !s.unfinished_) {
      s.FinishHeaderLater();
      if (s.OverUnfinishedShare()) return s.DoClose();
    }
    s.ParseHeader();
  }, *header_parser_);
}

template <class Derived>
template <class Next, class Parser>
inline void THttpSession<Derived>::ReadMore(Next next, Parser& parser) {
  const std::size_t size = beast::read_size(buffer_, 65536);
  if (size == 0) return next(*this, http::error::buffer_overflow);
  Self().Stream().async_read_some(
      buffer_.prepare(size), [self = Self().shared_from_this(), next, &parser](beast::error_code ec, std::size_t n) {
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

template <class Derived>
inline void THttpSession<Derived>::OnHeader(beast::error_code ec) {
  LeaveIdle();
  HeaderFinished();
  if (ec == http::error::header_limit) {
    conn_.BeginRequest();  // the log must not name the previous request
    return Refuse(431);
  }
  if (ec) {
    // A request the parser refused gets a clear answer; a network end just closes.
    if (IsParseError(ec)) {
      conn_.BeginRequest();
      return Refuse(400);
    }
    return DoClose();
  }
  if (!st_->alive) return DoClose();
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
  conn_.send_later = [weak = Self().weak_from_this(), ex = Sock().get_executor()](TAnswer answer) {
    asio::post(ex, [weak, answer = std::move(answer)]() mutable {
      if (auto self = weak.lock()) self->Deferred(std::move(answer));
    });
  };
  // The rules and the sending of the document share one look at the file.
  TFileFactsScope facts;
  TAnswer answer = Guarded([&] { return st_->handler->OnRequest(conn_); });
  if (answer.kind == TAnswer::Kind::AcceptBody) return ReadBody();
  // The body will not be read: the answer leaves now and the connection closes after
  // it (an unread body would be taken for the next request).
  if (!header_parser_->is_done()) {
    conn_.keep_alive = false;
    linger_ = true;
  }
  Respond(answer);
}

template <class Derived>
template <class F>
inline TAnswer THttpSession<Derived>::Guarded(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    if (st_->alive) st_->handler->OnBackgroundError(std::string("ClientBGException ") + e.what(), true);
    conn_.keep_alive = false;
    return TAnswer::Page(500, ErrorPage(500));
  }
}

template <class Derived>
inline void THttpSession<Derived>::Deferred(TAnswer answer) {
  if (!waiting_) return;
  waiting_ = false;
  auto hold = std::move(hold_);
  // A client that sent more meanwhile has bytes unread: a plain close after an answer
  // without keep-alive would reset the connection and could destroy that answer.
  if (hold) linger_ = true;
  Respond(answer);
}

template <class Derived>
inline void THttpSession<Derived>::WatchClient() {
  Sock().async_wait(tcp::socket::wait_read, [self = Self().shared_from_this()](beast::error_code ec) {
    if (ec || !self->waiting_) return;
    char c;
    const ssize_t n = ::recv(self->Sock().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->WatchClient();
    if (n > 0) {
      self->hold_ = self;
      return;
    }
    self->waiting_ = false;
    self->conn_.keep_alive = false;
    self->DoClose();
  });
}

}  // namespace tessaly::http_session_detail
