#include "report/pdf_print_object.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "report/pdf_image.hpp"

namespace tessaly::report {
namespace {

constexpr double kTwipsPerInch = 1440.0;
constexpr int kTwipsPerPixel = 15;  // 1440 / 96
constexpr std::size_t kStackDepth = 10;

struct PaperSize {
  double width, height;
};

PaperSize paper_size(int paper) {
  switch (paper) {
    case kPaperLegal: return {8.5, 14.0};
    case kPaperA4: return {8.3, 11.7};
    case kPaperA3: return {11.7, 16.5};
    case kPaperA5: return {5.9, 8.3};
    default: return {8.5, 11.0};
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers

TRpPDFFont MapFont(const TRpFontDesc& font, int pdf_fonts) {
  TRpPDFFont f;
  f.name = font.name;
  f.size = font.size > 0 ? font.size : 10;
  f.color = font.color;
  f.bold = font.bold;
  f.italic = font.italic;
  f.underline = font.underline;
  f.strike_out = font.strike_out;
  const std::string upper = to_upper(trim(font.name));
  if (pdf_fonts == 0) {
    if (upper == "COURIER")
      f.kind = kFontCourier;
    else if (upper == "TIMES NEW ROMAN")
      f.kind = kFontTimes;
    else if (upper == "SYMBOL")
      f.kind = kFontSymbol;
    else
      f.kind = kFontHelvetica;
  } else if (upper == "ARIAL" || upper == "HELVETICA") {
    f.kind = kFontHelvetica;
  } else {
    f.kind = pdf_fonts == 1 ? kFontTrueType : kFontTrueTypeEmbedded;
  }
  return f;
}

// ---------------------------------------------------------------------------
// Document

TPDFPrintObject::TPDFPrintObject(int pdf_fonts, bool compress) : file_(compress), pdf_fonts_(pdf_fonts) {
  file_.info.author = "TESSVIEW";
  file_.info.title = "TESSVIEW PDF Report Generator";
  file_.info.creator = "Tessaly report generator";
  SetFont(TRpFontDesc{});
}

int TPDFPrintObject::twips(double inches) { return static_cast<int>(std::lround(inches * kTwipsPerInch)); }

void TPDFPrintObject::SetPageSize(int paper, bool landscape, double custom_width, double custom_height) {
  paper_ = paper;
  landscape_ = landscape;
  custom_width_ = custom_width;
  custom_height_ = custom_height;
}

double TPDFPrintObject::PageWidth() const {
  PaperSize p = paper_size(paper_);
  // A custom size never given falls back to Letter rather than a page of no size.
  if (paper_ == kPaperCustom && custom_width_ > 0 && custom_height_ > 0) p = {custom_width_, custom_height_};
  return landscape_ ? p.height : p.width;
}

double TPDFPrintObject::PageHeight() const {
  PaperSize p = paper_size(paper_);
  if (paper_ == kPaperCustom && custom_width_ > 0 && custom_height_ > 0) p = {custom_width_, custom_height_};
  return landscape_ ? p.width : p.height;
}

void TPDFPrintObject::SetOutputRange(int first, int last) {
  first_page_ = std::max(0, first);
  last_page_ = std::max(0, last);
}

bool TPDFPrintObject::in_range(int page) const {
  return (first_page_ == 0 || page >= first_page_) && (last_page_ == 0 || page <= last_page_);
}

void TPDFPrintObject::Start() {
  file_.page_width = twips(PageWidth());
  file_.page_height = twips(PageHeight());
  file_.BeginDocument();
  page_counter_ = 0;
  pages_started_ = 1;
  output_ = in_range(1);
  y_ = body_top_;
  x_ = left_limit_ / kTwipsPerInch;
  advance_ = 0;
}

void TPDFPrintObject::end_page() {
  ++page_counter_;
  if (output_) {
    // Header and footer are drawn where they belong, whatever the page break rule.
    const bool saved = auto_break_;
    auto_break_ = false;
    draw_region(header_, header_box_);
    draw_region(footer_, footer_box_);
    draw_page_number();
    auto_break_ = saved;
  }
  run_handler(before_new_page);
}

void TPDFPrintObject::Finish() {
  if (!file_.Begun()) Start();
  end_page();
  file_.EndDocument();
}

void TPDFPrintObject::run_handler(const std::function<void()>& handler) {
  if (!handler) return;
  const bool saved = auto_break_;
  auto_break_ = false;
  handler();
  auto_break_ = saved;
}

// ---------------------------------------------------------------------------
// Page state

void TPDFPrintObject::SetLimits(int left_twips, int right_twips) {
  left_limit_ = left_twips;
  right_limit_ = right_twips;
}

void TPDFPrintObject::SetBodyLimits(double top, double bottom) {
  body_top_ = top;
  body_bottom_ = bottom;
}

void TPDFPrintObject::PushY() {
  if (y_stack_.size() < kStackDepth) y_stack_.push_back(y_);
}

void TPDFPrintObject::PopY() {
  if (y_stack_.empty()) return;
  y_ = y_stack_.back();
  y_stack_.pop_back();
}

void TPDFPrintObject::SetFont(const TRpFontDesc& font) {
  font_ = font;
  pdf_font_ = MapFont(font_, pdf_fonts_);
  line_height_ = -1;
  file_.Canvas().font = pdf_font_;
}

void TPDFPrintObject::SaveFont() {
  if (font_stack_.size() < kStackDepth) font_stack_.push_back(font_);
}

void TPDFPrintObject::RestoreFont() {
  if (font_stack_.empty()) return;
  SetFont(font_stack_.back());
  font_stack_.pop_back();
}

int TPDFPrintObject::TextWidthTwips(std::string_view text) {
  return file_.fonts().TextWidth(pdf_font_, text);
}

double TPDFPrintObject::TextWidth(std::string_view text) { return TextWidthTwips(text) / kTwipsPerInch; }

double TPDFPrintObject::LineHeight() {
  // Asked for on every cell and row: measured once per font.
  if (line_height_ < 0) line_height_ = file_.fonts().CellHeight(pdf_font_) / kTwipsPerInch;
  return line_height_;
}

int TPDFPrintObject::LinesLeft() {
  const double lh = LineHeight();
  return lh > 0 ? static_cast<int>(std::floor(SpaceLeft() / lh)) : 0;
}

// ---------------------------------------------------------------------------
// Text

void TPDFPrintObject::draw_text(std::string_view text, int x_twips, double y, int rotation) {
  if (!output_) return;
  TRpPDFCanvas& canvas = file_.Canvas();
  canvas.font = pdf_font_;
  canvas.TextOut(x_twips, twips(y), rotation, text);
}

void TPDFPrintObject::resolve_y(double y) {
  if (y >= 0)
    y_ = y;
  else if (y == -1)
    NextLine();
  else if (auto_break_ && y_ > body_bottom_)
    NewPage();
}

void TPDFPrintObject::write_at(std::string_view text, int x_twips) {
  const int width = TextWidthTwips(text);
  draw_text(text, x_twips, y_, angle_);
  x_ = (x_twips + width) / kTwipsPerInch;
  advance_ += width;
}

void TPDFPrintObject::WriteText(std::string_view text, double y, double x) {
  int xt = x >= 0 ? twips(x) : (x == -1 ? twips(x_) : left_limit_);
  resolve_y(y);
  write_at(text, xt);
}

void TPDFPrintObject::WriteCentered(std::string_view text, double y) {
  resolve_y(y);
  write_at(text, left_limit_ + (right_limit_ - left_limit_ - TextWidthTwips(text)) / 2);
}

void TPDFPrintObject::WriteRight(std::string_view text, double y) {
  resolve_y(y);
  write_at(text, right_limit_ - TextWidthTwips(text));
}

void TPDFPrintObject::WriteInWidth(std::string_view text, int alignment, double width, double x) {
  resolve_y(-2);
  const int w = TextWidthTwips(text);
  int xt = twips(x);
  if (alignment == kAlignCenter)
    xt = twips(x + width / 2) - w / 2;
  else if (alignment == kAlignRight)
    xt = twips(x + width) - w;
  write_at(text, xt);
}

void TPDFPrintObject::NextLine() {
  const double lh = LineHeight();
  y_ += lh;
  if (auto_break_ && y_ + lh > body_bottom_) NewPage();
  advance_ = 0;
  x_ = left_limit_ / kTwipsPerInch;
}

void TPDFPrintObject::NewPage() {
  const double saved_y = y_;
  const TRpFontDesc saved_font = font_;
  end_page();
  const bool was_output = output_;
  ++pages_started_;
  output_ = in_range(pages_started_);
  if (was_output && output_) file_.NewPage(twips(PageWidth()), twips(PageHeight()));
  DrawWatermark();
  y_ = auto_break_ ? body_top_ : saved_y;
  advance_ = 0;
  x_ = left_limit_ / kTwipsPerInch;
  SetFont(saved_font);
  run_handler(after_new_page);
}

// ---------------------------------------------------------------------------
// Shapes and pictures

void TPDFPrintObject::DrawLine(double x1, double y1, double x2, double y2, int border, TRpColor color) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  c.pen_style = kPenSolid;
  c.pen_width = border * kTwipsPerPixel;
  c.pen_color = color;
  c.Line(twips(x1), twips(y1), twips(x2), twips(y2));
}

void TPDFPrintObject::DrawBox(double left, double top, double right, double bottom, int border, TRpColor color) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  const TRpColor brush = c.brush_color;
  const int brush_style = c.brush_style;
  c.pen_style = kPenSolid;
  c.pen_width = border * kTwipsPerPixel;
  c.pen_color = color;
  c.brush_style = kBrushClear;
  c.Rectangle(twips(left), twips(top), twips(right), twips(bottom));
  c.brush_color = brush;
  c.brush_style = brush_style;
}

void TPDFPrintObject::DrawFilledBox(double left, double top, double right, double bottom, int border,
                                    TRpColor color, TRpColor background) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  c.pen_style = kPenSolid;
  c.pen_width = border > 0 ? border * kTwipsPerPixel : 1;
  c.pen_color = border > 0 ? color : background;
  c.brush_style = kBrushSolid;
  c.brush_color = background;
  c.Rectangle(twips(left), twips(top), twips(right), twips(bottom));
}

void TPDFPrintObject::DrawRoundBox(double left, double top, double right, double bottom, double corner, int border,
                                   TRpColor color, TRpColor background) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  c.pen_style = kPenSolid;
  c.pen_width = border > 0 ? border * kTwipsPerPixel : 1;
  c.pen_color = border > 0 ? color : background;
  c.brush_style = background == kWhite ? kBrushClear : kBrushSolid;
  c.brush_color = background;
  c.RoundRect(twips(left), twips(top), twips(right), twips(bottom), twips(corner), twips(corner));
  c.brush_style = kBrushSolid;
}

int TPDFPrintObject::DrawPicture(const TRasterImage& bitmap, double height, double width, double top, double left,
                                 int cache_index) {
  if (!output_ || !file_.Begun()) return cache_index;
  const TRpRect rect{twips(left), twips(top), twips(left + width), twips(top + height)};
  TRpPDFCanvas& c = file_.Canvas();
  if (cache_index >= 0 && cache_index < file_.image_count()) {
    c.DrawStoredImage(rect, cache_index);
    return cache_index;
  }
  if (bitmap.empty()) return cache_index;
  return c.DrawImage(rect, EncodeJpeg(bitmap));
}

// ---------------------------------------------------------------------------
// Columns

void TPDFPrintObject::SetColumn(int n, double width, double left) {
  if (n < 1 || n > 60) return;
  columns_[static_cast<std::size_t>(n - 1)] = Column{left, width};
}

double TPDFPrintObject::ColumnLeft(int n) const {
  return n < 1 || n > 60 ? 0 : columns_[static_cast<std::size_t>(n - 1)].left;
}

double TPDFPrintObject::ColumnRight(int n) const {
  if (n < 1 || n > 60) return 0;
  const Column& c = columns_[static_cast<std::size_t>(n - 1)];
  return c.left + c.width;
}

void TPDFPrintObject::WriteColumn(int n, std::string_view text, int alignment) {
  if (n < 1 || n > 60) return;
  const Column& c = columns_[static_cast<std::size_t>(n - 1)];
  if (alignment == kAlignLeft)
    WriteText(text, -2, c.left + 0.02);
  else
    WriteInWidth(text, alignment, c.width, c.left);
}

void TPDFPrintObject::WriteColumnBoxed(int border, TRpColor background, int alignment, int n, std::string_view text,
                                       double bottom, double right, double top, double left) {
  if (right <= left && n >= 1 && n <= 60) {
    left = ColumnLeft(n);
    right = ColumnRight(n);
  }
  DrawFilledBox(left, top, right, bottom, border, kBlack, background);
  const double saved_y = y_;
  const double saved_x = x_;
  const int saved_advance = advance_;
  y_ = top;
  const bool saved_break = auto_break_;
  auto_break_ = false;
  WriteInWidth(" " + std::string(text) + " ", alignment, right - left, left);
  auto_break_ = saved_break;
  y_ = saved_y;
  x_ = saved_x;
  advance_ = saved_advance;
}

// ---------------------------------------------------------------------------
// Header and footer

void TPDFPrintObject::SetHeaderEntry(int n, std::string text, const TRpFontDesc& font, int alignment, double y) {
  if (n < 1 || n > 20) return;
  header_[static_cast<std::size_t>(n - 1)] = Entry{std::move(text), font, alignment, y, true};
}

void TPDFPrintObject::SetFooterEntry(int n, std::string text, const TRpFontDesc& font, int alignment, double y) {
  if (n < 1 || n > 20) return;
  footer_[static_cast<std::size_t>(n - 1)] = Entry{std::move(text), font, alignment, y, true};
}

void TPDFPrintObject::ClearHeader() {
  header_ = {};
  header_box_ = {};
}

void TPDFPrintObject::ClearFooter() {
  footer_ = {};
  footer_box_ = {};
}

void TPDFPrintObject::draw_region(const std::array<Entry, 20>& entries, const TRpRegionBox& box) {
  if (box.on) {
    if (box.rounded)
      DrawRoundBox(box.left, box.top, box.right, box.bottom, 0.3, box.border, box.border_color,
                   box.background == kBlack ? kWhite : box.background);
    else if (box.background == kBlack)
      DrawBox(box.left, box.top, box.right, box.bottom, box.border, box.border_color);
    else
      DrawFilledBox(box.left, box.top, box.right, box.bottom, box.border, box.border_color, box.background);
  }
  const bool has_box = box.right > box.left;
  const int left = has_box ? twips(box.left) : left_limit_;
  const int right = has_box ? twips(box.right) : right_limit_;
  const TRpFontDesc saved = font_;
  for (const Entry& e : entries) {
    if (!e.used || e.text.empty()) continue;
    SetFont(e.font);
    const int w = TextWidthTwips(e.text);
    int x = left;
    if (e.alignment == kAlignCenter)
      x = left + (right - left - w) / 2;
    else if (e.alignment == kAlignRight)
      x = right - w;
    draw_text(e.text, x, e.y);
  }
  SetFont(saved);
}

}  // namespace tessaly::report
