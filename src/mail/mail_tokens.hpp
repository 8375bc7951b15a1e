#pragma once
// The command language of mail job files and mail templates: the tokenizer, key
// scanning, trimming and the DOS letter conversion every job text goes through.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/token_reader.hpp"

namespace tessaly::mail {

/** A command line holds at most this many tokens; the rest of the line is dropped. */
inline constexpr std::size_t kMaxTokens = kMailTokenRules.max_tokens;

/** The tokens of one command text, numbered from 1 (token 1 is the command name). */
class TMailTokens {
 public:
  std::size_t Count() const noexcept { return items_.size(); }
  /** Token n (1-based); an empty text past the last token, as in an empty buffer. */
  const std::string& At(std::size_t n) const noexcept;
  /** True when the text held more tokens than the buffer takes. */
  bool Truncated() const noexcept { return truncated_; }
  const std::vector<std::string>& Items() const noexcept { return items_; }

 private:
  friend TMailTokens Tokenize(std::string_view text, char decimal_separator);
  std::vector<std::string> items_;
  bool truncated_ = false;
};

/** Splits a command text (read_tokens under kMailTokenRules): quoted tokens keep their
 *  case and may be empty (an unclosed quote runs to the end); a letter or '/' starts
 *  an upper-cased word over letters, digits, '-', '/', '_'; a digit starts a number
 *  over digits, '-', '%' and the decimal separator; '=' stands alone; every other byte
 *  separates tokens. */
TMailTokens Tokenize(std::string_view text, char decimal_separator = '.');

/** Scans key = value pairs from token 2 on. For each token equal to one of keys, the
 *  token after it is skipped and the next is the value: on_value(key, value) is
 *  called, and returns false to end the scan. Scanning ends at the first empty token,
 *  after an empty value, or after the last token. */
void ScanKeys(const TMailTokens& tokens, std::initializer_list<std::string_view> keys,
              const std::function<bool(std::string_view key, const std::string& value)>& on_value);

/** Removes blanks and control characters (bytes up to 32) at both ends. */
std::string_view TrimCtl(std::string_view s) noexcept;

/** The letters of DOS code page 850 that COBOL programs write, turned into their
 *  Windows-1252 codes byte by byte; all other bytes stay. */
std::string OemToAnsi(std::string_view s);

}  // namespace tessaly::mail
