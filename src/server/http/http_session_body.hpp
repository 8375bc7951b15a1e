#pragma once
// The body half of THttpSession's reading: Beast's parser decodes the body (lengths
// or chunks) into a piece buffer; pieces stay in memory up to memory_body_max and then
// go to a body file in the temporary folder as they arrive. A body that stops moving
// for request_timeout ends the connection; one past body_limit gets 413 at once.

#include "server/http/http_session.hpp"

namespace tessaly::http_session_detail {

template <class Derived>
void THttpSession<Derived>::ReadBody() {
  const auto length = header_parser_->content_length();
  if (length && *length > st_->settings.body_limit) return Refuse(413);
  body_parser_.emplace(std::move(*header_parser_));
  body_parser_->body_limit(st_->settings.body_limit);
  body_.clear();
  body_file_.reset();
  chunk_.resize(kBodyChunk);
  // A body announced too big to hold goes to its file from the first byte.
  if (length && *length > st_->settings.memory_body_max && !SpoolBody()) return;
  if (length && *length <= st_->settings.memory_body_max) body_.reserve(static_cast<std::size_t>(*length));
  ExpireAfter(st_->settings.request_timeout);
  const std::string* expect = conn_.request.Header("Expect");
  if (expect != nullptr && IEquals(Trim(*expect), "100-continue") && version_ == 11 && !body_parser_->is_done()) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(Self().Stream(), asio::buffer(kContinue),
                      [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->DoClose();
                        self->StartBodyRead();
                      });
    return;
  }
  StartBodyRead();
}

template <class Derived>
void THttpSession<Derived>::StartBodyRead() {
  while (!body_parser_->is_done() && buffer_.size() != 0) {
    auto& body = body_parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    beast::error_code ec;
    const std::size_t used = body_parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    const std::size_t got = chunk_.size() - body.size;
    if (got > 0 && !StoreBody(std::string_view(chunk_.data(), got))) return;
    if (ec == http::error::need_buffer) continue;
    if (ec == http::error::need_more) break;
    if (ec) return OnBody(ec);
    if (used == 0 && got == 0) break;
  }
  if (body_parser_->is_done()) return OnBody({});
  ReadMore([](THttpSession& s, beast::error_code ec) {
    if (ec) return s.OnBody(ec);
    // The limit is on a body that stops moving, not on a long one that moves.
    s.ExpireAfter(s.st_->settings.request_timeout);
    s.StartBodyRead();
  }, *body_parser_);
}

template <class Derived>
bool THttpSession<Derived>::StoreBody(std::string_view piece) {
  if (!body_file_ && body_.size() + piece.size() > st_->settings.memory_body_max && !SpoolBody()) return false;
  if (!body_file_) {
    body_.append(piece);
    return true;
  }
  if (!HoldSpool(piece.size())) return false;
  try {
    body_file_->Append(piece);
    return true;
  } catch (const std::exception& e) {
    return SpoolFailed(e);
  }
}

template <class Derived>
bool THttpSession<Derived>::HoldSpool(std::uint64_t bytes) {
  if (gate_ == nullptr) return true;
  if (gate_->spooled + bytes > st_->settings.spooled_bodies_max) {
    if (st_->alive)
      st_->handler->OnBackgroundError("Request body refused: bodies being received hold " +
                                          std::to_string(gate_->spooled) + " bytes on disk (at most " +
                                          std::to_string(st_->settings.spooled_bodies_max) + ")",
                                      true);
    Refuse(503);
    return false;
  }
  gate_->spooled += bytes;
  spooled_ += bytes;
  return true;
}

template <class Derived>
void THttpSession<Derived>::ReleaseSpool() {
  if (gate_ != nullptr) gate_->spooled -= std::min(gate_->spooled, spooled_);
  spooled_ = 0;
}

template <class Derived>
bool THttpSession<Derived>::SpoolBody() {
  try {
    if (!HoldSpool(body_.size())) return false;
    body_file_ = TBodyFile::Create(st_->settings.temp_dir);
    body_file_->Append(body_);
    std::string().swap(body_);
    return true;
  } catch (const std::exception& e) {
    return SpoolFailed(e);
  }
}

template <class Derived>
bool THttpSession<Derived>::SpoolFailed(const std::exception& e) {
  body_file_.reset();
  std::string().swap(body_);
  if (st_->alive) st_->handler->OnBackgroundError(std::string("ClientBGException ") + e.what(), true);
  Refuse(500);
  return false;
}

template <class Derived>
void THttpSession<Derived>::OnBody(beast::error_code ec) {
  if (ec == http::error::body_limit) return Refuse(413);
  if (ec) {
    if (IsParseError(ec)) return Refuse(400);
    return DoClose();
  }
  body_parser_.reset();
  std::vector<char>().swap(chunk_);
  // Received: it is no longer one of the bodies that are coming in.
  ReleaseSpool();
  conn_.request.body = std::move(body_);
  conn_.request.body_file = std::move(body_file_);
  body_.clear();
  // Bytes beyond the announced length are dropped, not taken for a new request.
  buffer_.consume(buffer_.size());
  TAnswer answer = Guarded([&] { return st_->handler->OnBody(conn_); });
  Respond(answer);
}

}  // namespace tessaly::http_session_detail
