#pragma once
// Charts of reports (bar, stacked bar, line, pie) drawn with Cairo into pictures.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/raster_image.hpp"

namespace tessaly::report {

enum class TChartType { Bar, StackedBar, Line, Pie };

/** "BAR", "STACKEDBAR" or "STACKED", "LINE", "PIE" (any case); nothing otherwise. */
std::optional<TChartType> ChartTypeFromName(std::string_view name);

/** What stacked bars and pies say about data with a negative value. */
inline constexpr std::string_view kChartNegativeMessage = "Not supported for negative values.";

struct TChartColour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TChartColour&) const = default;
};

/** The colour of series (or pie slice) i. */
TChartColour ChartSeriesColour(std::size_t i) noexcept;

/** The pictures one chart gives: the chart, and its legend when drawn apart. */
struct TChartPictures {
  TRasterImage chart;
  TRasterImage legend;  // empty unless the legend is drawn apart
};

/** A chart built value by value as the report's CHART tags arrive. The type applied
 *  last stays from one chart to the next; a type the data refuses is reported through
 *  the message sink at once (nobody is there to confirm it) and the chart keeps the
 *  type it had. */
class TRpChart {
 public:
  using MessageSink = std::function<void(std::string_view)>;

  explicit TRpChart(MessageSink on_message = {});

  /** Starts a new chart of the named type and size (inches): data, series, labels
   *  and the Y step settings are cleared. */
  void Start(std::string_view type, double width, double height);

  void SetFont(std::string name, TChartColour colour);
  void SetTitle(std::string title) { title_ = std::move(title); }
  /** Starts a new series; values then go to it. */
  void AddSerie(std::string name);
  /** Adds a value to the current series (the first one when none was started). */
  void AddValue(double value);
  /** Names the X position of the value added last. */
  void SetLegend(std::string text);
  /** Names X position ndx (from 1). */
  void SetLegendAt(int ndx, std::string text);

  void SetShowLegend(bool show) { show_legend_ = show; }
  /** Draws the legend as a picture of its own instead of inside the chart; width in
   *  inches, 0 for its natural width. */
  void SetLegendApart(bool apart, double width = 0) { legend_apart_ = apart, legend_width_ = width; }
  /** A fixed Y step (0: chosen from the data). */
  void SetYStep(double step) { y_step_ = step; }
  /** The number of Y steps (0: chosen from the data). */
  void SetYSteps(int steps) { y_steps_ = steps; }

  /** Applies the type and draws at 96 pixels per inch. */
  TChartPictures Finish();

  TChartType Type() const noexcept { return type_; }
  std::size_t SeriesCount() const noexcept { return series_.size(); }

 private:
  struct Series {
    std::string name;
    std::vector<double> values;
  };

  void ApplyType();
  std::size_t Positions() const;
  TRasterImage DrawChart(int w, int h) const;
  TRasterImage DrawLegendOnly(int w, int h) const;

  MessageSink on_message_;
  TChartType type_ = TChartType::Bar;
  std::optional<TChartType> requested_;
  double width_ = 0, height_ = 0;
  std::string font_ = "Arial";
  TChartColour font_colour_;
  std::string title_;
  std::vector<Series> series_;
  std::vector<std::string> labels_;
  bool show_legend_ = true;
  bool legend_apart_ = false;
  double legend_width_ = 0;
  double y_step_ = 0;
  int y_steps_ = 0;
};

}  // namespace tessaly::report
