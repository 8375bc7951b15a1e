#include "report/view_context.hpp"

#include <algorithm>
#include <ctime>

#include "common/text.hpp"
#include "common/text_charset.hpp"

namespace tessaly::report {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  return t;
}

std::string TViewContext::Expand(std::string text) {
  std::size_t i = 0;
  while ((i = text.find('$', i)) != std::string::npos) {
    const std::size_t close = text.find(')', i);
    const std::size_t stop = close == std::string::npos ? text.size() : close + 1;
    const std::string func = ToUpper(std::string_view(text).substr(i, stop - i));
    auto param = [&] {
      const std::size_t open = text.find('(', i);
      if (open == std::string::npos || close == std::string::npos || open > close) return std::string();
      return text.substr(open + 1, close - open - 1);
    };
    std::string with;
    std::size_t cut = 0;
    if (func.starts_with("$DATE(")) {
      with = FormatDateTime(param(), LocalNow(), date_names);
      cut = stop - i;
    } else if (func.starts_with("$TIME(")) {
      std::string pic = param();
      for (char& c : pic)
        if (c == 'm') c = 'n';
      with = FormatDateTime(pic, LocalNow(), date_names);
      cut = stop - i;
    } else if (func.starts_with("$PAGE(")) {
      if (hooks.page_number) hooks.page_number(param());
      cut = stop - i;
    } else if (func.starts_with("$PAGE")) {
      // The page being written, in the body as in the header and footer drawn at its end.
      with = std::to_string(page.PagesStarted() + std::max(1, page_start) - 1);
      cut = 5;
    } else if (func.starts_with("$PDFFILE")) {
      cut = 8;
    } else {
      ++i;
      continue;
    }
    text.replace(i, cut, with);
    i += with.size();
  }
  if (text.find('%') != std::string::npos) text = vars.Substitute(std::move(text));
  return text;
}

int TViewContext::RegionCode() const noexcept {
  if (region == TViewRegion::Header) return 1;
  if (region == TViewRegion::Footer) return 2;
  return 0;
}

std::string TViewContext::Oem(std::string text) const {
  if (!oem_chars || !HasHighBytes(text)) return text;
  // The code page 850 letters of the report were read as Windows-1252 bytes: each such
  // byte is converted; characters outside Windows-1252 stay as they are.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const int b = UnicodeToCp1252(NextCodePoint(text, i));
    if (b < 0x80) {
      out.append(text, start, i - start);
      continue;
    }
    const std::string converted = OemConvert(std::string(1, static_cast<char>(b)), oem_exp);
    for (char c : converted) AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string TViewContext::FitWidth(std::string text, double width) {
  const int limit = static_cast<int>(width * 1440 + 0.5);
  if (page.TextWidthTwips(text) <= limit) return text;
  // Widths grow with the length: the longest run of whole characters that fits, found
  // by halving over the character starts.
  std::vector<std::size_t> ends;  // byte length of the first k + 1 characters
  ends.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    NextCodePoint(text, i);
    ends.push_back(i);
  }
  std::size_t lo = 0, hi = ends.size();  // characters that fit
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (page.TextWidthTwips(std::string_view(text).substr(0, ends[mid - 1])) <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  text.resize(lo == 0 ? 0 : ends[lo - 1]);
  return text;
}

}  // namespace tessaly::report
