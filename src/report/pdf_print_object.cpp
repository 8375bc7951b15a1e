/*
 * Keeps a report's page state and draws through the canvas of the PDF file it owns. Positions are
 * held in inches and turned into twips by Twips only when something is drawn or measured. A text
 * write first settles y: it sets an absolute y, advances a line, or checks whether the page is
 * full. It then draws the text and moves x_ and advance_ past it. When automatic breaking is on,
 * NextLine and ResolveY call NewPage, which ends the page (header, footer, page number,
 * before_new_page), starts the next one (watermark, reset position, after_new_page), and adds a
 * file page only when both pages are in the output range. Start must run before drawing, and
 * Finish ends the last page and writes the file.
 */
#include "report/pdf_print_object.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "report/pdf_image.hpp"

namespace tessaly::report {
namespace {

// Limits how deep PushY and SaveFont go: a push past 10 entries is dropped, so the matching pop
// restores an older entry.
constexpr double kTwipsPerInch = 1440.0;
constexpr int kTwipsPerPixel = 15;  // 1440 / 96
constexpr std::size_t kStackDepth = 10;

struct PaperSize {
  double width, height;
};

PaperSize PaperOf(int paper) {
  switch (paper) {
    case kPaperLegal: return {8.5, 14.0};
    case kPaperA4: return {8.3, 11.7};
    case kPaperA3: return {11.7, 16.5};
    case kPaperA5: return {5.9, 8.3};
    default: return {8.5, 11.0};
  }
}

/** A filled shape's outline: the border in its colour, or a hairline in the fill's
 *  colour when the shape has no border. */
void SetBoxPen(TRpPDFCanvas& c, int border, TRpColor color, TRpColor background) {
  c.pen_style = kPenSolid;
  // A border of 2 pixels gives a 30-twip pen; with no border the 1-twip pen takes the fill colour,
  // so the outline blends into the fill.
  c.pen_width = border > 0 ? border * kTwipsPerPixel : 1;
  c.pen_color = border > 0 ? color : background;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers

TRpPDFFont MapFont(const TRpFontDesc& font, int pdf_fonts) {
  TRpPDFFont f;
  f.name = font.name;
  // A size of zero or less falls back to 10 points.
  f.size = font.size > 0 ? font.size : 10;
  f.color = font.color;
  f.bold = font.bold;
  f.italic = font.italic;
  f.underline = font.underline;
  f.strike_out = font.strike_out;
  // Trimmed and upper-cased, so " courier new " and "Courier New" map alike.
  const std::string upper = ToUpper(Trim(font.name));
  if (pdf_fonts == 0) {
    // Courier New stands for Courier: a fixed-width listing set in Helvetica loses its
    // column alignment.
    if (upper == "COURIER" || upper == "COURIER NEW")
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
    // A pdf_fonts of 1 references TrueType fonts by name; any other nonzero value, negatives
    // included, embeds them.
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
  // Sets pdf_font_ and the canvas font, so measuring works before any font is chosen.
  SetFont(TRpFontDesc{});
}

// Rounds to the nearest twip: 0.5 inch gives 720, and 8.5 inches gives 12240.
int TPDFPrintObject::Twips(double inches) { return static_cast<int>(std::lround(inches * kTwipsPerInch)); }

void TPDFPrintObject::SetPageSize(int paper, bool landscape, double custom_width, double custom_height) {
  paper_ = paper;
  landscape_ = landscape;
  custom_width_ = custom_width;
  custom_height_ = custom_height;
}

double TPDFPrintObject::PageWidth() const {
  PaperSize p = PaperOf(paper_);
  // A custom size never given falls back to Letter rather than a page of no size.
  if (paper_ == kPaperCustom && custom_width_ > 0 && custom_height_ > 0) p = {custom_width_, custom_height_};
  return landscape_ ? p.height : p.width;
}

double TPDFPrintObject::PageHeight() const {
  PaperSize p = PaperOf(paper_);
  if (paper_ == kPaperCustom && custom_width_ > 0 && custom_height_ > 0) p = {custom_width_, custom_height_};
  return landscape_ ? p.width : p.height;
}

void TPDFPrintObject::SetOutputRange(int first, int last) {
  // Negative bounds become 0, which InRange reads as no limit.
  first_page_ = std::max(0, first);
  last_page_ = std::max(0, last);
}

bool TPDFPrintObject::InRange(int page) const {
  // With first 3 and last 0, pages 3 onward are written; with first 0 and last 2, only pages 1 and
  // 2 are.
  return (first_page_ == 0 || page >= first_page_) && (last_page_ == 0 || page <= last_page_);
}

void TPDFPrintObject::Start() {
  // The file's page size is fixed here from the paper at this moment; NewPage asks again for each
  // page it adds.
  file_.page_width = Twips(PageWidth());
  file_.page_height = Twips(PageHeight());
  file_.BeginDocument();
  page_counter_ = 0;
  // page_counter_ counts pages ended and pages_started_ counts pages begun, so page 1 is open and
  // none has ended yet.
  pages_started_ = 1;
  output_ = InRange(1);
  y_ = body_top_;
  x_ = left_limit_ / kTwipsPerInch;
  advance_ = 0;
}

void TPDFPrintObject::EndPage() {
  // The counter goes up before the page number is drawn, so the page that is ending shows its own
  // number.
  ++page_counter_;
  if (output_) {
    // Header and footer are drawn where they belong, whatever the page break rule.
    const bool saved = auto_break_;
    auto_break_ = false;
    DrawRegion(header_, header_box_);
    DrawRegion(footer_, footer_box_);
    DrawPageNumber();
    auto_break_ = saved;
  }
  // Runs for every page, including pages outside the output range.
  RunHandler(before_new_page);
}

void TPDFPrintObject::Finish() {
  // A report that never called Start still gives a one-page document.
  if (!file_.Begun()) Start();
  EndPage();
  file_.EndDocument();
}

void TPDFPrintObject::RunHandler(const std::function<void()>& handler) {
  if (!handler) return;
  const bool saved = auto_break_;
  // Breaking is off while the handler runs, so its writes cannot start another page and so reenter
  // EndPage or NewPage.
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
  // The -1 makes the next LineHeight call measure the new font.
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
  return file_.Fonts().TextWidth(pdf_font_, text);
}

double TPDFPrintObject::TextWidth(std::string_view text) { return TextWidthTwips(text) / kTwipsPerInch; }

double TPDFPrintObject::LineHeight() {
  // Asked for on every cell and row: measured once per font.
  if (line_height_ < 0) line_height_ = file_.Fonts().CellHeight(pdf_font_) / kTwipsPerInch;
  return line_height_;
}

int TPDFPrintObject::LinesLeft() {
  const double lh = LineHeight();
  // Space 1.0 inch and line height 0.2 give 5 lines; a zero line height gives 0.
  return lh > 0 ? static_cast<int>(std::floor(SpaceLeft() / lh)) : 0;
}

// ---------------------------------------------------------------------------
// Text

void TPDFPrintObject::DrawText(std::string_view text, int x_twips, double y, int rotation) {
  // Pages outside the output range draw nothing, but callers still move x_ and advance_.
  if (!output_) return;
  TRpPDFCanvas& canvas = file_.Canvas();
  canvas.font = pdf_font_;
  canvas.TextOut(x_twips, Twips(y), rotation, text);
}

void TPDFPrintObject::ResolveY(double y) {
  // Any negative other than -1 keeps the current y and only starts a new page when breaking is on
  // and y has passed the body bottom.
  if (y >= 0)
    y_ = y;
  else if (y == -1)
    NextLine();
  else if (auto_break_ && y_ > body_bottom_)
    NewPage();
}

void TPDFPrintObject::WriteAt(std::string_view text, int x_twips) {
  const int width = TextWidthTwips(text);
  DrawText(text, x_twips, y_, angle_);
  // x_ moves to the end of the text, and advance_ adds its width in twips.
  x_ = (x_twips + width) / kTwipsPerInch;
  advance_ += width;
}

void TPDFPrintObject::WriteText(std::string_view text, double y, double x) {
  // x is resolved before ResolveY because a -1 y calls NextLine, which moves x_ back to the left
  // limit; an x of -1 therefore keeps the position the last write left.
  int xt = x >= 0 ? Twips(x) : (x == -1 ? Twips(x_) : left_limit_);
  ResolveY(y);
  WriteAt(text, xt);
}

void TPDFPrintObject::WriteCentered(std::string_view text, double y) {
  ResolveY(y);
  // Limits 1440 and 12960 with text 1440 twips wide give x = 1440 + (11520 - 1440) / 2 = 6480.
  WriteAt(text, left_limit_ + (right_limit_ - left_limit_ - TextWidthTwips(text)) / 2);
}

void TPDFPrintObject::WriteRight(std::string_view text, double y) {
  ResolveY(y);
  WriteAt(text, right_limit_ - TextWidthTwips(text));
}

void TPDFPrintObject::WriteInWidth(std::string_view text, int alignment, double width, double x) {
  ResolveY(-2);
  const int w = TextWidthTwips(text);
  int xt = Twips(x);
  // Centering uses the middle of the span: x 1, width 2 and text 720 twips wide give 2880 - 360 =
  // 2520.
  if (alignment == kAlignCenter)
    xt = Twips(x + width / 2) - w / 2;
  else if (alignment == kAlignRight)
    xt = Twips(x + width) - w;
  WriteAt(text, xt);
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
  // The font is saved and set again after the page change, so a handler that switches fonts does
  // not change the body text.
  const TRpFontDesc saved_font = font_;
  EndPage();
  const bool was_output = output_;
  ++pages_started_;
  output_ = InRange(pages_started_);
  // Going from skipped pages into the range adds no file page.
  if (was_output && output_) file_.NewPage(Twips(PageWidth()), Twips(PageHeight()));
  DrawWatermark();
  // With breaking off, the writing position stays where it was, on the new page.
  y_ = auto_break_ ? body_top_ : saved_y;
  advance_ = 0;
  x_ = left_limit_ / kTwipsPerInch;
  SetFont(saved_font);
  RunHandler(after_new_page);
}

// ---------------------------------------------------------------------------
// Shapes and pictures

void TPDFPrintObject::DrawLine(double x1, double y1, double x2, double y2, int border, TRpColor color) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  c.pen_style = kPenSolid;
  // A border of 0 gives a pen width of 0.
  c.pen_width = border * kTwipsPerPixel;
  c.pen_color = color;
  c.Line(Twips(x1), Twips(y1), Twips(x2), Twips(y2));
}

void TPDFPrintObject::DrawBox(double left, double top, double right, double bottom, int border, TRpColor color) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  // The brush is cleared only for this outline and put back, so a later fill keeps its colour and
  // style.
  const TRpColor brush = c.brush_color;
  const int brush_style = c.brush_style;
  c.pen_style = kPenSolid;
  c.pen_width = border * kTwipsPerPixel;
  c.pen_color = color;
  c.brush_style = kBrushClear;
  c.Rectangle(Twips(left), Twips(top), Twips(right), Twips(bottom));
  c.brush_color = brush;
  c.brush_style = brush_style;
}

void TPDFPrintObject::DrawFilledBox(double left, double top, double right, double bottom, int border,
                                    TRpColor color, TRpColor background) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  SetBoxPen(c, border, color, background);
  c.brush_style = kBrushSolid;
  c.brush_color = background;
  c.Rectangle(Twips(left), Twips(top), Twips(right), Twips(bottom));
}

void TPDFPrintObject::DrawRoundBox(double left, double top, double right, double bottom, double corner, int border,
                                   TRpColor color, TRpColor background) {
  if (!output_) return;
  TRpPDFCanvas& c = file_.Canvas();
  SetBoxPen(c, border, color, background);
  // A white background counts as no fill; the brush is left solid afterwards.
  c.brush_style = background == kWhite ? kBrushClear : kBrushSolid;
  c.brush_color = background;
  c.RoundRect(Twips(left), Twips(top), Twips(right), Twips(bottom), Twips(corner), Twips(corner));
  c.brush_style = kBrushSolid;
}

int TPDFPrintObject::DrawPicture(const TRasterImage& bitmap, double height, double width, double top, double left,
                                 int cache_index) {
  // Nothing is drawn before Start or on pages outside the range, and the index passed in is
  // returned unchanged.
  if (!output_ || !file_.Begun()) return cache_index;
  const TRpRect rect{Twips(left), Twips(top), Twips(left + width), Twips(top + height)};
  TRpPDFCanvas& c = file_.Canvas();
  // A valid stored index is drawn again without encoding; an index out of range falls through and
  // encodes the picture anew.
  if (cache_index >= 0 && cache_index < file_.ImageCount()) {
    c.DrawStoredImage(rect, cache_index);
    return cache_index;
  }
  // An empty picture with no stored index draws nothing, which also keeps EncodeJpeg from throwing
  // on it.
  if (bitmap.empty()) return cache_index;
  return c.DrawImage(rect, EncodeJpeg(bitmap));
}

// ---------------------------------------------------------------------------
// Columns

void TPDFPrintObject::SetColumn(int n, double width, double left) {
  // Numbers outside 1..60 are ignored here, and the getters below give 0 for them.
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
  // Left-aligned text goes 0.02 inch inside the column, on the current line.
  if (alignment == kAlignLeft)
    WriteText(text, -2, c.left + 0.02);
  else
    WriteInWidth(text, alignment, c.width, c.left);
}

void TPDFPrintObject::WriteColumnBoxed(int border, TRpColor background, int alignment, int n, std::string_view text,
                                       double bottom, double right, double top, double left) {
  // A right edge at or left of the left edge means no box was given, so a valid column's extent is
  // used.
  if (right <= left && n >= 1 && n <= 60) {
    left = ColumnLeft(n);
    right = ColumnRight(n);
  }
  DrawFilledBox(left, top, right, bottom, border, kBlack, background);
  // The boxed cell leaves y, x and advance_ as they were, and with breaking off its text stays at
  // top even below the body bottom.
  const double saved_y = y_;
  const double saved_x = x_;
  const int saved_advance = advance_;
  y_ = top;
  const bool saved_break = auto_break_;
  auto_break_ = false;
  // A blank on each side keeps the text off the box edges.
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
  // The used flag separates set entries from the array's empty defaults.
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

void TPDFPrintObject::DrawRegion(const std::array<Entry, 20>& entries, const TRpRegionBox& box) {
  if (box.on) {
    // A rounded box with a black background gets white instead, which DrawRoundBox draws with no
    // fill; the corner radius is 0.3 inch.
    if (box.rounded)
      DrawRoundBox(box.left, box.top, box.right, box.bottom, 0.3, box.border, box.border_color,
                   box.background == kBlack ? kWhite : box.background);
    else if (box.background == kBlack)
      DrawBox(box.left, box.top, box.right, box.bottom, box.border, box.border_color);
    else
      DrawFilledBox(box.left, box.top, box.right, box.bottom, box.border, box.border_color, box.background);
  }
  // A box's span aligns the entries even when the box is not drawn; with no span, the page limits
  // are used.
  const bool has_box = box.right > box.left;
  const int left = has_box ? Twips(box.left) : left_limit_;
  const int right = has_box ? Twips(box.right) : right_limit_;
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
    DrawText(e.text, x, e.y);
  }
  // The entries' fonts never outlast the region.
  SetFont(saved);
}

}  // namespace tessaly::report
