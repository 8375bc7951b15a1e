#include "report/view_tokens.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace tessaly::report {
namespace {

bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_word_char(char c) noexcept { return is_letter(c) || is_digit(c) || c == '-' || c == '/' || c == '_'; }

const std::string kEmpty;

}  // namespace

const std::array<std::string_view, 65>& ViewKeywords() {
  static constexpr std::array<std::string_view, 65> kKeywords = {
      "HEADER", "/HEADER", "HEAD",     "/HEAD",      "FOOTER",     "/FOOTER", "FOOT",     "/FOOT",
      "GROUP",  "/GROUP",  "DETAIL",   "BODY",       "MARGIN",     "PAGE",    "CENTER",   "/CENTER",
      "RIGHT",  "/RIGHT",  "DEFCOL",   "DEFINECOL",  "COL",        "ENDDEF",  "CLEARCOL", "NOCOL",
      "/NOCOL", "TAB",     "CLEARTABS", "NOTAB",     "/NOTAB",     "INCLUDE", "BR",       "FONT",
      "B",      "/B",      "I",        "/I",         "U",          "/U",      "S",        "/S",
      "IMG",    "VAR",     "SET",      "DRAW",       "PRINT",      "INITIALIZE", "NEWPAGE", "BARCODE",
      "QRCODE", "BUTTON",  "BAND",     "/BAND",      "EVENT",      "/EVENT",  "CHECK",    "CHART",
      "/CHART", "MEMO",    "/MEMO",    "CLEAR",      "REPORT",     "EMAIL",   "WATERMARK", "WEBREPORTS",
      "EXCEL"};
  return kKeywords;
}

void TViewTokens::Parse(std::string_view text, char decimal_point) {
  tokens_.clear();
  tokens_.emplace_back(text);
  cursor_ = 0;
  std::size_t i = text.find('<');
  if (i == std::string_view::npos) i = text.size();
  auto add = [&](std::string token) {
    if (static_cast<int>(tokens_.size()) <= kMaxTagTokens) tokens_.push_back(std::move(token));
  };
  while (i < text.size() && text[i] != '>') {
    const char c = text[i];
    if (c == '/' || is_letter(c)) {
      std::size_t j = i;
      while (j < text.size() && is_word_char(text[j])) ++j;
      add(to_upper(text.substr(i, j - i)));
      i = j;
    } else if (is_digit(c)) {
      std::size_t j = i;
      while (j < text.size() && (is_digit(text[j]) || text[j] == '-' || text[j] == '%' || text[j] == decimal_point))
        ++j;
      add(std::string(text.substr(i, j - i)));
      i = j;
    } else if (c == '=') {
      add("=");
      ++i;
    } else if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) {
        // Unterminated: the token stops short of the last character of the text.
        const std::size_t stop = text.size() > i + 1 ? text.size() - 1 : i + 1;
        add(std::string(text.substr(i + 1, stop - (i + 1))));
        i = text.size();
      } else {
        add(std::string(text.substr(i + 1, close - i - 1)));
        i = close + 1;
      }
    } else {
      ++i;
    }
  }
  end_ = i;
}

const std::string& TViewTokens::Token(int i) const {
  return i >= 0 && i < static_cast<int>(tokens_.size()) ? tokens_[static_cast<std::size_t>(i)] : kEmpty;
}

bool TViewTokens::IsCommand() const {
  if (Count() < 1) return false;
  const auto& k = ViewKeywords();
  return std::find(k.begin(), k.end(), Token(1)) != k.end();
}

const std::string& TViewTokens::Next() {
  if (cursor_ <= Count()) ++cursor_;
  return Token(cursor_);
}

std::vector<TViewAttr> ReadAttributes(TViewTokens& tokens, int start, std::initializer_list<std::string_view> names,
                                      std::initializer_list<std::string_view> bare) {
  std::vector<TViewAttr> attrs;
  tokens.SetCursor(start);
  do {
    const std::string name = tokens.Next();
    if (name.empty()) break;
    if (std::find(bare.begin(), bare.end(), name) != bare.end()) {
      attrs.push_back(TViewAttr{name, {}, true});
    } else if (std::find(names.begin(), names.end(), name) != names.end()) {
      tokens.Next();  // the "=", whatever it is
      attrs.push_back(TViewAttr{name, tokens.Next(), false});
    }
  } while (!tokens.Current().empty());
  return attrs;
}

double ReadNumber(std::string_view text) noexcept {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || !std::isfinite(v)) return 0;
  return v;
}

int ReadInteger(std::string_view text) noexcept {
  const double v = std::nearbyint(ReadNumber(text));
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

bool ReadFlag(std::string_view text) {
  const std::string v = to_upper(trim(text));
  return v == "1" || v == "ON" || v == "Y" || v == "YES" || v == "TRUE";
}

}  // namespace tessaly::report
