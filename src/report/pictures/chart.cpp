/*
 * Draws report charts into raster pictures with Cairo. TRpChart collects its state through Start,
 * which sets the type and size and clears the data, then SetFont, AddSerie and AddValue, and
 * SetLegend or SetLegendAt. Finish reshapes a one-series bar chart and applies the requested type
 * unless a negative value rules out stacked bars or a pie. It then draws at 96 pixels per inch.
 * Painter wraps a white RGB24 surface and its context, and Picture copies that surface into a
 * TRasterImage; DrawChart lays out the title, an inline legend and the axes before the slices,
 * lines or bars, and DrawLegendOnly draws the legend as its own picture.
 */
#include "report/pictures/chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <cairo.h>

#include "common/text.hpp"

namespace tessaly::report {

namespace {

// Series colours, reused in turn by ChartSeriesColour once there are more than ten series.
constexpr std::array<TChartColour, 10> kPalette{{{220, 50, 47},  {38, 139, 210}, {133, 153, 0},  {203, 75, 22},
                                                 {108, 113, 196}, {42, 161, 152}, {181, 137, 0}, {211, 54, 130},
                                                 {88, 110, 117},  {147, 161, 161}}};
// Finish returns no pictures when either side would exceed this.
constexpr int kMaxChartPixels = 8192;  // per side
constexpr int kMaxGridLines = 200;

using SurfacePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
using ContextPtr = std::unique_ptr<cairo_t, void (*)(cairo_t*)>;

// Numbers on the axis are written without the locale, shortest form first.
std::string FormatNumber(double v) {
  // Values left near zero by summing steps print as 0: 0.1 + 0.2 - 0.3 gives about 5.6e-17, which
  // becomes 0.
  if (std::fabs(v) < 1e-12) v = 0;
  char buf[64];
  // General format with 10 significant digits, independent of the locale: 0.5 gives "0.5" and 1e12
  // gives "1e+12".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
  return std::string(buf, res.ptr);
}

// 1, 2, 2.5 or 5 times a power of ten, not below raw.
double NiceStep(double raw) {
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  // For example, raw 0.37 gives p = 0.1 and the first multiple that is large enough, 0.5. Raw 30
  // gives p = 10 and then 50, while raw 20 gives exactly 20; the 1e-9 slack keeps 19.9999999 on
  // 20.
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= raw * (1 - 1e-9)) return m * p;
  return 10 * p;
}

class Painter {
 public:
  Painter(int w, int h, const std::string& font, TChartColour text)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), cairo_destroy),
        text_(text) {
    cairo_t* cr = cr_.get();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Glyph advances rounded to pixels would make widths differ from the PDF's.
    std::unique_ptr<cairo_font_options_t, void (*)(cairo_font_options_t*)> options(cairo_font_options_create(),
                                                                                   cairo_font_options_destroy);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options.get());
    cairo_select_font_face(cr, font.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  cairo_t* Cr() const { return cr_.get(); }
  bool Ok() const { return cairo_status(cr_.get()) == CAIRO_STATUS_SUCCESS; }

  void Colour(TChartColour c) const { cairo_set_source_rgb(Cr(), c.r / 255.0, c.g / 255.0, c.b / 255.0); }
  void size(double px) const { cairo_set_font_size(Cr(), px); }
  double TextWidth(const std::string& s) const {
    cairo_text_extents_t e;
    cairo_text_extents(Cr(), s.c_str(), &e);
    return e.x_advance;
  }
  double Ascent() const {
    cairo_font_extents_t e;
    cairo_font_extents(Cr(), &e);
    return e.ascent;
  }
  // Text (UTF-8, as the report carries it) with its top-left corner at (x, y), in the font colour.
  void Text(const std::string& s, double x, double y) const {
    Colour(text_);
    // Callers give the top edge, and Cairo draws from the baseline, which is one ascent lower.
    cairo_move_to(Cr(), x, y + Ascent());
    cairo_show_text(Cr(), s.c_str());
  }
  void Rect(double x, double y, double w, double h, TChartColour c) const {
    Colour(c);
    cairo_rectangle(Cr(), x, y, w, h);
    cairo_fill(Cr());
  }
  void Line(double x0, double y0, double x1, double y1, TChartColour c, double width) const {
    Colour(c);
    cairo_set_line_width(Cr(), width);
    cairo_move_to(Cr(), x0, y0);
    cairo_line_to(Cr(), x1, y1);
    cairo_stroke(Cr());
  }

  TRasterImage Picture() const {
    cairo_surface_flush(surface_.get());
    const int w = cairo_image_surface_get_width(surface_.get()), h = cairo_image_surface_get_height(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    TRasterImage out(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint32_t px;
        // An RGB24 pixel is a native-endian 32-bit word with red in bits 16-23, green in 8-15 and
        // blue in 0-7. Rows are addressed by stride, which can exceed w * 4.
        std::memcpy(&px, data + static_cast<std::size_t>(y) * stride + x * 4, 4);
        std::uint8_t* dst = out.Pixel(x, y);
        dst[0] = static_cast<std::uint8_t>(px >> 16), dst[1] = static_cast<std::uint8_t>(px >> 8),
        dst[2] = static_cast<std::uint8_t>(px);
      }
    return out;
  }

 private:
  SurfacePtr surface_;
  ContextPtr cr_;
  TChartColour text_;
};

struct LegendEntry {
  std::string text;
  TChartColour colour;
};

// A legend box at (x, y): a swatch and a text per entry. Returns its width.
double DrawLegend(const Painter& p, const std::vector<LegendEntry>& entries, double x, double y, double font,
                   double fixed_width) {
  p.size(font);
  double w = 0;
  for (const auto& e : entries) w = std::max(w, p.TextWidth(e.text));
  // Without a fixed width, the box is the widest text plus 2.2 font sizes for the swatch and
  // margins. Its height is 1.4 font sizes per entry plus 0.6, so 3 entries at font 10 give 48 px.
  const double box_w = fixed_width > 0 ? fixed_width : w + font * 2.2;
  const double line = font * 1.4;
  p.Rect(x, y, box_w, line * entries.size() + font * 0.6, {255, 255, 255});
  cairo_set_source_rgb(p.Cr(), 0.5, 0.5, 0.5);
  cairo_set_line_width(p.Cr(), 1);
  // The half-pixel offset centres the 1 px border on pixel rows and columns, so it stays sharp.
  cairo_rectangle(p.Cr(), x + 0.5, y + 0.5, box_w - 1, line * entries.size() + font * 0.6 - 1);
  cairo_stroke(p.Cr());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double ey = y + font * 0.3 + line * i;
    // The swatch is a 0.8-font square set 0.4 font in from the edge, and the text starts 1.6 font
    // sizes in.
    p.Rect(x + font * 0.4, ey + font * 0.15, font * 0.8, font * 0.8, entries[i].colour);
    p.Text(entries[i].text, x + font * 1.6, ey);
  }
  return box_w;
}

}  // namespace

std::optional<TChartType> ChartTypeFromName(std::string_view name) {
  const std::string n = ToUpper(Trim(name));
  if (n == "BAR") return TChartType::Bar;
  if (n == "STACKEDBAR" || n == "STACKED") return TChartType::StackedBar;
  if (n == "LINE") return TChartType::Line;
  if (n == "PIE") return TChartType::Pie;
  return std::nullopt;
}

TChartColour ChartSeriesColour(std::size_t i) noexcept { return kPalette[i % kPalette.size()]; }

TRpChart::TRpChart(MessageSink on_message) : on_message_(std::move(on_message)) {}

void TRpChart::Start(std::string_view type, double width, double height) {
  requested_ = ChartTypeFromName(type);
  width_ = width, height_ = height;
  series_.clear(), labels_.clear(), title_.clear();
  y_step_ = 0, y_steps_ = 0;
}

void TRpChart::SetFont(std::string name, TChartColour colour) {
  if (!Trim(name).empty()) font_ = std::move(name);
  font_colour_ = colour;
}

void TRpChart::AddSerie(std::string name) { series_.push_back({std::move(name), {}}); }

void TRpChart::AddValue(double value) {
  // A value with no series yet starts an unnamed one. Each series keeps at most 100000 values, and
  // NaN or infinite values are stored as 0.
  if (series_.empty()) series_.push_back({"", {}});
  if (series_.back().values.size() < 100000) series_.back().values.push_back(std::isfinite(value) ? value : 0);
}

void TRpChart::SetLegend(std::string text) {
  // Labels the position of the last value in the last series, or position 1 when there is none.
  const std::size_t n = series_.empty() ? 0 : series_.back().values.size();
  SetLegendAt(static_cast<int>(std::max<std::size_t>(n, 1)), std::move(text));
}

void TRpChart::SetLegendAt(int ndx, std::string text) {
  // Positions are 1-based and capped at 100000; growing the list fills skipped positions with
  // empty labels.
  if (ndx < 1 || ndx > 100000) return;
  if (labels_.size() < static_cast<std::size_t>(ndx)) labels_.resize(ndx);
  labels_[ndx - 1] = std::move(text);
}

std::size_t TRpChart::Positions() const {
  std::size_t n = labels_.size();
  for (const auto& s : series_) n = std::max(n, s.values.size());
  return n;
}

void TRpChart::ApplyType() {
  if (!requested_) return;
  // A negative value keeps the previous type_ and reports the message instead of switching.
  if (*requested_ == TChartType::StackedBar || *requested_ == TChartType::Pie) {
    for (const auto& s : series_)
      if (std::any_of(s.values.begin(), s.values.end(), [](double v) { return v < 0; })) {
        if (on_message_) on_message_(kChartNegativeMessage);
        return;
      }
  }
  type_ = *requested_;
}

TChartPictures TRpChart::Finish() {
  // One series of bars shows better as one coloured bar per value.
  if (requested_ == TChartType::Bar && series_.size() == 1) {
    std::vector<Series> each;
    const auto& values = series_.front().values;
    for (std::size_t i = 0; i < values.size(); ++i)
      each.push_back({i < labels_.size() ? labels_[i] : std::string(), {values[i]}});
    series_ = std::move(each);
    labels_.clear();
  }
  ApplyType();
  TChartPictures out;
  // Inches to pixels: 2.5 in gives 240 px. Sizes under 8 px or over the limit give empty pictures.
  const long w = std::lround(width_ * 96), h = std::lround(height_ * 96);
  if (w < 8 || h < 8 || w > kMaxChartPixels || h > kMaxChartPixels) return out;
  out.chart = DrawChart(static_cast<int>(w), static_cast<int>(h));
  if (legend_apart_ && show_legend_) out.legend = DrawLegendOnly(static_cast<int>(w), static_cast<int>(h));
  return out;
}

TRasterImage TRpChart::DrawLegendOnly(int w, int h) const {
  Painter p(w, h, font_, font_colour_);
  // Text size follows the shorter side: 240 x 180 px gives 180 / 18 = 10, kept within 7-14.
  const double font = std::clamp(std::min(w, h) / 18.0, 7.0, 14.0);
  std::vector<LegendEntry> entries;
  if (type_ == TChartType::Pie) {
    for (std::size_t i = 0; i < Positions(); ++i) entries.push_back({i < labels_.size() ? labels_[i] : "", ChartSeriesColour(i)});
  } else {
    for (std::size_t i = 0; i < series_.size(); ++i) entries.push_back({series_[i].name, ChartSeriesColour(i)});
  }
  // legend_width_ is in inches; zero or less lets DrawLegend fit the width to the text.
  DrawLegend(p, entries, 0, 0, font, legend_width_ * 96);
  return p.Picture();
}

TRasterImage TRpChart::DrawChart(int w, int h) const {
  Painter p(w, h, font_, font_colour_);
  const double font = std::clamp(std::min(w, h) / 18.0, 7.0, 14.0);
  const double pad = font * 0.6;
  double top = pad, right = w - pad, bottom = h - pad, left = pad;

  if (!Trim(title_).empty()) {
    p.size(font * 1.2);
    p.Text(title_, std::max(pad, (w - p.TextWidth(title_)) / 2), top);
    top += font * 1.2 * 1.5;
  }
  const std::size_t nx = Positions();
  const bool pie = type_ == TChartType::Pie;
  if (show_legend_ && !legend_apart_) {
    std::vector<LegendEntry> entries;
    if (pie) {
      for (std::size_t i = 0; i < nx; ++i) entries.push_back({i < labels_.size() ? labels_[i] : "", ChartSeriesColour(i)});
    } else {
      for (std::size_t i = 0; i < series_.size(); ++i) entries.push_back({series_[i].name, ChartSeriesColour(i)});
    }
    if (!entries.empty()) {
      p.size(font);
      double lw = 0;
      for (const auto& e : entries) lw = std::max(lw, p.TextWidth(e.text));
      // The inline legend takes at most 35% of the width at the top right, and the plot area
      // shrinks by that width plus padding.
      lw = std::min(lw + font * 2.2, w * 0.35);
      DrawLegend(p, entries, right - lw, top, font, lw);
      right -= lw + pad;
    }
  }
  // Too small to plot: the picture keeps only the title and legend.
  if (right - left < 10 || bottom - top < 10) return p.Picture();

  if (pie) {
    // A pie uses only the first series. A value of zero or less is skipped but still uses up its
    // colour: [2, -1, 6] totals 8 and gives a 90 degree slice in colour 0 and a 270 degree slice
    // in colour 2.
    std::vector<double> values = series_.empty() ? std::vector<double>{} : series_.front().values;
    double total = 0;
    for (double v : values) total += std::max(0.0, v);
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    const double radius = std::min(right - left, bottom - top) / 2;
    double angle = -M_PI / 2;  // from twelve o'clock, clockwise
    for (std::size_t i = 0; i < values.size() && total > 0; ++i) {
      if (values[i] <= 0) continue;
      const double sweep = 2 * M_PI * values[i] / total;
      p.Colour(ChartSeriesColour(i));
      cairo_move_to(p.Cr(), cx, cy);
      cairo_arc(p.Cr(), cx, cy, radius, angle, angle + sweep);
      cairo_close_path(p.Cr());
      cairo_fill(p.Cr());
      angle += sweep;
    }
    return p.Picture();
  }

  // Y range: from the data (with 0 always shown), then rounded to whole steps.
  double lo = 0, hi = 0;
  for (std::size_t x = 0; x < nx; ++x) {
    double pos = 0, neg = 0;
    for (const auto& s : series_) {
      if (x >= s.values.size()) continue;
      const double v = s.values[x];
      // Stacked bars range over each position's positive and negative sums: 4, -2 and 3 give pos 7
      // and neg -2. Other types use single values. Since lo and hi start at 0, zero is always
      // inside the range.
      if (type_ == TChartType::StackedBar) (v >= 0 ? pos : neg) += v;
      else lo = std::min(lo, v), hi = std::max(hi, v);
    }
    lo = std::min(lo, neg), hi = std::max(hi, pos);
  }
  // All-zero data still gets a range of 0 to 1.
  if (hi <= lo) hi = lo + 1;
  const int steps = y_steps_ > 0 ? y_steps_ : 5;
  double step = y_step_ > 0 ? y_step_ : NiceStep((hi - lo) / steps);
  // A given step that would need more than 200 grid lines is replaced by a computed one.
  if ((hi - lo) / step > kMaxGridLines) step = NiceStep((hi - lo) / steps);
  // For lo 0, hi 7 and 5 steps: raw 1.4 gives step 2, so y_min is 0 and y_max is 8. The 1e-9 slack
  // keeps exact multiples from gaining an extra step.
  double y_min = std::floor(lo / step + 1e-9) * step;
  double y_max = std::ceil(hi / step - 1e-9) * step;
  // A given step count with no given step stretches the axis to at least that many steps.
  if (y_steps_ > 0 && y_step_ <= 0) y_max = std::max(y_max, y_min + steps * step);
  if (y_max <= y_min) y_max = y_min + step;

  p.size(font);
  top += p.Ascent() / 2;  // room for the top label, centred on its line
  double label_w = 0;
  // The step / 2 slack still reaches y_max when repeated additions land slightly above it.
  for (double v = y_min; v <= y_max + step / 2; v += step) label_w = std::max(label_w, p.TextWidth(FormatNumber(v)));
  left += label_w + pad;
  const bool has_labels = std::any_of(labels_.begin(), labels_.end(), [](const std::string& s) { return !s.empty(); });
  if (has_labels) bottom -= font * 1.5;
  if (right - left < 10 || bottom - top < 10) return p.Picture();

  // A linear map where y_min falls on bottom and y_max on top.
  auto y_of = [&](double v) { return bottom - (v - y_min) / (y_max - y_min) * (bottom - top); };
  for (double v = y_min; v <= y_max + step / 2; v += step) {
    // Rounding plus 0.5 puts each 1 px grid line on a pixel centre.
    const double y = std::round(y_of(v)) + 0.5;
    p.Line(left, y, right, y, {220, 220, 220}, 1);
    const std::string s = FormatNumber(v);
    p.Text(s, left - pad / 2 - p.TextWidth(s), y - p.Ascent() / 2);
  }
  // Each position gets an equal-width slot; with no positions the divisor is 1, not 0.
  const double group = (right - left) / std::max<std::size_t>(nx, 1);
  for (std::size_t x = 0; x < nx && has_labels; ++x) {
    const std::string& s = x < labels_.size() ? labels_[x] : std::string();
    p.Text(s, left + group * x + (group - p.TextWidth(s)) / 2, bottom + font * 0.3);
  }

  const double zero = y_of(std::clamp(0.0, y_min, y_max));
  if (type_ == TChartType::Line) {
    for (std::size_t s = 0; s < series_.size(); ++s) {
      const auto& v = series_[s].values;
      p.Colour(ChartSeriesColour(s));
      cairo_set_line_width(p.Cr(), std::max(1.5, font / 6));
      for (std::size_t x = 0; x < v.size(); ++x) {
        const double px = left + group * (x + 0.5), py = y_of(v[x]);
        // Points sit at slot centres, and a shorter series just ends early.
        x == 0 ? cairo_move_to(p.Cr(), px, py) : cairo_line_to(p.Cr(), px, py);
      }
      cairo_stroke(p.Cr());
      for (std::size_t x = 0; x < v.size(); ++x)
        p.Rect(left + group * (x + 0.5) - 2.5, y_of(v[x]) - 2.5, 5, 5, ChartSeriesColour(s));
    }
  } else if (type_ == TChartType::StackedBar) {
    for (std::size_t x = 0; x < nx; ++x) {
      double pos = 0, neg = 0;
      for (std::size_t s = 0; s < series_.size(); ++s) {
        if (x >= series_[s].values.size()) continue;
        const double v = series_[s].values[x];
        // Positive values stack upward from 0 and negative ones downward, each in its own running
        // base; bars are 60% of the slot and centred.
        double& base = v >= 0 ? pos : neg;
        const double y0 = y_of(base), y1 = y_of(base + v);
        p.Rect(left + group * (x + 0.2), std::min(y0, y1), group * 0.6, std::fabs(y1 - y0), ChartSeriesColour(s));
        base += v;
      }
    }
  } else {
    // Grouped bars share 80% of the slot, with 10% left on each side: a 50 px slot with 2 series
    // gives 20 px bars at +5 and +25.
    const double bar = group * 0.8 / std::max<std::size_t>(series_.size(), 1);
    for (std::size_t s = 0; s < series_.size(); ++s)
      for (std::size_t x = 0; x < series_[s].values.size(); ++x) {
        const double y = y_of(series_[s].values[x]);
        p.Rect(left + group * (x + 0.1) + bar * s, std::min(y, zero), bar, std::fabs(zero - y), ChartSeriesColour(s));
      }
  }
  // The axes are drawn last so they lie over the bars; the horizontal axis is at zero.
  p.Line(left + 0.5, top, left + 0.5, bottom, {0, 0, 0}, 1);
  p.Line(left, std::round(zero) + 0.5, right, std::round(zero) + 0.5, {0, 0, 0}, 1);
  return p.Picture();
}

}  // namespace tessaly::report
