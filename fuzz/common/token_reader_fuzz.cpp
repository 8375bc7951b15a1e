// The token reader of marker options, mail commands and report tags on arbitrary bytes,
// under each language's rules and a separator taken from the input: must never crash
// or hang, and every token must be one the grammar allows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/token_reader.hpp"

#define check(condition)                                \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::abort();                                     \
    }                                                   \
  } while (false)

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(char c) { return IsLower(c) || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckList(std::string_view text, const tessaly::TTokenRules& rules, char separator,
                const tessaly::TTokenList& list) {
  check(list.tokens.size() <= rules.max_tokens);
  check(!list.truncated || list.tokens.size() == rules.max_tokens);
  check(list.end <= text.size());
  if (rules.span != tessaly::TTokenSpan::kWholeText && list.end < text.size()) check(text[list.end] == '>');
  if (rules.span == tessaly::TTokenSpan::kWholeText) check(list.end == text.size());
  std::size_t quoted_bytes = 0;
  for (const std::string& token : list.tokens) {
    if (token.empty()) continue;  // an empty quoted string
    const char first = token.front();
    if (token == "=") continue;
    if (IsDigit(first)) {
      for (char c : token) {
        if (!(IsDigit(c) || c == '-' || c == '%' || c == separator)) ++quoted_bytes;
      }
    } else if (IsLetter(first) || first == '/') {
      for (char c : token) {
        if (rules.upper_case_words && IsLower(c)) ++quoted_bytes;
        if (!(IsLetter(c) || IsDigit(c) || c == '-' || c == '/' || (c == '_' && rules.underscore_in_words)))
          ++quoted_bytes;
      }
    } else {
      ++quoted_bytes;
    }
    // A token that breaks the word or number rules can only be a quoted string: then
    // its text, quotes around it, is in the input.
    if (quoted_bytes > 0) {
      check(text.find("\"" + token) != std::string_view::npos || text.find("'" + token) != std::string_view::npos);
      quoted_bytes = 0;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const char separator = size > 0 ? static_cast<char>(data[0] % 4 == 0 ? ',' : data[0] % 4 == 1 ? '.' : data[size - 1])
                                  : '.';
  tessaly::TTokenList reused;
  for (const tessaly::TTokenRules& rules :
       {tessaly::kMarkerTokenRules, tessaly::kMailTokenRules, tessaly::kReportTagRules}) {
    const tessaly::TTokenList list = tessaly::ReadTokens(text, rules, separator);
    CheckList(text, rules, separator, list);
    // A list read into again holds nothing of the text before.
    tessaly::ReadTokens(text, rules, separator, reused);
    check(reused.tokens == list.tokens && reused.truncated == list.truncated && reused.end == list.end);
  }
  return 0;
}
