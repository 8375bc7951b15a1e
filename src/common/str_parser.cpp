/*
 * Splits one option line with the shared token reader under the marker rules, with case and span
 * taken from UpperCase and Brackets, and walks the tokens with a cursor.
 */
#include "common/str_parser.hpp"

#include "common/decimal_separator.hpp"
#include "common/token_reader.hpp"

namespace tessaly {

void TStrParser::Tokenize() {
  TTokenRules rules = kMarkerTokenRules;
  rules.upper_case_words = UpperCase;
  rules.span = Brackets ? TTokenSpan::kFirstBrackets : TTokenSpan::kWholeText;
  tokens_ = ReadTokens(Text, rules, DecimalSeparator()).tokens;
  cursor_ = 0;
}

std::string TStrParser::NextToken() {
  if (cursor_ >= tokens_.size()) {
    // Past the end the cursor rests at size + 1, so CurrentToken also answers empty.
    cursor_ = tokens_.size() + 1;
    return {};
  }
  return tokens_[cursor_++];
}

std::string TStrParser::CurrentToken() const {
  if (cursor_ == 0 || cursor_ > tokens_.size()) return {};
  return tokens_[cursor_ - 1];
}

}  // namespace tessaly
