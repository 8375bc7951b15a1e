#pragma once
// Option tokenizer for one line of options, such as the developer marker comment
// *<TESSALY-DATA PREFIX = "WS-">: quoted strings, words, numbers and "=".

#include <cstddef>
#include <string>
#include <vector>

#include "common/token_reader.hpp"

namespace tessaly {

class TStrParser {
 public:
  /** Tokens kept from one text; later ones are dropped. */
  static constexpr std::size_t kMaxTokens = kMarkerTokenRules.max_tokens;

  std::string Text;
  /** Upper-case words (not strings or numbers). */
  bool UpperCase = false;
  /** Read only from the first "<" to the first ">" after it. */
  bool Brackets = false;

  /** Splits Text into tokens and puts the cursor on the first. Tokens: a quoted string
   *  (double or single quotes) without its quotes; a word: a letter or "/", then
   *  letters, digits, "-" and "/"; a number: a digit, then digits, "%", "-" and
   *  DecimalSeparator(); "=". Other characters are skipped (read_tokens under
   *  kMarkerTokenRules). */
  void Tokenize();
  /** The token at the cursor, then moves past it; empty beyond the end. */
  std::string NextToken();
  /** The token before the cursor (the last NextToken); empty beyond the end. */
  std::string CurrentToken() const;
  std::size_t TokenCount() const noexcept { return tokens_.size(); }
  const std::vector<std::string>& Tokens() const noexcept { return tokens_; }

 private:
  std::vector<std::string> tokens_;
  std::size_t cursor_ = 0;
};

}  // namespace tessaly
