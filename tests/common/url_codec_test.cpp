/*
 * Table-driven checks of UrlEncode under the Form, Segment, Location and PreEncoded variants, and
 * of UrlDecode under Path, Form and ProgramValue. UrlDecode returns std::optional, where nullopt
 * means the input was refused. The rows show that Form writes lower-case hex escapes while Segment
 * and Location write upper-case ones. A final test sends every byte value through encoding and
 * back.
 */
#include "common/url_codec.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(UrlCodec, EncodeVariants) {
  struct Row {
    UrlEncoding variant;
    std::string in;
    std::string out;
  };
  // Form keeps alphanumerics and "!$'()*-.@_" and turns a space into "+". Location keeps "/" and
  // ":" but escapes "?", "#", the backslash and CR/LF, so "/\\evil.example/" stays one path.
  // PreEncoded keeps a valid escape such as "%C3" and leaves "+" and spaces as they are; a "%"
  // without two hex digits after it becomes "%25", as in "50%off" to "50%25off".
  const Row rows[] = {
      {UrlEncoding::Form, "AZaz09", "AZaz09"},
      {UrlEncoding::Form, "!$'()*-.@_", "!$'()*-.@_"},
      {UrlEncoding::Form, "x y", "x+y"},
      {UrlEncoding::Form, "a&b=c", "a%26b%3dc"},
      {UrlEncoding::Form, std::string("\0\r\n", 3), "%00%0d%0a"},
      {UrlEncoding::Form, "\xe9/+%~", "%e9%2f%2b%25%7e"},
      {UrlEncoding::Form, "", ""},
      {UrlEncoding::Segment, "a b~c-d.e_f", "a%20b~c-d.e_f"},
      {UrlEncoding::Segment, "x/y?z#\xC3\xA9", "x%2Fy%3Fz%23%C3%A9"},
      {UrlEncoding::Location, "/docs/a b/", "/docs/a%20b/"},
      {UrlEncoding::Location, "/x?y#z\"%", "/x%3Fy%23z%22%25"},
      {UrlEncoding::Location, "/\r\nSet-Cookie:/\x7f\xff", "/%0D%0ASet-Cookie:/%7F%FF"},
      {UrlEncoding::Location, "/\\evil.example/", "/%5Cevil.example/"},
      // A cookie: its escapes are kept for the one decoding; "&", "=" and a stray "%" are not.
      {UrlEncoding::PreEncoded, "J%C3%B6rg", "J%C3%B6rg"},
      {UrlEncoding::PreEncoded, "a&b=c", "a%26b%3Dc"},
      {UrlEncoding::PreEncoded, "100%%25%", "100%%25%25"},
      {UrlEncoding::PreEncoded, "50%off%g1+x y", "50%25off%25g1+x y"},
  };
  // The input is streamed into the failure message because rows carry no name.
  for (const Row& row : rows) EXPECT_EQ(UrlEncode(row.in, row.variant), row.out) << row.in;
}

TEST(UrlCodec, DecodeVariants) {
  struct Row {
    UrlDecoding variant;
    std::string in;
    std::optional<std::string> out;
  };
  // Path refuses NUL, CR and LF even when escaped, yet lets an escaped tab through. "%2e%2E"
  // decodes to "/../" without resolving dot segments. Form decodes "%00" to a NUL byte without
  // refusing it.
  const Row rows[] = {
      // A path: "+" stays; malformed escapes and NUL, CR and LF bytes are refused.
      {UrlDecoding::Path, "/a%20b", "/a b"},
      {UrlDecoding::Path, "/a+b", "/a+b"},
      {UrlDecoding::Path, "/%2e%2E/", "/../"},
      {UrlDecoding::Path, "/a%2", std::nullopt},
      {UrlDecoding::Path, "/a%zz", std::nullopt},
      {UrlDecoding::Path, "/a%00", std::nullopt},
      {UrlDecoding::Path, std::string("/a\0b", 4), std::nullopt},
      {UrlDecoding::Path, "%", std::nullopt},
      {UrlDecoding::Path, "/a%0D%0ASet-Cookie:x", std::nullopt},
      {UrlDecoding::Path, "/a%0d", std::nullopt},
      {UrlDecoding::Path, "/a%0a", std::nullopt},
      {UrlDecoding::Path, "/a\rb", std::nullopt},
      {UrlDecoding::Path, "/a\nb", std::nullopt},
      {UrlDecoding::Path, "/a%09b", "/a\tb"},
      // A form value: lenient, a malformed escape stays as written.
      {UrlDecoding::Form, "a+b%20c", "a b c"},
      {UrlDecoding::Form, "100%", "100%"},
      {UrlDecoding::Form, "%zz%4", "%zz%4"},
      {UrlDecoding::Form, "%e9%00", std::string("\xE9\0", 2)},
      // A program's value: "%%" is "%", any other malformed "%" is refused.
      {UrlDecoding::ProgramValue, "a+b%20c", "a b c"},
      {UrlDecoding::ProgramValue, "100%%", "100%"},
      {UrlDecoding::ProgramValue, "%41%2f", "A/"},
      {UrlDecoding::ProgramValue, "%4", std::nullopt},
      {UrlDecoding::ProgramValue, "%zz", std::nullopt},
      {UrlDecoding::ProgramValue, "%", std::nullopt},
      {UrlDecoding::ProgramValue, "", ""},
      {UrlDecoding::ProgramValue, "%e9", "\xE9"},
  };
  for (const Row& row : rows) EXPECT_EQ(UrlDecode(row.in, row.variant), row.out) << row.in;
}

// Every byte value from 0 to 255, including NUL and high bytes, must come back unchanged.
TEST(UrlCodec, FormValuesSurviveARoundTrip) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  EXPECT_EQ(UrlDecode(UrlEncode(every_byte, UrlEncoding::Form), UrlDecoding::Form), every_byte);
  // ProgramValue reads Form's output too, because Form never emits a bare or malformed "%".
  EXPECT_EQ(UrlDecode(UrlEncode(every_byte, UrlEncoding::Form), UrlDecoding::ProgramValue), every_byte);
  const std::string segment = UrlEncode(every_byte, UrlEncoding::Segment);
  // Segment output holds only unreserved characters and "%"; in particular it never has a "+".
  EXPECT_EQ(segment.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos);
  // Decoding with Form is exact here only because Segment escapes "+", so no "+" is misread as a
  // space.
  EXPECT_EQ(UrlDecode(segment, UrlDecoding::Form), every_byte);
}

}  // namespace
}  // namespace tessaly
