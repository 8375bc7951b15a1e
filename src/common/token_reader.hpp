#pragma once
// The token grammar that marker options (the developer marker comment
// *<TESSALY-DATA PREFIX = "WS-">), mail job commands and report tags share: quoted
// strings, words, numbers and "=". The three languages differ only in the rules that
// TTokenRules names; each keeps its own set below.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/** How a quote without its closing quote ends. */
enum class TOpenQuote {
  kRunsToEnd,         ///< the token takes the rest of the text read
  kStopsBeforeLastByte,  ///< the rest but its last byte (where a tag's ">" would be)
};

/** Which part of the text is read. */
enum class TTokenSpan {
  kWholeText,      ///< every byte
  kFirstBrackets,  ///< after the first "<" up to the first ">" after it, even one inside quotes
  kTag,            ///< after the first "<" up to the first ">" outside quotes
};

struct TTokenRules {
  /** Tokens kept; later ones are dropped and the list marked truncated. */
  std::size_t max_tokens;
  /** "_" continues a word (else it separates two words). */
  bool underscore_in_words;
  /** Words are upper-cased (quoted strings and numbers never are). */
  bool upper_case_words;
  TOpenQuote open_quote;
  TTokenSpan span;
};

/** Marker options as publishing reads them. */
inline constexpr TTokenRules kMarkerTokenRules{256, false, true, TOpenQuote::kRunsToEnd, TTokenSpan::kFirstBrackets};
/** One command of a mail job or mail template. */
inline constexpr TTokenRules kMailTokenRules{150, true, true, TOpenQuote::kRunsToEnd, TTokenSpan::kWholeText};
/** One tag of a report file. */
inline constexpr TTokenRules kReportTagRules{150, true, true, TOpenQuote::kStopsBeforeLastByte, TTokenSpan::kTag};

struct TTokenList {
  std::vector<std::string> tokens;
  /** More tokens were read than the rules keep. */
  bool truncated = false;
  /** Where reading stopped: the ">" that closed the span, else the text's length. */
  std::size_t end = 0;
};

/** The tokens of text under rules: a quoted string (double or single quotes) without
 *  its quotes, possibly empty; a word: a letter or "/", then letters, digits, "-", "/"
 *  (and "_" when the rules say); a number: a digit, then digits, "%", "-" and
 *  decimal_separator; "=" alone. Every other byte separates tokens. */
TTokenList ReadTokens(std::string_view text, const TTokenRules& rules, char decimal_separator);
/** The same into list, whose storage is reused: for readers called once per line. */
void ReadTokens(std::string_view text, const TTokenRules& rules, char decimal_separator, TTokenList& list);

}  // namespace tessaly
