/*
 * Checks the SASL client against fixed challenge and response pairs: CRAM-MD5 and CRAM-SHA1
 * digests, PLAIN's initial response, LOGIN's two answers, and NTLM's first message. It also checks
 * how one mechanism is picked from a server's list. Challenges and answers travel base64-encoded,
 * so every answer is decoded before it is compared.
 */
#include "mail/smtp_auth.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/base64.hpp"

namespace tessaly::mail {
namespace {

// RFC 2195's example exchange.
constexpr std::string_view kChallenge = "<1896.697170952@postoffice.reston.mci.net>";

// Fails the current test on text that is not base64 and returns an empty string, so the comparison
// after it also fails.
std::string Decoded(const std::string& b64) {
  const auto out = Base64Decode(b64);
  EXPECT_TRUE(out) << b64;
  return out.value_or("");
}

TEST(SmtpAuth, CramMd5AndCramSha1) {
  TSaslClient md5("CRAM-MD5", "tim", "tanstaaftanstaaf");
  // CRAM mechanisms send nothing with AUTH, so Initial gives no value and the answer waits for the
  // server's challenge.
  EXPECT_FALSE(md5.Initial());
  EXPECT_EQ(Decoded(md5.Answer(Base64Encode(kChallenge))), "tim b913a602c7eda7a495b4e6e7334d3890");
  TSaslClient sha1("CRAM-SHA1", "tim", "tanstaaftanstaaf");
  EXPECT_EQ(Decoded(sha1.Answer(Base64Encode(kChallenge))), "tim 8cb10ed0a8b764ab0e05125dd6eaa295f19b5943");
  EXPECT_EQ(CramSha1Response("tim", "tanstaaftanstaaf", kChallenge), "tim 8cb10ed0a8b764ab0e05125dd6eaa295f19b5943");
  // A challenge that is not base64 throws instead of producing an answer.
  EXPECT_THROW(sha1.Answer("not base64!"), std::runtime_error);
}

TEST(SmtpAuth, PlainAndLogin) {
  TSaslClient plain("PLAIN", "shop", "p\xE4ss");  // single-byte text goes out as UTF-8
  auto initial = plain.Initial();
  ASSERT_TRUE(initial);
  // The layout is an empty authorization name, NUL, user, NUL, password. The byte 0xE4 becomes the
  // two bytes C3 A4, so the total is 1+4+1+5 = 11 bytes.
  EXPECT_EQ(Decoded(*initial), std::string("\0shop\0p\xC3\xA4ss", 11));
  TSaslClient login("LOGIN", "shop", "secret");
  EXPECT_FALSE(login.Initial());
  EXPECT_EQ(Decoded(login.Answer(Base64Encode("Username:"))), "shop");
  EXPECT_EQ(Decoded(login.Answer(Base64Encode("Password:"))), "secret");
}

TEST(SmtpAuth, NtlmNegotiatesFirst) {
  TSaslClient ntlm("NTLM", "OFFICE\\shop", "secret");
  EXPECT_FALSE(ntlm.Initial());
  // The first answer is the negotiation message, whatever text the server greeted with.
  const std::string negotiate = Decoded(ntlm.Answer("ntlm supported"));
  ASSERT_GE(negotiate.size(), 12u);
  EXPECT_EQ(negotiate.substr(0, 8), std::string("NTLMSSP\0", 8));
  // Byte 8 is the NTLM message type, and 1 marks the negotiation message.
  EXPECT_EQ(negotiate[8], 1);
}

TEST(SmtpAuth, Choice) {
  EXPECT_EQ(ChooseMechanism({"PLAIN", "LOGIN", "CRAM-MD5"}), "CRAM-MD5");
  // Lowercase "plain" is offered too, but CRAM-SHA1 still wins over it and over LOGIN.
  EXPECT_EQ(ChooseMechanism({"plain", "CRAM-SHA1", "LOGIN"}), "CRAM-SHA1");
  EXPECT_EQ(ChooseMechanism({"PLAIN"}), "PLAIN");
  // A list with no supported mechanism gives an empty name.
  EXPECT_EQ(ChooseMechanism({"GSSAPI", "XOAUTH2"}), "");
  EXPECT_EQ(MechanismName(5), "NTLM");
  EXPECT_EQ(MechanismName(0), "");
  EXPECT_THROW(TSaslClient("NO-SUCH-MECH", "u", "p"), std::runtime_error);
}

}  // namespace
}  // namespace tessaly::mail
