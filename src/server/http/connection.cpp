/*
 * Gives requests case-insensitive header lookup and body access wherever the body is stored. It
 * makes TAnswerHandle owe exactly one answer: Send hands it on once, and a handle replaced or
 * destroyed unanswered sends Close instead. BeginRequest resets per-request fields between
 * keep-alive requests.
 */
#include "server/http/connection.hpp"

#include "common/text.hpp"
#include "server/units/body_file.hpp"

namespace tessaly {

// Linear search; a repeated header yields only its first value.
const std::string* TRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (IEquals(key, name)) return &value;
  return nullptr;
}

std::string TRequest::HeaderLines() const {
  std::string out;
  for (const auto& [key, value] : headers) {
    out += key;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  return out;
}

// A spooled body_file takes precedence over the in-memory body.
std::string_view TRequest::Body() const { return body_file ? body_file->View() : std::string_view(body); }

std::uint64_t TRequest::BodySize() const noexcept { return body_file ? body_file->Size() : body.size(); }

TAnswerHandle& TAnswerHandle::operator=(TAnswerHandle&& other) noexcept {
  if (this != &other) {
    // A handle overwritten while still pending closes the connection it owed, as the destructor
    // would.
    if (send_) {
      try {
        send_(TAnswer::Of(TAnswer::Kind::Close));
      } catch (...) {
      }
    }
    send_ = std::exchange(other.send_, nullptr);
  }
  return *this;
}

TAnswerHandle::~TAnswerHandle() {
  if (!send_) return;
  try {
    send_(TAnswer::Of(TAnswer::Kind::Close));
  } catch (...) {
    // Destructors never throw: the connection's own time limits end it.
  }
}

void TAnswerHandle::Send(TAnswer answer) {
  // send_ is cleared before the call, so a second Send or the destructor sends nothing, even when
  // send throws.
  auto send = std::exchange(send_, nullptr);
  if (send) send(std::move(answer));
}

TAnswer TAnswer::Page(int status, std::string body, std::string content_type, HeaderList headers) {
  TAnswer a;
  a.kind = Kind::Text;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  a.headers = std::move(headers);
  return a;
}

void TMyHttpConnection::BeginRequest() {
  // Replacing the whole request drops this connection's reference to the previous body_file.
  request = TRequest{};
  numbered = false;
  Path.clear();
  Params.clear();
  Document.clear();
  if_modified_since.clear();
  keep_alive = true;
  log_line.clear();
  kind = RequestKind::None;
  holds_key = false;
  send_later = nullptr;
}

}  // namespace tessaly
