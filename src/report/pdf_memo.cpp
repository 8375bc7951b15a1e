// Memos: text broken into the lines that fit a width, written line by line.
#include "report/pdf_print_object.hpp"

#include "common/text.hpp"
#include "common/text_charset.hpp"

namespace tessaly::report {

std::vector<std::string> BreakMemoLines(std::string_view text, int width_twips,
                                        const std::function<int(std::string_view)>& measure) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tabs become two blanks, and a lone CR or a CRLF pair becomes one LF, so '\n' is the only
    // line end the loop below sees.
    if (c == '\t') {
      s += "  ";
    } else if (c == '\r') {
      s += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s += c;
    }
  }
  while (!s.empty() && s.back() == '\n') s.pop_back();

  std::vector<std::string> lines;
  std::string line;
  std::size_t chars = 0;  // characters in line, never bytes: a character is never split
  std::size_t last_start = 0;  // where the last character of line begins
  // A width of 0 or less turns breaking off; with a single character the line never breaks, so a
  // character wider than the width stands alone and the loop cannot run forever.
  auto too_wide = [&] { return width_twips > 0 && chars > 1 && measure(line) > width_twips; };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (s[i] == '\n') {
      ++i;
      lines.push_back(std::move(line));
      line.clear();
      chars = 0;
      continue;
    }
    // Moves i past the whole character at start, which is then appended in one piece.
    NextCodePoint(s, i);
    last_start = line.size();
    line.append(s, start, i - start);
    ++chars;
    while (too_wide()) {
      // Width fits "ab cd" but not "ab cde": "ab" goes out, and "cde" stays to be tested again.
      std::size_t blank = line.rfind(' ');
      if (blank != std::string::npos && blank > 0) {
        lines.push_back(line.substr(0, blank));
        line.erase(0, blank + 1);
      } else if (blank == 0) {
        line.erase(0, 1);  // a line never starts with the blank it broke at
      } else {
        lines.push_back(line.substr(0, last_start));
        line.erase(0, last_start);
      }
      chars = CharCount(line);
      // Both counts are rebuilt from what is left, which may still be too wide and loop again.
      last_start = CharStart(line, line.empty() ? 0 : line.size() - 1);
    }
  }
  // The last line goes in even when empty, and blank-only lines at the end are then removed; empty
  // text gives no lines.
  lines.push_back(std::move(line));
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

void TPDFPrintObject::WriteMemo(std::string_view text, bool keepLine, bool joinLines, bool checkSpace, double y,
                                double right, double left) {
  std::string body(text);
  // Only CRLF pairs are joined; a lone CR or LF still breaks a line.
  if (joinLines) body = ReplaceAll(body, "\r\n", " ");
  std::vector<std::string> lines =
      BreakMemoLines(body, Twips(right) - Twips(left), [this](std::string_view s) { return TextWidthTwips(s); });
  const double saved_y = y_;
  // Other negatives keep the current y.
  if (y == -1)
    NextLine();
  else if (y >= 0)
    y_ = y;
  // The whole memo's height is compared with the space left, and only when automatic breaking is
  // on.
  if (checkSpace && auto_break_ && static_cast<double>(lines.size()) * LineHeight() > SpaceLeft()) NewPage();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Advancing between lines can itself start a new page.
    if (i > 0) NextLine();
    ResolveY(-2);
    WriteAt(lines[i], Twips(left));
  }
  // y comes back even if the memo crossed a page, so the next write starts at the saved height on
  // the new page.
  if (keepLine) y_ = saved_y;
}

}  // namespace tessaly::report
