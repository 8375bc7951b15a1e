#include "report/view_context.hpp"

namespace tessaly::report {

int TViewContext::RegionCode() const noexcept {
  if (region == TViewRegion::Header) return 1;
  if (region == TViewRegion::Footer) return 2;
  return 0;
}

std::string TViewContext::Oem(std::string text) const { return oem_chars ? OemConvert(text, oem_exp) : text; }

std::string TViewContext::FitWidth(std::string text, double width) {
  const int limit = static_cast<int>(width * 1440 + 0.5);
  if (page.TextWidthTwips(text) <= limit) return text;
  // Widths grow with the length: the longest prefix that fits, found by halving.
  std::size_t lo = 0, hi = text.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (page.TextWidthTwips(std::string_view(text).substr(0, mid)) <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  text.resize(lo);
  return text;
}

}  // namespace tessaly::report
