// docs/reports.md against the code: every keyword the report language compares its
// input with is documented, and the pictures of the examples are what TessalyView
// draws from them now (rendered afresh through the script the build uses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "docs/doc_words.hpp"
#include "report/pictures/picture_loader.hpp"
#include "report/view_tokens.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TESSALY_SOURCE_DIR;
// Appended to the failures below that call for new pictures.
const char* const kRefresh = "refresh the pictures with scripts/render-doc-pictures";

std::string ReportsDoc() { return ReadFile(kSource / "docs/reports.md"); }

// Each keyword from ViewKeywords must appear in the page's code as "<KEYWORD>" or "<KEYWORD "
// followed by attributes.
TEST(ReportsDoc, EveryCommandOfTheLanguageIsDocumented) {
  const std::string code = MarkdownCode(ReportsDoc());
  for (std::string_view keyword : report::ViewKeywords()) {
    const std::string tag = "<" + std::string(keyword);
    EXPECT_TRUE(code.find(tag + ">") != std::string::npos || code.find(tag + " ") != std::string::npos)
        << tag << "> is a command of the report language (src/report/view_tokens.cpp) and no example in "
        << "docs/reports.md shows it";
  }
}

// Reads the literals of every view_*.cpp in src/report, so a source file added with that prefix is
// checked too.
TEST(ReportsDoc, EveryAttributeAndValueTheParserReadsIsDocumented) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSource / "src/report"))
    if (entry.path().filename().string().starts_with("view_") && entry.path().extension() == ".cpp")
      files.push_back(entry.path());
  const std::set<std::string> words = KeywordLiterals(files);
  // Guards against passing with no words when the folder was not found.
  ASSERT_GT(words.size(), 100u);  // the sources were found and read
  const std::string code = MarkdownCode(ReportsDoc());
  for (const std::string& word : words)
    EXPECT_TRUE(HasWord(code, word)) << word << " is read by the report parser (src/report/view_*.cpp) and "
                                     << "appears in no example or code span of docs/reports.md";
}

TEST(ReportsDoc, ExamplesShownAreTheExampleFiles) {
  const std::string doc = ReportsDoc();
  int examples = 0;
  for (const auto& entry : fs::directory_iterator(kSource / "docs/reports/examples")) {
    if (entry.path().extension() != ".txt") continue;
    ++examples;
    std::string text = ReadFile(entry.path());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Each example must appear whole, as a ```text block that ends exactly where the file does.
    EXPECT_NE(doc.find("```text\n" + text + "\n```"), std::string::npos)
        << "docs/reports.md does not show docs/reports/examples/" << entry.path().filename().string()
        << " as it is: copy the file into its code block";
  }
  // At least one .txt example must exist, or the loop proved nothing.
  EXPECT_GT(examples, 0);
}

/** The share of pixels of two pictures of the same size whose colours differ by more
 *  than anti-aliasing does; 1 when the sizes differ or a picture cannot be read. */
double DifferingShare(const fs::path& a, const fs::path& b) {
  // Pixels are three bytes each, R, G and B. A pixel counts as differing when its largest channel
  // difference exceeds 48. For example, (10,200,30) against (40,200,90) differs by 30, 0 and 60;
  // the largest is 60, so it counts.
  const report::TPictureResult pa = report::LoadPicture(a);
  const report::TPictureResult pb = report::LoadPicture(b);
  if (!pa.Ok() || !pb.Ok() || pa.image.width != pb.image.width || pa.image.height != pb.image.height) return 1;
  std::size_t differing = 0;
  // The i + 2 bound skips a partial trailing pixel.
  for (std::size_t i = 0; i + 2 < pa.image.rgb.size(); i += 3) {
    int most = 0;
    for (std::size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(pa.image.rgb[i + c] - pb.image.rgb[i + c]));
    if (most > 48) ++differing;
  }
  // Divides by the number of whole pixels, so 0.002 means 0.2% of them.
  return static_cast<double>(differing) / static_cast<double>(pa.image.rgb.size() / 3);
}

// Collects bare file names, so the rendered and committed folders compare by name.
std::set<std::string> PngNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
  return names;
}

TEST(ReportsDoc, PicturesAreWhatTheExamplesRenderNow) {
  TempDir out;
  // Renders through the same CMake script the build uses, into a fresh folder that also holds its
  // own home.
  const ProcessResult render = RunProcess(
      {TESSALY_CMAKE, "-DVIEW=" + std::string(TESSALY_PROGRAM_DIR) + "/TessalyView",
       "-DEXAMPLES=" + (kSource / "docs/reports/examples").string(), "-DOUT=" + out.Path().string(), "-P",
       (kSource / "cmake/render_report_examples.cmake").string()});
  ASSERT_EQ(render.exit_code, 0) << render.output;
  // An example teaches what the language reads: none holds a tag or attribute it does not know.
  const std::string log = TryReadFile(out / "home/tessview.log").value_or("");
  // The viewer logs "Warning:" for anything it does not know; any warning fails the test.
  EXPECT_EQ(log.find("Warning:"), std::string::npos) << log;
  const fs::path committed = kSource / "docs/reports/img";
  const std::set<std::string> rendered = PngNames(out.Path());
  ASSERT_FALSE(rendered.empty());
  // The committed pictures must name exactly the pages rendered now.
  EXPECT_EQ(PngNames(committed), rendered) << "the examples and docs/reports/img name different pages: " << kRefresh;
  const std::string doc = ReportsDoc();
  for (const std::string& name : rendered) {
    // The example is found by cutting from the last "-": "invoice-1.png" gives "invoice.txt".
    const std::string example = name.substr(0, name.rfind('-')) + ".txt";
    SCOPED_TRACE(name);
    EXPECT_NE(doc.find("(reports/img/" + name + ")"), std::string::npos) << "docs/reports.md does not show " << name;
    // A missing committed picture was already reported by the name comparison, so it is skipped
    // here.
    if (!fs::exists(committed / name)) continue;
    const double share = DifferingShare(out / name, committed / name);
    EXPECT_LE(share, 0.002) << "docs/reports/img/" << name << " is not what docs/reports/examples/" << example
                            << " renders now (" << share * 100 << "% of its pixels differ): " << kRefresh;
  }
}

}  // namespace
}  // namespace tessaly::test
