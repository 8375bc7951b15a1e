/*
 * Turns the header text an execution built into a status code, a reason, a content type and the
 * remaining name/value lines that the listener sends.
 */
#include "server/cobol/response_header.hpp"

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly::cobol {

ParsedHeader ParseResponseHeader(std::string_view header) {
  ParsedHeader out;
  out.reason = "OK";
  std::vector<std::string> lines = SplitLines(header);
  std::size_t first = 0;
  // The test is on the whole text. A redirection's first line is therefore never read as a status
  // line, and since first stays 0 the LOCATION line stays among the lines.
  const bool redirection = IStartsWith(header, "LOCATION:");
  if (redirection) {
    out.status = 301;
    out.content_type = "text/html";
  } else if (!lines.empty() && IStartsWith(lines[0], "HTTP/")) {
    first = 1;
    std::string_view status_line = lines[0];
    const std::size_t sp = status_line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = TrimLeft(status_line.substr(sp + 1));
      const std::size_t sp2 = rest.find(' ');
      // With "HTTP/1.1 404 Not here", rest is "404 Not here" and sp2 is 3, which gives 404 and the
      // reason "Not here". "HTTP/1.1 404" alone gives an empty reason.
      const auto code = ParseInt(rest.substr(0, sp2));
      // An unparsable or out-of-range code keeps 200, but the reason is still taken from the line.
      if (code && *code >= 100 && *code <= 999) out.status = static_cast<int>(*code);
      out.reason = sp2 == std::string_view::npos ? std::string() : std::string(Trim(rest.substr(sp2 + 1)));
    }
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    if (name.empty()) continue;
    // The content type is kept apart from the other lines, and a later Content-type line replaces
    // an earlier one.
    if (IEquals(name, "Content-type")) {
      out.content_type = std::move(value);
      continue;
    }
    if (IEquals(name, "Content-Length") || IEquals(name, "Transfer-Encoding")) continue;
    out.lines.emplace_back(std::move(name), std::move(value));
  }
  if (redirection) {
    // A 301 is permanent to a browser: a remembered redirect of a GET action would
    // never run the program again. The program's own Cache-Control, if any, wins.
    bool has_cache_control = false;
    // The name comparison ignores case, so "cache-control" written by the program also counts.
    for (const auto& [name, value] : out.lines) has_cache_control = has_cache_control || IEquals(name, "Cache-Control");
    if (!has_cache_control) out.lines.emplace_back("Cache-Control", "no-store");
  }
  return out;
}

}  // namespace tessaly::cobol
