/*
 * Splits command and marker text into tokens and cuts the command or marker text out of a raw
 * output line. TTokens holds one command's tokens and hands them out in order through a cursor.
 */
#include "server/cobol/page_tokenizer.hpp"

#include "common/text.hpp"

namespace tessaly::cobol {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<std::string> Tokenize(std::string_view text, std::size_t max_tokens) {
  std::vector<std::string> tokens;
  // Example: SET X = "a b" 12-3 ; gives SET, X, =, a b and 12-3, and the ";" is skipped.
  text = Trim(text);
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && tokens.size() < max_tokens) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // An empty pair is an empty token (not a token running to the next quote).
      std::size_t close = text.find(c, i + 1);
      // An unclosed quote takes the rest of the text. i then lands past n, which ends the loop.
      if (close == std::string_view::npos) close = n;
      tokens.emplace_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (IsDigit(c)) {
      std::size_t j = i;
      while (j < n && (IsDigit(text[j]) || text[j] == '-')) ++j;
      tokens.emplace_back(text.substr(i, j - i));
      i = j;
    } else if (IsLetter(c)) {
      std::size_t j = i;
      while (j < n && (IsLetter(text[j]) || IsDigit(text[j]) || text[j] == '-' || text[j] == '_')) ++j;
      tokens.push_back(ToUpper(text.substr(i, j - i)));
      i = j;
    } else if (c == '=') {
      tokens.emplace_back("=");
      ++i;
    } else if (c == '\\' && i + 1 < n && text[i + 1] == '@') {
      std::size_t close = text.find("\\@", i + 2);
      if (close == std::string_view::npos) close = n;
      tokens.emplace_back(text.substr(i + 2, close - i - 2));
      // Without a closing backslash-@ the raw token runs to the end of the text.
      i = close == n ? n : close + 2;
    } else {
      ++i;
    }
  }
  return tokens;
}

TTokens::TTokens(std::string_view text) : tokens_(Tokenize(text)) {}

std::string TTokens::NextToken() {
  // Past the last token every call returns an empty text and leaves the cursor where it is.
  if (cursor_ >= tokens_.size()) return {};
  return tokens_[cursor_++];
}

const std::string& TTokens::At(std::size_t i) const {
  // The static empty string lets an out-of-range index still return a reference that stays valid.
  static const std::string empty;
  return i < tokens_.size() ? tokens_[i] : empty;
}

CommandText CommandLineText(std::string_view line) {
  CommandText out;
  if (line.find("<@") == std::string_view::npos) return out;
  out.is_command = true;
  std::string_view t = Trim(line);
  // The cut starts at the third character of the trimmed line, so "<@" is taken to open it: "  <@
  // GO @>" gives "GO".
  t = t.size() > 2 ? t.substr(2) : std::string_view{};
  std::size_t end = t.find("@>");
  if (end == std::string_view::npos) return out;
  out.has_end = true;
  out.text = std::string(Trim(t.substr(0, end)));
  return out;
}

bool IsMarkerLine(std::string_view line) noexcept { return line.find("<!--?") != std::string_view::npos; }

std::string MarkerText(std::string_view line) {
  if (!IsMarkerLine(line)) return {};
  std::string_view t = Trim(line);
  // The five skipped characters are the "<!--?" opening, so "<!--? BLOCK A ?-->" gives "BLOCK A".
  t = t.size() > 5 ? t.substr(5) : std::string_view{};
  std::size_t end = t.find("?-->");
  if (end != std::string_view::npos) t = t.substr(0, end);
  return std::string(Trim(t));
}

}  // namespace tessaly::cobol
