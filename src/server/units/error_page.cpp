/*
 * Builds the server's short HTML error pages from a fixed table of statuses. StatusReason and
 * ErrorPage both look a code up through FindStatus, a linear scan of the table. An unlisted code
 * falls back to the reason "Error" and gets no default sentence.
 */
#include "server/units/error_page.hpp"

namespace tessaly {

namespace {

struct StatusText {
  int status;
  std::string_view reason;
  std::string_view sentence;
};

// Each entry gives the reason phrase for the heading and the sentence shown when the caller passes
// no text; a status missing here still gets a page.
constexpr StatusText kStatuses[] = {
    {400, "Bad Request", "The request cannot be served."},
    {401, "Unauthorized", "This document needs a user name and password."},
    {403, "Forbidden", "You have no permission to get this document."},
    {404, "Not Found", "The requested document was not found on this server."},
    {405, "Method Not Allowed", "This method is not allowed on this document."},
    {408, "Request Timeout", "The request did not arrive in time."},
    {413, "Payload Too Large", "The request's body is larger than this server accepts."},
    {416, "Range Not Satisfiable", "The requested range is not in the document."},
    {431, "Request Header Fields Too Large", "The request's header is larger than this server accepts."},
    {500, "Internal Server Error", "The request could not be processed."},
    {501, "Not Implemented", "This method is not supported by this server."},
    {503, "Service Unavailable", "The server is too busy to answer now."},
};

// Returns a pointer into the static table, so it stays valid for the whole run; nullptr for an
// unlisted status.
const StatusText* FindStatus(int status) noexcept {
  for (const auto& s : kStatuses)
    if (s.status == status) return &s;
  return nullptr;
}

}  // namespace

std::string_view StatusReason(int status) noexcept {
  const StatusText* s = FindStatus(status);
  return s != nullptr ? s->reason : std::string_view("Error");
}

std::string ErrorPage(int status, std::string_view text) {
  const StatusText* s = FindStatus(status);
  // An unlisted status with empty text keeps the text empty, so 999 gives the heading "999 Error"
  // over an empty paragraph.
  if (text.empty() && s != nullptr) text = s->sentence;
  const std::string head = std::to_string(status) + " " + std::string(StatusReason(status));
  std::string page;
  // The fixed markup is under 128 bytes and head appears twice, so this one reservation covers the
  // whole page.
  page.reserve(128 + 2 * head.size() + text.size());
  page.append("<!DOCTYPE html>\r\n<html><head><title>").append(head).append("</title></head><body><h1>");
  page.append(head).append("</h1><p>").append(text).append("</p></body></html>\r\n");
  return page;
}

}  // namespace tessaly
