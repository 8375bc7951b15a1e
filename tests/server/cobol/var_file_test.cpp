#include "server/cobol/var_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "common/decimal_separator.hpp"
#include "common/files.hpp"
#include "support/numeric_locale.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::cobol {
namespace {

TEST(VarFile, FormatNumber) {
  struct Row { const char* value; int i; int d; bool sign; char sep; const char* out; };
  const Row rows[] = {
      {"-123.45", 5, 2, true, '.', "0012345-"},
      {"123.456", 5, 2, true, '.', "0012345"},
      {"1234567", 5, 2, true, '.', "3456700"},
      {"", 5, 2, true, '.', "0000000"},
      {"12,5", 5, 2, true, '.', "0001250"},     // a decimal comma where "." is set
      {"1234,56", 5, 2, false, '.', "0123456"},  // never a hundred times more
      {"1,234.56", 5, 2, false, ',', "0123456"}, // grouped: one reading only
      {"1,234", 5, 2, false, '.', "0123400"},    // either way: the setting's grouping
      {"-5", 3, 0, false, '.', "005"},           // unsigned: no sign written
      {"+-+7", 2, 0, true, '.', "00"},           // no number: 0
      {"1-2", 3, 0, true, '.', "000"},
      {"abc", 2, 1, false, '.', "000"},
      {"123,45", 5, 2, false, ',', "0012345"},  // a locale with a decimal comma
      {"1.2.3", 2, 2, false, '.', "0000"},
      {"99", 0, 0, true, '.', ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(FormatNumber(r.value, r.i, r.d, r.sign, r.sep), r.out) << r.value << " " << r.i << "," << r.d;
}

std::vector<std::string> Lines(ThttpParameter f, const std::string& value) { return FieldLines(f, value); }

TEST(VarFile, FieldLinesCutAndSplitValues) {
  const ThttpParameter x10{"a", "X", "10", "0", "0", "N"};
  EXPECT_EQ(Lines(x10, std::string(25, 'v')), (std::vector<std::string>{"0010" + std::string(10, 'v')}));
  EXPECT_EQ(Lines(x10, "line1\r\nline2\tend"), (std::vector<std::string>{"0010line1\\r\\nl"}));
  // A lone LF or CR must not end the line either.
  EXPECT_EQ(Lines({"a", "X", "20"}, "a\nb\rc\r\nd"), (std::vector<std::string>{"0020a\\r\\nb\\r\\nc\\r\\nd"}));

  const std::string long_value = std::string(1024, 'a') + std::string(1024, 'b') + std::string(452, 'c');
  EXPECT_EQ(Lines({"a", "X", "3000"}, long_value),
            (std::vector<std::string>{"1024" + std::string(1024, 'a'), "1024" + std::string(1024, 'b'),
                                      "0952" + std::string(452, 'c')}));
  EXPECT_EQ(Lines({"a", "X", "20000"}, ""), (std::vector<std::string>{"9999", "9999", "0002"}));
  EXPECT_EQ(Lines({"a", "9", "1", "5", "2", "Y"}, "-123.45"), (std::vector<std::string>{"00080012345-"}));
  // A numeric field without Int and Dec has no digits: unsigned it writes no line.
  EXPECT_TRUE(Lines({"a", "9", "1", "0", "0", "N"}, "42").empty());
  EXPECT_EQ(Lines({"a", "9", "1", "0", "0", "Y"}, "-42"), (std::vector<std::string>{"0001-"}));
  // Any other type is alphanumeric; a size that is no number is 1.
  EXPECT_EQ(Lines({"a", "Z", "big"}, "xyz"), (std::vector<std::string>{"0001x"}));
  // A cut never leaves "<" at the field's end, where the next field's "@" would meet it.
  EXPECT_EQ(Lines({"a", "X", "3"}, "ab<@x"), (std::vector<std::string>{"0003ab&"}));
  EXPECT_EQ(Lines({"a", "X", "3"}, "a<b"), (std::vector<std::string>{"0003a<b"}));
  EXPECT_EQ(Lines({"a", "X", "4"}, "a<b"), (std::vector<std::string>{"0004a<b"}));
}

// Sizes count bytes; a cut never splits a UTF-8 character: the character that does
// not fit whole is left out and blanks keep the field's size.
TEST(VarFile, TextFieldsAreCutAtCharacterBoundaries) {
  struct Row { const char* name; const char* size; std::string value; std::string line; };
  const Row rows[] = {
      {"two-byte character cut", "2", "M\xC3\xBCller", "0002M "},
      {"two-byte character whole", "3", "M\xC3\xBCller", "0003M\xC3\xBC"},
      {"three-byte character cut after one byte", "5", "abcd\xE2\x82\xAC", "0005abcd "},
      {"three-byte character cut after two bytes", "6", "abcd\xE2\x82\xACx", "0006abcd  "},
      {"four-byte character cut", "3", "a\xF0\x9F\x98\x80", "0003a  "},
      {"fits exactly", "7", "M\xC3\xBCller", "0007M\xC3\xBCller"},
      {"shorter values are not filled", "10", "M\xC3\xBCller", "0010M\xC3\xBCller"},
      // Latin-1 bytes are no UTF-8 sequence: cut where the size says.
      {"not UTF-8", "2", "M\xFCller", "0002M\xFC"},
      {"stray continuation bytes", "2", "\x80\x80\x80\x80\x80", "0002\x80\x80"},
      {"a kept \"<\" before the cut", "3", "a<\xC3\xBC", "0003a& "},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Lines({"a", "X", r.size}, r.value), (std::vector<std::string>{r.line})) << r.name;
  // Over several lines of 1024 bytes, the cut is at the field's end, not at a line's.
  const std::string long_value = std::string(1023, 'a') + "\xC3\xBC" + std::string(1000, 'b');
  EXPECT_EQ(Lines({"a", "X", "2000"}, long_value),
            (std::vector<std::string>{"1024" + std::string(1023, 'a') + "\xC3", "0976\xBC" + std::string(975, 'b')}));
  EXPECT_EQ(Lines({"a", "X", "1024"}, long_value), (std::vector<std::string>{"1024" + std::string(1023, 'a') + " "}));
}

TEST(VarFile, NumberNotesNameProgramFieldAndAShortSafeValue) {
  struct Row { const char* name; std::string value; char separator; std::string note; };
  const Row rows[] = {
      {"no number", "abc", '.', R"(Program shop, field amount: "abc" is not a number; the program gets 0)"},
      {"ambiguous", "-1,234", '.',
       R"(Program shop, field amount: "-1,234" is read as -1234 (thousands separated; it could have meant a decimal fraction))"},
      {"line breaks cannot forge a line", "1\r\n[01/Jan/26 00:00:00:000] forged", '.',
       R"(Program shop, field amount: "1??[01/Jan/26 00:00:00:000] forged" is not a number; the program gets 0)"},
      {"long values are shortened at a character", std::string(39, 'x') + "\xC3\xBC" + "yyy", ',',
       "Program shop, field amount: \"" + std::string(39, 'x') + "...\" is not a number; the program gets 0"},
      {"other control characters", std::string("a\0b\x1b[31m\x7f", 9), '.',
       R"(Program shop, field amount: "a?b?[31m?" is not a number; the program gets 0)"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(NumberNote("shop", "amount", r.value, ReadTypedNumber(r.value, r.separator)), r.note) << r.name;
}

TEST(VarFile, VarFileLinesFollowTheFieldList) {
  THttpParameterList fields;
  fields.push_back({"name", "X", "30"});
  fields.push_back({"balance", "9", "1", "5", "2", "Y"});
  VarFileRequest req{"CRM", "custlist", "/tmp/14305512.lis", &fields,
                     [](const std::string& n) { return n == "name" ? std::string("JOHN SMITH") : "-123.45"; }};
  EXPECT_EQ(VarFileLines(req), (std::vector<std::string>{"CRM", "custlist", "/tmp/14305512.lis", "0030JOHN SMITH",
                                                         "00080012345-"}));
  // Values that are no number, or that could be read two ways, are told to the log.
  std::vector<std::string> notes;
  req.note = [&](const std::string& note) { notes.push_back(note); };
  for (const char* value : {"-123.45", "", "1234,5", "abc", "1,234"}) {
    req.value_of = [&](const std::string& n) { return n == "name" ? std::string("ab<c") : std::string(value); };
    VarFileLines(req);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       R"(Program custlist, field balance: "abc" is not a number; the program gets 0)",
                       R"(Program custlist, field balance: "1,234" is read as 1234 (thousands separated; it could have meant a decimal fraction))"}));
  req.fields = nullptr;  // unknown program: the three first lines only
  EXPECT_EQ(VarFileLines(req).size(), 3u);
  THttpParameterList none;
  req.fields = &none;
  EXPECT_EQ(VarFileLines(req).size(), 3u);
}

TEST(VarFile, ProgramLookupName) {
  EXPECT_EQ(ProgramLookupName("custlist"), "custlist");
  EXPECT_EQ(ProgramLookupName("dir/sub/custlist.cbl"), "custlist");
  EXPECT_EQ(ProgramLookupName("c:\\x\\prog.int"), "prog");
  EXPECT_EQ(ProgramLookupName(""), "");
}

TEST(VarFile, WorkFileNamesDifferAtOnceWithinOneHundredth) {
  test::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    auto path = ReserveWorkFile(dir.Path(), ".lis", "RESERVED\r\n", now);  // the same instant every time
    EXPECT_EQ(path.stem().string().size(), 8u);
    EXPECT_EQ(path.extension(), ".lis");
    EXPECT_TRUE(names.insert(path.filename().string()).second) << path;
    EXPECT_EQ(ReadFile(path), "RESERVED\r\n");
  }
  // The first name is the clock's: hours, minutes, seconds, hundredths.
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char hhnnss[8];
  std::snprintf(hhnnss, sizeof hhnnss, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_EQ(names.begin()->substr(0, 6), hhnnss);
  EXPECT_THROW(ReserveWorkFile(dir / "missing", ".var"), std::system_error);
}

// The separator a numeric field is read with under UsePointFromLocale: the one the
// environment names, whatever locale the program set for itself (the window program's
// Qt calls setlocale). Where the engine asks for it, it asks DecimalSeparator().
TEST(VarFile, NumericFieldsUnderTheEnvironmentsSeparator) {
  test::RunEachLocaleCaseAlone();
  const ThttpParameter amount{"amount", "9", "1", "5", "2", "Y"};
  for (const auto& c : test::kNumericLocaleCases) {
    const std::string expected = c.separator == ',' ? "00080001234-" : "00081234500-";
    EXPECT_EXIT(
        {
          test::EnterNumericLocale(c);
          std::fprintf(stderr, "line=%s\n", FieldLines(amount, "-12,345", DecimalSeparator()).at(0).c_str());
          std::exit(0);
        },
        testing::ExitedWithCode(0), test::RegexQuote("line=" + expected + "\n"))
        << c.name;
  }
}

}  // namespace
}  // namespace tessaly::cobol
