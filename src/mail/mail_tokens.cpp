/*
 * Gives the mail command language its tokens and helpers. Tokenize runs the shared token reader
 * under kMailTokenRules and fills a TMailTokens, whose At numbers tokens from 1 and returns one
 * shared empty string past the end. ScanKeys walks key = value triples over those tokens. TrimCtl
 * and OemToAnsi work byte by byte on job and template text.
 */
#include "mail/mail_tokens.hpp"

#include <array>
#include <utility>

namespace tessaly::mail {

namespace {

// A static, so At can return a reference for any n out of range.
const std::string kEmpty;

}  // namespace

const std::string& TMailTokens::At(std::size_t n) const noexcept {
  // n = 0 also gives the empty text, since numbering starts at 1.
  return (n >= 1 && n <= items_.size()) ? items_[n - 1] : kEmpty;
}

TMailTokens Tokenize(std::string_view text, char decimal_separator) {
  TTokenList list = ReadTokens(text, kMailTokenRules, decimal_separator);
  TMailTokens tokens;
  tokens.items_ = std::move(list.tokens);
  tokens.truncated_ = list.truncated;
  return tokens;
}

void ScanKeys(const TMailTokens& tokens, std::initializer_list<std::string_view> keys,
              const std::function<bool(std::string_view key, const std::string& value)>& on_value) {
  // Starts after the command name. For "VAR NAME = x" with key NAME, token 2 matches, token 3 is
  // skipped whatever it holds, token 4 "x" is passed, and the scan goes on at 5.
  std::size_t i = 2;
  while (i <= tokens.Count()) {
    const std::string& token = tokens.At(i);
    if (token.empty()) return;
    bool matched = false;
    for (std::string_view key : keys) {
      if (token != key) continue;
      matched = true;
      const std::string& value = tokens.At(i + 2);
      // An empty value ends the scan even when on_value returns true.
      if (!on_value(key, value) || value.empty()) return;
      i += 3;
      break;
    }
    // A token that is no key is stepped over one at a time.
    if (!matched) ++i;
  }
}

std::string_view TrimCtl(std::string_view s) noexcept {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string OemToAnsi(std::string_view s) {
  // Built once, on the first call: every byte maps to itself except the first byte of each pair,
  // which maps to the second.
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    const unsigned char pairs[][2] = {{0xA4, 0xF1}, {0xA5, 0xD1}, {0xA0, 0xE1}, {0x82, 0xE9}, {0xA1, 0xED},
                                      {0xA2, 0xF3}, {0xA3, 0xFA}, {0x84, 0xE4}, {0x89, 0xEB}, {0x8B, 0xEF},
                                      {0x94, 0xF6}, {0x81, 0xFC}, {0x85, 0xE0}, {0x8A, 0xE8}, {0x8D, 0xEC},
                                      {0x95, 0xF2}, {0x97, 0xF9}};
    for (const auto& p : pairs) t[p[0]] = p[1];
    return t;
  }();
  std::string out(s);
  for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace tessaly::mail
