/*
 * Checks that ParseResponseHeader splits a program's raw header text into a status code, a reason,
 * a content type and the remaining header lines. The content type and the framing headers
 * (Content-Length, Transfer-Encoding) are taken out of those lines.
 */
#include "server/cobol/response_header.hpp"

#include <gtest/gtest.h>

namespace tessaly::cobol {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

TEST(ResponseHeader, SplitsStatusTypeAndLines) {
  struct Row {
    const char* name;
    std::string header;
    int status;
    std::string reason, type;
    Lines lines;
  };
  // A LOCATION line makes the status 301 and adds "Cache-Control: no-store" unless a cache-control
  // line in any case is present. An unparsable code falls back to 200 but keeps its reason, and
  // lines with no name before a colon are dropped.
  const Row rows[] = {
      {"standard", "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\nExpires: x\r\n", 200, "OK", "text/plain", {{"Expires", "x"}}},
      {"status command", "HTTP/1.1 404 Not here\r\nContent-type: text/html\r\n", 404, "Not here", "text/html", {}},
      {"redirection", "LOCATION: /next\r\nX-Extra: 1\r\n", 301, "OK", "text/html",
       {{"LOCATION", "/next"}, {"X-Extra", "1"}, {"Cache-Control", "no-store"}}},
      {"redirection with its own caching", "LOCATION: /next\r\ncache-control: max-age=60\r\n", 301, "OK", "text/html",
       {{"LOCATION", "/next"}, {"cache-control", "max-age=60"}}},
      {"empty header", "", 200, "OK", "", {}},
      {"bad code", "HTTP/1.1 20x Odd\r\n", 200, "Odd", "", {}},
      {"framing is the listener's", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\ntransfer-encoding: chunked\r\nA: b\r\n", 200,
       "OK", "", {{"A", "b"}}},
      {"lines without colon", "HTTP/1.0 500 Oops\r\ngarbage\r\n: novalue\r\nSet-Cookie: a=1\r\n", 500, "Oops", "",
       {{"Set-Cookie", "a=1"}}},
  };
  for (const auto& r : rows) {
    const ParsedHeader h = ParseResponseHeader(r.header);
    EXPECT_EQ(h.status, r.status) << r.name;
    EXPECT_EQ(h.reason, r.reason) << r.name;
    EXPECT_EQ(h.content_type, r.type) << r.name;
    EXPECT_EQ(h.lines, r.lines) << r.name;
  }
}

}  // namespace
}  // namespace tessaly::cobol
