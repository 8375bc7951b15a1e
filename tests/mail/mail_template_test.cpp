/*
 * Tests TMailTemplate, which loads lines of HTML or text, takes the BLOCK ... ENDBLOCK sections
 * out of them, and pastes filled copies of a block above a matching PASTE line. The order of calls
 * is LoadLines or Load first, then any number of SetVar and Paste calls, then Finish. A pasted row
 * gets its "<? NAME ?>" markers filled from the variables at the moment of that paste. Finish
 * fills the remaining lines with the final values and drops the command lines. Further tests cover
 * the size limit, Substitute on its own, and converting a loaded file and its meta charset to
 * UTF-8.
 */
#include "mail/mail_template.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

using Lines = std::vector<std::string>;

// Builds a template from lines in memory, with a made-up file path and default limits unless
// others are given.
TMailTemplate Loaded(Lines lines, TemplateLimits limits = {}) {
  TMailTemplate t(limits);
  t.LoadLines(std::move(lines), "/tpl/invoice.htm");
  return t;
}

// On load the whole BLOCK ROW ... ENDBLOCK run is removed and kept as a block, leaving four lines.
// The escaped "&lt;? AMOUNT ?&gt;" marker is filled as well, as the expected output shows.
const Lines kInvoice = {
    "<table>",
    "  <!--? BLOCK ROW ?-->",
    "<tr><td><? ITEM ?></td><td>&lt;? AMOUNT ?&gt;</td></tr>",
    "<!--? not a block end -->",
    "  <!--? ENDBLOCK ?-->",
    "  <!--? PASTE LINES ?-->",
    "</table>",
    "Total: <? TOTAL ?>",
};

// Variable, block and paste names compare without case ("item" sets ITEM, "row" finds ROW). Each
// paste goes directly above the PASTE line, so rows keep their paste order.
TEST(MailTemplate, BlocksArePastedInOrderAboveThePastePoint) {
  TMailTemplate t = Loaded(kInvoice);
  EXPECT_EQ(t.BlockCount(), 1u);
  EXPECT_EQ(t.Lines(), (Lines{"<table>", "  <!--? PASTE LINES ?-->", "</table>", "Total: <? TOTAL ?>"}));
  t.SetVar("item", "Paper");
  t.SetVar("AMOUNT", "12,50");
  EXPECT_EQ(t.Paste("row", "lines"), TMailTemplate::PasteResult::Pasted);
  t.SetVar("ITEM", "Ink");
  t.SetVar("AMOUNT", "3,00");
  EXPECT_EQ(t.Paste("ROW", "LINES"), TMailTemplate::PasteResult::Pasted);
  t.SetVar("TOTAL", "15,50");
  t.Finish();
  EXPECT_EQ(t.Lines(), (Lines{"<table>", "<tr><td>Paper</td><td>12,50</td></tr>", "<tr><td>Ink</td><td>3,00</td></tr>",
                              "</table>", "Total: 15,50"}));
}

// A failed paste of either kind leaves the four lines untouched.
TEST(MailTemplate, PasteFailures) {
  TMailTemplate t = Loaded(kInvoice);
  EXPECT_EQ(t.Paste("NOPE", "LINES"), TMailTemplate::PasteResult::NoBlock);
  EXPECT_EQ(t.Paste("ROW", "ELSEWHERE"), TMailTemplate::PasteResult::NoPastePoint);
  EXPECT_EQ(t.Lines().size(), 4u);
}

// A BLOCK with no ENDBLOCK takes every later line, including the PASTE line, so no paste point is
// left.
TEST(MailTemplate, BlockWithoutEndRunsToTheEnd) {
  TMailTemplate t = Loaded({"top", "<!--? BLOCK A ?-->", "a1", "<!--? PASTE X ?-->", "a2"});
  EXPECT_EQ(t.Lines(), Lines{"top"});
  EXPECT_EQ(t.Paste("A", "X"), TMailTemplate::PasteResult::NoPastePoint);
}

// The first PASTE line has text before its marker and does not count. The tabbed line matches
// despite extra blanks and lower case, so the row lands above it.
TEST(MailTemplate, PastePointMatchesWithoutBlanksAndCase) {
  TMailTemplate t = Loaded({"<!--?BLOCK R?-->", "r", "<!--?ENDBLOCK?-->", "x <!--? PASTE P ?-->",
                            "\t<!--?  paste   p  ?-->  "});
  ASSERT_EQ(t.Paste("R", "P"), TMailTemplate::PasteResult::Pasted);
  EXPECT_EQ(t.Lines(), (Lines{"x <!--? PASTE P ?-->", "r", "\t<!--?  paste   p  ?-->  "}));
}

TEST(MailTemplate, FinishDropsCommandLinesOnly) {
  TMailTemplate t = Loaded({"keep", "<!--? PASTE A ?-->", "text <!--? x ?--> text", "<!--? open only", "?--> <!--?",
                            "last <!--?" "?-->"});
  t.Finish();
  EXPECT_EQ(t.Lines(), (Lines{"keep", "<!--? open only", "?--> <!--?"}));
}

struct SubstCase {
  const char* name;
  std::string line;
  std::string expected;
};

// Markers are "<?" and "?>", and names inside them are trimmed and compared without case. An
// inserted value is never rescanned, so values containing markers stay literal text.
TEST(MailTemplate, Substitute) {
  TMailTemplate t = Loaded({});
  t.SetVar("A", "1");
  t.SetVar("SELF", "<? SELF ?>");
  t.SetVar("OPEN", "<?");
  const SubstCase cases[] = {
      {"plain", "x<? A ?>y<?a?>z", "x1y1z"},
      {"unknown variable gives nothing", "[<? NONE ?>]", "[]"},
      {"value holding its own marker stays text", "<? SELF ?>|<? SELF ?>", "<? SELF ?>|<? SELF ?>"},
      {"value opening a marker is not rescanned", "<? OPEN ?> A ?>", "<? A ?>"},
      {"stray close before an open", "?> then <? A ?>", "?> then 1"},
      {"open without close", "<? A", "<? A"},
      {"no markers", "plain", "plain"},
  };
  for (const SubstCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.Substitute(c.line), c.expected);
  }
}

// Rows 1 to 3 keep the value N had at each paste. The plain line after the paste point is filled
// only by Finish, with "last".
TEST(MailTemplate, RowsKeepTheValuesOfTheirPaste) {
  TMailTemplate t = Loaded({"<!--? BLOCK R ?-->", "<? N ?>", "<!--? ENDBLOCK ?-->", "<!--? PASTE P ?-->", "<? N ?>"});
  for (int i = 1; i <= 3; ++i) {
    t.SetVar("N", std::to_string(i));
    t.Paste("R", "P");
  }
  t.SetVar("N", "last");
  t.Finish();
  EXPECT_EQ(t.Lines(), (Lines{"1", "2", "3", "last"}));
}

// Even i goes to A and odd i to B, giving 2500 rows each. Rows r0 to r4998 fill indices 0 to 2499,
// "mid" sits at 2500, and r1 to r4999 fill 2501 to 5000. With both PASTE lines removed, the total
// is 5000 + 2 = 5002.
TEST(MailTemplate, ThousandsOfRowsAtTwoPastePoints) {
  TMailTemplate t = Loaded({"<!--? BLOCK R ?-->", "r<? N ?>", "<!--? ENDBLOCK ?-->", "<!--? PASTE A ?-->", "mid",
                            "<!--? PASTE B ?-->", "end"});
  for (int i = 0; i < 5000; ++i) {
    t.SetVar("N", std::to_string(i));
    ASSERT_EQ(t.Paste("R", i % 2 ? "B" : "A"), TMailTemplate::PasteResult::Pasted);
  }
  t.Finish();
  ASSERT_EQ(t.Lines().size(), 5002u);
  EXPECT_EQ(t.Lines()[0], "r0");
  EXPECT_EQ(t.Lines()[2499], "r4998");
  EXPECT_EQ(t.Lines()[2500], "mid");
  EXPECT_EQ(t.Lines()[2501], "r1");
  EXPECT_EQ(t.Lines()[5000], "r4999");
  EXPECT_EQ(t.Lines()[5001], "end");
}

// The first paste puts a row reading "<!--? PASTE P ?-->" above the point. The second paste
// matches that row first, since it is the upper line, and puts "second" above it.
TEST(MailTemplate, RowThatReadsAsAPastePointComesFirst) {
  TMailTemplate t = Loaded({"<!--? BLOCK R ?-->", "<? V ?>", "<!--? ENDBLOCK ?-->", "<!--? PASTE P ?-->"});
  t.SetVar("V", "<!--? PASTE P ?-->");
  t.Paste("R", "P");
  t.SetVar("V", "second");
  t.Paste("R", "P");
  EXPECT_EQ(t.Lines(), (Lines{"second", "<!--? PASTE P ?-->", "<!--? PASTE P ?-->"}));
}

// Each paste adds a 100-byte row. Nine rows still fit under the 1000-byte limit, the tenth would
// cross it, and every later attempt keeps returning TooLarge.
TEST(MailTemplate, PastesPastTheSizeLimitAreRefused) {
  TemplateLimits limits;
  limits.max_bytes = 1000;
  TMailTemplate t = Loaded({"<!--? BLOCK R ?-->", std::string(100, 'x'), "<!--? ENDBLOCK ?-->", "<!--? PASTE P ?-->"},
                           limits);
  int pasted = 0;
  while (t.Paste("R", "P") == TMailTemplate::PasteResult::Pasted) ++pasted;
  EXPECT_EQ(pasted, 9);
  EXPECT_EQ(t.Paste("R", "P"), TMailTemplate::PasteResult::TooLarge);
}

// A failed Load returns false and keeps the lines already held.
TEST(MailTemplate, LoadOfAMissingFileChangesNothing) {
  TMailTemplate t = Loaded({"kept"});
  EXPECT_FALSE(t.Load("/nonexistent/tessaly/template.htm"));
  EXPECT_EQ(t.Lines(), Lines{"kept"});
}

// The body says utf-8 in its MIME header, so a page's own declaration must say so too.
TEST(MailTemplate, MetaCharsetIsMadeUtf8) {
  // Only the charset value inside a meta tag is replaced, and the quoting and the case of the rest
  // are kept. Text outside meta tags and tags without a charset are left alone.
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"<meta charset=\"windows-1252\">", "<meta charset=\"utf-8\">"},
      {"<META CHARSET='ISO-8859-1' />", "<META CHARSET='utf-8' />"},
      {"<meta charset=iso-8859-15>", "<meta charset=utf-8>"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"},
      {"<head><meta name=\"viewport\" content=\"width=device-width\"><meta charset=\"latin1\"></head>",
       "<head><meta name=\"viewport\" content=\"width=device-width\"><meta charset=\"utf-8\"></head>"},
      {"<meta name=\"viewport\" content=\"width=device-width\">", "<meta name=\"viewport\" content=\"width=device-width\">"},
      {"<p>charset=windows-1252 in the text stays</p>", "<p>charset=windows-1252 in the text stays</p>"},
      {"<meta charset=\"utf-8\">", "<meta charset=\"utf-8\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeclareUtf8(c.line), c.expected) << c.line;
}

// A template file is read in its own set and held as UTF-8.
TEST(MailTemplate, LoadReadsTheFilesSet) {
  // With no set named, bytes that are not valid UTF-8 are read as Windows-1252. Bytes already
  // valid as UTF-8 are kept even under a wrong declaration. A named set forces conversion, so C3
  // B1 becomes four bytes. CR LF line ends are split off.
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<TextCharset> named;
    Lines expected;
  };
  const Case cases[] = {
      {"Windows-1252", "<meta charset=\"windows-1252\">\r\n<p>A\xF1o \x80</p>\r\n", std::nullopt,
       {"<meta charset=\"utf-8\">", "<p>A\xC3\xB1o \xE2\x82\xAC</p>"}},
      {"UTF-8 declared wrongly", "<meta charset=\"iso-8859-1\">\r\n<p>\xE7\x8E\x8B</p>\r\n", std::nullopt,
       {"<meta charset=\"utf-8\">", "<p>\xE7\x8E\x8B</p>"}},
      {"named", "<p>\xC3\xB1</p>\r\n", TextCharset::Windows1252, {"<p>\xC3\x83\xC2\xB1</p>"}},
  };
  for (const Case& c : cases) {
    WriteFileAtomic(dir / "t.htm", c.bytes);
    TMailTemplate t;
    ASSERT_TRUE(t.Load(dir / "t.htm", '.', c.named)) << c.name;
    EXPECT_EQ(t.Lines(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::mail
