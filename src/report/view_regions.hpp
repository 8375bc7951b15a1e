#pragma once
// TViewRegions: the header and the footer of a report (HEADER, FOOTER, their closing
// tags, SET HEADER/FOOTER): the lines written in them, their boxes, their heights on
// every page, and the page number Line ($PAGE(text)) whose place they decide.

#include <string>
#include <vector>

#include "report/view_context.hpp"

namespace tessaly::report {

class TViewRegions {
 public:
  /** Most text lines a header or a footer keeps. */
  static constexpr std::size_t kMaxLines = 20;

  explicit TViewRegions(TViewContext& context) noexcept : ctx_(context) {}

  /** HEADER or FOOTER now in the tokens: reads its box and makes it the region. */
  void Open(TViewRegion region);
  /** /HEADER: the header's lines and box go to the page, the body starts below it. */
  void CloseHeader();
  /** /FOOTER: the footer's lines are placed from the bottom up, the body ends above. */
  void CloseFooter();
  /** SET HEADER BORDER or SET FOOTER BORDER. */
  void SetBorder(TViewRegion region, int border);
  /** A text segment printed in the header or footer. */
  void Text(const std::string& text);
  /** The end of a report line in the header or footer; printed: it printed text. */
  void EndOfLine(bool printed);
  /** BR in the header or footer. */
  void Break();
  /** $PAGE(text): the page number line, in the current region and alignment. */
  void RegisterPageNumber(const std::string& text);
  /** A page number line placed by SET PAGE: the footer no longer moves it. */
  void ForgetFooterPageNumber() noexcept { page_number_footer_line_ = -1; }

  std::size_t HeaderLines() const noexcept { return header_lines_.size(); }
  std::size_t FooterLines() const noexcept { return footer_lines_.size(); }

 private:
  struct RegionState {
    int border = 0;
    bool border_given = false;
    std::string background;
    bool background_given = false;
    std::string color;
    bool color_given = false;
    bool rounded = false;
    double height = 0;
    double accumulated = 0;  // header: the lines so far
  };
  struct FooterLine {
    std::string text;
    TRpFontDesc font;
    int alignment = kAlignLeft;
    bool line_break = false;
  };
  struct HeaderLine {
    std::string text;
    TRpFontDesc font;
    int alignment = kAlignLeft;
    double y = 0;
  };

  TViewContext& ctx_;
  RegionState header_, footer_;
  std::vector<HeaderLine> header_lines_;
  std::vector<FooterLine> footer_lines_;
  int page_number_footer_line_ = -1;
  std::string page_number_format_;
  int page_number_alignment_ = kAlignLeft;
  TRpFontDesc page_number_font_;
};

}  // namespace tessaly::report
