/*
 * Tests how TMailJobReader turns the lines of a job file into a TMailJob. Most tests feed text
 * through the Reader helper, which splits it into lines and collects every log message the reader
 * emits. The tests cover address and sender fields, memos and variables, charsets, server
 * overrides, attachments and templates. Others cover the folder allow-list that gates every file a
 * job names, and the reader's resistance to oversized, missing or malformed job files. Tests that
 * touch files set TJobReadOptions::allowed, because without an allowed folder the reader refuses
 * those files.
 */
#include "mail/mail_job.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/lt_escape.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Reader {
  // The lambda captures this and appends to log, so log is declared before reader and is
  // constructed first. Log lines pile up over every Read on the same Reader.
  explicit Reader(TJobReadOptions options = {}) : reader(options, [this](const std::string& l) { log.push_back(l); }) {}
  // Each call builds a fresh job, so only the log carries state from one read to the next.
  TMailJob Read(std::string_view text) {
    TMailJob job;
    reader.ReadLines(SplitLines(text), job);
    return job;
  }
  Lines log;
  TMailJobReader reader;
};

TEST(MailJob, TypicalJob) {
  Reader r;
  const TMailJob job = r.Read(
      "# invoice mail\r\n"
      "<FROM NAME='Sales' EMAIL='sales@shop.example'>\r\n"
      "<TO NAME='Ana Perez' EMAIL='ana@x.example'>\r\n"
      "<CC EMAIL='boss@x.example'>\r\n"
      "<BCC EMAIL='archive@shop.example'>\r\n"
      "<SUBJECT CONTENT='Invoice 12'>\r\n"
      "<EMAIL TYPE=HTML CONFIRM=Y>\r\n"
      "<MESSAGE BODY='Hello'>\r\n");
  EXPECT_FALSE(job.error);
  EXPECT_EQ(job.sender_display, "\"Sales\" <sales@shop.example>");
  EXPECT_EQ(job.sender_address, "sales@shop.example");
  EXPECT_EQ(job.to_list, "\"Ana Perez\" <ana@x.example>");
  // An entry without NAME starts with a space and has no quoted display part.
  EXPECT_EQ(job.cc_list, " <boss@x.example>");
  EXPECT_EQ(job.bcc_list, " <archive@shop.example>");
  EXPECT_EQ(job.subject, "Invoice 12");
  EXPECT_TRUE(job.html);
  EXPECT_TRUE(job.confirm);
  EXPECT_EQ(job.message_lines, Lines{"Hello"});
}

// field is a pointer to member, so one table can check whichever string of TMailJob a case is
// about.
struct FieldCase {
  const char* name;
  const char* job;
  std::string TMailJob::*field;
  std::string expected;
};

TEST(MailJob, CommandFields) {
  const FieldCase cases[] = {
      {"address list of several lines", "<TO NAME='Ana' EMAIL='a1;b2'>\n<TO EMAIL='c3'>", &TMailJob::to_list,
       "\"Ana\" <a1>;<b2>; <c3>"},
      {"empty piece kept, empty last piece dropped", "<CC EMAIL='a1;;b2;'>", &TMailJob::cc_list, " <a1>;<>;<b2>"},
      {"pieces trimmed", "<BCC EMAIL=' a1 ; b2 '>", &TMailJob::bcc_list, " <a1>;<b2>"},
      {"unquoted address stops at the dot", "<TO EMAIL=ana.perez>", &TMailJob::to_list, " <ANA>"},
      {"NAME after EMAIL replaces the entry", "<TO EMAIL='a1' NAME='Ana'>", &TMailJob::to_list, "\"Ana\""},
      {"second FROM NAME replaces all", "<FROM EMAIL='s1'>\n<FROM NAME='Sales'>", &TMailJob::sender_display,
       "\"Sales\""},
      {"FROM EMAIL appends", "<FROM NAME='S' EMAIL='s1' EMAIL='s2'>", &TMailJob::sender_display, "\"S\" <s1> <s2>"},
      {"last FROM EMAIL is the address", "<FROM NAME='S' EMAIL='s1' EMAIL='s2'>", &TMailJob::sender_address, "s2"},
      {"empty subject ends the line", "<SUBJECT CONTENT='a'>\n<SUBJECT CONTENT='' CONTENT='b'>", &TMailJob::subject,
       ""},
      {"last subject wins, BODY same as CONTENT", "<SUBJECT CONTENT='a' BODY=' b '>", &TMailJob::subject, "b"},
      {"value cut at the first >", "<SUBJECT CONTENT='a>b'>", &TMailJob::subject, "a"},
      {"text before < is ignored", "junk <SUBJECT CONTENT='x'> junk", &TMailJob::subject, "x"},
      {"command name in any case", "<subject content='x'>", &TMailJob::subject, "x"},
      {"unknown command ignored", "<SUBJECTS CONTENT='x'>", &TMailJob::subject, ""},
  };
  // A new Reader per case keeps one case's log and state out of the next.
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    const TMailJob job = r.Read(c.job);
    EXPECT_EQ(job.*(c.field), c.expected);
  }
}

TEST(MailJob, MemosAndVariables) {
  Reader r;
  TMailJob job = r.Read(
      "<MEMO NOTE>\n"
      "Line one\n"
      "\n"
      "# not part of it\n"
      "<p>Hello</p>\n"
      "<>\n"
      "< >\n"
      "Line \\r\\ntwo\n"
      "<ENDMEMO>\n"
      "<MEMO>\n"
      "Body line\n"
      "<ENDMEMO>\n"
      "<MEMO EMPTY>\n"
      "<ENDMEMO>\n"
      "<MEMO LOST>\n"
      "never closed\n");
  // Only the unnamed memo reaches the message, as one element whose lines each end in CRLF. The
  // empty line, the "#" line and "<p>Hello</p>" are dropped, while "<>" and "< >" stay as text.
  EXPECT_EQ(job.message_lines, Lines{"Body line\r\n"});
  TMailTemplate& t = job.tmpl;
  ASSERT_NE(t.Var("NOTE"), nullptr);
  // Named memo lines are joined with <BR>, and the literal backslash-r-backslash-n inside a line
  // also becomes a break.
  EXPECT_EQ(*t.Var("NOTE"), "Line one<BR><><BR>< ><BR>Line <BR>two<BR>");
  // A memo with no lines, like one that is never closed, sets no variable.
  EXPECT_EQ(t.Var("EMPTY"), nullptr);
  EXPECT_EQ(t.Var("LOST"), nullptr);
}

// Opening a memo while one is open drops the open one, so only B survives.
TEST(MailJob, MemoReopenedDropsTheFirst) {
  Reader r;
  TMailJob job = r.Read("<MEMO A>\nfirst\n<MEMO B>\nsecond\n<ENDMEMO>\n<ENDMEMO>\n");
  EXPECT_EQ(job.tmpl.Var("A"), nullptr);
  ASSERT_NE(job.tmpl.Var("B"), nullptr);
  EXPECT_EQ(*job.tmpl.Var("B"), "second<BR>");
}

TEST(MailJob, Variables) {
  Reader r;
  // Names are case-insensitive and stored in upper case, spaces around = are allowed, values are
  // trimmed, and a bare <VAR> is ignored. TOTAL is first set to "1.234,50" and then replaced by "
  // 9 ", which is trimmed to "9".
  TMailJob job = r.Read("<VAR N=5>\n<VAR total='1.234,50'>\n<VAR TOTAL = ' 9 '>\n<VAR>\n");
  EXPECT_EQ(*job.tmpl.Var("N"), "5");
  EXPECT_EQ(*job.tmpl.Var("TOTAL"), "9");
}

// DOS letters become the Windows-1252 ones, and the job holds them as UTF-8; a UTF-8
// job has no DOS letters to convert.
TEST(MailJob, OemConversionOnlyWhenSet) {
  // The literal is split after each \xA4 and \xA3\xA4 because a hex escape would otherwise swallow
  // the following a or e, both hex digits.
  const char* text = "<SUBJECT CONTENT='Espa\xA4" "a'>\n<MEMO>\nma\xA4" "ana\n<ENDMEMO>\n<TO NAME='N\xA3\xA4" "ez'>\n";
  Reader off;
  TMailJob plain = off.Read(text);
  EXPECT_EQ(plain.subject, "Espa\xC2\xA4" "a");  // the currency sign of Windows-1252
  TJobReadOptions options;
  options.oem_chars = true;
  Reader on(options);
  TMailJob converted = on.Read(text);
  EXPECT_EQ(converted.subject, "Espa\xC3\xB1" "a");
  // The memo line is converted like the subject and keeps its CRLF.
  EXPECT_EQ(converted.message_lines, Lines{"ma\xC3\xB1" "ana\r\n"});
  EXPECT_EQ(converted.to_list, "\"N\xC3\xBA\xC3\xB1" "ez\"");
  // Addresses have no DOS letters: their bytes are only read as Windows-1252.
  EXPECT_EQ(on.Read("<TO NAME='\xA4' EMAIL='a\xA4@x.example'>\n").to_list, "\"\xC3\xB1\" <a\xC2\xA4@x.example>");
  // Bytes that already form UTF-8 pass unchanged even when oem_chars is on.
  EXPECT_EQ(on.Read("<SUBJECT CONTENT='Espa\xC3\xB1" "a \xE2\x82\xAC'>\n").subject, "Espa\xC3\xB1" "a \xE2\x82\xAC");
}

// A job file is read as UTF-8 when it is well-formed UTF-8, else as Windows-1252; a
// <CHARSET=...> command anywhere in it decides instead. The job's texts are UTF-8.
TEST(MailJob, CharsetOfTheJobFile) {
  struct Case {
    const char* name;
    std::string job;
    TextCharset charset;
    std::string subject;  // as UTF-8
  };
  const Case cases[] = {
      {"UTF-8 found", "<SUBJECT CONTENT='J\xC3\xB6rg \xE2\x82\xAC \xE7\x8E\x8B'>", TextCharset::Utf8,
       "J\xC3\xB6rg \xE2\x82\xAC \xE7\x8E\x8B"},
      {"Windows-1252 found", "<SUBJECT CONTENT='J\xF6rg \x80 Stra\xDF" "e'>", TextCharset::Windows1252,
       "J\xC3\xB6rg \xE2\x82\xAC Stra\xC3\x9F" "e"},
      {"ASCII reads the same either way", "<SUBJECT CONTENT='Invoice'>", TextCharset::Utf8, "Invoice"},
      {"named Windows-1252 over bytes that look UTF-8", "<CHARSET=WINDOWS-1252>\n<SUBJECT CONTENT='J\xC3\xB6rg'>",
       TextCharset::Windows1252, "J\xC3\x83\xC2\xB6rg"},
      {"named UTF-8, a bad byte replaced", "<CHARSET='UTF-8'>\n<SUBJECT CONTENT='J\xF6rg'>", TextCharset::Utf8,
       "J\xEF\xBF\xBDrg"},
      {"named after the texts, in lower case", "<SUBJECT CONTENT='J\xC3\xB6rg'>\n<CHARSET = 'cp1252'>",
       TextCharset::Windows1252, "J\xC3\x83\xC2\xB6rg"},
      {"a name it does not know leaves the bytes to decide", "<CHARSET=KOI8-R>\n<SUBJECT CONTENT='J\xF6rg'>",
       TextCharset::Windows1252, "J\xC3\xB6rg"},
  };
  // The newline makes the last command a complete line.
  for (const Case& c : cases) {
    Reader r;
    const TMailJob job = r.Read(c.job + "\n");
    EXPECT_EQ(job.charset, c.charset) << c.name;
    EXPECT_EQ(job.subject, c.subject) << c.name;
  }
  // A fresh Reader isolates the log of the unknown-charset warning.
  Reader r;
  r.Read("<CHARSET=KOI8-R>\n");
  EXPECT_EQ(r.log, Lines{"Charset: KOI8-R unknown, ignored"});
}

// Every text of the job goes through its set: names, addresses, memos, variables.
TEST(MailJob, EveryTextIsReadInTheFilesSet) {
  Reader r;
  const TMailJob job = r.Read(
      "<FROM NAME='M\xFCller' EMAIL='m@x.example'>\n<TO NAME='N\xFA\xF1" "ez' EMAIL='n@x.example'>\n"
      "<CC NAME='\xC1" "ngel' EMAIL='a@x.example'>\n<BCC NAME='\xD1' EMAIL='b@x.example'>\n"
      "<MESSAGE BODY='A\xF1o'>\n<MEMO>\n\x80 1\n<ENDMEMO>\n");
  EXPECT_EQ(job.sender_display, "\"M\xC3\xBCller\" <m@x.example>");
  EXPECT_EQ(job.to_list, "\"N\xC3\xBA\xC3\xB1" "ez\" <n@x.example>");
  EXPECT_EQ(job.cc_list, "\"\xC3\x81ngel\" <a@x.example>");
  EXPECT_EQ(job.bcc_list, "\"\xC3\x91\" <b@x.example>");
  // A MESSAGE BODY line has no CRLF while a memo line does, so the two stay separate elements.
  EXPECT_EQ(job.message_lines, (Lines{"A\xC3\xB1o", "\xE2\x82\xAC 1\r\n"}));
}

TEST(MailJob, EmailTypeAndConfirm) {
  Reader r;
  // TYPE matches in any case.
  EXPECT_TRUE(r.Read("<EMAIL TYPE=html>").html);
  // A later TYPE=TEXT clears html, but the unknown PDF on the next line leaves it as it was.
  EXPECT_FALSE(r.Read("<EMAIL TYPE=HTML>\n<EMAIL TYPE=TEXT>").html);
  EXPECT_TRUE(r.Read("<EMAIL TYPE=HTML>\n<EMAIL TYPE=PDF>").html);
  // Y, 1, S and the quoted lower-case s all count as yes.
  for (const char* yes : {"Y", "1", "S", "'s'"}) EXPECT_TRUE(r.Read(std::string("<EMAIL CONFIRM=") + yes + ">").confirm);
  EXPECT_FALSE(r.Read("<EMAIL CONFIRM=N>").confirm);
}

TEST(MailJob, CfgEmailOverrides) {
  Reader r;
  TMailJob job = r.Read(
      "<CFGEMAIL HOST='smtp.x.example' PORT=2525 AUTHTYPE=CRAMSHA1 AUTHUSER='u@x' AUTHPASS='p w' USESSL=Y "
      "TYPESSL=explicit>");
  const TServerOverrides& o = job.overrides;
  EXPECT_EQ(o.host, "smtp.x.example");
  EXPECT_EQ(o.port, "2525");
  EXPECT_EQ(o.auth_type, kAuthCramSha1);
  EXPECT_EQ(o.user, "u@x");
  EXPECT_EQ(o.password, "p w");
  EXPECT_TRUE(o.use_tls);
  EXPECT_EQ(o.tls_mode, kTlsExplicit);
  // Unknown AUTHTYPE and TYPESSL values become -1, and the quoted lower-case 'y' leaves use_tls
  // false, unlike CONFIRM.
  TMailJob other = r.Read("<CFGEMAIL AUTHTYPE=KERBEROS TYPESSL=MAYBE USESSL='y'>");
  EXPECT_EQ(other.overrides.auth_type, -1);
  EXPECT_EQ(other.overrides.tls_mode, -1);
  EXPECT_FALSE(other.overrides.use_tls);
}

TEST(MailJob, AttachmentsAndTemplateFromFiles) {
  test::TempDir dir;
  // The allowed folder is added below, otherwise both files would be refused.
  WriteFileAtomic(dir / "inv.pdf", "%PDF-1.4");
  WriteFileAtomic(dir / "tpl.htm",
                    "<p><? NAME ?></p>\r\n<!--? BLOCK R ?-->\r\n<li><? ITEM ?></li>\r\n<!--? ENDBLOCK ?-->\r\n"
                    "<ul>\r\n<!--? PASTE L ?-->\r\n</ul>\r\n");
  TJobReadOptions options;
  options.allowed.Add(dir.Path());
  Reader r(options);
  const std::string job_text = "<ATTACHMENT FILE='" + (dir / "inv.pdf").string() + "' FILE='" +
                               (dir / "missing.pdf").string() + "'>\n" + "<TEMPLATE FILE='" +
                               (dir / "none.htm").string() + "' FILE='" + (dir / "tpl.htm").string() + "'>\n" +
                               "<VAR NAME='Ana'>\n<VAR ITEM='a'>\n<BLOCK R L>\n<VAR ITEM='b'>\n<BLOCK r l>\n";
  // The missing attachment is logged and skipped, while the first TEMPLATE file, which does not
  // exist, is passed over without a log line.
  TMailJob job = r.Read(job_text);
  ASSERT_EQ(job.attachments.size(), 1u);
  EXPECT_EQ(job.attachments[0], dir / "inv.pdf");
  EXPECT_EQ(r.log, Lines{"File: " + (dir / "missing.pdf").string() + " Does not exist"});
  EXPECT_EQ(job.tmpl.Path(), dir / "tpl.htm");
  // BLOCK R L renders block R with the variables set so far and appends it to paste L: ITEM is a
  // at the first BLOCK and b at the second, and the command works in lower case too. The block's
  // own lines and all marker comments leave no line in the output.
  EXPECT_EQ(job.tmpl.Lines(), (Lines{"<p>Ana</p>", "<ul>", "<li>a</li>", "<li>b</li>", "</ul>"}));
}

// A template's set is its own: found from its bytes, or named by the TEMPLATE command;
// the job's values go into it as UTF-8 whatever set the job was in.
TEST(MailJob, TemplateCharsetIsDecidedForItsFile) {
  test::TempDir dir;
  // This file declares Windows-1252 in a meta tag, and the output rewrites that tag to utf-8.
  WriteFileAtomic(dir / "w.htm", "<meta charset=\"windows-1252\"><p>Se\xF1or <? N ?></p>\r\n");
  WriteFileAtomic(dir / "u.htm", "<p>Se\xC3\xB1or <? N ?></p>\r\n");
  TJobReadOptions options;
  options.allowed.Add(dir.Path());
  struct Case {
    const char* name;
    std::string command;
    std::string job_value;
    Lines expected;
  };
  const Case cases[] = {
      {"Windows-1252 template, UTF-8 job", "FILE='w.htm'", "Jos\xC3\xA9",
       {"<meta charset=\"utf-8\"><p>Se\xC3\xB1or Jos\xC3\xA9</p>"}},
      {"UTF-8 template, Windows-1252 job", "FILE='u.htm'", "Jos\xE9", {"<p>Se\xC3\xB1or Jos\xC3\xA9</p>"}},
      {"named set wins over the bytes", "FILE='u.htm' CHARSET='WINDOWS-1252'", "Jos\xE9",
       {"<p>Se\xC3\x83\xC2\xB1or Jos\xC3\xA9</p>"}},
  };
  for (const Case& c : cases) {
    Reader r(options);
    std::string command = c.command;
    for (const char* name : {"w.htm", "u.htm"})
      if (const auto at = command.find(name); at != std::string::npos) command.replace(at, 5, (dir / name).string());
    const TMailJob job = r.Read("<TEMPLATE " + command + ">\n<VAR N='" + c.job_value + "'>\n");
    EXPECT_EQ(job.tmpl.Lines(), c.expected) << c.name;
    // The ternary keeps log[0] from being read when the log is empty.
    EXPECT_TRUE(r.log.empty()) << c.name << ": " << (r.log.empty() ? "" : r.log[0]);
  }
}

// A memo line whose every "<" is doubled is text, never a command: what a visitor
// typed reaches the mail as written, and a command in it does nothing.
TEST(MailJob, EscapedLinesStayText) {
  test::TempDir dir;
  WriteFileAtomic(dir / "secret.txt", "secret");
  TJobReadOptions options;
  options.allowed.Add(dir.Path());  // even a file it could read stays out
  Reader r(options);
  const std::string texts[] = {
      "<b>Ana & \"Bo\"</b>",
      "<ATTACHMENT FILE='" + (dir / "secret.txt").string() + "'>",
      "<BCC EMAIL='thief@example.com'>",
      "<CFGEMAIL HOST='evil.example'>",
      "<ENDMEMO>",
      "a << b > c",
      "<x>",
  };
  std::string job_text = "<MEMO NOTE>\n";
  // EscapeLt doubles each "<", and the reader undoes that, so every line comes back exactly as
  // typed.
  for (const std::string& t : texts) job_text += EscapeLt(t) + "\n";
  job_text += "<ENDMEMO>\n<MEMO>\n";
  for (const std::string& t : texts) job_text += EscapeLt(t) + "\n";
  job_text += "<ENDMEMO>\n";
  const TMailJob job = r.Read(job_text);
  std::string expected;
  for (const std::string& t : texts) expected += t + "\r\n";
  ASSERT_EQ(job.message_lines.size(), 1u);
  EXPECT_EQ(job.message_lines[0], expected);
  ASSERT_NE(job.tmpl.Var("NOTE"), nullptr);
  // The named memo holds the same text with <BR> where the message has CRLF.
  EXPECT_EQ(*job.tmpl.Var("NOTE"), ReplaceAll(expected, "\r\n", "<BR>"));
  // None of the escaped commands took effect, and nothing was logged.
  EXPECT_TRUE(job.attachments.empty());
  EXPECT_EQ(job.bcc_list, "");
  EXPECT_EQ(job.overrides.host, "");
  EXPECT_TRUE(r.log.empty());
}

// Files a job names are read only from the allowed folders; every refusal is logged,
// the job goes on, and a file of the allowed folders still goes out.
TEST(MailJob, FilesOutsideTheAllowedFoldersAreRefused) {
  test::TempDir dir;
  test::TempDir other;
  // The folder is canonicalised so the paths the reader returns compare equal to these.
  const fs::path work = fs::canonical(dir.Path());
  fs::create_directories(work / "sub");
  WriteFileAtomic(work / "inv.pdf", "%PDF-1.4");
  WriteFileAtomic(work / "tpl.htm", "<p><? NAME ?></p>\r\n");
  WriteFileAtomic(other / "secret.txt", "secret");
  WriteFileAtomic(other / "tpl.htm", "<p>theirs</p>\r\n");
  // The link lies inside the allowed folder but points outside it, and it is refused by its
  // target.
  fs::create_symlink(other / "secret.txt", work / "link.txt");
  TJobReadOptions options;
  options.allowed.Add(work);
  Reader r(options);
  const std::string outside = (other / "secret.txt").string();
  // Going up from sub twice reaches the parent of work, and the relative part leads back down into
  // other, so the path spells the work folder yet ends in other/secret.txt.
  const std::string dotdot = (work / "sub" / ".." / ".." / fs::relative(other / "secret.txt", work.parent_path())).string();
  const std::vector<std::string> refused = {outside, dotdot, (work / "link.txt").string(), "/etc/passwd"};
  std::string job_text;
  for (const std::string& f : refused) job_text += "<ATTACHMENT FILE='" + f + "'>\n";
  job_text += "<ATTACHMENT FILE='" + (work / "inv.pdf").string() + "'>\n";
  // The template outside is refused and logged, and the next FILE inside the folder is used.
  job_text += "<TEMPLATE FILE='" + (other / "tpl.htm").string() + "' FILE='" + (work / "tpl.htm").string() + "'>\n";
  job_text += "<VAR NAME='Ana'>\n";
  const TMailJob job = r.Read(job_text);
  ASSERT_EQ(job.attachments.size(), 1u);
  EXPECT_EQ(job.attachments[0], work / "inv.pdf");
  EXPECT_EQ(job.tmpl.Path(), work / "tpl.htm");
  EXPECT_EQ(job.tmpl.Lines(), Lines{"<p>Ana</p>"});
  Lines expected;
  for (const std::string& f : refused) expected.push_back("File: " + f + " refused: outside the allowed folders");
  expected.push_back("Template: " + (other / "tpl.htm").string() + " refused: outside the allowed folders");
  EXPECT_EQ(r.log, expected);
}

TEST(MailJob, OversizedJobFileIsRefused) {
  test::TempDir dir;
  // The file is over 2000 bytes against a limit of 1000.
  WriteFileAtomic(dir / "big.job", "<SUBJECT CONTENT='x'>\r\n" + std::string(2000, '#') + "\r\n");
  TJobReadOptions options;
  options.max_job_bytes = 1000;
  Reader r(options);
  TMailJob job;
  r.reader.Read(dir / "big.job", job);
  EXPECT_TRUE(job.error);
  // The reader stops before parsing, so the SUBJECT line never applies.
  EXPECT_EQ(job.subject, "");
  EXPECT_EQ(r.log, Lines{"Job file too large: " + (dir / "big.job").string()});
}

TEST(MailJob, MissingJobFileIsAnError) {
  test::TempDir dir;
  Reader r;
  TMailJob job;
  // Read resets the job first, so a stale value does not survive a failed read.
  job.subject = "old";
  r.reader.Read(dir / "none.job", job);
  EXPECT_TRUE(job.error);
  EXPECT_EQ(job.subject, "");
}

TEST(MailJob, BadJobFilesNeverBreakTheReader) {
  test::TempDir dir;
  std::string binary;
  // 131 is odd, so over each run of 256 values of i every byte value appears once, and 4096 bytes
  // give each of them 16 times.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
  std::string many = "<TO";
  for (int i = 0; i < 400; ++i) many += " EMAIL='a" + std::to_string(i) + "'";
  many += ">\n";
  const std::string jobs[] = {
      binary,
      "<SUBJECT CONTENT='never closed\n<TO EMAIL=\"x\n",
      many,
      // The value ends at the line's first '>': it opens a marker the template closes.
      "<TEMPLATE FILE='" + (dir / "t.htm").string() + "'>\n<VAR X='<? X'>\n<BLOCK R P>\n<BLOCK R P>\n",
      "<<<<>>>>\n<ENDMEMO>\n<BLOCK>\n<VAR>\n<MEMO>\n",
  };
  WriteFileAtomic(dir / "t.htm", "?> a <? X ?> ?> ?>\n<!--? BLOCK R ?-->\n?> <? X ?> <?\n<!--? ENDBLOCK ?-->\n<!--? PASTE P ?-->\n");
  for (const std::string& text : jobs) {
    WriteFileAtomic(dir / "bad.job", text);
    // This reader has no allowed folder, so the template case only exercises refusal, not
    // rendering.
    Reader r;
    TMailJob job;
    r.reader.Read(dir / "bad.job", job);
    EXPECT_FALSE(job.error);
  }
  TJobReadOptions options;
  options.allowed.Add(dir.Path());
  Reader r(options);
  // This reader allows dir, so the template in jobs[3] can be read when reused below.
  TMailJob job = r.Read(many);
  // The buffer keeps 150 tokens: the command and 49 full EMAIL=value triples (147 more).
  EXPECT_EQ(job.to_list.substr(0, 10), " <a0> <a1>");
  EXPECT_NE(job.to_list.find("<a48>"), std::string::npos);
  EXPECT_EQ(job.to_list.find("<a49>"), std::string::npos);

  WriteFileAtomic(dir / "self.job", jobs[3]);
  // The job and Reader are reused here, and Read clears the job before filling it.
  r.reader.Read(dir / "self.job", job);
  // The value "<? X" replaces "<? X ?>" once and is not scanned again, so the first line becomes
  // "?> a <? X ?> ?>". Each of the two BLOCK commands pastes one rendered copy of the block.
  EXPECT_EQ(job.tmpl.Lines(), (Lines{"?> a <? X ?> ?>", "?> <? X <?", "?> <? X <?"}));
}

}  // namespace
}  // namespace tessaly::mail
