// Groups, bands and events alone: what they keep, the heights groups estimate, and
// when they hand their lines back to be laid out.
#include "report/view_bands.hpp"

#include <gtest/gtest.h>

#include "report/view_rig.hpp"

namespace tessaly::report {
namespace {

using test_rig::ViewRig;
using Lines = std::vector<std::string>;

TEST(TViewBands, GroupsEstimateTheirHeight) {
  struct Row {
    const char* name;
    const char* tag;
    Lines lines;
    int last_column;
    bool autoskip;
    double expected_lines;  // in line heights, or inches when HEIGHT is given
    bool inches;
  };
  const std::vector<Row> rows = {
      {"BR is a line", "<GROUP>", {"a<BR>b<BR>", "c"}, 0, true, 2, false},
      {"the last column ends a row, column 1 after it starts one", "<GROUP>", {"<COL 1>a<COL 2>b", "<COL 1>c<COL 2>d"}, 2,
       true, 3, false},
      {"column 1 after a later column starts a row", "<GROUP>", {"<COL 1>a<COL 2>b", "<COL 1>c"}, 3, true, 1, false},
      {"without AUTOSKIP rows take no line", "<GROUP>", {"<COL 1>a<COL 2>b", "<COL 1>c<COL 2>d"}, 2, false, 0,
       false},
      {"plain text takes nothing", "<GROUP>", {"text", "more text"}, 0, true, 0, false},
      {"HEIGHT is taken as given", "<GROUP HEIGHT=1.5>", {"a<BR>b<BR>"}, 0, true, 1.5, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    TViewBands bands(rig.ctx);
    // The tag is set first because BeginGroup reads its attributes, such as HEIGHT, from the
    // current tag.
    rig.Tag(r.tag);
    bands.BeginGroup();
    for (const std::string& line : r.lines) bands.GroupLine(line, r.last_column, r.autoskip);
    EXPECT_EQ(bands.GroupLines(), r.lines.size());
    // Heights are counted in line heights unless the row gives HEIGHT, which is taken in inches as
    // it stands.
    const double expected = r.inches ? r.expected_lines : r.expected_lines * rig.page.LineHeight();
    EXPECT_NEAR(bands.GroupHeight(), expected, 1e-9);
  }
}

TEST(TViewBands, GroupsThatDoNotFitEndThePage) {
  struct Row {
    const char* name;
    const char* tag;
    double space_left;
    Lines replayed;
    int new_pages;
  };
  const Lines kept = {"<PRINT 'Total' TOP=1>", "row"};
  const std::vector<Row> rows = {
      {"a group that fits is laid out", "<GROUP HEIGHT=1>", 5, kept, 0},
      {"a group that does not fit is followed by a page", "<GROUP HEIGHT=1>", 0.5, kept, 1},
      {"ONNEWPAGE=NO drops its PRINTs when it does not fit", "<GROUP HEIGHT=1 ONNEWPAGE=NO>", 0.5, {"row"}, 1},
      {"ONNEWPAGE=NO keeps them when it fits", "<GROUP HEIGHT=1 ONNEWPAGE=NO>", 5, kept, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    TViewBands bands(rig.ctx);
    rig.Tag(r.tag);
    bands.BeginGroup();
    // Every row groups the same two lines with last column 0 and AUTOSKIP on; only the tag and the
    // space left differ.
    for (const std::string& line : kept) bands.GroupLine(line, 0, true);
    // The space is set after the lines are collected, since EndGroup decides from where the page
    // stands then; with HEIGHT=1, 5 in fits and 0.5 in does not.
    rig.page.SetY(rig.page.BodyBottom() - r.space_left);
    bands.EndGroup();
    ASSERT_EQ(rig.replays.size(), 1u);
    // The PRINT line is dropped only when ONNEWPAGE=NO is given and a page was started for the
    // group.
    EXPECT_EQ(rig.replays[0], r.replayed);
    EXPECT_EQ(rig.new_pages, r.new_pages);
    EXPECT_EQ(bands.GroupLines(), 0u) << "the lines were handed over";
  }
}

TEST(TViewBands, BandsRunByNameOnceAtATime) {
  ViewRig rig;
  TViewBands bands(rig.ctx);
  rig.Tag("<BAND Totals AUTOLINE=NO HEIGHT=0.5>");
  bands.BeginBand();
  bands.BandLine("first");
  bands.BandLine("second");
  rig.Tag("<BAND Other>");
  bands.BeginBand();
  bands.BandLine("other");
  EXPECT_EQ(bands.Bands(), 2u);
  // A band's index is its place in the order BeginBand was called, with -1 for an unknown name.
  EXPECT_EQ(bands.FindBand(" totals "), 0) << "names are trimmed and compared without case";
  EXPECT_EQ(bands.FindBand("OTHER"), 1);
  EXPECT_EQ(bands.FindBand("missing"), -1);

  bool autoline_inside = true;
  int nested = 0;
  // The replay hook is replaced so it records each run, notes autoline while the band runs, and on
  // its first call asks for band 0 again; the counter stops the hook recursing if that inner run
  // is not refused.
  rig.ctx.hooks.replay = [&](const Lines& lines) {
    rig.replays.push_back(lines);
    autoline_inside = rig.ctx.autoline;
    if (nested++ == 0) bands.RunBand(0);  // a band that prints itself
  };
  bands.RunBand(0);
  // One replay means the inner RunBand did nothing while band 0 was running.
  ASSERT_EQ(rig.replays.size(), 1u) << "a band running does not run again inside itself";
  EXPECT_EQ(rig.replays[0], (Lines{"first", "second"}));
  EXPECT_FALSE(autoline_inside) << "AUTOLINE=NO holds while the band runs";
  EXPECT_TRUE(rig.ctx.autoline) << "and is given back afterwards";
  EXPECT_EQ(rig.new_pages, 0);

  // 0.25 in is left for a band of HEIGHT=0.5, so this run must start a page, which the first run,
  // with room to spare, did not.
  rig.page.SetY(rig.page.BodyBottom() - 0.25);
  bands.RunBand(0);
  EXPECT_EQ(rig.new_pages, 1) << "a band higher than the space left starts a page";
  EXPECT_EQ(rig.replays.size(), 2u) << "the band ran again once it had ended";
}

TEST(TViewBands, EventsRunOnTheirPages) {
  struct Row {
    const char* name;
    const char* tag;
    int pages_ended;
    bool runs;
  };
  const std::vector<Row> rows = {
      {"every page by default", "<EVENT AFTERNEWPAGE>", 3, true},
      {"a page in the list", "<EVENT AFTERNEWPAGE PAGES=2-3>", 2, true},
      {"a page outside the list", "<EVENT AFTERNEWPAGE PAGES=2-3>", 4, false},
      {"FIRSTPAGE=NO skips page 1", "<EVENT AFTERNEWPAGE FIRSTPAGE=NO>", 1, false},
      {"FIRSTPAGE=NO runs on later pages", "<EVENT AFTERNEWPAGE FIRSTPAGE=NO>", 2, true},
      {"another event is not kept", "<EVENT BEFOREPRINT>", 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    TViewBands bands(rig.ctx);
    rig.Tag(r.tag);
    bands.BeginEvent();
    bands.EventLine("<COL 1>title");
    // The number of pages ended is what PAGES and FIRSTPAGE are checked against: 2 is within 2-3,
    // 4 is not, and 1 is page 1, which FIRSTPAGE=NO skips.
    for (int i = 0; i < r.pages_ended; ++i) rig.page.NewPage();
    bands.RunEvents();
    EXPECT_EQ(rig.replays.size(), r.runs ? 1u : 0u);
    if (r.runs) {
      EXPECT_EQ(rig.replays[0], (Lines{"<COL 1>title"}));
    }
    // After ClearEvents, running the events again adds no replay, so the count stays where it was.
    bands.ClearEvents();
    bands.RunEvents();
    EXPECT_EQ(rig.replays.size(), r.runs ? 1u : 0u) << "CLEAR EVENT drops them";
  }
}

}  // namespace
}  // namespace tessaly::report
