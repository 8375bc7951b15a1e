// The tessalyMail program end to end: the real binary on job files, against a real
// SMTP server (aiosmtpd) on loopback, with TLS certificates made by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/scramble.hpp"
#include "mail/silent_server.hpp"
#include "mail/smtp_test_server.hpp"
#include "mail/tessaly_mail_fixture.hpp"
#include "support/free_port.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"
#include "support/test_cert.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::IndexOf;
using test::RandomBytes;
using test::ReceivedMail;
using test::RejectingFirstSender;
using test::Sha256;
using test::SilentServer;
using test::SmtpTestServer;
using test::TessalyMailTest;
using test::WithAuth;

// The shared address block: a named sender, one TO whose EMAIL holds two addresses split by ';'
// under a single NAME, a CC and a named BCC. Every job that uses it makes the program send two
// messages, one to the open recipients and one to the BCC address.
const char* kAddresses =
    "<FROM NAME='Sales Dept' EMAIL='sales@shop.example'>\r\n"
    "<TO NAME='Ana Perez' EMAIL='ana@x.example;bob@x.example'>\r\n"
    "<CC EMAIL='carl@x.example'>\r\n"
    "<BCC NAME='Archive' EMAIL='archive@shop.example'>\r\n";

// One plain-text job exercises the whole path, from the job file through the SMTP exchange to the
// received MIME parts and the process log.
TEST_F(TessalyMailTest, PlainTextMailWithAttachmentsReachesEveryRecipient) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port) + "OemChars=1\r\n");
  // 6u << 20 is 6,291,456 random bytes, enough to span many SMTP lines. The SHA-256 check below
  // covers every byte, and seed 1 makes the run repeatable.
  const std::string big = RandomBytes(6u << 20, 1);
  WriteFileAtomic(work_ / "big.bin", big);
  // A line of the attachment starts with a dot, so SMTP dot-stuffing must be undone on arrival for
  // the digest to match.
  WriteFileAtomic(work_ / "notes.txt", "first\r\n.second starts with a dot\r\n");
  // OemChars=1 makes the subject's single non-ASCII byte an OEM code-page byte. The log and the
  // Subject header must carry it as a two-byte UTF-8 sequence. The second ATTACHMENT names one
  // existing and one missing file: the missing one is only logged and does not stop the send.
  const fs::path job = Job(std::string(kAddresses) +
                           "<SUBJECT CONTENT='Factura ma\xA4" "ana'>\r\n"
                           "<MESSAGE BODY='Dear Ana,'>\r\n"
                           "<MEMO>\r\n"
                           "Your order is on its way.\r\n"
                           ".A line with a leading dot\r\n"
                           "<ENDMEMO>\r\n"
                           "<ATTACHMENT FILE='big.bin'>\r\n"
                           "<ATTACHMENT FILE='notes.txt' FILE='missing.pdf'>\r\n");
  const auto r = Run({job.string()});
  EXPECT_EQ(r.exit_code, 0);
  // r.output is standard output; with Error() this checks that a successful run prints nothing on
  // either stream.
  EXPECT_EQ(r.output + Error(), "");
  EXPECT_FALSE(fs::exists(job));  // deleted once sent

  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(log, "File: missing.pdf Does not exist"));
  EXPECT_TRUE(Contains(log, "TESSALYEMAIL: Ver. 4.00"));
  EXPECT_TRUE(Contains(log, "Host: 127.0.0.1"));
  EXPECT_TRUE(Contains(log, "From: \"Sales Dept\" <sales@shop.example>"));
  EXPECT_TRUE(Contains(log, "TO: \"Ana Perez\" <ana@x.example>;<bob@x.example>"));
  EXPECT_TRUE(Contains(log, "SUBJECT:Factura ma\xC3\xB1" "ana"));  // the log is UTF-8
  EXPECT_TRUE(Contains(log, "Connecting to smtp server..."));
  EXPECT_GE(IndexOf(log, "HELO "), 0);
  EXPECT_TRUE(Contains(log, "MAIL FROM:<sales@shop.example>"));
  EXPECT_TRUE(Contains(log, "QUIT"));
  EXPECT_EQ(log.back(), "Email sended!");

  const std::vector<ReceivedMail> mails = server.Messages();
  // Two messages: the open copy and the blind copy. LogText() is printed if the count is wrong.
  ASSERT_EQ(mails.size(), 2u) << LogText();
  const ReceivedMail& open = mails[0];
  const ReceivedMail& blind = mails[1];
  // The two TO addresses and the CC share one envelope. The Bcc address gets its own envelope, and
  // only that copy carries a Bcc header.
  EXPECT_EQ(open.rcpt, (std::vector<std::string>{"ana@x.example", "bob@x.example", "carl@x.example"}));
  EXPECT_EQ(blind.rcpt, std::vector<std::string>{"archive@shop.example"});
  EXPECT_EQ(open.mail_from, "sales@shop.example");
  EXPECT_EQ(open.Header("Bcc"), "");
  EXPECT_EQ(blind.Header("Bcc"), "Archive <archive@shop.example>");
  EXPECT_EQ(open.Header("From"), "Sales Dept <sales@shop.example>");
  // The TO NAME attaches only to the first address of its list; the second goes out bare, as the
  // log line above also shows.
  EXPECT_EQ(open.Header("To"), "Ana Perez <ana@x.example>, bob@x.example");
  EXPECT_EQ(open.Header("Cc"), "carl@x.example");
  EXPECT_EQ(open.Header("Subject"), "Factura ma\xC3\xB1" "ana");
  EXPECT_EQ(open.Header("X-Mailer"), "TESSALYEMAIL Ver. 4.00");
  // The job has no CONFIRM, so no read-receipt header is sent;
  // HtmlWithoutTemplateSendsTheMessageLines checks the opposite case.
  EXPECT_EQ(open.Header("Disposition-Notification-To"), "");
  EXPECT_TRUE(open.defects.empty());
  for (const ReceivedMail* m : {&open, &blind}) {
    ASSERT_TRUE(m->HasPart("multipart/mixed"));
    const test::ReceivedPart* text = m->Part("text/plain");
    ASSERT_NE(text, nullptr);
    // MESSAGE BODY gives the first line, the MEMO lines follow with their leading dot kept, and
    // the body ends with one more CRLF.
    EXPECT_EQ(text->text, "Dear Ana,\r\nYour order is on its way.\r\n.A line with a leading dot\r\n\r\n");
    const test::ReceivedPart* bin = m->Part("application/octet-stream");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->filename, "big.bin");
    EXPECT_EQ(bin->disposition, "attachment");
    EXPECT_EQ(bin->size, big.size());
    EXPECT_EQ(bin->sha256, Sha256(big));
  }
  // notes.txt is looked up by file name, since this test fixes no content type for it.
  bool notes = false;
  for (const auto& p : open.parts)
    if (p.filename == "notes.txt") notes = p.sha256 == Sha256("first\r\n.second starts with a dot\r\n");
  EXPECT_TRUE(notes);
}

TEST_F(TessalyMailTest, HtmlMailFromATemplateWithRowsAndAnInlinePicture) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  fs::create_directories(work_ / "tpl");
  // A GIF header followed by 2000 random bytes. Seed 2 keeps the content fixed, so the digest
  // comparison checks the inline part byte for byte.
  const std::string gif = "GIF89a" + RandomBytes(2000, 2);
  WriteFileAtomic(work_ / "tpl" / "logo.gif", gif);
  // The template holds two tags of one picture on one line, a web picture, a placeholder, a row
  // block with an HTML-escaped placeholder, a paste point inside the table, and two placeholders
  // at the end.
  WriteFileAtomic(work_ / "tpl" / "invoice.htm",
                    "<html><body>\r\n"
                    "<p><img src=\"logo.gif\" width=\"80\"> <img src=\"logo.gif\"></p>\r\n"
                    "<p><img src=\"http://cdn.example/x.gif\"></p>\r\n"
                    "<p>Dear <? NAME ?>,</p>\r\n"
                    "<table>\r\n"
                    "<!--? BLOCK ROW ?-->\r\n"
                    "<tr><td>&lt;? ITEM ?&gt;</td><td><? AMOUNT ?></td></tr>\r\n"
                    "<!--? ENDBLOCK ?-->\r\n"
                    "<!--? PASTE LINES ?-->\r\n"
                    "</table>\r\n"
                    "<p>Total: <? TOTAL ?></p><p><? NOTE ?></p>\r\n"
                    "</body></html>\r\n");
  std::string rows;
  // Each of the 2000 rows sets ITEM and AMOUNT, then "<BLOCK ROW LINES>" appends one filled copy
  // of block ROW at paste point LINES. The checks below find rows 1, 2 and 2000 in order, with the
  // last one directly before </table>.
  for (int i = 1; i <= 2000; ++i)
    rows += "<VAR ITEM='Item " + std::to_string(i) + "'>\r\n<VAR AMOUNT='" + std::to_string(i) + ",50'>\r\n" +
            "<BLOCK ROW LINES>\r\n";
  const fs::path job = Job(std::string(kAddresses) + "<SUBJECT CONTENT='Invoice 12'>\r\n<EMAIL TYPE=HTML>\r\n" +
                           "<TEMPLATE FILE='tpl/invoice.htm'>\r\n<VAR NAME='Ana'>\r\n" + rows +
                           "<VAR TOTAL='45.150,00'>\r\n<MEMO NOTE>\r\nThanks for\r\nyour order\r\n<ENDMEMO>\r\n");
  Run({job.string()});
  const std::vector<ReceivedMail> mails = server.Messages();
  ASSERT_EQ(mails.size(), 2u) << LogText();
  const ReceivedMail& m = mails[0];
  // The inline picture makes the HTML part travel inside multipart/related.
  ASSERT_TRUE(m.HasPart("multipart/related"));
  const test::ReceivedPart* html = m.Part("text/html");
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->charset, "utf-8");
  const test::ReceivedPart* image = m.Part("image/gif");
  ASSERT_NE(image, nullptr);
  // logo.gif appears twice on one line, but only the first tag is rewritten. The picture goes
  // once, as IMAGE1, with its file name kept.
  EXPECT_EQ(image->content_id, "<IMAGE1>");
  EXPECT_EQ(image->sha256, Sha256(gif));
  EXPECT_EQ(image->filename, "logo.gif");
  int images = 0;
  for (const auto& p : m.parts) images += p.content_type == "image/gif";
  EXPECT_EQ(images, 1);
  const std::string& text = html->text;
  EXPECT_NE(text.find("<p><img src=\"cid:IMAGE1\" width=\"80\"> <img src=\"logo.gif\"></p>"), std::string::npos) << text;
  EXPECT_NE(text.find("<p><img src=\"http://cdn.example/x.gif\"></p>"), std::string::npos);
  EXPECT_NE(text.find("<p>Dear Ana,</p>"), std::string::npos);
  EXPECT_NE(text.find("<tr><td>Item 1</td><td>1,50</td></tr>\r\n<tr><td>Item 2</td>"), std::string::npos);
  EXPECT_NE(text.find("<tr><td>Item 2000</td><td>2000,50</td></tr>\r\n</table>"), std::string::npos);
  EXPECT_NE(text.find("Total: 45.150,00</p><p>Thanks for<BR>your order<BR></p>"), std::string::npos);
  // Block markers and paste points are removed from the finished HTML.
  EXPECT_EQ(text.find("<!--?"), std::string::npos);
}

// Sending a template's pictures inline changes nothing in its <img> tags but the src
// value: names, case, quotes, spacing and the other attributes reach the reader as written.
TEST_F(TessalyMailTest, InlinePicturesChangeOnlyTheSrcValue) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  fs::create_directories(work_ / "tpl");
  // The PNG file signature followed by 500 random bytes.
  const std::string png = "\x89PNG\r\n\x1a\n" + RandomBytes(500, 4);
  WriteFileAtomic(work_ / "tpl" / "logo.png", png);
  struct Row {
    const char* name;
    std::string line;
    std::string sent;
  };
  // Each row tests one way of writing the tag. Only the first six rows are rewritten, and they
  // take IMAGE1 to IMAGE6 in row order.
  const Row rows[] = {
      {"double quotes and lower case", R"(<img src="logo.png" alt="Ledger logo" width="160">)",
       R"(<img src="cid:IMAGE1" alt="Ledger logo" width="160">)"},
      {"single quotes, mixed case and spacing", R"(<p align="center"><IMG  Class='Wide'  SRC = 'logo.png' />x</p>)",
       R"(<p align="center"><IMG  Class='Wide'  SRC = 'cid:IMAGE2' />x</p>)"},
      {"unquoted values", "<img src=logo.png width=160 border=0>", "<img src=cid:IMAGE3 width=160 border=0>"},
      {"a quoted > belongs to the value", R"(<img alt="a > b" src="logo.png" title='Q&amp;A'>)",
       R"(<img alt="a > b" src="cid:IMAGE4" title='Q&amp;A'>)"},
      {"data-src and srcset are other attributes",
       R"(<img data-src="logo.png" srcset="logo.png 2x" src="LOGO.PNG" height="40">)",
       R"(<img data-src="logo.png" srcset="logo.png 2x" src="cid:IMAGE5" height="40">)"},
      {"the second tag of a line keeps its src", R"(<img src="logo.png"> <img src="logo.png">)",
       R"(<img src="cid:IMAGE6"> <img src="logo.png">)"},
      {"a web address stays a link", R"(<img src="https://cdn.example/Logo.png" Alt="Web">)",
       R"(<img src="https://cdn.example/Logo.png" Alt="Web">)"},
      {"a missing file stays", R"(<img SRC='none.png' ALT = "None">)", R"(<img SRC='none.png' ALT = "None">)"},
      {"no image tag", R"(<imgx src="logo.png">)", R"(<imgx src="logo.png">)"},
  };
  // The template and the expected text are built side by side, so HTML line i+1 belongs to
  // rows[i].
  std::string tpl = "<html><body>\r\n";
  std::string sent = tpl;
  for (const Row& r : rows) {
    tpl += r.line + "\r\n";
    sent += r.sent + "\r\n";
  }
  tpl += "</body></html>\r\n";
  sent += "</body></html>\r\n";
  WriteFileAtomic(work_ / "tpl" / "page.htm", tpl);
  Run({Job("<FROM EMAIL='s@x.example'>\r\n<TO EMAIL='a@x.example'>\r\n<EMAIL TYPE=HTML>\r\n"
           "<TEMPLATE FILE='tpl/page.htm'>\r\n").string()});
  const std::vector<ReceivedMail> mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u) << LogText();
  const test::ReceivedPart* html = mails[0].Part("text/html");
  ASSERT_NE(html, nullptr);
  const std::vector<std::string> got = SplitLines(html->text);
  const std::vector<std::string> want = SplitLines(sent);
  ASSERT_EQ(got.size(), want.size()) << html->text;
  // Index 0 is the "<html><body>" line, so the rows begin at index 1.
  for (std::size_t i = 1; i <= std::size(rows); ++i) EXPECT_EQ(got[i], want[i]) << rows[i - 1].name;
  std::vector<std::string> ids;
  // Each rewritten tag brings its own image part, even though all six name the same file. Their
  // content IDs follow the tag order.
  for (const test::ReceivedPart& p : mails[0].parts)
    if (p.content_type == "image/png") {
      ids.push_back(p.content_id);
      EXPECT_EQ(p.sha256, Sha256(png));
    }
  EXPECT_EQ(ids, (std::vector<std::string>{"<IMAGE1>", "<IMAGE2>", "<IMAGE3>", "<IMAGE4>", "<IMAGE5>", "<IMAGE6>"}));
}

// A job writes what visitors typed: the files it names are sent only from the allowed
// folders (here the working folder and the home's temporary folder), every refusal is
// logged, and the mail still goes out with what is allowed.
TEST_F(TessalyMailTest, FilesOutsideTheAllowedFoldersAreNotSent) {
  // The job names files as if a visitor had typed them. Only the working folder and the home's tmp
  // folder may supply attachments, pictures and templates.
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  // Without a TempDir of its own the home's temporary folder would be /tmp, where the
  // test's files lie.
  const test::TestHome home(home_);  // TempDir tmp/
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside);
  WriteFileAtomic(outside / "secret.txt", "SECRET");
  WriteFileAtomic(outside / "pic.gif", "GIF89a-secret");
  WriteFileAtomic(outside / "t.htm", "<p>THEIR TEMPLATE</p>\r\n");
  // The link's name lies in the allowed working folder while its target lies outside, so it must
  // be refused.
  fs::create_symlink(outside / "secret.txt", work_ / "link.txt");
  WriteFileAtomic(work_ / "inv.txt", "invoice");
  // chart.gif lies in the home's tmp folder, the second allowed folder.
  WriteFileAtomic(home_ / "tmp" / "chart.gif", "GIF89a-chart");
  WriteFileAtomic(work_ / "logo.gif", "GIF89a-logo");
  // The allowed template names one picture outside and one inside, plus a placeholder, so both the
  // picture check and the filling are seen in one body.
  WriteFileAtomic(work_ / "t.htm", "<p><img src=\"" + (outside / "pic.gif").string() +
                                         "\"></p>\r\n<p><img src=\"logo.gif\"></p>\r\n<p>Dear <? NAME ?></p>\r\n");
  // Six refused names: two system files, an absolute path outside, the symlink, a relative path
  // that climbs out of the working folder, and the settings file, since the home itself is not an
  // allowed folder.
  const std::vector<std::string> refused = {"/etc/shadow", "/etc/passwd", (outside / "secret.txt").string(),
                                            (work_ / "link.txt").string(), "../outside/secret.txt",
                                            (home_ / "tessalyEmail.dat").string()};
  std::string job = std::string(kAddresses) + "<EMAIL TYPE=HTML>\r\n";
  for (const std::string& f : refused) job += "<ATTACHMENT FILE='" + f + "'>\r\n";
  job += "<ATTACHMENT FILE='inv.txt'>\r\n<ATTACHMENT FILE='" + (home_ / "tmp" / "chart.gif").string() + "'>\r\n";
  // The TEMPLATE command gives two FILE values. The outside one is refused and logged, while t.htm
  // is used.
  job += "<TEMPLATE FILE='" + (outside / "t.htm").string() + "' FILE='t.htm'>\r\n<VAR NAME='Ana'>\r\n";
  Run({Job(job).string()});
  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 2u) << LogText();
  for (const ReceivedMail& m : mails) {
    std::vector<std::string> files;
    for (const auto& p : m.parts)
      if (!p.filename.empty()) files.push_back(p.filename);
    // Each copy carries the inline picture and then the two allowed attachments, in exactly this
    // order.
    EXPECT_EQ(files, (std::vector<std::string>{"logo.gif", "inv.txt", "chart.gif"}));
    // "root:" would appear in the contents of either system file, so its absence shows neither was
    // read into the mail.
    EXPECT_EQ(m.raw.find("SECRET"), std::string::npos);
    EXPECT_EQ(m.raw.find("root:"), std::string::npos);
    const test::ReceivedPart* html = m.Part("text/html");
    ASSERT_NE(html, nullptr);
    EXPECT_NE(html->text.find("<p>Dear Ana</p>"), std::string::npos) << html->text;
    EXPECT_EQ(html->text.find("THEIR TEMPLATE"), std::string::npos);
    // The refused picture's tag reaches the reader unchanged.
    EXPECT_NE(html->text.find("<img src=\"" + (outside / "pic.gif").string() + "\">"), std::string::npos);
  }
  const auto log = Log();
  for (const std::string& f : refused)
    EXPECT_TRUE(Contains(log, "File: " + f + " refused: outside the allowed folders")) << f << "\n" << LogText();
  EXPECT_TRUE(Contains(log, "Template: " + (outside / "t.htm").string() + " refused: outside the allowed folders"));
  EXPECT_TRUE(Contains(log, "Picture: " + (outside / "pic.gif").string() + " refused: outside the allowed folders"));
}

// CFGEMAIL may name another server, but the stored user and password never reach it:
// the server the job names records every AUTH it gets.
TEST_F(TessalyMailTest, AJobCannotSendTheStoredCredentialsElsewhere) {
  // Each server accepts only its own user and password, so a login with the wrong pair cannot
  // succeed on either.
  SmtpTestServer stored(tmp_ / "smtp-stored", WithAuth("shop:stored-secret"));
  SmtpTestServer other(tmp_ / "smtp-other", WithAuth("me:mine"));
  // Auth=1 and a scrambled password: the stored credentials belong to the stored server only.
  Settings(Server(stored.port) + "Auth=1\r\nUsername=shop\r\nPassword=" + ScrambleText("stored-secret") + "\r\n");
  const std::string mail = "<FROM EMAIL='s@x.example'>\r\n<TO EMAIL='a@x.example'>\r\n<SUBJECT CONTENT='x'>\r\n";
  const std::string to_other = "HOST='127.0.0.1' PORT='" + std::to_string(other.port) + "'";
  // Four jobs point CFGEMAIL at the other server: with nothing more, with an auth type, with a
  // user but no password, and by the name localhost instead of 127.0.0.1.
  for (const std::string& cfg : {"<CFGEMAIL " + to_other + ">", "<CFGEMAIL " + to_other + " AUTHTYPE=LOGIN>",
                                 "<CFGEMAIL " + to_other + " AUTHUSER='me'>",
                                 "<CFGEMAIL HOST='localhost' PORT='" + std::to_string(other.port) + "'>"}) {
    SCOPED_TRACE(cfg);
    fs::remove(home_ / "tessalyemail.log");
    Run({Job(cfg + "\r\n" + mail).string()});
    // AuthAttempts records every AUTH exchange, even a failed one, so neither the stored password
    // nor the stored user may appear in any of them.
    EXPECT_TRUE(other.Messages().empty());
    for (const std::string& attempt : other.AuthAttempts()) {
      EXPECT_EQ(attempt.find("stored-secret"), std::string::npos) << attempt;
      EXPECT_EQ(attempt.find("shop"), std::string::npos) << attempt;
    }
    EXPECT_NE(LogText().find("the stored user and password are not sent"), std::string::npos) << LogText();
  }
  // The job's own user and password for the server it names, and the stored ones for
  // the stored server, still work.
  Run({Job("<CFGEMAIL " + to_other + " AUTHUSER='me' AUTHPASS='mine'>\r\n" + mail).string()});
  ASSERT_EQ(other.Messages().size(), 1u) << LogText();
  EXPECT_EQ(other.Messages()[0].login, "me");
  // Without CFGEMAIL the stored server and stored credentials are used as before.
  Run({Job(mail).string()});
  ASSERT_EQ(stored.Messages().size(), 1u) << LogText();
  EXPECT_EQ(stored.Messages()[0].login, "shop");
}

TEST_F(TessalyMailTest, HtmlWithoutTemplateSendsTheMessageLines) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  // The body and a MEMO line start with '<' and look like job commands. The mail must still go out
  // as one text/html part, with no related wrapper since there is no picture. CONFIRM=Y asks for a
  // read receipt to the sender.
  Run({Job("<TO EMAIL='a@x.example'>\r\n<FROM EMAIL='s@x.example'>\r\n<EMAIL TYPE=HTML CONFIRM=Y>\r\n"
           "<MESSAGE BODY='<b'>\r\n"
           "<MEMO>\r\n<b>bold</b> is a command, this line is text\r\n<ENDMEMO>\r\n").string()});
  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u) << LogText();
  ASSERT_TRUE(mails[0].HasPart("text/html"));
  EXPECT_FALSE(mails[0].HasPart("multipart/related"));
  EXPECT_EQ(mails[0].Header("Disposition-Notification-To"), "<s@x.example>");
}

TEST_F(TessalyMailTest, SenderNameWithoutAddress) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  // The sender has a name but no address, so the envelope sender is empty and the From header
  // keeps the name with an empty address.
  Run({Job("<FROM NAME='Sales'>\r\n<TO EMAIL='a@x.example'>\r\n").string()});
  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u) << LogText();
  EXPECT_EQ(mails[0].mail_from, "<>");
  EXPECT_TRUE(Contains(Log(), "From: \"Sales\" <>"));
  EXPECT_NE(mails[0].raw.find("\r\nFrom: \"Sales\" <>\r\n"), std::string::npos);
  // The settings' sender, when set, is the envelope sender.
  Settings(Server(server.port) + "From=shop@x.example\r\n");
  Run({Job("<FROM NAME='Sales'>\r\n<TO EMAIL='a@x.example'>\r\n").string()});
  ASSERT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(server.Messages()[1].mail_from, "shop@x.example");
  EXPECT_EQ(server.Messages()[1].Header("From"), "Sales <shop@x.example>");
}

TEST_F(TessalyMailTest, Authentication) {
  // The same method is named by word for CFGEMAIL and by number for the settings' Auth key.
  struct Case {
    const char* type;
    int number;
  };
  for (const Case c : {Case{"PLAIN", 1}, Case{"LOGIN", 2}, Case{"CRAMMD5", 3}, Case{"CRAMSHA1", 4},
                       Case{"AUTOSELECT", 6}}) {
    SCOPED_TRACE(c.type);
    // The settings hold the password with one byte where the server's copy has two. A login
    // succeeds only if the program turns the stored text into the server's bytes before sending
    // it.
    SmtpTestServer server(tmp_ / ("smtp-" + std::string(c.type)), WithAuth("shop@x.example:p\xC3\xA4ss w0rd"));
    // The settings hold the scrambled password and the type by number; the job's
    // CFGEMAIL names it by word: both reach the server.
    Settings(Server(server.port) + "Auth=" + std::to_string(c.number) + "\r\nUsername=shop@x.example\r\n" +
             "Password=" + ScrambleText("p\xE4ss w0rd") + "\r\n");
    // The log is removed so that the indexes below refer to this run only.
    fs::remove(home_ / "tessalyemail.log");
    Run({Job(std::string("<CFGEMAIL AUTHTYPE=") + c.type + ">\r\n<FROM EMAIL='s@x.example'>\r\n" +
             "<TO EMAIL='a@x.example'>\r\n<SUBJECT CONTENT='auth'>\r\n").string()});
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    EXPECT_EQ(mails[0].login, "shop@x.example");
    EXPECT_EQ(mails[0].mail_from, "s@x.example");
    const auto log = Log();
    // Authentication needs the extended greeting: EHLO comes before AUTH and no HELO is sent.
    const int ehlo = IndexOf(log, "EHLO ");
    const int auth = IndexOf(log, "AUTH ");
    EXPECT_GE(ehlo, 0);
    EXPECT_GT(auth, ehlo);
    EXPECT_EQ(IndexOf(log, "HELO "), -1);
    // No credential reaches the log, not even in base64.
    const std::string text = LogText();
    EXPECT_EQ(text.find("w0rd"), std::string::npos);
    // The PLAIN response is a NUL, the 14-byte user, another NUL and the 10-byte password, 26
    // bytes in all. The length is passed explicitly because the literal holds NULs.
    EXPECT_EQ(text.find(Base64Encode(std::string("\0shop@x.example\0p\xC3\xA4ss w0rd", 26))), std::string::npos);
    EXPECT_EQ(text.find(Base64Encode("p\xC3\xA4ss w0rd")), std::string::npos);
    // Given AUTOSELECT, the program picks CRAM-SHA1 against this server.
    if (c.number == 6) {
      EXPECT_TRUE(Contains(log, "AUTH CRAM-SHA1"));
    }
  }
}

TEST_F(TessalyMailTest, WrongPasswordTakesTheErrorPath) {
  SmtpTestServer server(tmp_ / "smtp", WithAuth("u:right"));
  Settings(Server(server.port) + "Auth=1\r\nUsername=u\r\nPassword=" + ScrambleText("wrong") + "\r\n");
  // The server refuses the login with 535. The next log line gives the step and the code, and the
  // line after repeats the server's reply.
  Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
  EXPECT_TRUE(server.Messages().empty());
  const auto log = Log();
  const int reply = IndexOf(log, "535 ");
  ASSERT_GE(reply, 0) << LogText();
  EXPECT_EQ(log[static_cast<std::size_t>(reply) + 1], "Error sending Email, Step: 11 Error: 535");
  EXPECT_EQ(log[static_cast<std::size_t>(reply) + 2], log[static_cast<std::size_t>(reply)]);
}

TEST_F(TessalyMailTest, StartTlsAndImplicitTls) {
  MakeCertificate();
  {
    SCOPED_TRACE("explicit with authentication");
    // STARTTLS with LOGIN authentication. CAFile names the test's own certificate, so the
    // handshake can be verified.
    SmtpTestServer server(tmp_ / "smtp-explicit", [&] {
      auto o = Tls(false);
      o.auth = "u:p";
      return o;
    }());
    Settings(Server(server.port) + "Auth=2\r\nUsername=u\r\nPassword=" + ScrambleText("p") +
             "\r\nUseSSL=1\r\nSSLType=2\r\nCAFile=" + (tmp_ / "cert.pem").string() + "\r\n");
    Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    EXPECT_TRUE(mails[0].tls);
    const auto log = Log();
    // The order must be EHLO, STARTTLS, then AUTH LOGIN, with exactly two EHLOs: one before the
    // upgrade and one after it.
    const int first_ehlo = IndexOf(log, "EHLO ");
    const int starttls = IndexOf(log, "STARTTLS");
    const int auth = IndexOf(log, "AUTH LOGIN");
    ASSERT_GE(first_ehlo, 0);
    EXPECT_GT(starttls, first_ehlo);
    EXPECT_GT(auth, starttls);
    int ehlos = 0;
    for (const auto& l : log) ehlos += l.starts_with("EHLO ");
    EXPECT_EQ(ehlos, 2);
  }
  {
    // The upgrade happens even when no login follows it.
    SCOPED_TRACE("explicit without authentication upgrades too");
    SmtpTestServer server(tmp_ / "smtp-explicit-noauth", Tls(false));
    Settings(Server(server.port) + "UseSSL=1\r\nSSLType=2\r\nCAFile=" + (tmp_ / "cert.pem").string() + "\r\n");
    Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    EXPECT_TRUE(mails[0].tls);
  }
  {
    SCOPED_TRACE("implicit");
    // SSLType=1 goes with a server that speaks TLS from the first byte, and SSLType=2 with
    // STARTTLS.
    SmtpTestServer server(tmp_ / "smtp-implicit", Tls(true));
    Settings(Server(server.port) + "UseSSL=1\r\nSSLType=1\r\nCAFile=" + (tmp_ / "cert.pem").string() + "\r\n");
    Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    EXPECT_TRUE(mails[0].tls);
  }
}

TEST_F(TessalyMailTest, UntrustedCertificateIsRefusedUnlessVerificationIsOff) {
  MakeCertificate();
  SmtpTestServer server(tmp_ / "smtp", Tls(true));
  // No CAFile names the self-signed certificate, so verification fails. The run stops at step 0
  // with EPROTO and the log mentions the certificate.
  Settings(Server(server.port) + "UseSSL=1\r\nSSLType=1\r\n");
  Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
  EXPECT_TRUE(server.Messages().empty());
  const auto log = Log();
  EXPECT_TRUE(Contains(log, "Error sending Email, Step: 0 Error: " + std::to_string(EPROTO))) << LogText();
  EXPECT_NE(LogText().find("certificate"), std::string::npos);

  // VerifyCert=0 lets the same server be used.
  Settings(Server(server.port) + "UseSSL=1\r\nSSLType=1\r\nVerifyCert=0\r\n");
  Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
  EXPECT_EQ(server.Messages().size(), 1u) << LogText();
}

TEST_F(TessalyMailTest, RejectedSenderTakesTheErrorPathAndSendsTheReport) {
  // The server rejects only the first MAIL FROM, so the job's own mail fails while the /LOGEMAIL
  // report after it gets through.
  SmtpTestServer server(tmp_ / "smtp", RejectingFirstSender());
  Settings(Server(server.port));
  const fs::path job = Job(std::string(kAddresses) + "<SUBJECT CONTENT='Invoice 12'>\r\n");
  Run({job.string(), "/LOGEMAIL", "ops@shop.example"});
  const auto log = Log();
  // The server reply comes first, then the error line with its step and code, then the reply
  // again. The last two lines report the sent report and the kept job.
  const int reply = IndexOf(log, "550 5.7.1 Sender sales@shop.example rejected");
  ASSERT_GE(reply, 0) << LogText();
  const auto at = static_cast<std::size_t>(reply);
  EXPECT_EQ(log[at + 1], "Error sending Email, Step: 2 Error: 550");
  EXPECT_EQ(log[at + 2], log[at]);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "LogEmail sended!");
  EXPECT_EQ(log.back(), "Mail not sent, job file kept: " + job.string());
  EXPECT_FALSE(Contains(log, "Email sended!"));

  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  const ReceivedMail& report = mails[0];
  EXPECT_EQ(report.rcpt, std::vector<std::string>{"ops@shop.example"});
  // The report goes from the job's sender to the /LOGEMAIL address only, and it is the only
  // message the server accepts.
  EXPECT_EQ(report.mail_from, "sales@shop.example");
  EXPECT_EQ(report.Header("Subject"), "Error sending Email");
  ASSERT_TRUE(report.HasPart("text/plain"));
  // The body repeats the job's sender, recipients and subject, then the server's message and the
  // program's error line, each followed by an empty line.
  EXPECT_EQ(report.Part("text/plain")->text,
            "Error on Send Email\r\n\r\n"
            "From: \"Sales Dept\" <sales@shop.example>\r\n"
            "To: \"Ana Perez\" <ana@x.example>;<bob@x.example>\r\n"
            "Subject: Invoice 12\r\n"
            "\r\n"
            "Message: 550 5.7.1 Sender sales@shop.example rejected\r\n\r\n"
            "Program: Error sending Email, Step: 2 Error: 550\r\n\r\n");
}

// This is the same rejection as the test above, but on an authenticated session. Here the report
// goes with an empty envelope sender instead of the job's sender.
TEST_F(TessalyMailTest, ReportAfterAuthenticationHasAnEmptyEnvelopeSender) {
  SmtpTestServer::Options options = WithAuth("u:p");
  options.reject_mail_from = 1;
  SmtpTestServer server(tmp_ / "smtp", options);
  Settings(Server(server.port) + "Auth=2\r\nUsername=u\r\nPassword=" + ScrambleText("p") + "\r\n");
  Run({Job(std::string(kAddresses)).string(), "/LOGEMAIL", "ops@shop.example"});
  EXPECT_TRUE(Contains(Log(), "LogEmail sended!")) << LogText();
  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mail_from, "<>");  // aiosmtpd keeps the null reverse-path as written
  EXPECT_EQ(mails[0].login, "u");
  EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"ops@shop.example"});
}

TEST_F(TessalyMailTest, LineBreakInAnAddressSendsNoCommandOfItsOwn) {
  SmtpTestServer server(tmp_ / "smtp", RejectingFirstSender());
  Settings(Server(server.port));
  // The /LOGEMAIL address holds a CRLF and the text of a further RCPT command. The first MAIL FROM
  // is rejected, so the report is the only possible delivery, and it must not happen.
  Run({Job("<TO EMAIL='a@x.example'>\r\n").string(), "/LOGEMAIL", "ops@x.example>\r\nRCPT TO:<evil@x.example"});
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_FALSE(Contains(Log(), "LogEmail sended!"));
}

// With the shipped Spanish file in the home's lang/ folder, the log and the report
// mail speak Spanish; the file's Windows-1252 and the job's UTF-8 meet in one body.
TEST_F(TessalyMailTest, TranslatedErrorTexts) {
  SmtpTestServer server(tmp_ / "smtp", RejectingFirstSender());
  // The settings name Spanish.lng while the copied file is spanish.lng, so the language file is
  // found without regard to case. The subject is UTF-8 text that must arrive unchanged inside the
  // translated body.
  Settings(Server(server.port) + "Language=Spanish.lng\r\n");
  fs::create_directories(home_ / "lang");
  fs::copy_file(fs::path(TESSALY_SOURCE_DIR) / "src/apps/home/lang/spanish.lng", home_ / "lang" / "spanish.lng");
  const std::string subject = "A\xC3\xB1o nuevo \xE2\x82\xAC";
  Run({Job("<TO EMAIL='a@x.example'>\r\n<SUBJECT CONTENT='" + subject + "'>\r\n").string(), "/LOGEMAIL",
       "ops@shop.example"});
  EXPECT_TRUE(Contains(Log(), "Error al enviar el correo electr\xC3\xB3nico, Step: 2 Error: 550")) << LogText();
  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Header("Subject"), "Error al enviar el correo electr\xC3\xB3nico");
  const test::ReceivedPart* text = mails[0].Part("text/plain");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->charset, "utf-8");
  EXPECT_TRUE(text->text.starts_with("Error en el env\xC3\xADo del correo electr\xC3\xB3nico\r\n")) << text->text;
  // The recipient has no name, hence the two spaces after the translated "To:" label.
  EXPECT_NE(text->text.find("\r\nPara:  <a@x.example>\r\nAsunto: " + subject + "\r\n"), std::string::npos) << text->text;
  EXPECT_NE(text->text.find("\r\nMensaje: 550"), std::string::npos) << text->text;
}

TEST_F(TessalyMailTest, NetworkFailures) {
  struct Case {
    const char* name;
    int port;
    std::string step_error;
  };
  // A port with no listener, one that accepts but stays silent, and one that greets and then stays
  // silent cover step 0 refused, step 0 timed out and step 1 timed out.
  SilentServer mute("");                               // accepts (backlog) and never greets
  SilentServer greets_only("220 hello, then nothing\r\n");  // greets and never answers again
  const Case cases[] = {
      {"refused", test::FreePort(), "Step: 0 Error: " + std::to_string(ECONNREFUSED)},
      {"never greets", mute.port, "Step: 0 Error: " + std::to_string(ETIMEDOUT)},
      {"never answers HELO", greets_only.port, "Step: 1 Error: " + std::to_string(ETIMEDOUT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Timeout=1 keeps each case short; the 30-second bound below only catches a run that ignores
    // the limit.
    Settings("Host=127.0.0.1\r\nPort=" + std::to_string(c.port) + "\r\nSaveLog=1\r\nTimeout=1\r\n");
    fs::remove(home_ / "tessalyemail.log");
    const auto start = std::chrono::steady_clock::now();
    const auto r = Run({Job("<TO EMAIL='a@x.example'>\r\n").string(), "/LOGEMAIL", "ops@x.example"});
    EXPECT_EQ(r.exit_code, 1);
    // Standard error carries the step and the error number, and so does the log line checked
    // below.
    EXPECT_NE(Error().find(c.step_error), std::string::npos) << Error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const auto log = Log();
    const int failure = IndexOf(log, "Error sending Email, ");
    ASSERT_GE(failure, 0) << LogText();
    EXPECT_EQ(log[static_cast<std::size_t>(failure)], "Error sending Email, " + c.step_error);
    ASSERT_LT(static_cast<std::size_t>(failure) + 1, log.size());
    // The error line is followed by a line with the system's error text, and no report goes out
    // since the server cannot be reached.
    EXPECT_TRUE(log[static_cast<std::size_t>(failure) + 1].starts_with("Error: "));
    EXPECT_FALSE(Contains(log, "LogEmail sended!"));
  }
}

TEST_F(TessalyMailTest, RunsThatEndWithErrors) {
  {
    SCOPED_TRACE("no server set");
    // With no Host the program still logs its attempt to connect, then gives the reason and ends
    // with errors.
    Settings("SaveLog=1\r\n");
    Run({Job("<TO EMAIL='a@x.example'>\r\n").string()});
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "Connecting to smtp server..."));
    EXPECT_EQ(log.back(), "End with errors.");
    EXPECT_TRUE(Contains(log, "Error: no SMTP server is set"));
  }
  {
    SCOPED_TRACE("missing job file, and /CFG given first is the job file");
    fs::remove(home_ / "tessalyemail.log");
    // With no job file given, /CFG names the settings file, office.dat in the home. It is created
    // empty, and empty settings leave SaveLog off, so no log appears.
    Run({"/CFG", "office"});
    EXPECT_TRUE(fs::exists(home_ / "office.dat"));  // created empty
    EXPECT_FALSE(fs::exists(home_ / "tessalyemail.log"));  // its defaults keep SaveLog off
    WriteFileAtomic(home_ / "office.dat", "[SendMail]\r\nSaveLog=1\r\n");
    Run({"/CFG", "office"});
    // With SaveLog on but no job to read, the log holds only the closing line.
    EXPECT_EQ(Log(), std::vector<std::string>{"End with errors."});
  }
  {
    SCOPED_TRACE("no recipient");
    SmtpTestServer server(tmp_ / "smtp", {});
    Settings(Server(server.port));
    fs::remove(home_ / "tessalyemail.log");
    Run({Job("<FROM EMAIL='s@x.example'>\r\n<SUBJECT CONTENT='nobody'>\r\n").string()});
    // A job with a sender but no recipient stops at step 4 with EDESTADDRREQ before any mail is
    // sent.
    EXPECT_TRUE(Contains(Log(), "Error sending Email, Step: 4 Error: " + std::to_string(EDESTADDRREQ))) << LogText();
    EXPECT_TRUE(server.Messages().empty());
  }
}

// A mail that was not sent ends the run with 1 and one line on standard error saying
// what failed; its job file stays where it was, and the process log names it.
TEST_F(TessalyMailTest, FailuresEndWithOneAndKeepTheJob) {
  SmtpTestServer rejecting(tmp_ / "smtp-rejecting", RejectingFirstSender());
  SmtpTestServer accepting(tmp_ / "smtp-accepting", {});
  const std::string to = "<FROM EMAIL='s@x.example'>\r\n<TO EMAIL='a@x.example'>\r\n";
  // An empty job means no job file is written at all. Logged is false only where the settings file
  // itself cannot be made.
  struct Case {
    const char* name;
    std::string settings;
    std::string job;  // empty: no job file
    std::vector<std::string> switches;
    std::string says;
    bool logged;  // the process log is written at all
  };
  // Each case fails at a different stage, from a missing job to settings that cannot be created,
  // and every one must end the same way.
  const Case cases[] = {
      {"job file missing", Server(accepting.port), "", {}, "cannot find job file " + (work_ / "mail.job").string(), true},
      {"connection refused", Server(test::FreePort()), to, {}, "Step: 0 Error: " + std::to_string(ECONNREFUSED), true},
      {"no server set", "SaveLog=1\r\n", to, {}, "cannot send the mail: no SMTP server is set", true},
      {"sender rejected", Server(rejecting.port), to, {}, "550 5.7.1 Sender s@x.example rejected", true},
      {"no recipient", Server(accepting.port), "<FROM EMAIL='s@x.example'>\r\n", {},
       "Step: 4 Error: " + std::to_string(EDESTADDRREQ), true},
      {"nowhere to save", "SaveLog=1\r\n", to, {"/SAVE", "nowhere/out.htm"}, "cannot write nowhere/out.htm", true},
      {"settings file cannot be made", "", to, {"/CFG", (tmp_ / "nowhere" / "x.dat").string()},
       "cannot create " + (tmp_ / "nowhere" / "x.dat").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.settings);
    fs::remove(home_ / "tessalyemail.log");
    fs::remove(work_ / "mail.job");
    const fs::path job = c.job.empty() ? work_ / "mail.job" : Job(c.job);
    std::vector<std::string> args{job.string()};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const auto r = Run(args);
    const std::string error = Error();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(error.starts_with("tessalyMail: ")) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Exactly one newline, and it comes last, so standard error holds a single line.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    // A failed run never deletes the job file, so it exists exactly when the case wrote one.
    EXPECT_EQ(fs::exists(job), !c.job.empty());
    if (!c.job.empty() && c.logged)
      EXPECT_TRUE(Contains(Log(), "Mail not sent, job file kept: " + job.string())) << LogText();
  }
  EXPECT_TRUE(accepting.Messages().empty());
  EXPECT_TRUE(rejecting.Messages().empty());
}

TEST_F(TessalyMailTest, SettingsFileAndLogFileRules) {
  Settings("");
  const fs::path job = Job("<TO EMAIL='a@x.example'>\r\n");
  // Empty settings keep SaveLog off, so /LOG names a file that is never made. /NODEL keeps the job
  // even though the run fails.
  Run({job.string(), "/NODEL", "/LOG", "x.txt"});
  EXPECT_TRUE(fs::exists(job));  // /NODEL keeps it
  EXPECT_FALSE(fs::exists(home_ / "x.txt"));  // SaveLog off: no file

  Settings("SaveLog=1\r\n");
  Run({job.string(), "/LOG", "x.txt"});
  // /LOG x.txt makes the log land under that name in the home.
  EXPECT_TRUE(Contains(Log("x.txt"), "End with errors."));
  EXPECT_TRUE(fs::exists(job));  // not sent: kept

  // Nothing but a missing settings file: created empty, and the run ends at once.
  fs::remove(home_ / "tessalyEmail.dat");
  // A run with no arguments creates the missing settings file and exits with 0.
  EXPECT_EQ(Run({}).exit_code, 0);
  EXPECT_TRUE(fs::exists(home_ / "tessalyEmail.dat"));
}

TEST_F(TessalyMailTest, SaveOnlyWritesTheFinishedTemplate) {
  Settings("SaveLog=1\r\n");
  WriteFileAtomic(work_ / "t.htm", "<p><? A ?></p>\r\n<!--? BLOCK R ?-->\r\n<i><? A ?></i>\r\n<!--? ENDBLOCK ?-->\r\n"
                                     "<!--? PASTE P ?-->\r\n");
  // Worked trace: A=1, then BLOCK R P pastes "<i>1</i>"; A=2 pastes "<i>2</i>"; A=3 stays set when
  // the template is finished, so the top line gets "<p>3</p>". The block and paste lines
  // themselves vanish.
  Run({Job("<TEMPLATE FILE='t.htm'>\r\n<VAR A=1>\r\n<BLOCK R P>\r\n<VAR A=2>\r\n<BLOCK R P>\r\n<VAR A=3>\r\n").string(),
       "/SAVE", "out.htm"});
  EXPECT_EQ(TryReadFile(work_ / "out.htm").value_or("?"), "<p>3</p>\r\n<i>1</i>\r\n<i>2</i>\r\n");
  // /SAVE writes the finished template into the working folder and does not connect to any server.
  EXPECT_FALSE(Contains(Log(), "End with errors."));
  EXPECT_FALSE(Contains(Log(), "Connecting to smtp server..."));
  // A job with no template saves an empty file.
  Run({Job("<TO EMAIL='x'>\r\n").string(), "/SAVE", "empty.htm"});
  EXPECT_EQ(TryReadFile(work_ / "empty.htm").value_or("?"), "");
}

// A job's numbers take the decimal separator of the locale the environment names
// (an empty variable counts as unset).
TEST_F(TessalyMailTest, NumbersTakeTheSeparatorTheEnvironmentNames) {
  Settings("SaveLog=1\r\n");
  WriteFileAtomic(work_ / "t.htm", "<p><? A ?></p>\r\n");
  struct Row {
    const char* lang;
    const char* saved;
  };
  // VAR A=1,5 reads as 1.5 only where the locale's decimal separator is a comma. Under C, en_US or
  // an unknown locale the number stops at the comma and gives 1.
  for (const Row& r : {Row{"de_DE.UTF-8", "<p>1,5</p>\r\n"}, Row{"C", "<p>1</p>\r\n"},
                       Row{"en_US.UTF-8", "<p>1</p>\r\n"}, Row{"xx_NOWHERE.UTF-8", "<p>1</p>\r\n"}}) {
    std::error_code ec;
    fs::remove(work_ / "out.htm", ec);
    // LC_ALL and LC_NUMERIC are set empty so that LANG decides.
    Run({Job("<TEMPLATE FILE='t.htm'>\r\n<VAR A=1,5>\r\n").string(), "/SAVE", "out.htm"},
        {{"LC_ALL", ""}, {"LC_NUMERIC", ""}, {"LANG", r.lang}});
    EXPECT_EQ(TryReadFile(work_ / "out.htm").value_or("?"), r.saved) << r.lang;
  }
}

TEST_F(TessalyMailTest, BadJobFilesNeverCrashTheSender) {
  SmtpTestServer server(tmp_ / "smtp", {});
  Settings(Server(server.port));
  // One TO command with 300 EMAIL attributes.
  std::string many = "<TO";
  for (int i = 0; i < 300; ++i) many += " EMAIL='a" + std::to_string(i) + "@x.example'";
  // Random bytes, quotes that are never closed, the long recipient list, and a variable whose
  // value opens a placeholder, pasted into a template with stray ?> markers.
  const std::string jobs[] = {
      RandomBytes(20000, 3),
      "<TO EMAIL='a@x.example>\r\n<SUBJECT CONTENT=\"never closed\r\n",
      many + ">\r\n",
      "<TO EMAIL='a@x.example'>\r\n<EMAIL TYPE=HTML>\r\n<TEMPLATE FILE='t.htm'>\r\n<VAR X='<? X'>\r\n<BLOCK R P>\r\n",
  };
  WriteFileAtomic(work_ / "t.htm", "?> <? X ?> ?>\r\n<!--? BLOCK R ?-->\r\n<? X ?> ?>\r\n<!--? ENDBLOCK ?-->\r\n"
                                     "<!--? PASTE P ?-->\r\n");
  // Each run must write a log, exit with 0 exactly when it logged "Email sended!", and otherwise
  // keep its job file.
  for (const std::string& text : jobs) {
    fs::remove(home_ / "tessalyemail.log");
    const auto r = Run({Job(text).string()});
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    const bool sent = Contains(log, "Email sended!");
    EXPECT_EQ(r.exit_code, sent ? 0 : 1) << LogText();
    EXPECT_TRUE(sent || Contains(log, "Mail not sent, job file kept: " + (work_ / "mail.job").string())) << LogText();
  }
  const auto mails = server.Messages();
  // At least the last, template-based job is sent, so its HTML part can be checked below.
  ASSERT_FALSE(mails.empty());
  const test::ReceivedPart* html = mails.back().Part("text/html");
  ASSERT_NE(html, nullptr);
  // The pasted row "<? X ?>" is filled once more when the template is finished.
  EXPECT_EQ(html->text, "?> <? X ?>\r\n<? X\r\n");
}

}  // namespace
}  // namespace tessaly
