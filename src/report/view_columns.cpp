// Columns of a report: definitions, geometry, titles, cells, rows, stripes and totals.
#include <algorithm>

#include "common/lt_escape.hpp"
#include "common/text.hpp"
#include "report/view_parser.hpp"

namespace tessaly::report {

std::string TViewParser::fit_width(std::string text, double width) {
  const int limit = static_cast<int>(width * 1440 + 0.5);
  if (page_->TextWidthTwips(text) <= limit) return text;
  // Widths grow with the length: the longest prefix that fits, found by halving.
  std::size_t lo = 0, hi = text.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (page_->TextWidthTwips(std::string_view(text).substr(0, mid)) <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  text.resize(lo);
  return text;
}

void TViewParser::cmd_defcol() {
  const int n = ReadInteger(tok_.Token(2));
  if (n < 1 || n > 60) return;
  if (col_mode_ == 0) {
    col_font_ = font_;
    col_mode_ = 1;
    block_height_ = page_->LineHeight() + 0.04;
    cols_top_ = page_->GetY() + 0.04;
  }
  Column c;
  c.defined = true;
  c.base_line = line_counter_;
  bool width_given = false;
  for (const TViewAttr& a :
       ReadAttributes(tok_, 2,
                      {"LEFT", "LINE", "WIDTH", "SIZE", "TEXTSIZE", "TEXTPOS", "TITLE", "ALIGN", "BORDER", "BGCOLOR",
                       "VISIBLE", "TOTAL"},
                      {"AUTOLINE"})) {
    const std::string v = to_upper(trim(a.value));
    if (a.name == "LEFT") {
      if (!a.value.empty() && a.value[0] == '+')
        c.relative = a.value.substr(1, 10), c.left = 0;
      else
        c.left = length(a.value), c.relative.clear();
    } else if (a.name == "LINE") {
      if (!a.value.empty() && a.value[0] == '+') {
        line_counter_ = std::clamp(line_counter_ + ReadInteger(a.value.substr(1)), 0, 60);
        c.base_line = line_counter_;
      } else {
        c.base_line = std::clamp(ReadInteger(a.value), 0, 60);
      }
    } else if (a.name == "WIDTH") {
      c.width = length(a.value);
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
      c.total = std::string(trim(a.value));
    }
  }
  if (!width_given) c.width = c.size >= 1 ? c.size * page_->TextWidth("X") : 0.5;
  cols_[static_cast<std::size_t>(n - 1)] = std::move(c);
  last_col_ = std::max(last_col_, n);
  if (region_ != TViewRegion::Body) return;
  // Defined in the body: its title goes at once under the others.
  const bool saved = page_->AutoPageBreak();
  page_->SetAutoPageBreak(false);
  column_geometry(n);
  const double lh = page_->LineHeight();
  const double offset = (lh + 0.04) * cols_[static_cast<std::size_t>(n - 1)].line;
  draw_column_title(n, cols_top_ + offset);
  block_height_ = std::max(block_height_, lh + 0.06 + offset);
  recompute_body();
  page_->SetAutoPageBreak(saved);
}

void TViewParser::column_geometry(int n) {
  Column& c = cols_[static_cast<std::size_t>(n - 1)];
  c.line = c.base_line;
  const double right_edge = page_width_ - margin_[1];
  if (!c.relative.empty()) {
    const double gap = length(c.relative);
    int prev = 0;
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
      c.x = prev ? prev_right + gap : text_margin();
      if (c.x + c.width > right_edge) {
        c.line = std::min(c.line + 1, 60);
        c.x = text_margin() + col_wrap_left_;
      }
    } else {
      c.x = prev ? prev_right + gap : margin_[0];
    }
  } else {
    c.x = text_margin() + c.left;
  }
  highest_line_ = std::max(highest_line_, c.line);
  page_->SetColumn(n, c.width, c.x);
}

void TViewParser::draw_column_titles() {
  const TRpFontDesc saved = page_->Font();
  page_->SetFont(col_font_);
  const double lh = page_->LineHeight();
  highest_line_ = 0;
  const double base = col_title_top_ != 0 ? col_title_top_ : margin_[2] + header_.fixed_height + 0.04;
  for (int n = 1; n <= last_col_; ++n) {
    const Column& c = cols_[static_cast<std::size_t>(n - 1)];
    if (!c.defined || !c.visible) continue;
    column_geometry(n);
    draw_column_title(n, base + (lh + 0.04) * c.line);
  }
  block_height_ = (lh + 0.04) * (highest_line_ + 1);
  recompute_body();
  page_->SetFont(saved);
}

void TViewParser::draw_column_title(int n, double top) {
  const Column& c = cols_[static_cast<std::size_t>(n - 1)];
  if (c.title.empty() || !c.visible) return;
  const TRpFontDesc saved_font = page_->Font();
  page_->SetFont(col_font_);
  const std::string title = oem(expand(c.title));
  const double lh = page_->LineHeight();
  if (c.border > 0) {
    page_->WriteColumnBoxed(c.border, c.background, c.alignment, n, title, top + lh, c.x + c.width, top, c.x);
  } else {
    const double saved_y = page_->GetY();
    const int saved_advance = page_->Advance();
    page_->SetY(top);
    page_->WriteColumn(n, fit_width(title, c.width), c.alignment);
    page_->SetY(saved_y);
    page_->SetAdvance(saved_advance);
  }
  page_->SetFont(saved_font);
}

std::size_t TViewParser::column_cell(int n, std::string_view rest) {
  const std::size_t lt = FindCommandLt(rest);
  const std::size_t len = lt == std::string_view::npos ? rest.size() : lt;
  const std::string cell = UnescapeLt(rest.substr(0, len));
  if (n == 1) {
    if (cell_col_ > 1) end_row();
    cell_col_ = 0;
    row_line_ = 0;
    if (page_->SpaceLeft() < block_height_) new_page();
    if (!stripes_.empty()) {
      stripe_ = stripe_ % static_cast<int>(stripes_.size()) + 1;
      const Stripe& s = stripes_[static_cast<std::size_t>(stripe_ - 1)];
      const double h = last_row_height_ > 0 ? last_row_height_ : page_->LineHeight();
      const double y = page_->GetY();
      page_->DrawFilledBox(margin_[0], y, page_width_ - margin_[1], y + h, 0, s.background, s.background);
      font_.color = s.text;
      apply_font();
    }
    row_top_ = page_->GetY();
  }
  cell_col_ = n;
  const Column& c = cols_[static_cast<std::size_t>(n - 1)];
  if (c.defined && c.visible && !trim(cell).empty()) {
    const double saved_y = page_->GetY();
    const double lh = page_->LineHeight();
    if (c.line < row_line_)
      page_->SetY(saved_y - (row_line_ - c.line) * lh);
    else if (c.line > row_line_)
      page_->NextLine();
    std::string text(cell);
    if (c.alignment == kAlignLeft)
      text = std::string(trim_right(text));
    else if (c.alignment == kAlignCenter)
      text = std::string(trim(text));
    else
      text = std::string(trim_left(text));
    const std::string full = oem(expand(text));
    page_->WriteColumn(n, fit_width(full, c.width - (c.alignment == kAlignLeft ? 0.02 : 0)), c.alignment);
    if (c.line > row_line_)
      row_line_ = c.line;
    else
      page_->SetY(saved_y);
    if (!c.total.empty()) vars_.Add(c.total, full, decimal_point_, thousand_separator_);
  }
  if (n == last_col_) {
    end_row();
    cell_col_ = 0;
  }
  return len;
}

void TViewParser::end_row() {
  const double lh = page_->LineHeight();
  last_row_height_ = page_->GetY() - row_top_ + lh;
  if (last_row_height_ <= 0) last_row_height_ = lh;
  if (autoskip_) page_->NextLine();
}

void TViewParser::clear_columns() {
  cols_ = {};
  col_mode_ = 0;
  last_col_ = 0;
  cell_col_ = 0;
  row_line_ = 0;
  line_counter_ = 0;
  stripe_ = 0;
  block_height_ = 0;
  recompute_body();
}

}  // namespace tessaly::report
