#pragma once
// An execution builds its answer's header as text lines (the status line first, as the
// program's HEADER and STATUS commands edit it); the listener wants the status, the
// content type and the other lines apart. This is that split.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::cobol {

struct ParsedHeader {
  int status = 200;
  std::string reason;        ///< as written on the status line ("OK", "Not here")
  std::string content_type;  ///< empty when the header names none
  std::vector<std::pair<std::string, std::string>> lines;  ///< every other line, in order
};

/** Splits header text. A header starting "LOCATION:" (any case) is a redirection: 301
 *  "OK", text/html, with its lines and "Cache-Control: no-store" unless a line names
 *  Cache-Control already. A first line "HTTP/x.y code text" gives status and
 *  reason (a code outside 100..999 reads as 200); without one the status is 200 "OK".
 *  Lines without a colon are dropped, and so are Content-Length and
 *  Transfer-Encoding lines: the listener frames the body itself. */
ParsedHeader ParseResponseHeader(std::string_view header);

}  // namespace tessaly::cobol
