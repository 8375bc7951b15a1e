// The header and footer of a report alone: the heights they keep on every page, the
// lines they hold and where the page number goes.
#include "report/view_regions.hpp"

#include <gtest/gtest.h>

#include "report/view_rig.hpp"

namespace tessaly::report {
namespace {

using test_rig::ViewRig;

// Each row opens one region in a fresh rig, feeds it lines and BR tags, then closes it. The stored
// height must equal the lines times the page's line height plus a fixed part in inches.
TEST(TViewRegions, HeightsTheRegionsKeep) {
  struct Row {
    const char* name;
    TViewRegion region;
    const char* tag;
    std::vector<const char*> lines;  // each a report line of text, "" an empty line
    int breaks;                      // BR tags after the lines
    double lines_high;               // expected height in line heights (plus the fixed part)
    double fixed;                    // expected height in inches besides the lines
  };
  // A header adds 0.02 once, even with no lines, while a footer adds 0.02 per line. A HEIGHT
  // larger than the single line wins, giving 1.02 for the header and 2 for the footer.
  const std::vector<Row> rows = {
      {"a header is as high as its lines", TViewRegion::Header, "<HEADER>", {"Title", "Subtitle", ""}, 0, 3, 0.02},
      {"a header's HEIGHT is its least height", TViewRegion::Header, "<HEADER HEIGHT=1>", {"Title"}, 0, 0, 1.02},
      {"BR adds a header line", TViewRegion::Header, "<HEADER>", {"Title"}, 2, 3, 0.02},
      {"a footer line is its height and a gap", TViewRegion::Footer, "<FOOTER>", {"one", "two"}, 0, 2, 0.04},
      {"a footer's HEIGHT is its least height", TViewRegion::Footer, "<FOOTER HEIGHT=2>", {"one"}, 0, 0, 2},
      {"an empty header is only its border gap", TViewRegion::Header, "<HEADER>", {}, 0, 0, 0.02},
      {"an empty footer has no height", TViewRegion::Footer, "<FOOTER>", {}, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    TViewRegions regions(rig.ctx);
    // The tag's tokens are read while the region is handled, for attributes such as HEIGHT, so the
    // tag is parsed before Open.
    rig.Tag(r.tag);
    regions.Open(r.region);
    EXPECT_EQ(rig.ctx.region, r.region);
    for (const char* line : r.lines) {
      // An empty string skips Text and ends the line with false, yet it still counts. That is how
      // the first header row reaches three lines.
      if (*line) regions.Text(line);
      regions.EndOfLine(*line != '\0');
    }
    // One Title line and two breaks make the three line heights of the BR row.
    for (int i = 0; i < r.breaks; ++i) regions.Break();
    const double lh = rig.page.LineHeight();
    if (r.region == TViewRegion::Header) {
      regions.CloseHeader();
      EXPECT_NEAR(rig.ctx.header_height, r.lines_high * lh + r.fixed, 1e-9);
      // Closing the header also moves the writing position to the top of the body.
      EXPECT_NEAR(rig.page.GetY(), rig.page.BodyTop(), 1e-12) << "the body starts below the header";
    } else {
      regions.CloseFooter();
      EXPECT_NEAR(rig.ctx.footer_height, r.lines_high * lh + r.fixed, 1e-9);
    }
    EXPECT_EQ(rig.ctx.region, TViewRegion::None);
    // The hook only counts, and each row uses a new rig, so one recompute per close is expected.
    EXPECT_EQ(rig.body_limits, 1) << "closing a region moves the body";
  }
}

TEST(TViewRegions, KeepsTwentyLinesAndNoBlankOnes) {
  ViewRig rig;
  TViewRegions regions(rig.ctx);
  rig.Tag("<HEADER>");
  regions.Open(TViewRegion::Header);
  // A segment of nothing but spaces adds no line.
  regions.Text("   ");
  EXPECT_EQ(regions.HeaderLines(), 0u) << "a blank header segment is dropped";
  // Here Text calls alone add header lines, and the ones past kMaxLines are dropped.
  for (int i = 0; i < 25; ++i) regions.Text("line" + std::to_string(i));
  EXPECT_EQ(regions.HeaderLines(), TViewRegions::kMaxLines);
  rig.Tag("<FOOTER>");
  regions.Open(TViewRegion::Footer);
  // The comma operator pairs each Text with EndOfLine(true) in one loop statement.
  for (int i = 0; i < 25; ++i) regions.Text("f" + std::to_string(i)), regions.EndOfLine(true);
  EXPECT_EQ(regions.FooterLines(), TViewRegions::kMaxLines);
}

TEST(TViewRegions, HeaderFooterAndPageNumberReachEveryPage) {
  ViewRig rig;
  TViewRegions regions(rig.ctx);
  rig.Tag("<HEADER BGCOLOR=\"#E8E8F0\">");
  regions.Open(TViewRegion::Header);
  // Alignment is taken from the context when the text is added, so it is switched on before Text
  // and off after.
  rig.ctx.center = true;
  regions.Text("Balances");
  regions.EndOfLine(true);
  rig.ctx.center = false;
  regions.CloseHeader();
  rig.Tag("<FOOTER>");
  regions.Open(TViewRegion::Footer);
  rig.ctx.right = true;
  // Registered as the footer's first line, the label is printed with each page's number, which
  // gives Sheet 1 and Sheet 2 below.
  regions.RegisterPageNumber("Sheet");
  regions.EndOfLine(false);
  regions.Text("Confidential");
  regions.EndOfLine(true);
  rig.ctx.right = false;
  regions.CloseFooter();
  rig.ctx.region = TViewRegion::Body;
  rig.page.WriteText("Body", -2, 1);
  // A second page makes the regions appear again. pdftotext separates pages with a form feed.
  rig.page.NewPage();
  rig.page.WriteText("More", -2, 1);
  const std::string text = rig.Finish();
  const std::size_t form_feed = text.find('\f');
  ASSERT_NE(form_feed, std::string::npos);
  // The second part starts at the form feed and runs to the end of the text.
  for (const std::string& page : {text.substr(0, form_feed), text.substr(form_feed)}) {
    EXPECT_NE(page.find("Balances"), std::string::npos) << page;
    EXPECT_NE(page.find("Confidential"), std::string::npos) << page;
  }
  EXPECT_NE(text.find("Sheet 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Sheet 2"), std::string::npos) << text;
  // In the text pdftotext produces, the page number comes before the other footer line.
  EXPECT_LT(text.find("Sheet 1"), text.find("Confidential")) << "the page number holds the footer's first line";
  EXPECT_LT(text.find("Body"), text.find("Confidential")) << "the footer is below the body";
}

}  // namespace
}  // namespace tessaly::report
