#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      // Every byte value, and the two characters past the letters and digits.
      {std::string("\0\xFF\xFE", 3), "AP/+"},
      {std::string("\xFB\xEF\xBE", 3), "++++"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain) << encoded;
  }
}

TEST(Base64, MimeLines) {
  struct Row {
    std::size_t bytes;
    std::size_t lines;  // each of 76 characters and CR LF but the last
    std::size_t last;   // characters of the last line
  };
  const Row rows[] = {
      {0, 0, 0}, {1, 1, 4}, {56, 1, 76}, {57, 1, 76}, {58, 2, 4}, {114, 2, 76}, {1000, 18, 44},
  };
  for (const Row& row : rows) {
    std::string bytes;
    for (std::size_t i = 0; i < row.bytes; ++i) bytes.push_back(static_cast<char>(i * 7));
    const std::string text = Base64Encode(bytes, Base64Lines::Mime);
    std::size_t count = 0;
    std::size_t width = 0;
    for (std::size_t p = 0; p < text.size(); ++count) {
      const std::size_t end = text.find("\r\n", p);
      ASSERT_NE(end, std::string::npos) << row.bytes;
      width = end - p;
      if (end + 2 < text.size()) EXPECT_EQ(width, 76u) << row.bytes;
      p = end + 2;
    }
    EXPECT_EQ(count, row.lines) << row.bytes;
    EXPECT_EQ(width, row.last) << row.bytes;
    // The lines are the one-line text broken up, and read back as the bytes.
    std::string joined;
    for (char c : text)
      if (c != '\r' && c != '\n') joined.push_back(c);
    EXPECT_EQ(joined, Base64Encode(bytes));
    EXPECT_EQ(Base64Decode(text, Base64Lines::Mime), bytes);
    if (row.lines > 0) EXPECT_FALSE(Base64Decode(text)) << "line breaks in one-line text";
  }
  // Decoding MIME text takes bare LF and breaks anywhere, as mail in the wild has them.
  EXPECT_EQ(Base64Decode("Zm9v\nYmFy\n", Base64Lines::Mime), "foobar");
  EXPECT_EQ(Base64Decode("Zm\r\n9vYg==", Base64Lines::Mime), "foob");
}

TEST(Base64, RejectsWhatIsNotCanonical) {
  const std::string_view bad[] = {
      "Zm9v!",      // outside the alphabet
      "Zm9v YmFy",  // blank inside
      " Zm9v",      // blank outside (callers trim what their protocol lets them)
      "Zm9",        // length
      "Zg",         // padding left out
      "Zg=",        // padding cut short
      "Zg===",      // too much padding
      "====",       // padding only
      "Z===",       // one character cannot make a byte
      "Zg==Zg==",   // '=' before the end: OpenSSL alone reads it as zero bits
      "Zm=v",       // '=' inside the last group
      "Zh==",       // bits left over after "f"
      "Zm9=",       // bits left over after "fo"
      "Zm9v-_",     // the URL alphabet is another encoding
      "Zm\r\n",     // a line break in one-line text
  };
  for (std::string_view text : bad) EXPECT_FALSE(Base64Decode(text)) << text;
  EXPECT_FALSE(Base64Decode("Zg==\r\nZg==", Base64Lines::Mime)) << "padding inside a MIME body";
}

TEST(Base64, LargeInputRoundTrip) {
  // Past the size OpenSSL is handed at once, with a remainder that needs padding.
  std::string bytes((7u << 20) + 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  for (Base64Lines lines : {Base64Lines::None, Base64Lines::Mime}) {
    const std::string text = Base64Encode(bytes, lines);
    const auto back = Base64Decode(text, lines);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == bytes);
  }
}

}  // namespace
}  // namespace tessaly
