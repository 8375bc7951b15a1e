/*
 * Tests the table builder, which walks a parsed COBOL source and sorts its data description
 * entries into the FileSection, WorkingStorage and Linkage lists of TcobVariable. Each case feeds
 * text to a TCobParser with the data keywords registered, then calls BuildTables on a TCobTables
 * bound to that parser. Results are checked through ErrorCode, ErrorText and the entries' values,
 * often flattened into one string per entry. The order is fixed: register keywords, then parse,
 * then build.
 */
#include "cobol_source/cob_tables.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <string>
#include <vector>

namespace tessaly {
namespace {

// The parser is declared before tables, so it is constructed first and the tables are built over a
// live parser; swapping the two members would hand tables an unconstructed parser.
struct Tables {
  explicit Tables(std::string_view source) : tables(parser) {
    // Keywords must be registered before Parse, or no section header is recognised and every list
    // stays empty.
    RegisterDataKeywords(parser);
    parser.Parse(source);
    ok = tables.BuildTables();
  }
  TCobParser parser;
  TCobTables tables;
  bool ok = false;
};

// Every value of an entry on one line, so a row states the whole entry.
std::string Describe(const TcobVariable& v) {
  // Sign and SignPos are joined by a slash, so "sign 1/2" reads as Sign 1 at SignPos 2; empty
  // strings leave nothing between the bars.
  return v.Level + "|" + v.Name + "|type " + std::to_string(v.Type) + "|size " + std::to_string(v.Size) + "|int " +
         std::to_string(v.Int) + "|dec " + std::to_string(v.Dec) + "|sign " + std::to_string(v.Sign) + "/" +
         std::to_string(v.SignPos) + "|occurs " + std::to_string(v.Occurs) + "|edit " + v.EditPicture + "|usage " +
         v.Usage;
}

std::vector<std::string> Describe(const TCobVarList& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(Describe(v));
  return out;
}

struct EntryRow {
  const char* entry;     // one entry, placed in WORKING-STORAGE
  const char* expected;  // after it was added to its list
};

TEST(CobTables, DataDescriptionEntries) {
  // Numeric Size counts the digits plus one each for a decimal point and a sign. For example,
  // S9(5)V99 gives 5+2+1+1 = 9, 9V9 gives 3, and 9(3).99 gives 3+2+1 = 6. Only the last of
  // repeated PIC clauses counts (P ends as 99, size 2). An OCCURS count that is not a number
  // leaves Occurs at 0.
  const std::vector<EntryRow> rows = {
      {"05 CUST-NAME PIC X(30).", "05|CUST-NAME|type 0|size 30|int 0|dec 0|sign 0/0|occurs 0|edit |usage "},
      // S9(5)V99 is 7 positions; the decimal point and the sign add one each.
      {"05 AMOUNT PIC S9(5)V99 COMP-3.", "05|AMOUNT|type 1|size 9|int 5|dec 2|sign 1/1|occurs 0|edit |usage COMP-3"},
      {"05 PRICE PIC ZZZ9.99.", "05|PRICE|type 3|size 7|int 0|dec 0|sign 0/0|occurs 0|edit ZZZ9.99|usage "},
      {"05 PIC X(4).", "05||type 0|size 4|int 0|dec 0|sign 0/0|occurs 0|edit |usage "},
      {"01 GROUP-ITEM.", "01|GROUP-ITEM|type 2|size 0|int 0|dec 0|sign 0/0|occurs 0|edit |usage "},
      {"77 N picture is 9(3)v9 usage is computational-5.",
       "77|N|type 1|size 5|int 3|dec 1|sign 0/0|occurs 0|edit |usage computational-5"},
      {"05 T PIC 9(4)- .", "05|T|type 1|size 5|int 4|dec 0|sign 1/2|occurs 0|edit |usage "},
      {"05 L PIC +9(4).", "05|L|type 1|size 5|int 4|dec 0|sign 2/1|occurs 0|edit |usage "},
      {"05 E PIC -ZZZZ9.99.", "05|E|type 3|size 10|int 0|dec 0|sign 1/1|occurs 0|edit -ZZZZ9.99|usage "},
      {"05 D PIC 9(3).99.", "05|D|type 1|size 6|int 3|dec 2|sign 0/0|occurs 0|edit |usage "},
      {"05 ROW OCCURS 50 TIMES.", "05|ROW|type 2|size 0|int 0|dec 0|sign 0/0|occurs 50|edit |usage "},
      {"05 ROW2 OCCURS N TIMES.", "05|ROW2|type 2|size 0|int 0|dec 0|sign 0/0|occurs 0|edit |usage "},
      {"05 Q PIC 9(2) COMP-5 VALUE 30.", "05|Q|type 1|size 2|int 2|dec 0|sign 0/0|occurs 0|edit |usage COMP-5"},
      {"05 R PIC 9V9 VALUE 1.5.", "05|R|type 1|size 3|int 1|dec 1|sign 0/0|occurs 0|edit |usage "},
      {"05 W PIC S9(5)V99 SIGN TRAILING SEPARATE.", "05|W|type 1|size 9|int 5|dec 2|sign 1/1|occurs 0|edit |usage "},
      {"05 Z PIC Z(6)9.99.", "05|Z|type 3|size 10|int 0|dec 0|sign 0/0|occurs 0|edit Z(6)9.99|usage "},
      {"05 P PIC S9(5) PIC Z PIC 99.", "05|P|type 1|size 2|int 2|dec 0|sign 0/0|occurs 0|edit |usage "},
      {"05 C PIC $$$.", "05|C|type 3|size 3|int 0|dec 0|sign 0/0|occurs 0|edit $$$|usage "},
      {"0005 F\n   PIC\n   X\n   DISPLAY.", "00|F|type 0|size 1|int 0|dec 0|sign 0/0|occurs 0|edit |usage DISPLAY"},
      {"88 IS-ON VALUE \"Y\" \"y\".", "88|IS-ON|type 2|size 0|int 0|dec 0|sign 0/0|occurs 0|edit |usage "},
  };
  for (const auto& row : rows) {
    Tables t(std::string("WORKING-STORAGE SECTION.\n") + row.entry + "\n");
    EXPECT_TRUE(t.ok) << row.entry << ": " << t.tables.ErrorText();
    EXPECT_EQ(Describe(t.tables.WorkingStorage), std::vector<std::string>{row.expected}) << row.entry;
  }
}

TEST(CobTables, SectionsDecideTheListAndLevelNumbersStartEntries) {
  Tables t(
      "IDENTIFICATION DIVISION.\n"
      "01 BEFORE-ANY-SECTION PIC X.\n"
      "DATA DIVISION.\n"
      "FILE SECTION.\n"
      "FD F RECORD CONTAINS 80 CHARACTERS.\n"
      "01 F-REC PIC X(80).\n"
      "WORKING-STORAGE SECTION.\n"
      "*> 01 IN-A-COMMENT PIC X.\n"
      "01 WS-A PIC X. 01 WS-B PIC 9.\n"
      "LINKAGE SECTION.\n"
      "01 L-REC.\n"
      "   05 L-ID PIC X(5).\n"
      "PROCEDURE DIVISION USING L-REC.\n"
      "    MOVE 0 TO RETURN-CODE.\n"
      "    ADD 1 TO X.\n");
  // The entry before any section, the commented entry, the FD line and the procedure statements
  // all produce no entry in any list.
  EXPECT_TRUE(t.ok);
  auto names = [](const TCobVarList& list) {
    std::string out;
    for (const auto& v : list) out += v.Level + " " + v.Name + ";";
    return out;
  };
  EXPECT_EQ(names(t.tables.FileSection), "01 F-REC;");
  EXPECT_EQ(names(t.tables.WorkingStorage), "01 WS-A;01 WS-B;");
  EXPECT_EQ(names(t.tables.Linkage), "01 L-REC;05 L-ID;");
  EXPECT_EQ(t.tables.WorkingStorage.Items(1).Line, 9);
  EXPECT_EQ(t.tables.WorkingStorage.Items(1).Column, 16);

  Tables with_keywords("WORKING-STORAGE SECTION.\n01 A PIC X.\n");
  TCobParser bare;  // without registered keywords nothing is a section header
  bare.Parse("WORKING-STORAGE SECTION.\n01 A PIC X.\n");
  TCobTables bare_tables(bare);
  // With no section recognised the walk still succeeds; it simply adds nothing.
  EXPECT_TRUE(bare_tables.BuildTables());
  EXPECT_EQ(bare_tables.WorkingStorage.Count(), 0u);
  EXPECT_EQ(with_keywords.tables.WorkingStorage.Count(), 1u);
}

TEST(CobTables, EntriesOfAQuotedCopyFileJoinTheSectionItStandsIn) {
  test::TempDir dir;
  WriteFileAtomic(dir / "rec.cpy", "05 FROM-COPY PIC X(3).\n05 SECOND PIC 9.", 0644, Durability::Volatile);
  TCobParser parser;
  RegisterDataKeywords(parser);
  parser.BaseDir = dir.Path();
  // The same copy file is pulled in twice, once with a space before the period. A bare COPY at the
  // very end of the input adds nothing and does not fail the build.
  parser.Parse("LINKAGE SECTION.\n01 REC.\n    COPY \"rec.cpy\".\n    COPY \"rec.cpy\" .\n01 AFTER PIC X.\nCOPY");
  TCobTables tables(parser);
  EXPECT_TRUE(tables.BuildTables());
  std::string names;
  for (const auto& v : tables.Linkage) names += v.Level + " " + v.Name + " " + std::to_string(v.Size) + ";";
  EXPECT_EQ(names, "01 REC 0;05 FROM-COPY 3;05 SECOND 1;05 FROM-COPY 3;05 SECOND 1;01 AFTER 1;");
}

struct ErrorRow {
  const char* name;
  const char* source;  // WORKING-STORAGE entries
  int code;
  const char* text;
  std::vector<std::string> kept;  // names in the list after the walk
};

// Error text reads "<message> at line L, column C: <picture>". A bad format or missing picture
// keeps the failing entry and stops before the next one. A bad repeat count (not a number, empty,
// zero or too large) leaves the list empty, even of earlier entries.
TEST(CobTables, BadPicturesStopTheWalkWithAClearError) {
  const std::vector<ErrorRow> rows = {
      {"X then 9", "01 A PIC X.\n01 B PIC X9.\n01 C PIC X.", TCobTables::BadPicture,
       "Bad Picture Format at line 3, column 10: X9", {"A", "B"}},
      {"9 then A", "01 B PIC 9A.", TCobTables::BadPicture, "Bad Picture Format at line 2, column 10: 9A", {"B"}},
      {"missing parenthesis", "01 B PIC X(5.", TCobTables::BadPicture, "Bad Picture Format at line 2, column 10: X(5",
       {"B"}},
      {"no picture after PIC", "01 A PIC X.\n01 B PIC .\n01 C PIC X.", TCobTables::MissingPicture,
       "Missing Picture Clause at line 3, column 6: PIC", {"A", "B"}},
      {"repeat count not a number", "01 A PIC X.\n01 B PIC X(A).\n01 C PIC X.", TCobTables::BadRepeatCount,
       "Bad Repeat Count at line 3, column 10: X(A)", {}},
      {"repeat count empty", "01 B PIC 9(). ", TCobTables::BadRepeatCount, "Bad Repeat Count at line 2, column 10: 9()",
       {}},
      {"edited repeat count not a number", "01 B PIC Z(Z)9.", TCobTables::BadRepeatCount,
       "Bad Repeat Count at line 2, column 10: Z(Z)9", {}},
      {"edited picture without its parenthesis", "01 B PIC ZZ(9.", TCobTables::BadPicture,
       "Bad Picture Format at line 2, column 10: ZZ(9", {"B"}},
      {"repeat count zero", "01 B PIC 9(0).", TCobTables::BadRepeatCount, "Bad Repeat Count at line 2, column 10: 9(0)",
       {}},
      {"repeat count too large", "01 B PIC X(99999999999999999999).", TCobTables::BadRepeatCount,
       "Bad Repeat Count at line 2, column 10: X(99999999999999999999)", {}},
  };
  for (const auto& row : rows) {
    Tables t(std::string("WORKING-STORAGE SECTION.\n") + row.source + "\n");
    EXPECT_FALSE(t.ok) << row.name;
    EXPECT_EQ(t.tables.ErrorCode(), row.code) << row.name;
    EXPECT_EQ(t.tables.ErrorText(), row.text) << row.name;
    std::vector<std::string> kept;
    for (const auto& v : t.tables.WorkingStorage) kept.push_back(v.Name);
    EXPECT_EQ(kept, row.kept) << row.name;
  }
  // A picture that opens with a parenthesis still fails as a bad format, but the entry stays in
  // the list without a picture type.
  Tables early("WORKING-STORAGE SECTION.\n01 B PIC (5.\n");
  EXPECT_EQ(early.tables.ErrorCode(), TCobTables::BadPicture);
  ASSERT_EQ(early.tables.WorkingStorage.Count(), 1u);
  EXPECT_EQ(early.tables.WorkingStorage.Items(0).Type, TcobVariable::NoPicture);

  // ErrorMessage is a static lookup from a code to its text; NoError maps to an empty string.
  EXPECT_EQ(TCobTables::ErrorMessage(TCobTables::ValueNotAllowed), "Not Allowed Value Clause");
  EXPECT_EQ(TCobTables::ErrorMessage(TCobTables::NoError), "");

  // A new walk starts clean.
  Tables t("WORKING-STORAGE SECTION.\n01 B PIC X9.\n");
  // Parsing new text into the same parser and building again resets both the error code and the
  // error text.
  t.parser.Parse("WORKING-STORAGE SECTION.\n01 B PIC X.\n");
  EXPECT_TRUE(t.tables.BuildTables());
  EXPECT_EQ(t.tables.ErrorCode(), 0);
  EXPECT_EQ(t.tables.ErrorText(), "");
}

TEST(CobTables, FiveMegabyteSourcesAreReadWhole) {
  std::string source = "WORKING-STORAGE SECTION.\n";
  long long expected_size = 0;
  int count = 0;
  // 5u << 20 is 5,242,880 bytes; each line's width, count % 97 + 1, cycles through 1 to 97.
  while (source.size() < (5u << 20)) {
    ++count;
    const int width = count % 97 + 1;
    source += "       05 WS-FIELD-" + std::to_string(count) + " PIC X(" + std::to_string(width) + ") VALUE SPACES.\n";
    expected_size += width;
  }
  Tables t(source);
  ASSERT_TRUE(t.ok) << t.tables.ErrorText();
  ASSERT_EQ(t.tables.WorkingStorage.Count(), static_cast<std::size_t>(count));
  long long size = 0;
  for (const auto& v : t.tables.WorkingStorage) size += v.Size;
  EXPECT_EQ(size, expected_size);
  const TcobVariable& last = t.tables.WorkingStorage.Items(t.tables.WorkingStorage.Count() - 1);
  EXPECT_EQ(last.Name, "WS-FIELD-" + std::to_string(count));
  EXPECT_EQ(last.Line, count + 1);

  // Binary bytes after a section header give entries that still hold together.
  std::string binary = "WORKING-STORAGE SECTION.\n";
  // A linear congruential step seeded with 7 gives the same byte stream on every run; each byte is
  // the top eight bits of the state.
  std::uint32_t state = 7;
  while (binary.size() < (5u << 20)) {
    state = state * 1103515245u + 12345u;
    binary += static_cast<char>(state >> 24);
  }
  Tables b(binary);
  // Whatever the walk makes of the noise, its result must agree with its error code. Every kept
  // entry must have a level of at most two characters and a size that is not negative.
  EXPECT_EQ(b.ok, b.tables.ErrorCode() == 0);
  for (const auto& v : b.tables.WorkingStorage) {
    ASSERT_LE(v.Level.size(), 2u);
    ASSERT_GE(v.Size, 0);
  }
}

// AddVariable adjusts the item passed in by reference. A signed numeric with two decimals grows by
// two (7 to 9) in the caller's copy too. The stored entry's name is trimmed, while the caller's
// name keeps its spaces.
TEST(CobTables, AddVariableAdjustsTheItemPassedIn) {
  TcobVariable item;
  item.Name = "  AMOUNT ";
  item.Type = TcobVariable::Numeric;
  item.Size = 7;
  item.Int = 5;
  item.Dec = 2;
  item.Sign = 1;
  TCobVarList first;
  TCobVarList second;
  first.AddVariable(item);
  EXPECT_EQ(item.Size, 9);
  EXPECT_EQ(item.Name, "  AMOUNT ");
  second.AddVariable(item);  // copying an entry to a field list adjusts it once more
  EXPECT_EQ(first.Items(0).Size, 9);
  // The second list receives the already adjusted item and adds two again, 9 to 11, while the
  // first list keeps 9.
  EXPECT_EQ(second.Items(0).Size, 11);
  EXPECT_EQ(second.Items(0).Name, "AMOUNT");

  TcobVariable plain;
  plain.Name = "N";
  plain.Size = 3;
  first.AddVariable(plain);
  EXPECT_EQ(first.Items(1).Size, 3);
  EXPECT_EQ(first.Count(), 2u);
  // IndexOf matches names regardless of case and of a leading space, and returns -1 when no entry
  // matches.
  EXPECT_EQ(first.IndexOf(" amount"), 0);
  EXPECT_EQ(first.IndexOf("n"), 1);
  EXPECT_EQ(first.IndexOf("absent"), -1);
  // Items checks its index and throws std::out_of_range past the last entry.
  EXPECT_THROW(first.Items(2), std::out_of_range);
  first.Clear();
  EXPECT_EQ(first.Count(), 0u);
}

}  // namespace
}  // namespace tessaly
