/*
 * Checks that BuildHead writes a response head byte for byte the same as BeastHead for a table of
 * cases, using a fixed clock so the Date line is predictable. Each case gives the fields, HTTP
 * version, keep-alive choice and optional extra header lines. The table covers closing versus
 * keep-alive on both versions, own reasons, odd statuses, extra headers that are kept, trimmed,
 * dropped or merged, ranges, encodings and answers without a body.
 */
#include "server/http/http_head.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

std::chrono::system_clock::time_point FixedNow() {
  // A fixed time point, so the Date line is the same on every run and can be matched literally.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
}

struct HeadCase {
  const char* name;
  HeadFields fields;
  unsigned version;
  bool keep;
  HeaderList extra;
};

// Makes gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

// Every case starts with length 1234 and a text/html type unless a type is given.
HeadFields With(int status, std::string_view type = "text/html") {
  HeadFields f;
  f.status = status;
  f.content_type = type;
  f.length = 1234;
  return f;
}

class HeadWriter : public ::testing::TestWithParam<HeadCase> {};

// The hand-written header must be byte for byte what Beast's serializer writes.
TEST_P(HeadWriter, WritesWhatBeastWrites) {
  const HeadCase& c = GetParam();
  HeadFields f = c.fields;
  // The pointer is set only for rows with extra lines, so the other rows keep the field's default.
  if (!c.extra.empty()) f.extra = &c.extra;
  TServerStamp stamp(&FixedNow);
  stamp.SetServer("TESSALY Web Server Ver. 4.90c");
  std::string ours;
  BuildHead(ours, f, c.version, stamp, c.keep);
  EXPECT_EQ(ours, BeastHead(f, c.version, stamp.Server(), stamp.Date(), c.keep));
  EXPECT_TRUE(ours.ends_with("\r\n\r\n"));
  EXPECT_NE(ours.find("\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\n"), std::string::npos) << ours;
}

HeadFields RangeFields() {
  HeadFields f = With(206, "application/octet-stream");
  f.content_range = "bytes 10-19/100";
  f.last_modified = "Mon, 13 Nov 2023 10:00:00 GMT";
  f.length = 10;
  return f;
}

HeadFields GzipFields() {
  HeadFields f = With(200, "text/css");
  f.encoding = "gzip";
  f.last_modified = "Mon, 13 Nov 2023 10:00:00 GMT";
  return f;
}

HeadFields NoBody(int status) {
  HeadFields f = With(status, "");
  // The 304 and 204 cases have no length, so both writers must agree on leaving it out.
  f.has_length = false;
  return f;
}

HeadFields WithReason(int status, std::string_view reason) {
  HeadFields f = With(status);
  f.reason = reason;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Listener, HeadWriter,
    ::testing::Values(
        HeadCase{"Ok", With(200), 11, true, {}},
        HeadCase{"OkClose", With(200), 11, false, {}},
        HeadCase{"NotFound", With(404), 11, true, {}},
        HeadCase{"OwnReason", WithReason(200, "Fine Here"), 11, true, {}},
        HeadCase{"UnusualStatus", With(299), 11, true, {}},
        HeadCase{"Http10KeepAlive", With(200), 10, true, {}},
        HeadCase{"Http10Close", With(200), 10, false, {}},
        HeadCase{"ExtraLinesInOrder", With(302), 11, true,
                 {{"Location", "/docs/"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Cache-Control", "max-age=0"}}},
        HeadCase{"ExtraValuesTrimmed", With(200), 11, true, {{"X-Padded", " \t value \t "}}},
        HeadCase{"ExtraLengthLinesDropped", With(200), 11, true,
                 {{"Content-Length", "99"}, {"transfer-encoding", "chunked"}, {"X-After", "1"}}},
        HeadCase{"ExtraConnectionMerged", With(200), 11, true, {{"Connection", "upgrade"}}},
        HeadCase{"ExtraVaryWithEncoding", GzipFields(), 11, true, {{"Vary", "Cookie"}}},
        HeadCase{"Range", RangeFields(), 11, true, {}},
        HeadCase{"RangeWithOwnContentRange", RangeFields(), 11, true, {{"Content-Range", "bytes 0-9/100"}}},
        HeadCase{"Encoding", GzipFields(), 11, true, {}},
        HeadCase{"NotModifiedNoBody", NoBody(304), 11, true, {}},
        HeadCase{"NoContentClose", NoBody(204), 11, false, {}},
        HeadCase{"NoContentType", With(200, ""), 11, true, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly
