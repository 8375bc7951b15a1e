#pragma once
// TViewColumns: the columns of a report (DEFCOL, COL, CLEARCOL, NOCOL, ENDDEF and SET
// COLUMN): their definitions and geometry, the titles drawn at the top of the body,
// the cells of each row, the row stripes and the totals the cells add up.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "report/view_context.hpp"

namespace tessaly::report {

class TViewColumns {
 public:
  static constexpr int kMaxColumns = 60;
  /** Most title lines a column may sit on. */
  static constexpr int kMaxTitleLines = 60;

  explicit TViewColumns(TViewContext& context) noexcept : ctx_(context) {}

  /** DEFCOL (DEFINECOL, TAB) now in the tokens; in the body its title is drawn at once. */
  void Define();
  /** The cell of column n whose text starts rest; returns the length of the text read
   *  (up to the next tag). */
  std::size_t Cell(int n, std::string_view rest);
  /** Draws every title in the column font and sets the height of the title block. */
  void DrawTitles();
  /** CLEARCOL: no column is defined any more. */
  void Clear();
  /** ENDDEF: the next cell starts a row. */
  void EndDefinitions() noexcept { cell_col_ = 0, row_line_ = 0; }
  /** NOCOL and /NOCOL nest: columns are in use while the count is above zero. */
  void Suspend() noexcept { --col_mode_; }
  void Resume() noexcept { ++col_mode_; }
  bool Active() const noexcept { return col_mode_ > 0; }
  /** One attribute of SET COLUMN. */
  void Set(const TViewAttr& attribute);
  /** A new page starts its stripes over. */
  void RestartStripes() noexcept { stripe_ = 0; }

  /** Height of the title block the body starts below. */
  double BlockHeight() const noexcept { return block_height_; }
  int LastColumn() const noexcept { return last_col_; }
  bool AutoSkip() const noexcept { return autoskip_; }
  bool Defined(int n) const { return At(n).defined; }
  /** Resolved left edge of column n, inches from the page edge. */
  double Left(int n) const { return At(n).x; }
  double Width(int n) const { return At(n).width; }
  /** Title line of column n after wrapping. */
  int Line(int n) const { return At(n).line; }

 private:
  struct Column {
    bool defined = false;
    double left = 0;       // plain LEFT, inches from the text margin
    std::string relative;  // the n of a quoted "+n" LEFT
    double x = 0;          // resolved left edge, inches from the page edge
    double width = 0;
    int base_line = 0;  // as defined
    int line = 0;       // after wrapping
    int size = 0;
    int text_pos = 0;
    TRpColor background = kWhite;
    int border = 0;
    std::string title;
    int alignment = kAlignLeft;
    bool visible = true;
    bool autoline = false;
    std::string total;
  };
  struct Stripe {
    TRpColor background = kWhite;
    TRpColor text = kBlack;
  };

  const Column& At(int n) const { return cols_.at(static_cast<std::size_t>(n - 1)); }
  void Geometry(int n);
  void DrawTitle(int n, double top);
  void EndRow();

  TViewContext& ctx_;
  std::array<Column, kMaxColumns> cols_{};
  int col_mode_ = 0;
  int last_col_ = 0;
  TRpFontDesc col_font_;
  double cols_top_ = 0;
  double block_height_ = 0;
  int cell_col_ = 0;
  int row_line_ = 0;
  int highest_line_ = 0;
  double row_top_ = 0;
  double col_wrap_left_ = 0;
  double col_title_top_ = 0;
  bool autoskip_ = true;
  int line_counter_ = 0;
  std::vector<Stripe> stripes_;
  int stripe_ = 0;
  double last_row_height_ = 0;
};

}  // namespace tessaly::report
