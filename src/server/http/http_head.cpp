/*
 * Writes a response's status line and header fields as text. TServerStamp keeps the Server and
 * Date lines ready, reformatting Date at most once a second. BuildHead appends fields by hand in a
 * fixed order. When the answer's extra headers would clash with a field it writes itself, it uses
 * BeastHead instead, where Beast's set after insert replaces the duplicate. Content-Length and
 * Transfer-Encoding from the extras are dropped in both; the length comes only from the fields.
 */
#include "server/http/http_head.hpp"

#include <utility>  // before beast: Boost 1.74 with GCC 12 in C++20

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <sstream>

#include "common/dates.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace http = boost::beast::http;

namespace {

/** Beast in Boost 1.74 takes boost::string_view. */
boost::beast::string_view Bsv(std::string_view s) { return boost::beast::string_view(s.data(), s.size()); }

/** A header value as Beast stores it: blanks and tabs trimmed at both ends. */
std::string_view FieldValue(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Values are trimmed as Beast trims them, so both ways of building give the same header.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  value = FieldValue(value);
  out.append(name).append(": ", 2).append(value).append("\r\n", 2);
}

// Framing comes only from has_length and length; a copy from the extras could contradict it.
bool IsLengthField(std::string_view name) {
  return IEquals(name, "Content-Length") || IEquals(name, "Transfer-Encoding");
}

}  // namespace

// Clearing the lines makes the next Lines rebuild them with the new Server value.
void TServerStamp::SetServer(std::string line) {
  server_ = std::move(line);
  lines_.clear();
}

const std::string& TServerStamp::Date() {
  const auto now = now_();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  // An empty date_ covers the first call, before second_ holds anything; clearing lines_ makes
  // Lines pick up the new date.
  if (date_.empty() || second != second_) {
    date_ = HttpDate(now);
    second_ = second;
    lines_.clear();
  }
  return date_;
}

const std::string& TServerStamp::Lines() {
  // Called first so that a new second clears lines_ before they are reused.
  Date();
  if (lines_.empty()) {
    AppendField(lines_, "Server", server_);
    AppendField(lines_, "Date", date_);
  }
  return lines_;
}

std::string BeastHead(const HeadFields& f, unsigned version, const std::string& server, const std::string& date,
                       bool keep) {
  http::response<http::empty_body> h;
  h.version(version);
  h.result(static_cast<http::status>(f.status));
  if (!f.reason.empty()) h.reason(Bsv(f.reason));
  h.set(http::field::server, server);
  h.set(http::field::date, date);
  if (!f.content_type.empty()) h.set(http::field::content_type, Bsv(f.content_type));
  if (!f.last_modified.empty()) {
    h.set(http::field::last_modified, Bsv(f.last_modified));
    // Accept-Ranges is sent only with Last-Modified, that is, for answers that carry one.
    h.set(http::field::accept_ranges, "bytes");
  }
  if (f.extra != nullptr)
    for (const auto& [name, value] : *f.extra)
      if (!IsLengthField(name)) h.insert(Bsv(name), Bsv(value));
  if (!f.content_range.empty()) h.set(http::field::content_range, Bsv(f.content_range));
  if (!f.encoding.empty()) {
    h.set(http::field::content_encoding, Bsv(f.encoding));
    h.set(http::field::vary, "Accept-Encoding");
  }
  if (f.has_length) h.set(http::field::content_length, std::to_string(f.length));
  // Beast writes the Connection field that suits keep and the version.
  h.keep_alive(keep);
  std::ostringstream out;
  out << h.base();
  return out.str();
}

void BuildHead(std::string& out, const HeadFields& f, unsigned version, TServerStamp& stamp, bool keep) {
  if (f.extra != nullptr) {
    for (const auto& [name, value] : *f.extra) {
      // The Beast path is taken for a Connection in the extras, for Content-Encoding or Vary while
      // a coding is set, or for Content-Range while one is set.
      if (IEquals(name, "Connection") ||
          (!f.encoding.empty() && (IEquals(name, "Content-Encoding") || IEquals(name, "Vary"))) ||
          (!f.content_range.empty() && IEquals(name, "Content-Range"))) {
        out = BeastHead(f, version, stamp.Server(), stamp.Date(), keep);
        return;
      }
    }
  }
  out.clear();
  const unsigned code = static_cast<unsigned>(f.status);
  // Built digit by digit: version 11 and status 404 give "HTTP/1.1 404 ", so the version needs two
  // digits and the status three.
  const char line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                       static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                       static_cast<char>('0' + (code / 10) % 10), static_cast<char>('0' + code % 10), ' '};
  out.append(line, sizeof line);
  if (!f.reason.empty()) {
    out.append(f.reason);
  } else {
    // Without a reason of its own, the status gets Beast's standard phrase.
    const auto reason = http::obsolete_reason(static_cast<http::status>(f.status));
    out.append(reason.data(), reason.size());
  }
  out.append("\r\n", 2);
  out.append(stamp.Lines());
  if (!f.content_type.empty()) AppendField(out, "Content-Type", f.content_type);
  if (!f.last_modified.empty()) {
    AppendField(out, "Last-Modified", f.last_modified);
    out.append("Accept-Ranges: bytes\r\n");
  }
  if (f.extra != nullptr)
    for (const auto& [name, value] : *f.extra)
      if (!IsLengthField(name)) AppendField(out, name, value);
  if (!f.content_range.empty()) AppendField(out, "Content-Range", f.content_range);
  if (!f.encoding.empty()) {
    AppendField(out, "Content-Encoding", f.encoding);
    out.append("Vary: Accept-Encoding\r\n");
  }
  if (f.has_length) {
    char digits[24];
    // A 64-bit length has at most 20 digits, so 24 bytes always suffice.
    const auto end = std::to_chars(digits, digits + sizeof digits, f.length).ptr;
    out.append("Content-Length: ").append(digits, static_cast<std::size_t>(end - digits)).append("\r\n", 2);
  }
  // HTTP/1.0 closes by default, so only keep-alive is written; 1.1 keeps the connection by
  // default, so only close is.
  if (version < 11) {
    if (keep) out.append("Connection: keep-alive\r\n");
  } else if (!keep) {
    out.append("Connection: close\r\n");
  }
  out.append("\r\n", 2);
}


}  // namespace tessaly
