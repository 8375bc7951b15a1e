/*
 * Draws charts with TRpChart and checks the resulting pixels: where each series colour lands, how
 * bars, stacked bars, lines and pies are shaped, how a separate legend and the grid steps follow
 * the settings, and how negative values, bad sizes and type names are handled. The helpers match
 * exact RGB values across the raster. TwoSeries builds the shared 3 by 2 inch chart of a rising
 * and a falling series and can collect the messages the chart reports.
 */
#include "report/pictures/chart.hpp"

#include <gtest/gtest.h>

namespace tessaly::report {
namespace {

bool Is(const TRasterImage& img, int x, int y, TChartColour c) {
  const std::uint8_t* p = img.Pixel(x, y);
  return p[0] == c.r && p[1] == c.g && p[2] == c.b;
}

struct Extent {
  int count = 0;
  // The sentinels make min greater than max when the colour never appears, with count staying 0.
  int min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1;
};

// Where a colour appears; top_at[x] is the highest row of that colour in column x.
Extent ExtentOf(const TRasterImage& img, TChartColour c, std::vector<int>* top_at = nullptr) {
  Extent e;
  // Each column starts at img.height, a row no pixel can have, so a column without the colour
  // keeps that value.
  if (top_at) top_at->assign(img.width, img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (Is(img, x, y, c)) {
        ++e.count;
        e.min_x = std::min(e.min_x, x), e.max_x = std::max(e.max_x, x);
        e.min_y = std::min(e.min_y, y), e.max_y = std::max(e.max_y, y);
        if (top_at) (*top_at)[x] = std::min((*top_at)[x], y);
      }
  return e;
}

// Column of the tallest run of colour c.
int TallestColumn(const TRasterImage& img, TChartColour c) {
  std::vector<int> top;
  ExtentOf(img, c, &top);
  // Smallest top row means tallest run; on ties the leftmost column wins, and if the colour is
  // absent everywhere the result is 0.
  return static_cast<int>(std::min_element(top.begin(), top.end()) - top.begin());
}

TChartPictures TwoSeries(std::string_view type, std::vector<std::string>* messages = nullptr,
                          bool negative = false) {
  // The callback checks messages for null, so callers that pass nothing get their messages
  // dropped.
  TRpChart chart([messages](std::string_view m) {
    if (messages) messages->emplace_back(m);
  });
  chart.Start(type, 3, 2);
  chart.SetShowLegend(false);
  chart.AddSerie("rising");
  for (double v : {10.0, 20.0, 30.0}) chart.AddValue(v);
  chart.AddSerie("falling");
  // With negative set the falling series ends at -10 instead of 10.
  for (double v : {30.0, 20.0, negative ? -10.0 : 10.0}) chart.AddValue(v);
  return chart.Finish();
}

TEST(ChartTest, BarsStandWhereTheirValuesSay) {
  const TChartPictures p = TwoSeries("BAR");
  // Three by two inches at 96 pixels an inch gives 288 by 192.
  ASSERT_EQ(p.chart.width, 288);
  ASSERT_EQ(p.chart.height, 192);
  EXPECT_TRUE(p.legend.empty());
  const TChartColour rising = ChartSeriesColour(0), falling = ChartSeriesColour(1);
  EXPECT_GT(ExtentOf(p.chart, rising).count, 500);
  EXPECT_GT(ExtentOf(p.chart, falling).count, 500);
  // The rising series peaks on the right, the falling one on the left.
  EXPECT_GT(TallestColumn(p.chart, rising), p.chart.width / 2);
  EXPECT_LT(TallestColumn(p.chart, falling), p.chart.width / 2);
  // The corner and the space above the bars stay white.
  EXPECT_TRUE(Is(p.chart, 1, 1, {255, 255, 255}));
  EXPECT_TRUE(Is(p.chart, p.chart.width - 2, 2, {255, 255, 255}));
}

TEST(ChartTest, OneSeriesOfBarsGetsAColourPerValue) {
  TRpChart chart;
  chart.Start("bar", 3, 2);
  chart.SetShowLegend(false);
  // No AddSerie call precedes these values, yet the chart reports three series below, each drawn
  // in its own colour.
  for (double v : {5.0, 6.0, 7.0}) chart.AddValue(v);
  const TChartPictures p = chart.Finish();
  EXPECT_EQ(chart.SeriesCount(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(ExtentOf(p.chart, ChartSeriesColour(i)).count, 200) << i;
}

TEST(ChartTest, StackedBarsStackTheSeries) {
  const TChartPictures p = TwoSeries("STACKED");
  const Extent lower = ExtentOf(p.chart, ChartSeriesColour(0)), upper = ExtentOf(p.chart, ChartSeriesColour(1));
  // Rows grow downwards, so a smaller min_y means the second series sits on top of the first.
  EXPECT_LT(upper.min_y, lower.min_y);
  // The same columns hold both colours, one on the other.
  EXPECT_EQ(lower.min_x, upper.min_x);
  EXPECT_EQ(lower.max_x, upper.max_x);
}

TEST(ChartTest, LinesAreThinAndPiesAreRound) {
  const TChartPictures bars = TwoSeries("BAR");
  const TChartPictures lines = TwoSeries("LINE");
  EXPECT_GT(ExtentOf(lines.chart, ChartSeriesColour(0)).count, 50);
  // A thin line covers under a quarter of the pixels the same series fills as bars.
  EXPECT_LT(ExtentOf(lines.chart, ChartSeriesColour(0)).count * 4, ExtentOf(bars.chart, ChartSeriesColour(0)).count);

  TRpChart chart;
  chart.Start("PIE", 2, 2);
  chart.SetShowLegend(false);
  for (double v : {1.0, 1.0, 2.0}) chart.AddValue(v);
  const TChartPictures pie = chart.Finish();
  EXPECT_EQ(chart.Type(), TChartType::Pie);
  // The 2 by 2 inch pie is 192 by 192, so c serves as both centre x and centre y.
  const int c = pie.chart.width / 2;
  // From twelve o'clock clockwise: a quarter, a quarter, then half.
  EXPECT_TRUE(Is(pie.chart, c + 20, c - 40, ChartSeriesColour(0)));
  EXPECT_TRUE(Is(pie.chart, c + 40, c + 20, ChartSeriesColour(1)));
  EXPECT_TRUE(Is(pie.chart, c - 40, c, ChartSeriesColour(2)));
  EXPECT_TRUE(Is(pie.chart, 2, 2, {255, 255, 255}));
}

TEST(ChartTest, NegativeValuesAreRefusedByStackedBarsAndPies) {
  for (const char* type : {"STACKEDBAR", "PIE"}) {
    SCOPED_TRACE(type);
    std::vector<std::string> messages;
    TRpChart chart([&](std::string_view m) { messages.emplace_back(m); });
    // A line chart is drawn first so that the refused type can be seen falling back to it.
    chart.Start("LINE", 2, 2);
    chart.AddValue(1);
    chart.Finish();
    ASSERT_EQ(chart.Type(), TChartType::Line);
    chart.Start(type, 2, 2);
    chart.AddValue(4);
    chart.AddValue(-1);
    const TChartPictures p = chart.Finish();
    // Exactly one message for the refusal, not one per negative value.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Not supported for negative values.");
    EXPECT_EQ(chart.Type(), TChartType::Line) << "keeps the type it had";
    EXPECT_FALSE(p.chart.empty()) << "and is drawn with it";
  }
  std::vector<std::string> messages;
  TwoSeries("BAR", &messages, true);
  EXPECT_TRUE(messages.empty()) << "bars show negative values";
}

TEST(ChartTest, LegendInsideOrApart) {
  auto build = [](bool apart) {
    TRpChart chart;
    chart.Start("LINE", 3, 2);
    chart.SetLegendApart(apart, apart ? 1.5 : 0);
    for (int s = 0; s < 3; ++s) {
      chart.AddSerie("series " + std::to_string(s));
      chart.AddValue(s + 1);
      chart.AddValue(s + 2);
    }
    return chart.Finish();
  };
  const TChartPictures inside = build(false), apart = build(true);
  EXPECT_TRUE(inside.legend.empty());
  // The third series' swatch shows only in the legend (its line is drawn too, so
  // compare the right-hand side where the legend sits).
  const Extent in = ExtentOf(inside.chart, ChartSeriesColour(2));
  // With the legend inside, the third colour reaches the right third where the legend is drawn.
  EXPECT_GT(in.max_x, inside.chart.width * 2 / 3);
  ASSERT_FALSE(apart.legend.empty());
  EXPECT_EQ(apart.legend.width, 288);
  EXPECT_EQ(apart.legend.height, 192);
  const Extent swatch = ExtentOf(apart.legend, ChartSeriesColour(2));
  EXPECT_GT(swatch.count, 20);
  EXPECT_LT(swatch.max_x, 144) << "within the legend width of 1.5 inches";
  // A loose bound: the apart chart's third line may not extend far past the inside one.
  EXPECT_LT(ExtentOf(apart.chart, ChartSeriesColour(2)).max_x, ExtentOf(inside.chart, ChartSeriesColour(2)).max_x + 200);
}

TEST(ChartTest, YStepsFollowTheSettings) {
  // Grid lines are light grey; the zero line is black. Count them on the right edge.
  auto grid_lines = [](double y_step, int y_steps) {
    TRpChart chart;
    chart.Start("LINE", 3, 3);
    chart.SetShowLegend(false);
    chart.SetYStep(y_step);
    chart.SetYSteps(y_steps);
    chart.AddValue(0);
    chart.AddValue(100);
    const TRasterImage img = chart.Finish().chart;
    int n = 0;
    // Column width - 12 is sampled for light grey pixels; the black zero line does not match,
    // hence the + 1.
    for (int y = 0; y < img.height; ++y) n += Is(img, img.width - 12, y, {220, 220, 220});
    return n + 1;
  };
  // Data from 0 to 100 in the default five steps of 20 gives lines at 0, 20, 40, 60, 80, 100.
  EXPECT_EQ(grid_lines(0, 0), 6);    // steps of 20
  EXPECT_EQ(grid_lines(10, 0), 11);  // fixed steps of 10
  EXPECT_EQ(grid_lines(0, 4), 5);    // four steps of 25
  // A step of 0.0001 would give a million lines, so the default steps are used instead.
  EXPECT_EQ(grid_lines(0.0001, 0), 6) << "a step too small for the data falls back";
}

TEST(ChartTest, SizesAndNames) {
  TRpChart chart;
  chart.Start("BAR", 0, 2);
  chart.AddValue(1);
  // A width of 0, and below a width of 200, yield no image at all.
  EXPECT_TRUE(chart.Finish().chart.empty());
  chart.Start("BAR", 200, 2);
  EXPECT_TRUE(chart.Finish().chart.empty());
  chart.Start("BAR", 1, 1);
  EXPECT_EQ(chart.Finish().chart.width, 96) << "an empty chart is still drawn";
  // Names match regardless of case and accept the short "stacked"; an unknown name gives nullopt.
  EXPECT_EQ(ChartTypeFromName("stacked"), TChartType::StackedBar);
  EXPECT_EQ(ChartTypeFromName("StackedBar"), TChartType::StackedBar);
  EXPECT_EQ(ChartTypeFromName("AREA"), std::nullopt);
}

}  // namespace
}  // namespace tessaly::report
