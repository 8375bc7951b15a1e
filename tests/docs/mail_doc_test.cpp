// docs/mail.md against the code: every keyword the mail job language compares its
// input with is documented, the worked example the page shows is the one in
// docs/mail/example, and that example, sent by the real tessalyMail to a real SMTP
// server, arrives as the page says.
#include <gtest/gtest.h>

#include <algorithm>

#include "docs/doc_words.hpp"
#include "mail/smtp_test_server.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The source tree's path, given by the TESSALY_SOURCE_DIR macro; every document and example path
// below is built from it.
const fs::path kSource = TESSALY_SOURCE_DIR;
const fs::path kExample = kSource / "docs/mail/example";

std::string MailDoc() { return ReadFile(kSource / "docs/mail.md"); }

// Every upper-case string literal in the two mail sources must stand as a whole word in the code
// blocks or code spans of docs/mail.md.
TEST(MailDoc, EveryKeywordOfTheJobLanguageIsDocumented) {
  const std::set<std::string> words =
      KeywordLiterals({kSource / "src/mail/mail_job.cpp", kSource / "src/mail/mail_template.cpp"});
  // Without this, a wrong path would yield no words and the loop below would pass having checked
  // nothing.
  ASSERT_GT(words.size(), 30u);  // the sources were found and read
  const std::string code = MarkdownCode(MailDoc());
  for (const std::string& word : words)
    EXPECT_TRUE(HasWord(code, word)) << word << " is read by the mail job reader (src/mail/mail_job.cpp, "
                                     << "mail_template.cpp) and appears in no example or code span of docs/mail.md";
}

TEST(MailDoc, TheWorkedExampleShownIsTheOneSent) {
  const std::string doc = MailDoc();
  for (const char* name : {"order.job", "order.htm"}) {
    std::string text = ReadFile(kExample / name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // With its trailing newlines stripped, the file must follow a newline and end right at a
    // closing fence, so the code block ends exactly with its text.
    EXPECT_NE(doc.find("\n" + text + "\n```"), std::string::npos)
        << "docs/mail.md does not show docs/mail/example/" << name << " as it is: copy the file into its code block";
  }
}

// Copies the example into a fresh work folder, points tessalyMail at a local SMTP test server
// through tessalyEmail.dat in TESSALY_HOME, and runs it there.
TEST(MailDoc, TheWorkedExampleArrivesAsDocumented) {
  TempDir home, work, smtp_dir;
  for (const char* name : {"order.job", "order.htm", "logo.png", "terms.txt"})
    fs::copy_file(kExample / name, work / name);
  SmtpTestServer smtp(smtp_dir.Path(), {});
  WriteFileAtomic(home / "tessalyEmail.dat", "[SendMail]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(smtp.port) +
                                                 "\r\nSaveLog=1\r\nTimeout=30\r\n");
  const ProcessResult run = RunProcess({std::string(TESSALY_PROGRAM_DIR) + "/tessalyMail", "order.job"},
                                       {{"TESSALY_HOME", home.Path().string()}}, work.Path());
  // The log is read under a lower-case name; "no log" keeps the failure messages readable when the
  // file is absent.
  const std::string log = TryReadFile(home / "tessalyemail.log").value_or("no log");
  ASSERT_EQ(run.exit_code, 0) << run.output << log;
  EXPECT_FALSE(fs::exists(work / "order.job"));  // sent: the job file is gone

  // To and Cc get one copy, the blind copy its own.
  const std::vector<ReceivedMail> mails = smtp.Messages();
  ASSERT_EQ(mails.size(), 2u) << log;
  const ReceivedMail& open = mails[0];
  EXPECT_EQ(open.mail_from, "shop@tessaly.example");
  // The envelope of the first message lists the To, Cc and archive recipients, while its Bcc
  // header stays empty.
  EXPECT_EQ(open.rcpt,
            (std::vector<std::string>{"ana@mail.example", "orders@tessaly.example", "archive@tessaly.example"}));
  EXPECT_EQ(open.Header("From"), "Demo shop <shop@tessaly.example>");
  EXPECT_EQ(open.Header("To"), "Ana Lopez <ana@mail.example>");
  EXPECT_EQ(open.Header("Subject"), "Your order 1042");
  EXPECT_EQ(open.Header("Bcc"), "");
  EXPECT_EQ(mails[1].rcpt, std::vector<std::string>{"audit@tessaly.example"});

  const ReceivedPart* html = open.Part("text/html");
  ASSERT_NE(html, nullptr);
  for (const char* piece :
       {"<p><img src=\"cid:IMAGE1\" alt=\"Demo shop\" width=\"160\"></p>", "<p>Dear Ana Lopez, thank you for order 1042:</p>",
        "<tr><td>Printer</td><td align=\"right\">1 x 120.00</td></tr>\r\n"
        "<tr><td>Toner cartridge</td><td align=\"right\">3 x 25.00</td></tr>",
        "<p>Delivery on Friday morning.<BR>Please ring twice.<BR></p>"})
    EXPECT_NE(html->text.find(piece), std::string::npos) << piece << "\n" << html->text;
  // Neither "<?" nor "<!--?" may remain anywhere in the sent HTML.
  EXPECT_EQ(html->text.find("<?"), std::string::npos) << html->text;
  EXPECT_EQ(html->text.find("<!--?"), std::string::npos) << html->text;
  const ReceivedPart* logo = open.Part("image/png");
  ASSERT_NE(logo, nullptr);
  // The Content-ID in angle brackets is what the HTML's "cid:IMAGE1" refers to.
  EXPECT_EQ(logo->content_id, "<IMAGE1>");
  EXPECT_EQ(logo->size, fs::file_size(kExample / "logo.png"));
  const auto terms = std::find_if(open.parts.begin(), open.parts.end(),
                                  [](const ReceivedPart& p) { return p.filename == "terms.txt"; });
  ASSERT_NE(terms, open.parts.end());
  EXPECT_EQ(terms->size, fs::file_size(kExample / "terms.txt"));
  EXPECT_NE(log.find("] Email sended!"), std::string::npos) << log;
}

}  // namespace
}  // namespace tessaly::test
