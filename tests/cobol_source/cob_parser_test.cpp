/*
 * Tests the COBOL tokenizer and the COPY expansion built into it. Describe renders each stored
 * token as its numeric kind, its text and its line:column. TokensOf parses one string with three
 * registered keywords, so most cases are rows of source and expected renderings. Further tests
 * walk the significant tokens with NextSignificant and FoundIndex, and expand COPY files from a
 * temporary folder through CopyPath and BaseDir. The last tests check that depth, total bytes and
 * token count are capped with a warning, with Complete() telling whether the source was read to
 * its end.
 */
#include "cobol_source/cob_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

// "kind text line:column" per stored token; line ends are shown as CR and LF.
std::vector<std::string> Describe(const TCobParser& parser) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < parser.TokenCount(); ++i) {
    // TokenAt takes a signed index and returns a pointer that is null out of range, so the loop
    // casts the index and dereferences only within TokenCount.
    const TcobToken& t = *parser.TokenAt(static_cast<std::ptrdiff_t>(i));
    std::string text;
    // CR and LF are spelled out, so a line-end token reads as CRLF, LFCR, CR or LF in the expected
    // strings.
    for (char c : t.Text) text += c == '\r' ? std::string("CR") : c == '\n' ? std::string("LF") : std::string(1, c);
    out.push_back(std::to_string(static_cast<int>(t.Kind)) + " " + text + " " + std::to_string(t.Line) + ":" +
                  std::to_string(t.Column));
  }
  return out;
}

std::vector<std::string> TokensOf(std::string_view source, bool marker_mode = false) {
  TCobParser parser;
  parser.RegisterKeyword("FILE", 1001);
  parser.RegisterKeyword("SECTION", 1002);
  // Registered in mixed case; the keyword row shows that it still matches working-storage and is
  // stored upper-cased.
  parser.RegisterKeyword("Working-Storage", 1003);
  parser.MarkerMode = marker_mode;
  parser.Parse(source);
  return Describe(parser);
}

using Tokens = std::vector<std::string>;

struct TokenRow {
  const char* name;
  std::string source;
  bool marker_mode;
  Tokens expected;
};

TEST(CobParser, SplitsSourceIntoKindsWithLineAndColumn) {
  const std::vector<TokenRow> rows = {
      {"entry", "05 CUST-NAME PIC X(30).", false,
       {"3 05 1:1", "0 CUST-NAME 1:4", "0 PIC 1:14", "0 X(30) 1:18", "4 . 1:23"}},
      {"picture keeps inner period, not the final one", "PIC ZZZ9.99.\nPICTURE 9(5).99 .", false,
       {"0 PIC 1:1", "0 ZZZ9.99 1:5", "4 . 1:12", "6 LF 1:13", "0 PICTURE 2:1", "0 9(5).99 2:9", "4 . 2:17"}},
      {"picture after IS, starting with a sign, ending the text", "PIC IS -ZZ9.9.", false,
       {"0 PIC 1:1", "0 IS 1:5", "0 -ZZ9.9 1:8", "4 . 1:14"}},
      {"star in column 7 is a comment, in column 10 an operator", "      * note\r\n         * 2", false,
       {"5 * note 1:7", "6 CRLF 1:13", "4 * 2:10", "3 2 2:12"}},
      {"star in column 1 and floating *> are comments", "* first\n01 A. *> 5 x\n", false,
       {"5 * first 1:1", "6 LF 1:8", "3 01 2:1", "0 A 2:4", "4 . 2:5", "5 *> 5 x 2:7", "6 LF 2:13"}},
      {"bar comment anywhere", "01 A | 77 B\n", false, {"3 01 1:1", "0 A 1:4", "5 | 77 B 1:6", "6 LF 1:12"}},
      {"every line end form", "A\r\nB\n\rC\rD\n\nE", false,
       {"0 A 1:1", "6 CRLF 1:2", "0 B 2:1", "6 LFCR 2:2", "0 C 3:1", "6 CR 3:2", "0 D 4:1", "6 LF 4:2", "6 LF 5:1",
        "0 E 6:1"}},
      {"literals keep their quotes; the other quote is text", "\"ab c\" 'd\"e'", false,
       {"2 \"ab c\" 1:1", "2 'd\"e' 1:8"}},
      {"unterminated literals end at the line end and at the end", "\"abc\nB 'x", false,
       {"2 \"abc 1:1", "6 LF 1:5", "0 B 2:1", "2 'x 2:3"}},
      {"words, numbers and single characters", "05A A-1_B (1,2)=+", false,
       {"3 05 1:1", "0 A 1:3", "0 A-1_B 1:5", "4 ( 1:11", "3 1 1:12", "4 , 1:13", "3 2 1:14", "4 ) 1:15", "4 = 1:16",
        "4 + 1:17"}},
      {"underscore, braces, DEL and high bytes are words of one byte", "_{}\x7F\xE9", false,
       {"0 _ 1:1", "0 { 1:2", "0 } 1:3", "0 \x7F 1:4", "0 \xE9 1:5"}},
      {"tabs and control bytes are blanks", "A\t\x01 B", false, {"0 A 1:1", "0 B 1:5"}},
      {"keywords are upper-cased and carry no dashes of words", "file Section working-storage FILE-CONTROL", false,
       {"1 FILE 1:1", "1 SECTION 1:6", "1 WORKING-STORAGE 1:14", "0 FILE-CONTROL 1:30"}},
      {"marker comment in any column in marker mode", "   *<TESSALY-DATA PREFIX = \"WS-\">\n01 A.", true,
       {"7 *<TESSALY-DATA PREFIX = \"WS-\"> 1:4", "6 LF 1:34", "3 01 2:1", "0 A 2:4", "4 . 2:5"}},
      {"without marker mode the marker is an operator", "   *<X", false, {"4 * 1:4", "4 < 1:5", "0 X 1:6"}},
      {"without marker mode column 1 still makes a comment", "*<X", false, {"5 *<X 1:1"}},
      {"a free-form marker rides in a floating comment", "01 A. *>  *<TESSALY-DATA\n*> note *<X", true,
       {"3 01 1:1", "0 A 1:4", "4 . 1:5", "7 *>  *<TESSALY-DATA 1:7", "6 LF 1:25", "5 *> note *<X 2:1"}},
      {"sequence numbers and columns 73 on are no text in a numbered fixed-form source",
       "000100 01 A." + std::string(60, ' ') + "ZZ 99\n000200*note", false,
       {"3 01 1:8", "0 A 1:11", "4 . 1:12", "6 LF 1:73", "5 *note 2:7"}},
      {"one line with no indicator in column 7 makes the whole source free-form", "000100 01 A.\n01    X PIC 9.",
       false,
       {"3 000100 1:1", "3 01 1:8", "0 A 1:11", "4 . 1:12", "6 LF 1:13", "3 01 2:1", "0 X 2:7", "0 PIC 2:9",
        "0 9 2:13", "4 . 2:14"}},
      {"outside marker mode it stays a comment", "*> *<TESSALY-DATA", false, {"5 *> *<TESSALY-DATA 1:1"}},
  };
  // The row name is printed with any mismatch.
  for (const auto& row : rows) EXPECT_EQ(TokensOf(row.source, row.marker_mode), row.expected) << row.name;
}

TEST(CobParser, KeywordIdsAndSignificantTokens) {
  TCobParser parser;
  parser.RegisterKeyword("Linkage", 1004);
  // Six tokens: the comment, its line end, LINKAGE, the period, the literal and 42; blanks make
  // none.
  parser.Parse("* c\n  linkage . \"lit\" 42");
  ASSERT_EQ(parser.TokenCount(), 6u);
  EXPECT_EQ(parser.TokenAt(2)->Kind, CobKind::Keyword);
  EXPECT_EQ(parser.TokenAt(2)->KeywordId, 1004);
  EXPECT_EQ(parser.TokenAt(2)->Text, "LINKAGE");
  EXPECT_EQ(parser.TokenAt(4)->KeywordId, 0);

  // SignificantText and NextSignificant search forward from the index, passing comments, line ends
  // and periods. FoundIndex holds where the last search stopped, or -1.
  EXPECT_EQ(parser.SignificantText(0), "LINKAGE");
  EXPECT_EQ(parser.FoundIndex(), 2);
  EXPECT_EQ(parser.NextSignificant(3)->Text, "\"lit\"");  // skips the period
  EXPECT_EQ(parser.FoundIndex(), 4);
  EXPECT_EQ(parser.SignificantText(5), "42");
  EXPECT_EQ(parser.NextSignificant(6), nullptr);
  EXPECT_EQ(parser.FoundIndex(), -1);
  EXPECT_EQ(parser.SignificantText(6), "");

  // With true the text comes back upper-cased, quotes and all; an index outside the tokens gives
  // an empty string.
  EXPECT_EQ(parser.TokenText(4, true), "\"LIT\"");
  EXPECT_EQ(parser.TokenText(4), "\"lit\"");
  EXPECT_EQ(parser.TokenText(-1), "");
  EXPECT_EQ(parser.TokenText(99), "");
  EXPECT_EQ(parser.TokenAt(6), nullptr);
  EXPECT_EQ(parser.TokenAt(-1), nullptr);

  parser.Parse("");  // a new Parse starts from nothing
  EXPECT_EQ(parser.TokenCount(), 0u);
}

class CobCopy : public ::testing::Test {
 protected:
  // Parent folders are made first, so names with a subfolder can be written.
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    WriteFileAtomic(dir_ / name, text, 0644, Durability::Volatile);
  }
  TCobParser ParserWithPath(const std::string& path) {
    TCobParser parser;
    parser.CopyPath = path;
    // BaseDir points at a folder that does not exist, so copy files can only come from CopyPath
    // unless a test sets BaseDir.
    parser.BaseDir = dir_.Path() / "nowhere";
    return parser;
  }
  test::TempDir dir_;
};

TEST_F(CobCopy, QuotedNameIsExpandedRightAfterItsLiteral) {
  Write("lib/rec.cpy", "05 A PIC X.\n05 B PIC 9.");
  // Trailing separators are dropped and empty entries skipped.
  TCobParser parser = ParserWithPath("/missing-folder;;" + (dir_ / "lib/").string());
  parser.Parse("01 R.\n   COPY \"rec.cpy\". 01 S.");
  // The copy file's tokens go in right after the literal and before the period that ends the COPY
  // statement.
  EXPECT_EQ(Describe(parser),
            (Tokens{"3 01 1:1", "0 R 1:4", "4 . 1:5", "6 LF 1:6", "0 COPY 2:4", "2 \"rec.cpy\" 2:9",
                    // the copy file starts at column 1 and goes on counting lines
                    "3 05 2:1", "0 A 2:4", "0 PIC 2:6", "0 X 2:10", "4 . 2:11", "6 LF 2:12", "3 05 3:1", "0 B 3:4",
                    "0 PIC 3:6", "0 9 3:10", "4 . 3:11",
                    // back in the source, the column is restored
                    "4 . 3:18", "3 01 3:20", "0 S 3:23", "4 . 3:24"}));
  ASSERT_EQ(parser.Sources().size(), 2u);
  // Token 6 is the first one read from rec.cpy and token 17 is the period back in the source;
  // Source indexes Sources().
  EXPECT_EQ(parser.TokenAt(6)->Source, 1);
  EXPECT_EQ(parser.TokenAt(17)->Source, 0);
  EXPECT_TRUE(parser.Warnings().empty());
  EXPECT_TRUE(parser.Complete());
}

TEST_F(CobCopy, FindsNamesInTheBaseFolderAnyCaseAndNested) {
  // Outer.CPY is found for outer.cpy only by ignoring case, and the name nested in it is looked up
  // in lib through CopyPath.
  Write("base/Outer.CPY", "COPY 'sub/inner.cpy'.");
  Write("lib/sub/inner.cpy", "77 DEEP PIC X.");
  TCobParser parser = ParserWithPath((dir_ / "lib").string());
  parser.BaseDir = dir_ / "base";
  parser.Parse("COPY \"outer.cpy\".");
  std::string words;
  for (std::size_t i = 0; i < parser.TokenCount(); ++i) words += parser.TokenText(static_cast<std::ptrdiff_t>(i)) + " ";
  // The three periods close, in turn, the inner file's entry, the inner COPY and the outer COPY.
  EXPECT_EQ(words, "COPY \"outer.cpy\" COPY 'sub/inner.cpy' 77 DEEP PIC X . . . ");
  EXPECT_TRUE(parser.Warnings().empty());
}

TEST_F(CobCopy, CopyFilesThatCannotBeUsedAreSkippedWithAWarning) {
  // self.cpy names itself, and folder.cpy is made a directory, so that name exists but is no file.
  Write("lib/self.cpy", "01 SELF-A PIC X.\nCOPY \"self.cpy\".\n");
  std::filesystem::create_directories(dir_ / "lib/folder.cpy");
  struct Row {
    const char* name;
    std::string source;
    std::string words;  // significant texts after expansion
    std::string warning;
  };
  const std::vector<Row> rows = {
      {"missing file", "COPY \"nothere.cpy\". 01 A.", "COPY \"nothere.cpy\" 01 A", "cannot find copy file nothere.cpy (line 1)"},
      {"a folder is no copy file", "COPY \"folder.cpy\".", "COPY \"folder.cpy\"", "cannot find copy file folder.cpy"},
      {"unquoted names are not expanded", "COPY self.", "COPY self", ""},
      {"empty name", "COPY \"\".", "COPY \"\"", ""},
      {"a file that includes itself is read once", "COPY \"self.cpy\".",
       "COPY \"self.cpy\" 01 SELF-A PIC X COPY \"self.cpy\"", "self.cpy: it includes itself (line 2 of "},
  };
  for (const auto& row : rows) {
    TCobParser parser = ParserWithPath((dir_ / "lib").string());
    parser.Parse(row.source);
    std::string words;
    // Walks the significant tokens by starting each search one past the last found index, until
    // NextSignificant gives null.
    for (std::ptrdiff_t i = 0; parser.NextSignificant(i) != nullptr; i = parser.FoundIndex() + 1)
      words += (words.empty() ? "" : " ") + parser.TokenAt(parser.FoundIndex())->Text;
    EXPECT_EQ(words, row.words) << row.name;
    if (row.warning.empty()) {
      EXPECT_TRUE(parser.Warnings().empty()) << row.name;
    } else {
      ASSERT_EQ(parser.Warnings().size(), 1u) << row.name;
      // A warning only has to contain the expected text, since it carries more, such as the line
      // and the file.
      EXPECT_NE(parser.Warnings()[0].find(row.warning), std::string::npos) << parser.Warnings()[0];
    }
    // Skipped copies do not make the parse incomplete.
    EXPECT_TRUE(parser.Complete()) << row.name;
  }
}

TEST_F(CobCopy, NestingAndGrowthAreBounded) {
  // A chain deeper than the limit stops at the limit.
  for (int i = 0; i < 30; ++i)
    Write("lib/c" + std::to_string(i) + ".cpy", "05 N" + std::to_string(i) + ".\nCOPY \"c" + std::to_string(i + 1) + ".cpy\".\n");
  // c0 to c29 each copy the next, so only the nesting limit stops the chain; the warning names
  // c16, the file that would be the seventeenth source.
  TCobParser chain = ParserWithPath((dir_ / "lib").string());
  chain.Parse("COPY \"c0.cpy\".");
  EXPECT_EQ(chain.Sources().size(), 17u);  // the source and 16 nested files
  ASSERT_EQ(chain.Warnings().size(), 1u);
  EXPECT_NE(chain.Warnings()[0].find("cannot include copy file c16.cpy: COPY nested more than 16"), std::string::npos);

  // Each file copying the next one twice would double the text sixteen times over.
  for (int i = 0; i < 20; ++i) {
    // d19 copies nothing, which ends the tree of copies.
    const std::string next = i == 19 ? "" : "COPY \"d" + std::to_string(i + 1) + ".cpy\".\n";
    Write("lib/d" + std::to_string(i) + ".cpy", "05 PADDING-FIELD-NAME PIC X(100).\n" + next + next);
  }
  TCobParser doubling = ParserWithPath((dir_ / "lib").string());
  // The depth limit is raised past the twenty files, so only the 1 MiB byte cap can stop the
  // growth.
  doubling.limits.max_copy_depth = 64;
  doubling.limits.max_total_bytes = 1u << 20;
  doubling.Parse("COPY \"d0.cpy\".");
  // The bounds show that the expansion went on for over a thousand files, yet stopped well short
  // of one file per 40 bytes of the cap.
  EXPECT_LT(doubling.Sources().size(), (1u << 20) / 40u);
  EXPECT_GT(doubling.Sources().size(), 1000u);
  const auto& warned = doubling.Warnings();
  EXPECT_TRUE(std::any_of(warned.begin(), warned.end(),
                          [](const std::string& w) { return w.find("would pass the limit") != std::string::npos; }));
  // Many includes are refused, yet at most 100 warnings are allowed.
  EXPECT_LE(doubling.Warnings().size(), 100u);
}

TEST(CobParser, LargeAndBinarySourcesStayWithinTheirLimits) {
  // 5 MB of binary bytes: every stored token is well formed and lines add up.
  std::mt19937 random(17);
  // The generator is seeded, so every run parses the same 5 MiB.
  std::string binary(5u << 20, '\0');
  for (char& c : binary) c = static_cast<char>(random() & 0xFF);
  TCobParser parser;
  parser.MarkerMode = true;
  parser.Parse(binary);
  ASSERT_GT(parser.TokenCount(), 0u);
  int line_ends = 0;
  for (std::size_t i = 0; i < parser.TokenCount(); ++i) {
    const TcobToken& t = *parser.TokenAt(static_cast<std::ptrdiff_t>(i));
    ASSERT_FALSE(t.Text.empty());
    ASSERT_GE(t.Column, 1);
    // Each token's line must be one more than the line ends seen before it, so no token skips or
    // repeats a line.
    ASSERT_EQ(t.Line, line_ends + 1);
    if (t.Kind == CobKind::LineEnd) ++line_ends;
  }
  // Random bytes may reach the token cap, and Complete() must say so exactly when they do.
  EXPECT_EQ(parser.Complete(), parser.TokenCount() < parser.limits.max_tokens);

  // Past the token limit the parse stops, says so, and keeps what it read.
  TCobParser small;
  small.limits.max_tokens = 1000;
  std::string many;
  // 600 lines of four tokens each (01, A, the period, the line end) make 2400, more than the cap
  // of 1000.
  for (int i = 0; i < 600; ++i) many += "01 A.\n";
  small.Parse(many);
  EXPECT_EQ(small.TokenCount(), 1000u);
  EXPECT_FALSE(small.Complete());
  ASSERT_EQ(small.Warnings().size(), 1u);
  EXPECT_NE(small.Warnings()[0].find("more than 1000 tokens"), std::string::npos);
  // A new Parse clears the warning and the incomplete state.
  small.Parse("01 A.");
  EXPECT_TRUE(small.Complete());
  EXPECT_TRUE(small.Warnings().empty());

  TCobParser capped;
  capped.limits.max_total_bytes = 10;
  // Only the first 10 bytes, "01 AAAAAAA", are read, so the word keeps seven A's.
  capped.Parse("01 AAAAAAAAAAAAAAAAAAAA.");
  EXPECT_EQ(capped.TokenText(1), "AAAAAAA");
  EXPECT_FALSE(capped.Complete());
}

}  // namespace
}  // namespace tessaly
