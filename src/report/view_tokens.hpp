#pragma once
// The tag tokenizer of report files and the value forms of tag attributes.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/token_reader.hpp"

namespace tessaly::report {

/** Most tokens a tag keeps; later ones are dropped. */
inline constexpr int kMaxTagTokens = static_cast<int>(kReportTagRules.max_tokens);

/** The tokens of one tag: token 0 is the text the tag was parsed from, tokens 1..n
 *  the words, numbers, "=" signs and quoted strings of the tag. */
class TViewTokens {
 public:
  /** Parses the tag that starts at the first "<" of text (read_tokens under
   *  kReportTagRules). Words are upper-cased; numbers are runs of digits, "-", "%" and
   *  decimal_point; quoted strings keep their text; everything else outside quotes is
   *  skipped. */
  void Parse(std::string_view text, char decimal_point);

  int Count() const noexcept { return static_cast<int>(list_.tokens.size()); }
  /** Token i (0 the source text), or empty past the end. */
  const std::string& Token(int i) const;
  /** Where examination stopped in the source text: the closing ">" or its length. */
  std::size_t End() const noexcept { return list_.end; }
  /** Token 1 is a keyword of the report language. */
  bool IsCommand() const;

  void SetCursor(int i) noexcept { cursor_ = i; }
  int Cursor() const noexcept { return cursor_; }
  /** Advances the cursor and returns the token there (empty past the end). */
  const std::string& Next();
  const std::string& Current() const { return Token(cursor_); }
  /** The tag as written, from its "<" to its ">". */
  std::string_view TagText() const noexcept;

  /** Called by ReadAttributes with each token of the tag that names no attribute the
   *  command takes and is no value after "=": what the author meant went unread. */
  std::function<void(const std::string& token)> OnUnknownAttribute;

 private:
  std::string source_;
  TTokenList list_;
  int cursor_ = 0;
};

/** The keywords of the report language, in their table order. */
const std::array<std::string_view, 65>& ViewKeywords();

/** One attribute of a tag as written: its name and value (empty for bare ones). */
struct TViewAttr {
  std::string name;
  std::string value;
  bool bare = false;
};

/** Reads attributes from token start + 1 on: a token that names one of names is
 *  followed by "=" and its value; one of bare stands alone; others are skipped (and
 *  passed to tokens.OnUnknownAttribute). The list ends at the first empty current token. */
std::vector<TViewAttr> ReadAttributes(TViewTokens& tokens, int start, std::initializer_list<std::string_view> names,
                                      std::initializer_list<std::string_view> bare = {});

/** The leading decimal number of text ("." as decimal point, blanks ignored); 0 when
 *  it does not start with one. */
double ReadNumber(std::string_view text) noexcept;
/** ReadNumber rounded to the nearest integer, halves to the even neighbour. */
int ReadInteger(std::string_view text) noexcept;
/** "1", "ON", "Y", "YES", "TRUE" in any case. */
bool ReadFlag(std::string_view text);

}  // namespace tessaly::report
