// Letters beyond ASCII through the whole tessalyMail program: job files and templates
// written in UTF-8 or Windows-1252 reach a real SMTP server, and Python's own parser
// must read back exactly the texts the job meant, from labels that tell the truth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "mail/smtp_test_server.hpp"
#include "mail/tessaly_mail_fixture.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::ReceivedAddress;
using test::ReceivedMail;
using test::SmtpTestServer;
using test::TessalyMailTest;

enum class JobSet { Utf8, Windows1252 };

struct TextCase {
  const char* name;
  std::string text;  // UTF-8
};

const TextCase kTexts[] = {
    {"German", "J\xC3\xB6rg M\xC3\xBCller-Stra\xC3\x9F" "e"},
    {"Spanish", "A\xC3\xB1o nuevo, se\xC3\xB1or N\xC3\xBA\xC3\xB1" "ez \xC2\xBFQu\xC3\xA9 tal?"},
    {"euro", "Total: 1.234,56 \xE2\x82\xAC"},
    {"Chinese", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"},
};

/** The text as the job file holds it: UTF-8 as it is, else Windows-1252 (nothing when
 *  the code page lacks a letter of it). */
std::optional<std::string> InSet(const std::string& utf8, JobSet set) {
  if (set == JobSet::Utf8) return utf8;
  const std::string bytes = Utf8ToCp1252(utf8);
  if (Cp1252ToUtf8(bytes) != utf8) return std::nullopt;
  return bytes;
}

/** The header part of a raw message. */
std::string HeadOf(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n")); }

bool AllAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

class TessalyMailText : public TessalyMailTest {
 protected:
  /** Runs one job and returns what the server received; the job must be sent. */
  std::vector<ReceivedMail> Send(SmtpTestServer& server, const std::string& job, const std::string& label) {
    const std::size_t before = server.Messages().size();
    const auto r = Run({Job(job).string()});
    EXPECT_EQ(r.exit_code, 0) << label << ": " << Error() << LogText();
    std::vector<ReceivedMail> mails = server.Messages();
    mails.erase(mails.begin(), mails.begin() + static_cast<std::ptrdiff_t>(before));
    return mails;
  }
};

// Every name, the subject, a plain body, an HTML template and the job's values in it,
// and an attachment's file name, each in the set of the job file that carries it.
TEST_F(TessalyMailText, TextsArriveExactlyFromUtf8AndWindows1252Jobs) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  for (const JobSet set : {JobSet::Utf8, JobSet::Windows1252}) {
    for (const TextCase& c : kTexts) {
      const auto bytes = InSet(c.text, set);
      if (!bytes) continue;  // no Chinese in Windows-1252
      const std::string label = std::string(c.name) + (set == JobSet::Utf8 ? " from UTF-8" : " from Windows-1252");
      const std::string& t = *bytes;
      // The attachment's name on disk is the bytes the job names it by.
      WriteFileAtomic(work_ / (t + ".bin"), "attached");
      const std::string addresses = "<FROM NAME='" + t + "' EMAIL='from@shop.example'>\r\n<TO NAME='" + t +
                                    "' EMAIL='to@x.example'>\r\n<CC NAME='" + t + "' EMAIL='cc@x.example'>\r\n" +
                                    "<BCC NAME='" + t + "' EMAIL='bcc@x.example'>\r\n<SUBJECT CONTENT='" + t + "'>\r\n";

      const auto plain = Send(server, addresses + "<EMAIL CONFIRM=Y>\r\n<MESSAGE BODY='" + t + "'>\r\n<ATTACHMENT FILE='" + t +
                                          ".bin'>\r\n",
                              label);
      ASSERT_EQ(plain.size(), 2u) << label << LogText();  // the open copy and the blind one
      for (const ReceivedMail& m : plain) {
        EXPECT_TRUE(m.defects.empty()) << label;
        EXPECT_TRUE(AllAscii(HeadOf(m.raw))) << label << "\n" << HeadOf(m.raw);
        EXPECT_EQ(m.Header("Subject"), c.text) << label;
        EXPECT_EQ(m.Header("Disposition-Notification-To"), c.text + " <from@shop.example>") << label;
        EXPECT_EQ(m.Addresses("From"), (std::vector<ReceivedAddress>{{c.text, "from@shop.example"}})) << label;
        EXPECT_EQ(m.Addresses("To"), (std::vector<ReceivedAddress>{{c.text, "to@x.example"}})) << label;
        EXPECT_EQ(m.Addresses("Cc"), (std::vector<ReceivedAddress>{{c.text, "cc@x.example"}})) << label;
        const test::ReceivedPart* text = m.Part("text/plain");
        ASSERT_NE(text, nullptr) << label;
        EXPECT_EQ(text->charset, "utf-8") << label;
        EXPECT_EQ(text->text, c.text + "\r\n") << label;
        const test::ReceivedPart* file = m.Part("application/octet-stream");
        ASSERT_NE(file, nullptr) << label;
        EXPECT_EQ(file->filename, c.text + ".bin") << label;
      }
      EXPECT_TRUE(plain[0].Addresses("Bcc").empty()) << label;
      EXPECT_EQ(plain[1].Addresses("Bcc"), (std::vector<ReceivedAddress>{{c.text, "bcc@x.example"}})) << label;
      EXPECT_EQ(plain[1].rcpt, std::vector<std::string>{"bcc@x.example"}) << label;

      // The template is written in the job's set and says so in its <meta>; the job's
      // value goes in too.
      const std::string declared = set == JobSet::Utf8 ? "utf-8" : "windows-1252";
      WriteFileAtomic(work_ / "t.htm", "<html><head><meta charset=\"" + declared + "\"></head>\r\n<body><p>" + t +
                                         "</p><p><? NAME ?></p></body></html>\r\n");
      const auto html = Send(server, addresses + "<EMAIL TYPE=HTML>\r\n<TEMPLATE FILE='t.htm'>\r\n<VAR NAME='" + t +
                                         "'>\r\n", label);
      ASSERT_EQ(html.size(), 2u) << label;
      const test::ReceivedPart* page = html[0].Part("text/html");
      ASSERT_NE(page, nullptr) << label;
      EXPECT_EQ(page->charset, "utf-8") << label;
      EXPECT_EQ(page->text, "<html><head><meta charset=\"utf-8\"></head>\r\n<body><p>" + c.text + "</p><p>" + c.text +
                                "</p></body></html>\r\n")
          << label;
      EXPECT_EQ(html[0].Header("Subject"), c.text) << label;
    }
  }
}

// A template and the job that fills it need not share a set.
TEST_F(TessalyMailText, TemplateAndJobInDifferentSets) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  const std::string name = kTexts[1].text;
  WriteFileAtomic(work_ / "w.htm", "<p>" + Utf8ToCp1252(kTexts[2].text) + " <? NAME ?></p>\r\n");
  WriteFileAtomic(work_ / "u.htm", "<p>" + kTexts[3].text + " <? NAME ?></p>\r\n");
  struct Row {
    const char* name;
    std::string tmpl;
    std::string value;  // as the job holds it
    std::string expected;
  };
  const Row rows[] = {
      {"Windows-1252 template, UTF-8 job", "w.htm", kTexts[3].text,
       "<p>" + kTexts[2].text + " " + kTexts[3].text + "</p>\r\n"},
      {"UTF-8 template, Windows-1252 job", "u.htm", Utf8ToCp1252(name), "<p>" + kTexts[3].text + " " + name + "</p>\r\n"},
  };
  for (const Row& r : rows) {
    const auto mails = Send(server, "<TO EMAIL='to@x.example'>\r\n<EMAIL TYPE=HTML>\r\n<TEMPLATE FILE='" + r.tmpl +
                                        "'>\r\n<VAR NAME='" + r.value + "'>\r\n", r.name);
    ASSERT_EQ(mails.size(), 1u) << r.name;
    ASSERT_NE(mails[0].Part("text/html"), nullptr) << r.name;
    EXPECT_EQ(mails[0].Part("text/html")->text, r.expected) << r.name;
  }
}

// Where the bytes cannot tell, the job says which set it is in, and that wins: a
// Windows-1252 job whose letters happen to read as UTF-8, and a UTF-8 job in which a
// fixed-length COBOL field cut a letter in half (without the command the whole file
// would be taken for Windows-1252).
TEST_F(TessalyMailText, CharsetCommandWinsOverTheBytes) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  const std::string german = kTexts[0].text;
  const std::string cut = german.substr(0, german.size() - 2);  // "...Stra" and the first byte of "ß"
  struct Row {
    const char* name;
    std::string command;
    std::string subject;  // the job's bytes
    std::string expected;
  };
  const Row rows[] = {
      {"Windows-1252 named", "<CHARSET=WINDOWS-1252>\r\n", "Caf\xC3\xA9", "Caf\xC3\x83\xC2\xA9"},
      {"the same bytes without it read as UTF-8", "", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"UTF-8 named", "<CHARSET='UTF-8'>\r\n", cut, german.substr(0, german.size() - 3) + "\xEF\xBF\xBD"},
      {"UTF-8 not named", "", cut, Cp1252ToUtf8(cut)},
  };
  for (const Row& r : rows) {
    const auto mails = Send(server, r.command + "<TO NAME='" + r.subject + "' EMAIL='to@x.example'>\r\n<SUBJECT CONTENT='" +
                                        r.subject + "'>\r\n<MESSAGE BODY='" + r.subject + "'>\r\n", r.name);
    ASSERT_EQ(mails.size(), 1u) << r.name;
    EXPECT_EQ(mails[0].Header("Subject"), r.expected) << r.name;
    EXPECT_EQ(mails[0].Addresses("To"), (std::vector<ReceivedAddress>{{r.expected, "to@x.example"}})) << r.name;
    ASSERT_NE(mails[0].Part("text/plain"), nullptr) << r.name;
    EXPECT_EQ(mails[0].Part("text/plain")->text, r.expected + "\r\n") << r.name;
  }
}

// A large UTF-8 page with a large attachment whose long name is not ASCII arrives whole.
TEST_F(TessalyMailText, LargeUtf8PageAndAttachmentArriveIntact) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\r\n";
  for (int i = 0; i < 12000; ++i) {
    const std::string row = std::to_string(i) + " " + kTexts[static_cast<std::size_t>(i) % 4].text;
    page += "<p>" + row + "</p>\r\n";
  }
  page += "<p><? NAME ?></p></body></html>\r\n";
  ASSERT_GT(page.size(), 250'000u);
  WriteFileAtomic(work_ / "big.htm", page);
  const std::string data = test::RandomBytes(5u << 20, 7);
  // A name long enough that its header parameter goes in numbered pieces.
  std::string file_name = "Rechnung ";
  for (int i = 0; i < 20; ++i) file_name += kTexts[3].text;
  file_name += " M\xC3\xBCller.bin";
  WriteFileAtomic(work_ / file_name, data);
  const auto mails = Send(server,
                          "<TO NAME='" + kTexts[3].text + "' EMAIL='to@x.example'>\r\n<EMAIL TYPE=HTML>\r\n"
                          "<TEMPLATE FILE='big.htm'>\r\n<VAR NAME='" + kTexts[0].text + "'>\r\n<ATTACHMENT FILE='" +
                              file_name + "'>\r\n",
                          "large");
  ASSERT_EQ(mails.size(), 1u) << LogText();
  const ReceivedMail& m = mails[0];
  EXPECT_TRUE(m.defects.empty());
  const test::ReceivedPart* html = m.Part("text/html");
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->charset, "utf-8");
  EXPECT_EQ(html->text, ReplaceAll(page, "<? NAME ?>", kTexts[0].text));
  const test::ReceivedPart* file = m.Part("application/octet-stream");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, file_name);
  EXPECT_EQ(file->size, data.size());
  EXPECT_EQ(file->sha256, test::Sha256(data));
}

}  // namespace
}  // namespace tessaly
