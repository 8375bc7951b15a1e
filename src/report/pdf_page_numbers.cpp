// Page numbers: the page number line drawn on every page, and the page lists that
// watermarks and events name.
#include "report/pdf_print_object.hpp"

#include "common/text.hpp"

namespace tessaly::report {

bool PageListMatches(std::string_view list, int n) {
  // A blank list selects every page.
  if (Trim(list).empty()) return true;
  for (const std::string& piece : Split(list, ',')) {
    std::string a, b;
    bool range = false;
    // Digits before a '-' or ':' go to the start and digits after it to the end; other characters
    // are skipped, so "3 - 5" reads as 3-5, and a leading "-" is ignored, so "-5" is page 5.
    for (char c : piece) {
      if (c >= '0' && c <= '9')
        (range ? b : a) += c;
      else if ((c == '-' || c == ':') && !a.empty())
        range = true;
    }
    // Pieces with no digits, such as ",,", select nothing.
    if (a.empty()) continue;
    const long long from = StrToIntDef(a, -1);
    if (!range) {
      if (from == n) return true;
    } else {
      // An open range such as "3-" ends at n itself, so it holds every page from 3 on; "2,5-7"
      // holds pages 2, 5, 6 and 7.
      const long long to = b.empty() ? n : StrToIntDef(b, -1);
      if (n >= from && n <= to) return true;
    }
  }
  return false;
}

void TPDFPrintObject::SetPageNumberLine(std::string format, int alignment, const TRpFontDesc& font, double y,
                                        double x) {
  page_format_ = std::move(format);
  page_alignment_ = alignment;
  page_font_ = font;
  page_y_ = y;
  page_x_ = x;
}

std::string TPDFPrintObject::PageNumberText(int page) const {
  std::string out;
  bool done = false;
  for (std::size_t i = 0; i < page_format_.size(); ++i) {
    // Only the first '%' followed by optional digits and a 'd' is replaced; any other '%' is
    // copied as it stands.
    if (!done && page_format_[i] == '%') {
      std::size_t k = i + 1;
      int width = 0;
      // The width stops growing once it reaches 100.
      while (k < page_format_.size() && page_format_[k] >= '0' && page_format_[k] <= '9' && width < 100)
        width = width * 10 + (page_format_[k++] - '0');
      if (k < page_format_.size() && page_format_[k] == 'd') {
        std::string number = std::to_string(page);
        // "Page %3d" for page 7 gives "Page   7"; a number longer than the width is not cut.
        if (static_cast<int>(number.size()) < width)
          number.insert(0, static_cast<std::size_t>(width) - number.size(), ' ');
        out += number;
        i = k;
        done = true;
        continue;
      }
    }
    out += page_format_[i];
  }
  return out;
}

void TPDFPrintObject::DrawPageNumber() {
  if (Trim(page_format_).empty()) return;
  // Called from EndPage after the counter has gone up, so the page being ended shows its own
  // number.
  const std::string text = PageNumberText(page_counter_);
  const TRpFontDesc saved = font_;
  SetFont(page_font_);
  const int w = TextWidthTwips(text);
  int x = left_limit_;
  // A nonzero x places the number itself and overrides the alignment.
  if (page_x_ != 0)
    x = Twips(page_x_);
  else if (page_alignment_ == kAlignCenter)
    x = left_limit_ + (right_limit_ - left_limit_ - w) / 2;
  else if (page_alignment_ == kAlignRight)
    x = right_limit_ - w;
  DrawText(text, x, page_y_);
  SetFont(saved);
}

}  // namespace tessaly::report
