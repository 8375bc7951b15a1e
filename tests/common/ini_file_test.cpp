/*
 * Tests TIniFile, which parses INI text with any of the three line endings. Section and key
 * lookups ignore case, while names keep their spelling and file order. Typed reads fall back to a
 * given default when a value is missing or does not convert. Writes update a key in place or
 * append it. Saving joins sections with CRLF and a blank line, and line breaks inside a value are
 * turned into spaces so they cannot create keys.
 */
#include "common/ini_file.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

TEST(IniFile, ReadsEveryLineEndAndComparesNamesWithoutCase) {
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    const std::string e = eol;
    TIniFile ini;
    // Keys and values are trimmed (" Host = smtp.example " reads smtp.example), a ';' line is a
    // comment and an empty line is skipped.
    ini.Parse("; comment" + e + "[Main]" + e + " Host = smtp.example " + e + "port=25" + e + e + "[Other]" + e +
              "Host=second" + e);
    EXPECT_EQ(ini.ReadString("MAIN", "host"), "smtp.example") << testing::PrintToString(e);
    EXPECT_EQ(ini.ReadInteger("main", "PORT", 0), 25);
    EXPECT_EQ(ini.ReadString("other", "host"), "second");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Main", "Other"}));
  }
}

TEST(IniFile, MissingValuesGiveTheFallback) {
  TIniFile ini;
  // "keyonly" has no '=' and so is no key; in the second parse "orphan" comes before any section
  // and is dropped.
  ini.Parse("[S]\r\nn=abc\r\nb=yes\r\nkeyonly\r\norphan=1\r\n");
  EXPECT_EQ(ini.ReadString("S", "absent", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Nope", "n", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("S", "n", 7), 7);  // not a number
  EXPECT_TRUE(ini.ReadBool("S", "b", false));
  EXPECT_TRUE(ini.ReadBool("S", "absent", true));
  EXPECT_FALSE(ini.ValueExists("S", "keyonly"));
  TIniFile before_section;
  before_section.Parse("orphan=1\r\n[S]\r\n");
  EXPECT_TRUE(before_section.KeyNames("S").empty());
}

TEST(IniFile, KeepsOrderAndFirstDuplicateWins) {
  TIniFile ini;
  // Sections whose names differ only in case merge. KeyNames lists all four keys in file order,
  // duplicate included, while ReadString returns the first b.caption.
  ini.Parse("[Translations]\nb.Caption=B\na.Caption=A\nb.caption=again\n[translations]\nc.Caption=C\n");
  EXPECT_EQ(ini.KeyNames("Translations"), (std::vector<std::string>{"b.Caption", "a.Caption", "b.caption", "c.Caption"}));
  EXPECT_EQ(ini.ReadString("Translations", "B.CAPTION"), "B");
}

TEST(IniFile, WritesUpdateInPlaceAndSaveWithCrLf) {
  test::TempDir dir;
  TIniFile ini;
  ini.Parse("[Session]\r\nname=ana\r\n");
  ini.WriteString("session", "NAME", "bob");
  ini.WriteString("Session", "cart", "3 items");
  ini.WriteInteger("Stats", "hits", 12);
  ini.WriteBool("Stats", "on", true);
  ini.SaveToFile(dir / "s.ini", 0600);
  // The existing key keeps its place and its original spelling, new keys append to their section,
  // a new section follows a blank line, and true is written as 1.
  EXPECT_EQ(ReadFile(dir / "s.ini"), "[Session]\r\nname=bob\r\ncart=3 items\r\n\r\n[Stats]\r\nhits=12\r\non=1\r\n");
  TIniFile back(dir / "s.ini");
  EXPECT_EQ(back.ReadString("session", "cart"), "3 items");
  back.DeleteKey("Session", "NAME");
  back.EraseSection("stats");
  // Erasing the last section also removes the blank line that separated it.
  EXPECT_EQ(back.ToText(), "[Session]\r\ncart=3 items\r\n");
}

TEST(IniFile, ALineBreakInAValueCannotAddKeys) {
  TIniFile ini;
  ini.WriteString("Session", "user", "x\r\nadmin=1\n[Other]");
  TIniFile back;
  back.Parse(ini.ToText());
  EXPECT_FALSE(back.ValueExists("Session", "admin"));
  EXPECT_FALSE(back.SectionExists("Other"));
  // Each CR and LF becomes one space, so "\r\n" turns into two spaces and "\n" into one.
  EXPECT_EQ(back.ReadString("Session", "user"), "x  admin=1 [Other]");
}

TEST(IniFile, MissingFileIsEmpty) {
  TIniFile ini;
  EXPECT_FALSE(ini.LoadFromFile("/nonexistent/file.ini"));
  EXPECT_TRUE(ini.SectionNames().empty());
}

}  // namespace
}  // namespace tessaly
