#include "server/units/json_flatten.hpp"

#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly {

namespace {

bool IsWordStart(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "." and "+" belong to numbers such as 1.5 and 2e+3, which would otherwise be cut.
bool IsWordChar(char c) { return IsWordStart(c) || c == '_' || c == '.' || c == '+'; }

}  // namespace

bool IsJsonContentType(std::string_view content_type) {
  return Ifind(content_type, "application/json") != std::string_view::npos ||
         Ifind(content_type, "application/javascript") != std::string_view::npos;
}

std::string FlattenJson(std::string_view body, const JsonFlattenLimits& limits) {
  std::string_view text = body.substr(0, limits.max_input);
  std::string out;
  bool expect_key = true;
  std::size_t pairs = 0;

  auto add_key = [&](std::string_view key) {
    if (!out.empty()) out.push_back('&');
    out.append(UrlEncode(key, UrlEncoding::Form)).push_back('=');
    ++pairs;
    expect_key = false;
  };
  auto add_value = [&](std::string_view value) {
    out.append(UrlEncode(value, UrlEncoding::Form));
    expect_key = true;
  };

  std::size_t i = 0;
  // The last byte is never looked at: it closes the top-level object.
  while (i + 1 < text.size()) {
    if (out.size() >= limits.max_output || pairs > limits.max_pairs) break;
    char c = text[i];
    if (c == '"') {
      std::string s;
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') {
        if (text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\')) {
          s.push_back(text[j + 1]);
          j += 2;
        } else {
          s.push_back(text[j]);
          ++j;
        }
      }
      i = j + 1;  // past the closing quote (or the end)
      if (expect_key) {
        if (pairs >= limits.max_pairs) break;
        add_key(s);
      } else {
        add_value(s);
      }
    } else if (c == '{') {
      expect_key = true;
      ++i;
    } else if (IsWordStart(c)) {
      std::size_t j = i;
      while (j < text.size() && IsWordChar(text[j])) ++j;
      if (!expect_key) add_value(text.substr(i, j - i));
      i = j + 1;  // the character that ended the word is passed over too
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace tessaly
