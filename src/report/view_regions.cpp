/*
 * Collects the text written inside the header and footer regions and, when the region closes,
 * turns it into positioned entries and a box on the PDF page object. Open reads the tag's
 * attributes into the region's stored state and makes the region current. Text, EndOfLine and
 * Break then append entries. CloseHeader or CloseFooter measures heights, hands the entries to the
 * page, clears the current region and recomputes the body.
 */
#include "report/view_regions.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tessaly::report {

namespace {

// A background without a border forces a border of 1, written back through the reference into the
// region's stored border. The border colour is the given COLOR, else the background, else black.
// The box is on only with a border or a background.
TRpRegionBox RegionBox(int& border, const std::string& background, bool background_given, const std::string& color,
                        bool color_given, bool rounded) {
  if (background_given && border == 0) border = 1;
  TRpRegionBox box;
  box.on = border > 0 || background_given;
  box.border = border;
  box.rounded = rounded;
  box.background = background_given ? ParseColor(background) : kBlack;
  box.border_color = color_given ? ParseColor(color) : background_given ? ParseColor(background) : kBlack;
  return box;
}

}  // namespace

void TViewRegions::Open(TViewRegion region) {
  RegionState& r = region == TViewRegion::Header ? header_ : footer_;
  // Attributes not given keep what an earlier opening of the same region set, because the state
  // and its given flags persist.
  for (const TViewAttr& a : ReadAttributes(ctx_.tok, 1, {"BORDER", "BGCOLOR", "COLOR", "ROUNDED", "HEIGHT"})) {
    if (a.name == "BORDER") r.border = ReadInteger(a.value), r.border_given = true;
    if (a.name == "BGCOLOR") r.background = a.value, r.background_given = true;
    if (a.name == "COLOR") r.color = a.value, r.color_given = true;
    if (a.name == "ROUNDED") r.rounded = ReadFlag(a.value);
    if (a.name == "HEIGHT") r.height = ctx_.Length(a.value);
  }
  ctx_.region = region;
}

void TViewRegions::SetBorder(TViewRegion region, int border) {
  RegionState& r = region == TViewRegion::Header ? header_ : footer_;
  r.border = border;
  r.border_given = true;
}

void TViewRegions::CloseHeader() {
  TPDFPrintObject& page = ctx_.page;
  const auto& margin = ctx_.margin;
  TRpRegionBox box = RegionBox(header_.border, header_.background, header_.background_given, header_.color,
                                header_.color_given, header_.rounded);
  // The height is the larger of HEIGHT and the summed line heights, plus 0.02. Example: HEIGHT 1
  // with lines totalling 1.2 gives 1.22.
  ctx_.header_height = std::max(header_.height, header_.accumulated) + 0.02;
  box.left = margin[0];
  box.right = ctx_.page_width - margin[1];
  box.top = margin[2];
  box.bottom = margin[2] + ctx_.header_height;
  page.ClearHeader();
  for (std::size_t i = 0; i < header_lines_.size(); ++i) {
    const HeaderLine& e = header_lines_[i];
    page.SetHeaderEntry(static_cast<int>(i) + 1, e.text, e.font, e.alignment, e.y);
  }
  page.SetHeaderBox(box);
  ctx_.region = TViewRegion::None;
  ctx_.RecomputeBody();
  page.SetY(page.BodyTop());
}

void TViewRegions::CloseFooter() {
  TPDFPrintObject& page = ctx_.page;
  const auto& margin = ctx_.margin;
  TRpRegionBox box = RegionBox(footer_.border, footer_.background, footer_.background_given, footer_.color,
                                footer_.color_given, footer_.rounded);
  const TRpFontDesc saved = page.Font();
  double start = ctx_.page_height - margin[3];
  double sum = 0;
  std::vector<double> ys(footer_lines_.size(), 0);
  // This walks from the last entry upwards, starting at the bottom margin. Each entry ending a row
  // moves up one line height in its own font, plus 0.02. Entries before it on the same row share
  // its y. Example: A, B(break), C(break) puts C one step above the margin, and both A and B two
  // steps above.
  for (std::size_t k = footer_lines_.size(); k-- > 0;) {
    const FooterLine& e = footer_lines_[k];
    if (e.line_break) {
      page.SetFont(e.font);
      const double step = page.LineHeight() + 0.02;
      start -= step;
      sum += step;
    }
    ys[k] = start;
  }
  page.SetFont(saved);
  ctx_.footer_height = std::max(footer_.height, sum);
  box.left = margin[0];
  box.right = ctx_.page_width - margin[1];
  box.bottom = ctx_.page_height - margin[3];
  box.top = box.bottom - ctx_.footer_height;
  page.ClearFooter();
  int n = 0;
  for (std::size_t k = 0; k < footer_lines_.size(); ++k) {
    const FooterLine& e = footer_lines_[k];
    // Blank entries are skipped here but have already taken part in the spacing, and the entry
    // numbers stay consecutive.
    if (Trim(e.text).empty()) continue;
    page.SetFooterEntry(++n, " " + e.text + " ", e.font, e.alignment, ys[k]);
  }
  page.SetFooterBox(box);
  // The saved index names the next footer entry appended after registration. With no such entry,
  // the number sits one line height above the bottom margin. Resetting to -1 keeps a later footer
  // from placing it again.
  if (page_number_footer_line_ >= 0) {
    const auto k = static_cast<std::size_t>(page_number_footer_line_);
    const double y = k < ys.size() ? ys[k] : ctx_.page_height - margin[3] - page.LineHeight();
    page.SetPageNumberLine(page_number_format_, page_number_alignment_, page_number_font_, y, 0);
    page_number_footer_line_ = -1;
  }
  ctx_.region = TViewRegion::None;
  ctx_.RecomputeBody();
}

void TViewRegions::Text(const std::string& text) {
  if (ctx_.region == TViewRegion::Header) {
    // Blank header text is ignored, and header lines stop at kMaxLines. The y is fixed now, from
    // the height accumulated by earlier line ends.
    if (Trim(text).empty() || header_lines_.size() >= kMaxLines) return;
    HeaderLine e{text, ctx_.font, kAlignLeft, ctx_.margin[2] + header_.accumulated};
    if (ctx_.center) {
      e.alignment = kAlignCenter;
    } else if (ctx_.right) {
      e.alignment = kAlignRight;
      e.text += ' ';
    } else {
      e.text.insert(0, 1, ' ');
    }
    header_lines_.push_back(std::move(e));
    return;
  }
  if (footer_lines_.size() < kMaxLines)
    footer_lines_.push_back(
        FooterLine{text, ctx_.font, ctx_.center ? kAlignCenter : ctx_.right ? kAlignRight : kAlignLeft, false});
}

void TViewRegions::EndOfLine(bool printed) {
  if (ctx_.region == TViewRegion::Header) {
    header_.accumulated += ctx_.page.LineHeight();
    return;
  }
  // A printed line marks its last segment as ending the row. Otherwise, as for an empty line, a
  // blank entry that only takes up a row is appended.
  if (printed && !footer_lines_.empty() && !footer_lines_.back().line_break)
    footer_lines_.back().line_break = true;
  else if (footer_lines_.size() < kMaxLines)
    footer_lines_.push_back(FooterLine{"", ctx_.font, kAlignLeft, true});
}

void TViewRegions::Break() {
  if (ctx_.region == TViewRegion::Header) {
    header_.accumulated += ctx_.page.LineHeight();
    return;
  }
  if (!footer_lines_.empty() && !footer_lines_.back().line_break)
    footer_lines_.back().line_break = true;
  else
    footer_lines_.push_back(FooterLine{"", ctx_.font, kAlignLeft, true});
}

void TViewRegions::RegisterPageNumber(const std::string& text) {
  std::string format = text + " %2d   ";
  int alignment = kAlignLeft;
  if (ctx_.center)
    alignment = kAlignCenter;
  else if (ctx_.right)
    alignment = kAlignRight;
  else
    format.insert(0, 1, ' ');
  // Outside the header, the number goes at the current pen position. Inside a footer this position
  // holds only until the footer closes and resets it.
  const double y =
      ctx_.region == TViewRegion::Header ? ctx_.margin[2] + header_.accumulated : ctx_.page.GetY();
  // In the footer the line's place is known only at /FOOTER, which sets it then.
  page_number_footer_line_ =
      ctx_.region == TViewRegion::Footer ? static_cast<int>(footer_lines_.size()) : -1;
  page_number_format_ = format;
  page_number_alignment_ = alignment;
  page_number_font_ = ctx_.font;
  ctx_.page.SetPageNumberLine(format, alignment, ctx_.font, y, 0);
}

}  // namespace tessaly::report
