/*
 * Doubles and undoubles "<" and finds where a command may start, reading "<<" pairs from left to
 * right.
 */
#include "common/lt_escape.hpp"

namespace tessaly {

std::string EscapeLt(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '<') out += '<';
  }
  return out;
}

std::string UnescapeLt(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // In "<<<B>" the first two make one "<" and the third is kept, giving "<<B>".
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '<') ++i;
  }
  return out;
}

std::size_t FindCommandLt(std::string_view text, std::size_t from) noexcept {
  for (std::size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i)) {
    // A pair is stepped over whole, so in "<<<B>" the search goes on at 2 and returns 2.
    if (i + 1 < text.size() && text[i + 1] == '<') {
      i += 2;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

bool StartsWithCommandLt(std::string_view text) noexcept {
  return !text.empty() && text[0] == '<' && (text.size() < 2 || text[1] != '<');
}

}  // namespace tessaly
