#pragma once
// The answer to a page request once the output has been processed: a first line
// "CONTENT-TYPE: type" or "LOCATION: address" chooses the header, the rest is the
// body; and the bytes handed to the connection.

#include <string>
#include <string_view>

#include "server/cobol/page_output.hpp"

namespace tessaly::cobol {

/** Takes the processed page out of page: a first line whose first 12 characters are
 *  CONTENT-TYPE (any case) rebuilds the standard header with the type after its ":"
 *  (and a following blank line is dropped); then a first line starting LOCATION:
 *  becomes the header (and a following blank line is dropped). Either keeps the lines
 *  HEADER commands added (page.AddedHeaderLines()). Cookie lines (CR LF joined, may be
 *  empty) end the header. Returns the body: the remaining lines, each ending in CR LF. */
std::string FinishPage(TPageOutput& page, std::string_view cookie_lines);

/** What the connection sends: a header starting "LOCATION:" (any case) becomes a
 *  redirection (version + " 301 OK", Content-type: text/html, the header's lines);
 *  every header then gets Content-Length and the blank line, followed by the body.
 *  The redirection carries its Content-Length too, so a kept-alive client finds the
 *  end of the answer. */
std::string ResponseBytes(std::string_view header, std::string_view body, std::string_view version);

}  // namespace tessaly::cobol
