#include "server/cobol/page_response.hpp"

#include "common/text.hpp"

namespace tessaly::cobol {

namespace {

// The first line of text (without its CR LF) and where the next one starts.
std::string_view FirstLine(std::string_view text, std::size_t& next) {
  const std::size_t end = text.find("\r\n");
  next = end == std::string_view::npos ? text.size() : end + 2;
  return text.substr(0, end == std::string_view::npos ? text.size() : end);
}

// Drops the first line when it is blank after trimming.
void DropBlankFirstLine(std::string& text) {
  if (text.empty()) return;
  std::size_t next = 0;
  if (Trim(FirstLine(text, next)).empty()) text.erase(0, next);
}

}  // namespace

std::string FinishPage(TPageOutput& page, std::string_view cookie_lines) {
  std::string body = page.TakeOutput();
  std::size_t next = 0;
  if (!body.empty()) {
    const std::string_view line = FirstLine(body, next);
    if (IStartsWith(line, "CONTENT-TYPE")) {
      const std::size_t colon = line.find(':');
      const std::string type(colon == std::string_view::npos ? std::string_view{} : Trim(line.substr(colon + 1)));
      page.SetStdHeader(type);
      // The type line chooses the type, not the rest: a header the program added by
      // command (the guide's visit.cbl adds X-Guide) goes with any type.
      page.Header() += page.AddedHeaderLines();
      body.erase(0, next);
      DropBlankFirstLine(body);
    }
  }
  if (!body.empty()) {
    const std::string_view line = FirstLine(body, next);
    if (IStartsWith(line, "LOCATION:")) {
      page.Header() = std::string(Trim(line)) + "\r\n" + page.AddedHeaderLines();
      body.erase(0, next);
      DropBlankFirstLine(body);
    }
  }
  if (!cookie_lines.empty()) page.Header().append(cookie_lines).append("\r\n");
  return body;
}

std::string ResponseBytes(std::string_view header, std::string_view body, std::string_view version) {
  std::string out;
  out.reserve(header.size() + body.size() + 128);
  if (IStartsWith(header, "LOCATION:")) {
    out.append(version).append(" 301 OK\r\nContent-type: text/html\r\n").append(header);
  } else {
    out.append(header);
  }
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace tessaly::cobol
