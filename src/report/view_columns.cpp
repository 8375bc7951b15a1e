/*
 * Keeps up to kMaxColumns column definitions and turns COL cells into positioned text. Define
 * records a column from the DEFCOL attributes, and the first definition after a Clear captures the
 * column font and the title origin. Geometry resolves each column's x and title line from a fixed
 * LEFT or a "+gap" left, wrapping autoline columns to the next title line when they pass the right
 * margin. DrawTitles and DrawTitle use it to draw titles and to size the title block, which the
 * body limits read through RecomputeBody. Cell handles one cell per call: column 1 starts a row
 * and the last column ends it, and a cell's TOTAL name adds its text to a variable.
 */
#include "report/view_columns.hpp"

#include <algorithm>

#include "common/lt_escape.hpp"
#include "common/text.hpp"

namespace tessaly::report {

void TViewColumns::Define() {
  const int n = ReadInteger(ctx_.tok.Token(2));
  // Column numbers outside 1..kMaxColumns are ignored with no message.
  if (n < 1 || n > kMaxColumns) return;
  // col_mode_ is 0 before any DEFCOL and after Clear; the first DEFCOL turns columns on and
  // records the font and a title top 0.04 in below the current line.
  if (col_mode_ == 0) {
    col_font_ = ctx_.font;
    col_mode_ = 1;
    block_height_ = ctx_.page.LineHeight() + 0.04;
    cols_top_ = ctx_.page.GetY() + 0.04;
  }
  Column c;
  c.defined = true;
  // By default the title line is the running line counter, which LINE=+n advances for this column
  // and the later ones.
  c.base_line = line_counter_;
  bool width_given = false;
  for (const TViewAttr& a :
       ReadAttributes(ctx_.tok, 2,
                      {"LEFT", "LINE", "WIDTH", "SIZE", "TEXTSIZE", "TEXTPOS", "TITLE", "ALIGN", "BORDER", "BGCOLOR",
                       "VISIBLE", "TOTAL"},
                      {"AUTOLINE"})) {
    const std::string v = ToUpper(Trim(a.value));
    if (a.name == "LEFT") {
      // A "+n" LEFT keeps up to 10 characters of gap text, which Geometry later reads as a length
      // from the previous visible column.
      if (!a.value.empty() && a.value[0] == '+')
        c.relative = a.value.substr(1, 10), c.left = 0;
      else
        c.left = ctx_.Length(a.value), c.relative.clear();
    } else if (a.name == "LINE") {
      if (!a.value.empty() && a.value[0] == '+') {
        line_counter_ = std::clamp(line_counter_ + ReadInteger(a.value.substr(1)), 0, kMaxTitleLines);
        c.base_line = line_counter_;
      } else {
        c.base_line = std::clamp(ReadInteger(a.value), 0, kMaxTitleLines);
      }
    } else if (a.name == "WIDTH") {
      c.width = ctx_.Length(a.value);
      width_given = true;
    } else if (a.name == "SIZE" || a.name == "TEXTSIZE") {
      c.size = std::max(0, ReadInteger(a.value));
    } else if (a.name == "TEXTPOS") {
      c.text_pos = ReadInteger(a.value);
    } else if (a.name == "TITLE") {
      c.title = a.value;
    } else if (a.name == "ALIGN") {
      if (v == "LEFT") c.alignment = kAlignLeft;
      if (v == "CENTER") c.alignment = kAlignCenter;
      if (v == "RIGHT") c.alignment = kAlignRight;
    } else if (a.name == "BORDER") {
      c.border = ReadInteger(a.value);
    } else if (a.name == "BGCOLOR") {
      c.background = ParseColor(a.value);
    } else if (a.name == "VISIBLE") {
      c.visible = !(v == "NO" || v == "FALSE" || v == "0");
    } else if (a.name == "AUTOLINE") {
      c.autoline = true;
    } else if (a.name == "TOTAL") {
      c.total = std::string(Trim(a.value));
    }
  }
  // Without WIDTH, SIZE=10 gives ten times the width of "X" in the current font; with no SIZE
  // either, the width is half an inch.
  if (!width_given) c.width = c.size >= 1 ? c.size * ctx_.page.TextWidth("X") : 0.5;
  // Redefining a column replaces it whole, and last_col_ only grows until Clear.
  cols_[static_cast<std::size_t>(n - 1)] = std::move(c);
  last_col_ = std::max(last_col_, n);
  // Outside the body, titles are drawn later by DrawTitles.
  if (ctx_.region != TViewRegion::Body) return;
  // Defined in the body: its title goes at once under the others.
  const bool saved = ctx_.page.AutoPageBreak();
  ctx_.page.SetAutoPageBreak(false);
  Geometry(n);
  const double lh = ctx_.page.LineHeight();
  const double offset = (lh + 0.04) * cols_[static_cast<std::size_t>(n - 1)].line;
  DrawTitle(n, cols_top_ + offset);
  block_height_ = std::max(block_height_, lh + 0.06 + offset);
  ctx_.RecomputeBody();
  ctx_.page.SetAutoPageBreak(saved);
}

void TViewColumns::Geometry(int n) {
  Column& c = cols_[static_cast<std::size_t>(n - 1)];
  // Wrapping starts again from the defined line, so repeated calls do not keep pushing a column
  // down.
  c.line = c.base_line;
  const double right_edge = ctx_.page_width - ctx_.margin[1];
  if (!c.relative.empty()) {
    const double gap = ctx_.Length(c.relative);
    int prev = 0;
    // The gap is measured from the nearest lower-numbered column that is defined and visible. With
    // none, the column starts at the text margin (autoline) or the left page margin, and the gap
    // is ignored.
    for (int k = n - 1; k >= 1; --k) {
      const Column& p = cols_[static_cast<std::size_t>(k - 1)];
      if (p.defined && p.visible) {
        prev = k;
        break;
      }
    }
    const double prev_right =
        prev ? cols_[static_cast<std::size_t>(prev - 1)].x + cols_[static_cast<std::size_t>(prev - 1)].width : 0;
    if (c.autoline) {
      if (c.line == 0) c.line = highest_line_;
      c.x = prev ? prev_right + gap : ctx_.TextMargin();
      // Past the right margin, the column moves to the next title line, starting at the text
      // margin plus the SET COLUMN LEFT value.
      if (c.x + c.width > right_edge) {
        c.line = std::min(c.line + 1, kMaxTitleLines);
        c.x = ctx_.TextMargin() + col_wrap_left_;
      }
    } else {
      c.x = prev ? prev_right + gap : ctx_.margin[0];
    }
  } else {
    c.x = ctx_.TextMargin() + c.left;
  }
  // highest_line_ sets how tall DrawTitles makes the title block.
  highest_line_ = std::max(highest_line_, c.line);
  ctx_.page.SetColumn(n, c.width, c.x);
}

void TViewColumns::DrawTitles() {
  const TRpFontDesc saved = ctx_.page.Font();
  ctx_.page.SetFont(col_font_);
  const double lh = ctx_.page.LineHeight();
  highest_line_ = 0;
  // SET COLUMN TOP overrides the title top; otherwise titles sit 0.04 in below the header.
  const double base = col_title_top_ != 0 ? col_title_top_ : ctx_.margin[2] + ctx_.header_height + 0.04;
  for (int n = 1; n <= last_col_; ++n) {
    const Column& c = cols_[static_cast<std::size_t>(n - 1)];
    if (!c.defined || !c.visible) continue;
    Geometry(n);
    DrawTitle(n, base + (lh + 0.04) * c.line);
  }
  block_height_ = (lh + 0.04) * (highest_line_ + 1);
  ctx_.RecomputeBody();
  ctx_.page.SetFont(saved);
}

void TViewColumns::DrawTitle(int n, double top) {
  const Column& c = cols_[static_cast<std::size_t>(n - 1)];
  if (c.title.empty() || !c.visible) return;
  const TRpFontDesc saved_font = ctx_.page.Font();
  ctx_.page.SetFont(col_font_);
  const std::string title = ctx_.Oem(ctx_.Expand(c.title));
  const double lh = ctx_.page.LineHeight();
  // A boxed title spans one line height from top at the column edges. An unboxed title restores Y
  // and the advance, so it does not move the text flow.
  if (c.border > 0) {
    ctx_.page.WriteColumnBoxed(c.border, c.background, c.alignment, n, title, top + lh, c.x + c.width, top, c.x);
  } else {
    const double saved_y = ctx_.page.GetY();
    const int saved_advance = ctx_.page.Advance();
    ctx_.page.SetY(top);
    ctx_.page.WriteColumn(n, ctx_.FitWidth(title, c.width), c.alignment);
    ctx_.page.SetY(saved_y);
    ctx_.page.SetAdvance(saved_advance);
  }
  ctx_.page.SetFont(saved_font);
}

std::size_t TViewColumns::Cell(int n, std::string_view rest) {
  // The cell's text runs to the position FindCommandLt returns, or to the end of rest, and escaped
  // '<' are unescaped.
  const std::size_t lt = FindCommandLt(rest);
  const std::size_t len = lt == std::string_view::npos ? rest.size() : lt;
  const std::string cell = UnescapeLt(rest.substr(0, len));
  if (n == 1) {
    // cell_col_ above 1 means the previous row was never ended by its last column.
    if (cell_col_ > 1) EndRow();
    cell_col_ = 0;
    row_line_ = 0;
    // A new row needs at least the title block's height left; otherwise a new page starts.
    if (ctx_.page.SpaceLeft() < block_height_) ctx_.NewPage();
    if (!stripes_.empty()) {
      // Stripes cycle: with 3 stripes, stripe_ goes 1, 2, 3, 1, and RestartStripes sets it back to
      // 0 so the next row takes stripe 1.
      stripe_ = stripe_ % static_cast<int>(stripes_.size()) + 1;
      const Stripe& s = stripes_[static_cast<std::size_t>(stripe_ - 1)];
      // The stripe box uses the previous row's height, or one line for the first row.
      const double h = last_row_height_ > 0 ? last_row_height_ : ctx_.page.LineHeight();
      const double y = ctx_.page.GetY();
      ctx_.page.DrawFilledBox(ctx_.margin[0], y, ctx_.page_width - ctx_.margin[1], y + h, 0, s.background, s.background);
      ctx_.font.color = s.text;
      ctx_.ApplyFont();
    }
    row_top_ = ctx_.page.GetY();
  }
  cell_col_ = n;
  const Column& c = cols_[static_cast<std::size_t>(n - 1)];
  // Blank cells and hidden or undefined columns write nothing, but they still count toward the end
  // of the row.
  if (c.defined && c.visible && !Trim(cell).empty()) {
    const double saved_y = ctx_.page.GetY();
    const double lh = ctx_.page.LineHeight();
    // A cell on an earlier title line moves up by the difference; a cell on a later one moves down
    // a single line, whatever the difference.
    if (c.line < row_line_)
      ctx_.page.SetY(saved_y - (row_line_ - c.line) * lh);
    else if (c.line > row_line_)
      ctx_.page.NextLine();
    std::string Text(cell);
    // Only the side opposite the alignment is trimmed, except for centred text, which is trimmed
    // on both sides.
    if (c.alignment == kAlignLeft)
      Text = std::string(TrimRight(Text));
    else if (c.alignment == kAlignCenter)
      Text = std::string(Trim(Text));
    else
      Text = std::string(TrimLeft(Text));
    const std::string full = ctx_.Oem(ctx_.Expand(Text));
    // Left-aligned text is fitted 0.02 in narrower than the column.
    ctx_.page.WriteColumn(n, ctx_.FitWidth(full, c.width - (c.alignment == kAlignLeft ? 0.02 : 0)), c.alignment);
    // Moving down makes the cell's line the row's current line; otherwise Y returns to where the
    // cell started.
    if (c.line > row_line_)
      row_line_ = c.line;
    else
      ctx_.page.SetY(saved_y);
    // The total adds the text as displayed, after expansion and OEM conversion.
    if (!c.total.empty()) ctx_.vars.Add(c.total, full, ctx_.decimal_point, ctx_.thousand_separator);
  }
  // The last defined column ends the row; a row that stops earlier ends at the next column-1 cell.
  if (n == last_col_) {
    EndRow();
    cell_col_ = 0;
  }
  // The caller skips this many bytes of cell text.
  return len;
}

void TViewColumns::EndRow() {
  const double lh = ctx_.page.LineHeight();
  // Worked: a row from Y 2.0 to 2.2 with a line height of 0.2 measures 0.4; a non-positive result
  // falls back to one line.
  last_row_height_ = ctx_.page.GetY() - row_top_ + lh;
  if (last_row_height_ <= 0) last_row_height_ = lh;
  // With AUTOSKIP off, the cursor stays on the row's last line.
  if (autoskip_) ctx_.page.NextLine();
}

void TViewColumns::Clear() {
  // Stripe colours, AUTOSKIP and the SET COLUMN TOP and LEFT values survive a Clear.
  cols_ = {};
  col_mode_ = 0;
  last_col_ = 0;
  cell_col_ = 0;
  row_line_ = 0;
  line_counter_ = 0;
  stripe_ = 0;
  block_height_ = 0;
  ctx_.RecomputeBody();
}

void TViewColumns::Set(const TViewAttr& a) {
  const std::string& n = a.name;
  if (n == "TOP") col_title_top_ = ctx_.Length(a.value);
  if (n == "LEFT") col_wrap_left_ = ctx_.Length(a.value);
  if (n == "BGCOLOR") {
    // There are at most five stripe backgrounds: a sixth BGCOLOR overwrites the fifth, and each
    // new stripe starts with black text.
    if (stripes_.size() < 5)
      stripes_.push_back(Stripe{ParseColor(a.value), kBlack});
    else
      stripes_.back() = Stripe{ParseColor(a.value), kBlack};
  }
  if (n == "COLOR") {
    // COLOR sets the text of the last stripe, creating a stripe with a white background when there
    // is none.
    if (stripes_.empty()) stripes_.push_back(Stripe{});
    stripes_.back().text = ParseColor(a.value);
  }
  if (n == "CLEARCOLOR" && ReadFlag(a.value)) stripes_.clear(), stripe_ = 0;
  if (n == "AUTOSKIP") autoskip_ = ReadFlag(a.value);
}

}  // namespace tessaly::report
