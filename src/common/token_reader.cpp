/*
 * One scanner serves all three token languages. It picks the span of text to read, then walks it
 * byte by byte, cutting quoted strings, words, numbers and "=" and skipping the rest. The rules
 * set the cap, the case, underscores, open quotes and where a tag ends.
 */
#include "common/token_reader.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tessaly {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

TTokenList ReadTokens(std::string_view text, const TTokenRules& rules, char decimal_separator) {
  TTokenList list;
  ReadTokens(text, rules, decimal_separator, list);
  return list;
}

void ReadTokens(std::string_view text, const TTokenRules& rules, char decimal_separator, TTokenList& list) {
  list.tokens.clear();
  list.truncated = false;
  list.end = 0;
  std::size_t i = 0;
  // Both bracket spans start after the first "<"; text without one yields no tokens, with end at
  // its length.
  if (rules.span != TTokenSpan::kWholeText) {
    const std::size_t open = text.find('<');
    if (open == std::string_view::npos) {
      list.end = text.size();
      return;
    }
    i = open + 1;
  }
  // The bytes read end here; a tag ends earlier, at its first ">" outside quotes.
  const std::size_t stop =
      rules.span == TTokenSpan::kFirstBrackets ? std::min(text.find('>', i), text.size()) : text.size();
  const std::string_view read = text.substr(0, stop);
  // Copies the loops can keep in registers: list's storage may alias rules for all the
  // compiler knows.
  const bool tag = rules.span == TTokenSpan::kTag;
  const bool underscore = rules.underscore_in_words;
  const bool upper = rules.upper_case_words;
  const std::size_t max_tokens = rules.max_tokens;
  auto add = [&](std::string_view token, bool upper_case) {
    // Reading goes on past the cap: a tag's end is still wanted.
    if (list.tokens.size() >= max_tokens) {
      list.truncated = true;
      return;
    }
    list.tokens.push_back(upper_case ? ToUpper(token) : std::string(token));
  };
  while (i < stop) {
    const char c = read[i];
    if (c == '>' && tag) break;
    const std::size_t start = i;
    if (c == '"' || c == '\'') {
      const std::size_t close = read.find(c, i + 1);
      if (close != std::string_view::npos) {
        add(read.substr(i + 1, close - i - 1), false);
        i = close + 1;
      } else {
        const std::size_t last =
            rules.open_quote == TOpenQuote::kRunsToEnd ? stop : (stop > i + 1 ? stop - 1 : i + 1);
        add(read.substr(i + 1, last - i - 1), false);
        i = stop;
      }
    } else if (IsLetter(c) || c == '/') {
      while (i < stop && (IsLetter(read[i]) || IsDigit(read[i]) || read[i] == '-' || read[i] == '/' ||
                          (read[i] == '_' && underscore)))
        ++i;
      add(read.substr(start, i - start), upper);
    } else if (IsDigit(c)) {
      while (i < stop && (IsDigit(read[i]) || read[i] == '-' || read[i] == '%' || read[i] == decimal_separator)) ++i;
      add(read.substr(start, i - start), false);
    } else if (c == '=') {
      add("=", false);
      ++i;
    } else {
      // Any other byte separates tokens, including "_" when the rules keep it out of words.
      ++i;
    }
  }
  // For a tag this is the index of its ">"; an open quote has already set i to stop.
  list.end = i;
}

}  // namespace tessaly
