/*
 * Tests the MIME building blocks and the messages composed from them. These cover quoted-printable
 * encoding, UTF-8 encoded words in headers, header folding, and parsing and formatting address
 * lists. ComposeMessage turns TMessageParts into a full message with headers, body, inline images
 * and attachments. It picks each body's transfer encoding and writes non-ASCII file names in RFC
 * 2231 form. It labels files with the types from the server settings and leaves out files past the
 * size limit, calling the optional log callback for each file not sent. Most checks decode the
 * output again and compare it with the input.
 */
#include "mail/mime.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/config_server.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

// "=" becomes =3D, a blank or tab at the end of a line becomes =20 or =09, and high bytes become
// =XX.
TEST(Mime, QuotedPrintable) {
  EXPECT_EQ(QuotedPrintable("plain\r\n"), "plain\r\n");
  EXPECT_EQ(QuotedPrintable("a=b \xE9t\xE9 \r\n"), "a=3Db =E9t=E9=20\r\n");
  EXPECT_EQ(QuotedPrintable("tab\t"), "tab=09");
  // 200 x's and 80 escaped 0xFF bytes (three characters each) force soft breaks. Each output line
  // stays within 76 characters, and the first "=\r\n" comes right after 75 x's.
  const std::string encoded = QuotedPrintable(std::string(200, 'x') + "\r\n" + std::string(80, '\xFF'));
  std::size_t start = 0;
  while (start < encoded.size()) {
    std::size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  EXPECT_EQ(encoded.find("=\r\n"), 75u);
}

TEST(Mime, HeaderTextAndAddresses) {
  EXPECT_EQ(EncodeHeaderText("Invoice 12"), "Invoice 12");
  // Non-ASCII text becomes a base64 encoded word marked UTF-8, while plain ASCII is left as it is.
  EXPECT_EQ(EncodeHeaderText("Espa\xC3\xB1" "a"), "=?UTF-8?B?RXNwYcOxYQ==?=");
  // Long texts become several words, none over 75 characters, each one whole
  // characters (two, three and four bytes long), and the folded header keeps its lines
  // within 78.
  for (const std::string letter : {"\xC3\xB1", "\xE7\x8E\x8B", "\xF0\x9F\x98\x80"}) {
    std::string long_text = "Pedido ";
    for (int i = 0; i < 40; ++i) long_text += letter;
    const std::string words = EncodeHeaderText(long_text);
    EXPECT_NE(words.find("?= =?UTF-8?B?"), std::string::npos);
    std::string decoded;
    for (std::size_t p = 0, e; p < words.size(); p = e + 1) {
      e = words.find(' ', p);
      if (e == std::string::npos) e = words.size();
      const std::string_view word(words.data() + p, e - p);
      EXPECT_LE(word.size(), 75u);
      ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
      // Offset 10 skips "=?UTF-8?B?" and 12 also drops the closing "?=", leaving only the base64
      // of one word.
      const auto bytes = Base64Decode(word.substr(10, word.size() - 12));
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(IsUtf8(*bytes)) << word;
      decoded += *bytes;
    }
    EXPECT_EQ(decoded, long_text);
    const std::string folded = FoldHeader("Subject", words);
    for (std::size_t p = 0, e; (e = folded.find("\r\n", p)) != std::string::npos; p = e + 2) EXPECT_LE(e - p, 78u);
  }

  // Entries split on ';' or ',' outside quotes, and empty entries such as ",," are skipped. A
  // quoted name keeps its comma, a bare address needs no brackets, and "<>" gives an empty
  // address, so five entries result.
  const auto list = ParseAddressList("\"Perez, Ana\" <a1>;<b2>; <c3>,, plain@x ; \"Sales\" <>");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].name, "Perez, Ana");
  EXPECT_EQ(list[0].address, "a1");
  EXPECT_EQ(list[1].address, "b2");
  EXPECT_EQ(list[2].address, "c3");
  EXPECT_EQ(list[3].address, "plain@x");
  EXPECT_EQ(list[4].name, "Sales");
  EXPECT_EQ(list[4].address, "");
  // Entries are rejoined with ", ", and a non-ASCII name becomes an unquoted encoded word.
  EXPECT_EQ(FormatAddressList("\"Ana\" <a1>;<b2>"), "\"Ana\" <a1>, <b2>");
  EXPECT_EQ(FormatAddressList("\"Sales\" <>"), "\"Sales\" <>");
  EXPECT_EQ(FormatAddressList("\"Mu\xC3\xB1oz\" <m@x>"), "=?UTF-8?B?TXXDsW96?= <m@x>");
}

TEST(Mime, FoldHeader) {
  // The result ends in CR LF, and a CR LF inside the value becomes a single blank.
  EXPECT_EQ(FoldHeader("Subject", "short"), "Subject: short\r\n");
  EXPECT_EQ(FoldHeader("Subject", "line\r\nbreak"), "Subject: line break\r\n");
  // Thirty words overflow one line, so the header folds into lines of at most 78 characters, each
  // continuation starting with a blank.
  std::string many;
  for (int i = 0; i < 30; ++i) many += "word" + std::to_string(i) + " ";
  const std::string folded = FoldHeader("To", many);
  std::size_t start = 0;
  int lines = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find("\r\n", start);
    EXPECT_LE(end - start, 78u);
    if (lines > 0) {
      EXPECT_EQ(folded[start], ' ');
    }
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 1);
}

// The body's transfer encoding fits its text: none for ASCII, quoted-printable for
// Latin letters, base64 where most bytes are past ASCII; each gives the text back.
TEST(Mime, BodyTransferEncodingFitsTheText) {
  struct Case {
    const char* name;
    std::string text;
    const char* encoding;
  };
  const Case cases[] = {
      {"ASCII", "Total: 1.234,56 EUR", "7bit"},
      {"German", "J\xC3\xB6rg M\xC3\xBCller-Stra\xC3\x9F" "e", "quoted-printable"},
      {"Chinese", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E \xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "base64"},
  };
  for (const Case& c : cases) {
    TMessageParts parts;
    parts.body_lines = {c.text};
    parts.body_charset = "utf-8";
    const std::string msg = ComposeMessage(parts, "b");
    const std::string head = "Content-Transfer-Encoding: " + std::string(c.encoding) + "\r\n\r\n";
    const std::size_t at = msg.find(head);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << msg;
    const std::string body = msg.substr(at + head.size());
    // Each body line gets a CR LF, which is why the text is compared with c.text plus "\r\n".
    // Base64 is decoded as MIME lines.
    std::string decoded = body;
    if (std::string_view(c.encoding) == "base64") decoded = Base64Decode(body, Base64Lines::Mime).value_or("?");
    if (std::string_view(c.encoding) == "quoted-printable") EXPECT_EQ(body, QuotedPrintable(c.text + "\r\n")) << c.name;
    else EXPECT_EQ(decoded, c.text + "\r\n") << c.name;
  }
}

TEST(Mime, ComposeKeepsEveryPartAndItsBytes) {
  test::TempDir dir;
  // The picture includes every byte value, so the base64 search checks that the image bytes arrive
  // unchanged.
  std::string picture = "GIF89a";
  for (int i = 0; i < 300; ++i) picture.push_back(static_cast<char>(i));
  WriteFileAtomic(dir / "LOGO.GIF", picture);
  WriteFileAtomic(dir / "inv 12.pdf", "%PDF-1.4\n");
  TMessageParts parts;
  parts.from = "\"Sales\" <s@x>";
  parts.to = "\"Ana\" <a@x>";
  parts.bcc = "<hidden@x>";
  parts.subject = "Factura ma\xC3\xB1" "ana";
  parts.date = "Sun, 13 Dec 2026 05:52:25 +0000";
  parts.message_id = "id@x";
  parts.x_mailer = "TESSALYEMAIL Ver. 4.00";
  parts.html = true;
  parts.body_lines = {"<p>Caf\xE9</p>", "<img SRC=\"cid:IMAGE1\">"};
  parts.body_charset = "windows-1252";
  parts.images = {dir / "LOGO.GIF"};
  // gone.pdf does not exist, so the message is built without it and a single log line names it.
  parts.attachments = {dir / "inv 12.pdf", dir / "gone.pdf"};
  std::vector<std::string> log;
  const std::string msg = ComposeMessage(parts, "seed", [&](const std::string& l) { log.push_back(l); });
  EXPECT_NE(msg.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(msg.find("Bcc: <hidden@x>\r\n"), std::string::npos);
  EXPECT_NE(msg.find("multipart/mixed"), std::string::npos);
  // multipart/mixed must come before multipart/related, so the related part, holding the body and
  // its cid image, sits inside the mixed one.
  EXPECT_LT(msg.find("multipart/mixed"), msg.find("multipart/related"));
  EXPECT_NE(msg.find("Content-ID: <IMAGE1>"), std::string::npos);
  // The body keeps the charset it was given, so 0xE9 is written as =E9 and is not converted.
  EXPECT_NE(msg.find("text/html; charset=\"windows-1252\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                     "<p>Caf=E9</p>"),
            std::string::npos);
  EXPECT_NE(msg.find(Base64Encode(picture, Base64Lines::Mime)), std::string::npos);
  EXPECT_NE(msg.find("filename=\"inv 12.pdf\""), std::string::npos);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("gone.pdf"), std::string::npos);
  // Every line ends in CR LF and none is longer than SMTP allows.
  for (std::size_t p = 0; p < msg.size();) {
    const std::size_t e = msg.find("\r\n", p);
    ASSERT_NE(e, std::string::npos);
    EXPECT_EQ(msg.substr(p, e - p).find('\n'), std::string::npos);
    EXPECT_LE(e - p, 998u);
    p = e + 2;
  }
}

TEST(Mime, PlainTextStaysSevenBit) {
  TMessageParts parts;
  parts.from = "<s@x>";
  parts.to = "<a@x>";
  // A line that already ends in CR LF still gets one more, so "two\r\nlines\r\n" is followed by an
  // empty line.
  parts.body_lines = {"Hello", "two\r\nlines\r\n"};
  parts.body_charset = "iso-8859-1";
  const std::string msg = ComposeMessage(parts, "b");
  EXPECT_NE(msg.find("Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                     "Hello\r\ntwo\r\nlines\r\n\r\n"),
            std::string::npos);
  // A body without images or files is a single part, and an empty Cc gives no Cc header.
  EXPECT_EQ(msg.find("multipart"), std::string::npos);
  EXPECT_EQ(msg.find("Cc:"), std::string::npos);
}

TEST(Mime, FileNamesOutsideAsciiUseRfc2231) {
  test::TempDir dir;
  WriteFileAtomic(dir / "se\xC3\xB1or.txt", "x");
  // Only attr-chars stay: the blank, quote, star and percent sign are escaped.
  WriteFileAtomic(dir / "a b'*%~\xC3\xA9.txt", "x");
  TMessageParts parts;
  parts.body_charset = "iso-8859-1";
  parts.attachments = {dir / "se\xC3\xB1or.txt", dir / "a b'*%~\xC3\xA9.txt"};
  const std::string msg = ComposeMessage(parts, "b");
  // The UTF-8 bytes are percent-encoded after the UTF-8'' prefix.
  EXPECT_NE(msg.find("filename*=UTF-8''se%C3%B1or.txt"), std::string::npos);
  EXPECT_NE(msg.find("name*=UTF-8''a%20b%27%2A%25~%C3%A9.txt\r\n"), std::string::npos) << msg;
}

// A long name goes in numbered pieces on lines of their own, no line past 78 and no
// piece cut inside an escape; the pieces make up the name.
TEST(Mime, LongFileNamesAreCutIntoPieces) {
  // Twenty three-byte characters escape to 180 characters, too long for one line, so the name goes
  // out as name*0*, name*1* and so on, with only piece 0 carrying UTF-8''.
  test::TempDir dir;
  std::string name = "Rechnung ";
  for (int i = 0; i < 20; ++i) name += "\xE7\x8E\x8B";
  name += " M\xC3\xBCller.pdf";
  WriteFileAtomic(dir / name, "x");
  TMessageParts parts;
  parts.attachments = {dir / name};
  const std::string msg = ComposeMessage(parts, "b");
  for (const std::string& line : SplitLines(msg)) EXPECT_LE(line.size(), 78u) << line;
  for (const char* key : {"\tname*", "\tfilename*"}) {
    std::string joined;
    // Pieces are gathered until an index is missing, each cut at ';' or CR, and their joined
    // URL-decoding must equal the name.
    for (int n = 0;; ++n) {
      const std::string head = std::string(key) + std::to_string(n) + "*=" + (n == 0 ? "UTF-8''" : "");
      const std::size_t at = msg.find(head);
      if (at == std::string::npos) break;
      const std::size_t start = at + head.size();
      joined += msg.substr(start, msg.find_first_of(";\r", start) - start);
    }
    EXPECT_EQ(UrlDecode(joined, UrlDecoding::Path), name) << key;
  }
}

TEST(Mime, FilesCarryTheTypesTheServerAnswersWith) {
  // Every extension of the shipped server settings, plus the extension's case and a
  // file without one: a file mailed is labelled as the server would serve it.
  TConfigServer config;
  config.FileName = std::filesystem::path(TESSALY_SOURCE_DIR) / "src/apps/home/tessaly.dat";
  config.Load();
  // "B.PDF" checks that the extension's case is ignored, and a file without an extension gets
  // application/octet-stream.
  std::vector<std::pair<std::string, std::string>> rows = {{"B.PDF", "application/pdf"},
                                                           {"noext", "application/octet-stream"}};
  // Each settings entry maps a type to extensions separated by blanks or ';', and every extension
  // becomes a row expecting that type.
  for (std::size_t i = 0; i < config.MimeTypes.Count(); ++i)
    for (const std::string& ext : SplitAny(config.MimeTypes.Value(i), " ;"))
      rows.emplace_back("f." + ext, config.MimeTypes.Key(i));
  // More than 20 rows are required, so a settings file that loaded no types fails here instead of
  // checking only the two fixed rows.
  ASSERT_GT(rows.size(), 20u);
  test::TempDir dir;
  TMessageParts parts;
  parts.body_charset = "iso-8859-1";
  for (const auto& [name, type] : rows) {
    WriteFileAtomic(dir / name, "x");
    parts.attachments.push_back(dir / name);
  }
  const std::string msg = ComposeMessage(parts, "b");
  for (const auto& [name, type] : rows)
    EXPECT_NE(msg.find("Content-Type: " + type + "; name=\"" + name + "\"\r\n"), std::string::npos) << name;
}

}  // namespace
}  // namespace tessaly::mail

namespace tessaly::mail {
namespace {

// The limit counts only the files included. a.bin (600) fits, b.bin would bring the total to 1200
// and is skipped with one log line, and c.bin then brings it to 900 and is still sent.
TEST(Mime, FilesPastTheLimitAreLeftOutAndLogged) {
  test::TempDir dir;
  WriteFileAtomic(dir / "a.bin", std::string(600, 'a'));
  WriteFileAtomic(dir / "b.bin", std::string(600, 'b'));
  WriteFileAtomic(dir / "c.bin", std::string(300, 'c'));
  TMessageParts parts;
  parts.body_charset = "iso-8859-1";
  parts.attachments = {dir / "a.bin", dir / "b.bin", dir / "c.bin"};
  std::vector<std::string> log;
  TMessageLimits limits;
  limits.max_files_bytes = 1000;
  const std::string msg = ComposeMessage(parts, "b", [&](const std::string& l) { log.push_back(l); }, limits);
  EXPECT_NE(msg.find("filename=\"a.bin\""), std::string::npos);
  EXPECT_EQ(msg.find("filename=\"b.bin\""), std::string::npos);
  EXPECT_NE(msg.find("filename=\"c.bin\""), std::string::npos);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "File: " + (dir / "b.bin").string() + " too large for the mail, not sent");
}

}  // namespace
}  // namespace tessaly::mail
