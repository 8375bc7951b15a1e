// TessalyView on reports in UTF-8 and in Windows-1252: the real program on a temporary
// program folder, its PDF files read back with pdftotext, pdffonts and pdftoppm.
#include "report/view_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/files.hpp"
#include "report/pdf_tools.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

namespace fs = std::filesystem;
using test::Q;
using test::RunTool;

const std::string kProgram = std::string(TESSALY_PROGRAM_DIR) + "/TessalyView";
const fs::path kFixtures = fs::path(TESSALY_SOURCE_DIR) / "tests/report/fixtures";

void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

/** UTF-8 text as Windows-1252 bytes; every character must be in the code page. */
std::string Windows1252(const std::string& utf8) {
  const test::ToolResult r = RunTool("printf '%s' " + test::ShellQuote(utf8) + " | iconv -f UTF-8 -t WINDOWS-1252");
  EXPECT_EQ(r.status, 0) << "not in Windows-1252: " << utf8;
  return r.out;
}

/** Runs TessalyView on report bytes under a PDFfonts setting, with "." as the decimal
 *  point whatever the test's locale; returns the PDF. */
fs::path Convert(const test::TempDir& home, const std::string& name, const std::string& report, int pdf_fonts) {
  Write(home / "tessview.dat", "[General]\r\nPDFfonts=" + std::to_string(pdf_fonts) + "\r\n");
  Write(home / (name + ".lis"), report);
  const test::ProcessResult r = test::RunProcess(
      {kProgram, name + ".lis", "/PDF", name}, test::ProcessOptions{{{"TESSALY_HOME", home.Path().string()}, {"LC_ALL", "C"}}, home.Path(), {}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const fs::path pdf = home / (name + ".pdf");
  EXPECT_EQ(RunTool("qpdf --check " + Q(pdf)).status, 0) << name;
  return pdf;
}

/** The words of the PDF line by line from the top, each line from the left. */
std::vector<test::BoxWord> WordsInOrder(const fs::path& pdf) {
  std::vector<test::BoxWord> words = test::BboxWords(pdf);
  std::sort(words.begin(), words.end(), [](const test::BoxWord& a, const test::BoxWord& b) {
    const double a_mid = (a.y_min + a.y_max) / 2, b_mid = (b.y_min + b.y_max) / 2;
    if (std::abs(a_mid - b_mid) > 3) return a_mid < b_mid;
    return a.x_min < b.x_min;
  });
  return words;
}

/** The text of the PDF, lines without their trailing blanks, no empty lines. */
std::string TextOf(const fs::path& pdf) {
  const std::string raw = RunTool("pdftotext -layout " + Q(pdf) + " -").out;
  std::string out, line;
  for (char c : raw + "\n") {
    if (c != '\n' && c != '\f') {
      line += c;
      continue;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::size_t lead = line.find_first_not_of(' ');
    if (lead != std::string::npos) out += line.substr(lead) + "\n";
    line.clear();
  }
  return out;
}

const std::string kPage = "<PAGE>\r\n<DETAIL>\r\n";

struct Line {
  const char* name;
  std::string text;  // UTF-8
  bool in_windows1252;
};

const std::vector<Line> kLines = {
    {"German", "J\u00f6rg M\u00fcller-Stra\u00dfe", true},
    {"Spanish", "A\u00f1o se\u00f1or \u00bfQu\u00e9?", true},
    {"euro sign", "\u20ac 1.234,56", true},
    {"Chinese name", "\u738b\u5c0f\u660e", false},
    {"Greek and Cyrillic", "\u0391\u03b8\u03ae\u03bd\u03b1 \u041c\u043e\u0441\u043a\u0432\u0430", false},
    {"Hungarian double acute", "Erd\u0151s P\u00e1l \u0171", false},
    {"accents beside Chinese", "Jos\u00e9 \u738b\u5c0f\u660e \u20ac 5", false},
};

// The fonts each PDFfonts setting draws with: the standard fonts, a TrueType font
// referenced by name, an embedded TrueType font.
const std::vector<std::pair<int, std::string>> kFontSettings = {
    {0, ""}, {1, "<FONT NAME='Liberation Serif'>"}, {2, "<FONT NAME='Liberation Serif'>"}};

TEST(TessalyViewText, EveryLineReadsBackAsWritten) {
  test::TempDir home;
  for (const auto& [pdf_fonts, font] : kFontSettings) {
    for (const Line& line : kLines) {
      SCOPED_TRACE(std::string(line.name) + ", PDFfonts=" + std::to_string(pdf_fonts));
      const std::string report = kPage + font + "\r\n" + line.text + "\r\n";
      EXPECT_EQ(TextOf(Convert(home, "utf8", report, pdf_fonts)), line.text + "\n") << "UTF-8 file";
      if (line.in_windows1252) {
        EXPECT_EQ(TextOf(Convert(home, "ansi", Windows1252(report), pdf_fonts)), line.text + "\n")
            << "Windows-1252 file";
      }
    }
  }
}

// With the standard fonts, what WinAnsiEncoding has stays in the standard font; the
// rest comes from an embedded subset of a font that has it (DejaVu, or for Chinese a
// font fontconfig finds).
TEST(TessalyViewText, CharactersTheStandardFontsLackComeFromEmbeddedSubsets) {
  test::TempDir home;
  const fs::path pdf = Convert(home, "mixed", kPage + "J\u00f6rg \u20ac\r\n\u0391\u03b8\u03ae\u03bd\u03b1\r\n\u738b\u5c0f\u660e\r\n", 0);
  const std::map<std::string, std::string> fonts = test::FontsOfTexts(pdf);
  ASSERT_TRUE(fonts.count("J\u00f6rg \u20ac")) << TextOf(pdf);
  EXPECT_EQ(fonts.at("J\u00f6rg \u20ac"), "Helvetica");
  ASSERT_TRUE(fonts.count("\u0391\u03b8\u03ae\u03bd\u03b1"));
  EXPECT_NE(fonts.at("\u0391\u03b8\u03ae\u03bd\u03b1").find("DejaVuSans"), std::string::npos);
  const std::string listing = RunTool("pdffonts " + Q(pdf)).out;
  // "name type encoding emb sub uni": every Type0 font embedded, a subset, with a
  // ToUnicode map.
  int embedded = 0;
  std::istringstream in(listing);
  for (std::string row; std::getline(in, row);) {
    if (row.find("CID TrueType") == std::string::npos) continue;
    EXPECT_NE(row.find("yes yes yes"), std::string::npos) << row;
    EXPECT_EQ(row[6], '+') << "a subset is named with a six-letter tag: " << row;
    ++embedded;
  }
  EXPECT_EQ(embedded, 2) << listing;  // DejaVu Sans and the Chinese font
}

// A PDF with one Chinese name embeds a few glyphs, not the 5 MB font they come from;
// and the glyphs are drawn, not blank boxes that still extract as text.
TEST(TessalyViewText, OneChineseNameStaysSmallAndHasInk) {
  test::TempDir home;
  const std::string name = "\u738b\u5c0f\u660e";
  for (int pdf_fonts : {0, 2}) {
    SCOPED_TRACE("PDFfonts=" + std::to_string(pdf_fonts));
    const fs::path pdf = Convert(home, "cjk", kPage + "<FONT SIZE=24>" + name + "\r\n", pdf_fonts);
    EXPECT_LT(fs::file_size(pdf), 40'000u);
    const std::vector<test::BoxWord> words = test::BboxWords(pdf);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, name);
    // 72 dpi: one pixel a point. Each of the three glyphs has dark pixels in its third
    // of the word's box.
    const test::GrayPage page = test::RenderGray(pdf, 1, 72, home.Path());
    ASSERT_GT(page.width, 0);
    const double third = (words[0].x_max - words[0].x_min) / 3;
    for (int g = 0; g < 3; ++g) {
      int ink = 0;
      for (int y = static_cast<int>(words[0].y_min); y < static_cast<int>(words[0].y_max); ++y)
        for (int x = static_cast<int>(words[0].x_min + g * third); x < static_cast<int>(words[0].x_min + (g + 1) * third); ++x)
          if (page.at(x, y) < 128) ++ink;
      EXPECT_GT(ink, 20) << "glyph " << g << " is blank";
    }
  }
}

// Widths count characters in the font that draws them: right-aligned text and
// right-aligned columns end at their edge, and a column cuts text between whole
// characters, the same whichever encoding the file came in.
TEST(TessalyViewText, AlignmentAndCutsCountCharacters) {
  test::TempDir home;
  const std::string accented = "\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00e9\u00e8\u00ea\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc";
  const std::string report = kPage + "<MARGIN LEFT=1 RIGHT=1>\r\n<RIGHT>M\u00fcller \u00e4\u00f6\u00fc</RIGHT>\r\n" +
                             "<DEFCOL 1 LEFT=0 WIDTH=0.6><DEFCOL 2 LEFT=3 WIDTH=2 ALIGN=RIGHT><ENDDEF>\r\n"
                             "<COL 1>" + accented + "<COL 2>Fa\u00e7ade\r\n";
  const std::string cjk = kPage + "<MARGIN LEFT=1 RIGHT=1>\r\n<RIGHT>\u738b\u5c0f\u660e \u5c0f\u660e</RIGHT>\r\n" +
                          "<DEFCOL 1 LEFT=0 WIDTH=0.6><DEFCOL 2 LEFT=3 WIDTH=2 ALIGN=RIGHT><ENDDEF>\r\n"
                          "<COL 1>\u738b\u5c0f\u660e\u738b\u5c0f\u660e\u738b\u5c0f\u660e<COL 2>\u738b\u5c0f\u660e\r\n";
  std::vector<test::BoxWord> ansi = WordsInOrder(Convert(home, "ansi", Windows1252(report), 0));
  for (const auto& [name, text] : {std::pair{"accented", report}, std::pair{"Chinese", cjk}}) {
    SCOPED_TRACE(name);
    const std::vector<test::BoxWord> words = WordsInOrder(Convert(home, "utf8", text, 0));
    ASSERT_EQ(words.size(), 4u);
    // The right margin is at 8.5 - 1 inches = 540 points, column 2 ends at 1 + 3 + 2
    // inches = 432 points; the last glyph ends there less its side bearing.
    EXPECT_NEAR(words[1].x_max, 540, 2) << words[1].text;
    EXPECT_NEAR(words[3].x_max, 432, 2) << words[3].text;
    // The cut keeps whole characters and ends within the column (1 to 1.6 inches).
    const std::string& cut = words[2].text;
    const std::string& full = name == std::string("accented") ? accented : std::string("\u738b\u5c0f\u660e\u738b\u5c0f\u660e\u738b\u5c0f\u660e");
    EXPECT_FALSE(cut.empty());
    EXPECT_LT(cut.size(), full.size());
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0) << cut;
    EXPECT_LE(words[2].x_max, 72 * 1.6 + 0.5);
    if (name == std::string("accented")) {
      ASSERT_EQ(ansi.size(), 4u);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(words[i].text, ansi[i].text) << "the Windows-1252 file cuts the same";
        EXPECT_NEAR(words[i].x_min, ansi[i].x_min, 0.01);
      }
    }
  }
}

// A number picture with a euro sign, in both encodings, and a memo wrapped between
// whole characters.
TEST(TessalyViewText, PicturesAndMemosKeepCharactersWhole) {
  test::TempDir home;
  const std::string report = kPage +
                             "<PRINT '1234.5' LEFT=1 TOP=+0.2 PIC='\u20ac ##,##0.00 \u00bb'>\r\n"
                             "<MEMO LEFT=1 WIDTH=0.5 TOP=+0.6>\r\n\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\r\n</MEMO>\r\n";
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "Windows-1252");
    const std::string text = TextOf(Convert(home, "pic", utf8 ? report : Windows1252(report), 0));
    EXPECT_NE(text.find("\u20ac 1,234.50 \u00bb\n"), std::string::npos) << text;
    // Every memo line is a run of whole letters, together the memo's text.
    std::string joined;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.find("\u20ac") == std::string::npos) joined += l;
    EXPECT_EQ(joined, "\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc") << text;
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2) << "the memo was wrapped";
  }
}

// SET CHARSET says what detection cannot know, both ways: Windows-1252 text whose
// bytes happen to be UTF-8 ("Ã©"), and a UTF-8 file with a stray byte.
TEST(TessalyViewText, SetCharsetWinsOverDetection) {
  test::TempDir home;
  const std::string mojibake = Windows1252("\u00c3\u00a9tude");  // the bytes C3 A9 of "é"
  const std::string stray = "J\u00f6rg\r\nM\xFCller\r\n";          // one Windows-1252 byte
  struct Case {
    const char* name;
    std::string report;
    std::string text;
  } cases[] = {
      {"valid UTF-8 is read as UTF-8", kPage + mojibake + "\r\n", "\u00e9tude\n"},
      {"unless the file says Windows-1252", "<SET CHARSET=WINDOWS-1252>\r\n" + kPage + mojibake + "\r\n",
       "\u00c3\u00a9tude\n"},
      {"the command in any case, after the page", kPage + "<set charset='windows-1252'>\r\n" + mojibake + "\r\n",
       "\u00c3\u00a9tude\n"},
      {"a stray byte makes the file Windows-1252", kPage + stray, "J\u00c3\u00b6rg\nM\u00fcller\n"},
      {"unless the file says UTF-8", "<SET CHARSET=UTF-8>\r\n" + kPage + stray, "J\u00f6rg\nM\ufffdller\n"},
      {"from the line it stands on, further down",
       kPage + std::string(25, '\n') + "J\u00f6rg\r\n<SET CHARSET=UTF-8>\r\n" + "J\u00f6rg\r\nM\xFCller\r\n",
       "J\u00c3\u00b6rg\nJ\u00f6rg\nM\ufffdller\n"},
      {"FONT CHARSET is another thing", kPage + "<FONT CHARSET=ANSI>" + mojibake + "\r\n", "\u00e9tude\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(Convert(home, "set", c.report, 0)), c.text);
  }
}

// An included file is read in its own encoding.
TEST(TessalyViewText, IncludedFilesAreReadInTheirOwnEncoding) {
  test::TempDir home;
  // Below the program folder: its own files are never read.
  fs::create_directories(home / "parts");
  Write(home / "parts" / "ansi.inc", Windows1252("Gr\u00fc\u00dfe aus K\u00f6ln\r\n"));
  Write(home / "parts" / "utf8.inc", "\u738b\u5c0f\u660e\r\n");
  const std::string report = kPage + "J\u00f6rg\r\n<INCLUDE 'parts/ansi.inc'>\r\n<INCLUDE 'parts/utf8.inc'>\r\n";
  EXPECT_EQ(TextOf(Convert(home, "inc", report, 0)), "J\u00f6rg\nGr\u00fc\u00dfe aus K\u00f6ln\n\u738b\u5c0f\u660e\n");
  EXPECT_EQ(TextOf(Convert(home, "inc", Windows1252(report), 0)), "J\u00f6rg\nGr\u00fc\u00dfe aus K\u00f6ln\n\u738b\u5c0f\u660e\n");
}

// An old Windows-1252 report gives the PDF it gave before UTF-8 was read (kept in
// fixtures, made by TessalyView before), byte for byte but for the creation date. The
// one byte that differs from that first PDF is its footer's page number, which said 0
// on page 1 until $PAGE printed the number of its own page.
TEST(TessalyViewText, OldWindows1252ReportGivesTheSamePdf) {
  test::TempDir home;
  const fs::path pdf = Convert(home, "old", ReadFile(kFixtures / "cp1252_report.lis"), 0);
  const std::regex date(R"(/CreationDate \(D:\d{14}\))");
  const std::string made = std::regex_replace(ReadFile(pdf), date, "/CreationDate (D:)");
  const std::string kept = std::regex_replace(ReadFile(kFixtures / "cp1252_report.pdf"), date, "/CreationDate (D:)");
  EXPECT_EQ(made.size(), kept.size());
  EXPECT_TRUE(made == kept) << "the PDF of an old report changed";
}

}  // namespace
}  // namespace tessaly::report
