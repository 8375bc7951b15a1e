#pragma once
// The tokenizer of page commands ("<@ ... @>" lines of a program's output) and of
// template markers ("<!--? ... ?-->" lines). Bare words lose their punctuation and
// are upper-cased, so paths, types and sentences must be quoted ("..." or '...') or
// written between backslash-@ pairs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cobol {

/** Tokens of one command; at most kMaxTokens are kept, later ones are dropped. */
class TTokens {
 public:
  static constexpr std::size_t kMaxTokens = 20;

  TTokens() = default;
  /** Tokenizes text (trimmed first). */
  explicit TTokens(std::string_view text);

  /** The next token in order; an empty text after the last one. */
  std::string NextToken();
  /** Token i counted from 0, or an empty text. */
  const std::string& At(std::size_t i) const;
  std::size_t Count() const noexcept { return tokens_.size(); }
  const std::vector<std::string>& Tokens() const noexcept { return tokens_; }

 private:
  std::vector<std::string> tokens_;
  std::size_t cursor_ = 0;
};

/** The tokens of text:
 *  - blanks and tabs separate tokens;
 *  - "..." or '...' is a quoted token, case kept; an empty pair gives an empty token;
 *  - a digit starts a number token of digits and "-";
 *  - a letter starts a word of letters, digits, "-" and "_", upper-cased;
 *  - "=" is a token of its own;
 *  - backslash-@ starts a raw token that runs to the next backslash-@ pair, case kept;
 *  - every other character is skipped. */
std::vector<std::string> Tokenize(std::string_view text, std::size_t max_tokens = TTokens::kMaxTokens);

/** The text of a command line: nothing when the line holds no "<@"; else the trimmed
 *  line from its third character up to the first "@>" after it, trimmed. has_end is
 *  false when "@>" is missing (such a line runs no command). */
struct CommandText {
  bool is_command = false;
  bool has_end = false;
  std::string text;
};
CommandText CommandLineText(std::string_view line);

/** The text of a template marker line (a line holding "<!--?"): the trimmed line from
 *  its sixth character up to "?-->" (or the end), trimmed. Nothing for other lines. */
bool IsMarkerLine(std::string_view line) noexcept;
std::string MarkerText(std::string_view line);

}  // namespace tessaly::cobol
