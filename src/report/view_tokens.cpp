/*
 * Parse keeps the tag's source text and splits it into a token list, resetting the cursor. Token
 * and Next read that list with token 0 standing for the source itself. ReadAttributes walks the
 * cursor through a tag's tokens to collect name and value pairs. The Read* helpers turn attribute
 * values into numbers and flags.
 */
#include "report/view_tokens.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace tessaly::report {
namespace {

// Token returns a reference, so out-of-range indices need an empty string that outlives every
// call.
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
  source_.assign(text);
  ReadTokens(text, kReportTagRules, decimal_point, list_);
  cursor_ = 0;
}

const std::string& TViewTokens::Token(int i) const {
  if (i == 0) return source_;
  // Token i is stored at index i - 1 because token 0 is the source text; zero-or-negative... no:
  // negative indices and those past Count() give the empty string.
  return i > 0 && i <= Count() ? list_.tokens[static_cast<std::size_t>(i) - 1] : kEmpty;
}

bool TViewTokens::IsCommand() const {
  if (Count() < 1) return false;
  const auto& k = ViewKeywords();
  // An exact comparison, so it matches only as long as Parse has upper-cased the word.
  return std::find(k.begin(), k.end(), Token(1)) != k.end();
}

std::string_view TViewTokens::TagText() const noexcept {
  // list_.end points at the closing ">", so + 1 keeps it. The min caps the length when end already
  // equals the source size because no ">" was found.
  return std::string_view(source_).substr(0, std::min(list_.end + 1, source_.size()));
}

const std::string& TViewTokens::Next() {
  // The cursor stops at Count() + 1, so further calls keep returning the empty token and the
  // cursor cannot run on.
  if (cursor_ <= Count()) ++cursor_;
  return Token(cursor_);
}

std::vector<TViewAttr> ReadAttributes(TViewTokens& tokens, int start, std::initializer_list<std::string_view> names,
                                      std::initializer_list<std::string_view> bare) {
  std::vector<TViewAttr> attrs;
  // Next advances before reading, so the first token examined is start + 1.
  tokens.SetCursor(start);
  do {
    const std::string name = tokens.Next();
    if (name.empty()) break;
    if (std::find(bare.begin(), bare.end(), name) != bare.end()) {
      attrs.push_back(TViewAttr{name, {}, true});
    } else if (std::find(names.begin(), names.end(), name) != names.end()) {
      // The token after a valued name is skipped without checking that it is "="; the value is the
      // one after it.
      tokens.Next();  // the "=", whatever it is
      attrs.push_back(TViewAttr{name, tokens.Next(), false});
    } else if (name != "=" && tokens.Token(tokens.Cursor() - 1) != "=" && tokens.OnUnknownAttribute) {
      tokens.OnUnknownAttribute(name);
    }
  } while (!tokens.Current().empty());
  return attrs;
}

double ReadNumber(std::string_view text) noexcept {
  text = Trim(text);
  // from_chars accepts no leading "+". Fixed format reads no exponent, so "1e5" gives 1 and "12px"
  // gives 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || !std::isfinite(v)) return 0;
  return v;
}

int ReadInteger(std::string_view text) noexcept {
  // nearbyint follows the current rounding mode, by default to even: "2.5" gives 2. Results beyond
  // int are clamped to its limits.
  const double v = std::nearbyint(ReadNumber(text));
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

bool ReadFlag(std::string_view text) {
  const std::string v = ToUpper(Trim(text));
  return v == "1" || v == "ON" || v == "Y" || v == "YES" || v == "TRUE";
}

}  // namespace tessaly::report
