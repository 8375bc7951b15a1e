/*
 * Small helpers for an HTTP connection: finding a header case-insensitively, writing headers as
 * CRLF lines, building a text answer, and resetting a connection's per-request state.
 */
#include "server/connection.hpp"

#include "common/text.hpp"

namespace tessaly {

// Returns the first header whose name matches, ignoring case, or nullptr.
const std::string* TRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return &value;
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

TAnswer TAnswer::Page(int status, std::string body, std::string content_type, HeaderList headers) {
  TAnswer a;
  a.kind = Kind::Text;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  a.headers = std::move(headers);
  return a;
}

// Clears every per-request field so nothing from the previous request carries over; keep_alive
// starts as true.
void TMyHttpConnection::BeginRequest() {
  request = TRequest{};
  Path.clear();
  Params.clear();
  Document.clear();
  if_modified_since.clear();
  keep_alive = true;
  log_line.clear();
  kind = RequestKind::None;
  send_later = nullptr;
}

}  // namespace tessaly
