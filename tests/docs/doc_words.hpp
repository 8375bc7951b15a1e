#pragma once
// What the documentation tests read: the code of a Markdown page (its fenced blocks and
// inline code spans), and the keywords a language's source compares its input with
// (the upper-case words in its string literals), so that a keyword added to the code
// cannot stay out of the page.

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"

namespace tessaly::test {

/** The fenced blocks and inline code spans of a Markdown text, one after the other. */
inline std::string MarkdownCode(const std::string& markdown) {
  std::string code;
  bool fenced = false;
  for (const std::string& line : SplitLines(markdown)) {
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      code += line + "\n";
      continue;
    }
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      code += line.substr(open + 1, close - open - 1) + "\n";
      open = line.find('`', close + 1);
    }
  }
  return code;
}

/** The words in string literals of the files ("NAME", "/HEADER", "DECIMAL-POINT"):
 *  upper case, at least two characters; comments are left out. */
inline std::set<std::string> KeywordLiterals(const std::vector<std::filesystem::path>& files) {
  static const std::regex kLiteral("\"(/?[A-Z][A-Z0-9_-]+)\"");
  std::set<std::string> words;
  for (const std::filesystem::path& file : files) {
    for (std::string line : SplitLines(ReadFile(file))) {
      if (const std::size_t comment = line.find("//"); comment != std::string::npos) line.erase(comment);
      for (std::sregex_iterator it(line.begin(), line.end(), kLiteral), end; it != end; ++it) words.insert((*it)[1]);
    }
  }
  return words;
}

/** Whether word stands in text as a word of its own (no letter, digit, "-", "_" or "/"
 *  right before or after it). */
inline bool HasWord(const std::string& text, const std::string& word) {
  auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !part_of_word(text[at - 1]) || word.front() == '/';
    const bool ends = at + word.size() == text.size() || !part_of_word(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace tessaly::test
