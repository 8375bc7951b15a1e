#include "common/str_parser.hpp"

#include <clocale>
#include <string_view>

#include "common/text.hpp"

namespace tessaly {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char decimal_separator() noexcept {
  const std::lconv* conv = std::localeconv();
  return conv != nullptr && conv->decimal_point != nullptr && conv->decimal_point[0] != '\0' ? conv->decimal_point[0]
                                                                                           : '.';
}

}  // namespace

void TStrParser::Tokenize() {
  tokens_.clear();
  cursor_ = 0;
  std::string_view text = Text;
  if (Brackets) {
    const std::size_t open = text.find('<');
    if (open == std::string_view::npos) return;
    text.remove_prefix(open + 1);
    text = text.substr(0, text.find('>'));
  }
  const char separator = decimal_separator();
  std::size_t i = 0;
  while (i < text.size() && tokens_.size() < kMaxTokens) {
    const char c = text[i];
    const std::size_t start = i;
    if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, i + 1);
      const std::size_t stop = close == std::string_view::npos ? text.size() : close;
      tokens_.emplace_back(text.substr(i + 1, stop - i - 1));
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (is_letter(c) || c == '/') {
      while (i < text.size() && (is_letter(text[i]) || is_digit(text[i]) || text[i] == '-' || text[i] == '/')) ++i;
      std::string word(text.substr(start, i - start));
      tokens_.push_back(UpperCase ? to_upper(word) : std::move(word));
    } else if (is_digit(c)) {
      while (i < text.size() && (is_digit(text[i]) || text[i] == '%' || text[i] == '-' || text[i] == separator)) ++i;
      tokens_.emplace_back(text.substr(start, i - start));
    } else if (c == '=') {
      tokens_.emplace_back("=");
      ++i;
    } else {
      ++i;
    }
  }
}

std::string TStrParser::NextToken() {
  if (cursor_ >= tokens_.size()) {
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
