/*
 * Checks how a text's bytes choose its charset: well-formed UTF-8 gives UTF-8, other high bytes
 * give Windows-1252, and an explicit charset argument overrides the bytes. Pure ASCII is named
 * us-ascii in MIME.
 */
#include "mail/mail_charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::mail {
namespace {

TEST(MailCharset, DecisionAndMimeName) {
  EXPECT_EQ(DecideCharset("J\xC3\xB6rg"), TextCharset::Utf8);
  EXPECT_EQ(DecideCharset("J\xF6rg"), TextCharset::Windows1252);
  // The second argument wins even over bytes that are valid UTF-8.
  EXPECT_EQ(DecideCharset("J\xC3\xB6rg", TextCharset::Windows1252), TextCharset::Windows1252);
  EXPECT_EQ(MimeCharsetOf("plain"), "us-ascii");
  EXPECT_EQ(MimeCharsetOf("\xE2\x82\xAC"), "utf-8");
}

}  // namespace
}  // namespace tessaly::mail
