// The columns of a report alone: definitions resolved to places on the page, cells,
// totals, stripes and the page break a row asks for.
#include "report/view_columns.hpp"

#include <gtest/gtest.h>

#include "report/view_rig.hpp"

namespace tessaly::report {
namespace {

using test_rig::ViewRig;

TEST(TViewColumns, DefinitionsResolveToPlacesOnThePage) {
  struct Row {
    const char* name;
    std::vector<const char*> tags;
    int column;
    bool defined;
    double left, width;
    int line;
  };
  // The text margin is 0.5 in and the right edge 8 in.
  const std::vector<Row> rows = {
      {"plain LEFT is measured from the text margin", {"<DEFCOL 1 LEFT=1 WIDTH=2>"}, 1, true, 1.5, 2, 0},
      {"a quoted +n LEFT follows the column before",
       {"<DEFCOL 1 LEFT=1 WIDTH=2>", "<DEFCOL 2 LEFT=\"+0.25\" WIDTH=1>"}, 2, true, 3.75, 1, 0},
      {"a hidden column is not followed",
       {"<DEFCOL 1 LEFT=1 WIDTH=2>", "<DEFCOL 2 LEFT=4 WIDTH=1 VISIBLE=NO>", "<DEFCOL 3 LEFT=\"+0.5\" WIDTH=1>"}, 3,
       true, 4.0, 1, 0},
      {"AUTOLINE wraps a column past the right edge to the next title line",
       {"<DEFCOL 1 LEFT=0 WIDTH=6>", "<DEFCOL 2 LEFT=\"+0.5\" WIDTH=2 AUTOLINE>"}, 2, true, 0.5, 2, 1},
      {"no WIDTH and no SIZE: half an inch", {"<DEFCOL 4 LEFT=2>"}, 4, true, 2.5, 0.5, 0},
      {"LINE puts the title on a later line", {"<DEFCOL 1 LEFT=0 WIDTH=1 LINE=2>"}, 1, true, 0.5, 1, 2},
      {"column 0 does not exist", {"<DEFCOL 0 LEFT=1 WIDTH=1>"}, 1, false, 0, 0, 0},
      {"column 61 does not exist", {"<DEFCOL 61 LEFT=1 WIDTH=1>"}, 60, false, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    TViewColumns columns(rig.ctx);
    // The comma operator sets each tag and then defines the column from it.
    for (const char* tag : r.tags) rig.Tag(tag), columns.Define();
    columns.DrawTitles();
    EXPECT_EQ(columns.Defined(r.column), r.defined);
    // For an undefined column, no column may be active and no last column may be recorded.
    if (!r.defined) {
      EXPECT_FALSE(columns.Active());
      EXPECT_EQ(columns.LastColumn(), 0);
      continue;
    }
    EXPECT_TRUE(columns.Active());
    EXPECT_NEAR(columns.Left(r.column), r.left, 1e-9);
    EXPECT_NEAR(rig.page.ColumnLeft(r.column), r.left, 1e-9) << "the page object writes the cells there";
    EXPECT_NEAR(columns.Width(r.column), r.width, 1e-9);
    EXPECT_EQ(columns.Line(r.column), r.line);
    // Each title line takes the line height plus 0.04 in, and LINE=n gives n + 1 title lines, so
    // LINE=2 gives three.
    EXPECT_NEAR(columns.BlockHeight(), (rig.page.LineHeight() + 0.04) * (r.line + 1), 1e-9);
  }
}

TEST(TViewColumns, CellsAddUpTheirTotals) {
  struct Row {
    const char* name;
    char decimal_point;
    const char* thousand_separator;
    std::vector<const char*> cells;
    double total;
  };
  const std::vector<Row> rows = {
      {"decimal comma", ',', ".", {"1,5", "2"}, 3.5},
      {"thousands with a comma", '.', ",", {"1,000.5", "  2  "}, 1002.5},
      {"a minus anywhere makes it negative", '.', ",", {"10", "3-"}, 7},
      {"blank cells add nothing", '.', ",", {"   ", "4"}, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ViewRig rig;
    rig.ctx.decimal_point = r.decimal_point;
    rig.ctx.thousand_separator = r.thousand_separator;
    TViewColumns columns(rig.ctx);
    rig.Tag("<DEFCOL 1 LEFT=0 WIDTH=1 ALIGN=RIGHT TOTAL=SUM>");
    columns.Define();
    rig.Tag("<DEFCOL 2 LEFT=2 WIDTH=1>");
    columns.Define();
    columns.DrawTitles();
    for (const char* cell : r.cells) {
      const std::string rest = std::string(cell) + "<COL 2>x";
      // Cell returns how many characters the cell used, stopping at the next tag: "1,5<COL 2>x"
      // gives 3.
      EXPECT_EQ(columns.Cell(1, rest), std::string_view(cell).size()) << "the cell ends at the next tag";
      // Writing the last column ends the row each time, so the next value starts a new row.
      EXPECT_EQ(columns.Cell(2, "x"), 1u);
    }
    // Traced by rows: "1,000.5" + "2" = 1002.5, 10 + (-3) = 7, and a blank cell adds 0, each
    // written by TotalText with the row's decimal point.
    EXPECT_EQ(rig.vars.Get("SUM"), TotalText(r.total, r.decimal_point));
  }
}

TEST(TViewColumns, RowsStripeWrapAndAskForANewPage) {
  ViewRig rig;
  TViewColumns columns(rig.ctx);
  rig.Tag("<DEFCOL 1 LEFT=0 WIDTH=2>");
  columns.Define();
  rig.Tag("<DEFCOL 2 LEFT=3 WIDTH=2>");
  columns.Define();
  for (const char* tag : {"<SET COLUMN BGCOLOR=\"#E0E0E0\" COLOR=RED>", "<SET COLUMN BGCOLOR=WHITE>"}) {
    rig.Tag(tag);
    // Only BGCOLOR and COLOR are passed to Set; two SET COLUMN tags give two stripes that rows
    // take in turn, the second naming no text colour.
    for (const TViewAttr& a : ReadAttributes(rig.tok, 2, {"BGCOLOR", "COLOR"})) columns.Set(a);
  }
  columns.DrawTitles();
  const double top = rig.page.GetY();
  columns.Cell(1, "Alpha");
  EXPECT_EQ(rig.ctx.font.color, ParseColor("RED")) << "the first stripe's text colour";
  columns.Cell(2, "Beta");
  EXPECT_NEAR(rig.page.GetY(), top + rig.page.LineHeight(), 1e-9) << "the last column ends the row";
  columns.Cell(1, "Gamma");
  EXPECT_EQ(rig.ctx.font.color, kBlack) << "the second stripe";
  columns.Cell(2, "Delta");
  EXPECT_EQ(rig.new_pages, 0);

  // With only 0.01 in left, the next row cannot fit, so writing its first cell starts a page.
  rig.page.SetY(rig.page.BodyBottom() - 0.01);
  columns.Cell(1, "Epsilon");
  EXPECT_EQ(rig.new_pages, 1) << "a row that does not fit starts a page";
  columns.Cell(2, "Zeta");

  rig.Tag("<SET COLUMN CLEARCOLOR=YES>");
  for (const TViewAttr& a : ReadAttributes(rig.tok, 2, {"CLEARCOLOR"})) columns.Set(a);
  // After CLEARCOLOR, Clear drops the definitions: nothing stays active and the title block takes
  // no height.
  columns.Clear();
  EXPECT_FALSE(columns.Active());
  EXPECT_EQ(columns.BlockHeight(), 0);

  const std::string text = rig.Finish();
  for (const char* word : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  // The first form feed in the text marks where the first page ends.
  EXPECT_LT(text.find("Delta"), text.find('\f')) << "rows before the break are on the first page";
  EXPECT_GT(text.find("Epsilon"), text.find('\f'));
}

TEST(TViewColumns, NoColSuspendsAndResumes) {
  ViewRig rig;
  TViewColumns columns(rig.ctx);
  rig.Tag("<DEFCOL 1 LEFT=0 WIDTH=1>");
  columns.Define();
  columns.Suspend();
  EXPECT_FALSE(columns.Active());
  columns.Suspend();
  columns.Resume();
  // Suspends are counted, so two Suspend calls need two Resume calls before the columns are active
  // again.
  EXPECT_FALSE(columns.Active()) << "NOCOL nests";
  columns.Resume();
  EXPECT_TRUE(columns.Active());
}

}  // namespace
}  // namespace tessaly::report
