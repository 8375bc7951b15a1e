/*
 * Turns COBOL text into a flat list of tokens, each with its line, column and source index, for
 * callers that walk it afterwards. Parse resets every member, splits CopyPath into copy_dirs_,
 * clips the source to the byte limit and hands it to Tokenize. Tokenize first blanks the sequence
 * area of numbered fixed-form text, then scans byte by byte and passes each token through Store,
 * which enforces the token cap. A quoted literal right after COPY makes ExpandCopy locate, check
 * and recursively tokenize that file, so its tokens follow the literal in the same list. line_ and
 * column_ are shared across these calls.
 */
#include "cobol_source/cob_parser.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

// Warn drops messages once this many are held; the oversize warning Parse pushes itself is not
// counted against a later cap because it comes first.
constexpr std::size_t kMaxWarnings = 100;

bool IsDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLineEnd(unsigned char c) noexcept { return c == '\r' || c == '\n'; }
// Space, tab and every other control character except the line ends.
bool IsBlankByte(unsigned char c) noexcept { return c <= ' ' && !IsLineEnd(c); }

// Tokens that the look-backs in PictureFollows and the COPY test skip, so a PIC or COPY on an
// earlier line still counts.
bool IsLayout(CobKind kind) noexcept {
  return kind == CobKind::LineEnd || kind == CobKind::Comment || kind == CobKind::Marker;
}

// The index of the first CR or LF at or after i, or text.size() when the line is the last one.
std::size_t LineEndFrom(std::string_view text, std::size_t i) noexcept {
  while (i < text.size() && !IsLineEnd(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// A picture ends at white space or at a period that ends the entry (followed by white
// space or the end of the text); "9(5).99" keeps its inner period.
std::size_t PictureEndFrom(std::string_view text, std::size_t i) noexcept {
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= ' ') break;
    // For "9(5)." followed by a blank the scan stops at the period, which then becomes its own
    // Other token.
    if (c == '.' && (i + 1 == text.size() || static_cast<unsigned char>(text[i + 1]) <= ' ')) break;
    ++i;
  }
  return i;
}

// "*<" after the blanks that follow a "*>".
bool MarkerFollows(std::string_view text, std::size_t i) noexcept {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // True for "*>   *<TESSALY-DATA"; at least two bytes must remain after the blanks.
  return i + 1 < text.size() && text[i] == '*' && text[i + 1] == '<';
}

// Strips the quotes and turns backslashes into slashes, so 'SUB\REC.CPY' gives "SUB/REC.CPY"; an
// empty literal or a lone quote gives an empty name, which ExpandCopy ignores.
std::string CopyNameOf(std::string_view literal) {
  if (literal.empty()) return {};
  const char quote = literal.front();
  literal.remove_prefix(1);
  // An unterminated literal has no closing quote to drop.
  if (!literal.empty() && literal.back() == quote) literal.remove_suffix(1);
  std::string name(literal);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The error_code overload makes an unreadable path count as not a regular file instead of
// throwing.
bool IsRegular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Fixed-form layout, as cobc reads a source by default: columns 1-6 are the sequence
// area, 7 the indicator, 8-72 the program text, and from 73 on the identification
// area; tabs stop every 8 columns.
constexpr int kSequenceEnd = 6;
constexpr int kIndicatorColumn = 7;
constexpr int kTextEnd = 72;
constexpr int kTabWidth = 8;

// The column 7 bytes accepted as indicators; any other byte there makes FixedFormText treat the
// whole text as free-form.
bool IsIndicator(char c) noexcept {
  return c == ' ' || c == '\t' || c == '*' || c == '/' || c == '-' || c == 'D' || c == 'd' || c == '$';
}

// The text with its sequence areas blanked (so every column keeps its number) and its
// identification areas dropped, when it is written in fixed form with sequence numbers:
// they would otherwise read as level numbers. Nothing when no line has a sequence
// number, or a line shows the text is free-form: text other than digits in columns
// 1-6, or no indicator in column 7.
std::optional<std::string> FixedFormText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool numbered = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = LineEndFrom(text, i);
    int column = 1;  // of the next byte
    for (std::size_t k = i; k < end; ++k) {
      const char c = text[k];
      const bool blank = c == ' ' || c == '\t';
      // A tab advances to the next multiple of 8 plus one: at column 3 its width is 8 - 2 % 8 = 6,
      // so the next byte is in column 9.
      const int width = c == '\t' ? kTabWidth - (column - 1) % kTabWidth : 1;
      if (column <= kSequenceEnd) {
        if (!blank) {
          if (!IsDigit(static_cast<unsigned char>(c))) return std::nullopt;
          numbered = true;
        }
        // Sequence bytes, including a tab at its full width, become spaces, so text that follows
        // keeps its original column.
        out.append(static_cast<std::size_t>(width), ' ');
      } else if (column <= kTextEnd) {
        if (column == kIndicatorColumn && !IsIndicator(c)) return std::nullopt;
        // Bytes in columns 7-72 are copied unchanged, tabs included; bytes from column 73 on are
        // dropped.
        out += c;
      }
      column += width;
    }
    i = end;
    while (i < text.size() && IsLineEnd(static_cast<unsigned char>(text[i]))) out += text[i++];
  }
  // Text whose columns 1-6 are always blank is left as written, so indented free-form lines are
  // not cut at column 72.
  if (!numbered) return std::nullopt;
  return out;
}

}  // namespace

// keywords_ keeps every registration in order, duplicates included, while the map keeps the id of
// the first one.
void TCobParser::RegisterKeyword(std::string_view word, int id) {
  keywords_.push_back({std::string(word), id});
  keyword_ids_.emplace(ToUpper(word), id);  // the first registration of a word wins
}

// Every member is reset here, so one parser can be reused for several sources.
void TCobParser::Parse(std::string_view source) {
  tokens_.clear();
  warnings_.clear();
  copy_stack_.clear();
  sources_.assign(1, std::string());
  copy_dirs_.clear();
  for (const auto& dir : Split(CopyPath, ';')) {
    std::string_view d = Trim(dir);
    while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) d.remove_suffix(1);
    if (!d.empty()) copy_dirs_.emplace_back(d);
  }
  line_ = 1;
  column_ = 1;
  complete_ = true;
  token_limit_reached_ = false;
  found_index_ = -1;
  if (source.size() > limits.max_total_bytes) {
    source = source.substr(0, limits.max_total_bytes);
    complete_ = false;
    warnings_.push_back("source larger than " + std::to_string(limits.max_total_bytes) +
                        " bytes: only its beginning was read");
  }
  // The main source counts toward the total budget that each copy file's size is later added to.
  total_bytes_ = source.size();
  Tokenize(source, 0, 0);
}

// Returns false once max_tokens are held; the warning and complete_ = false happen only the first
// time, and Tokenize's loop stops on the flag.
bool TCobParser::Store(TcobToken token) {
  if (tokens_.size() >= limits.max_tokens) {
    if (!token_limit_reached_) {
      token_limit_reached_ = true;
      complete_ = false;
      Warn(token, "source holds more than " + std::to_string(limits.max_tokens) +
                      " tokens: the rest was not read");
    }
    return false;
  }
  tokens_.push_back(std::move(token));
  return true;
}

// True when the last non-layout token is PIC or PICTURE, or IS preceded by one of them, compared
// ignoring case.
bool TCobParser::PictureFollows() const noexcept {
  auto previous = [this](std::ptrdiff_t i) {
    while (i >= 0 && IsLayout(tokens_[static_cast<std::size_t>(i)].Kind)) --i;
    return i;
  };
  std::ptrdiff_t i = previous(static_cast<std::ptrdiff_t>(tokens_.size()) - 1);
  if (i < 0) return false;
  auto is_pic = [](std::string_view t) { return IEquals(t, "PIC") || IEquals(t, "PICTURE"); };
  const std::string& last = tokens_[static_cast<std::size_t>(i)].Text;
  if (is_pic(last)) return true;
  if (!IEquals(last, "IS")) return false;
  i = previous(i - 1);
  return i >= 0 && is_pic(tokens_[static_cast<std::size_t>(i)].Text);
}

void TCobParser::Tokenize(std::string_view text, int source, int depth) {
  const std::optional<std::string> fixed = FixedFormText(text);
  // The string_view now points into fixed, which stays alive for the whole scan.
  if (fixed) text = *fixed;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && !token_limit_reached_) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t start = i;
    TcobToken token;
    token.Line = line_;
    token.Column = column_;
    token.Source = source;

    if (IsLineEnd(c)) {
      ++i;
      // CR LF and LF CR are one line end; CR CR is two.
      if (i < n && IsLineEnd(static_cast<unsigned char>(text[i])) && text[i] != text[start]) ++i;
      token.Kind = CobKind::LineEnd;
      token.Text.assign(text.substr(start, i - start));
      Store(std::move(token));
      ++line_;
      column_ = 1;
      continue;
    }
    if (IsBlankByte(c)) {
      while (i < n && IsBlankByte(static_cast<unsigned char>(text[i]))) ++i;
      // Each blank byte adds one column here, including any tab left in the text area.
      column_ += static_cast<int>(i - start);
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < n && text[i] != text[start] && !IsLineEnd(static_cast<unsigned char>(text[i]))) ++i;
      if (i < n && text[i] == text[start]) ++i;
      token.Kind = CobKind::Literal;
      token.Text.assign(text.substr(start, i - start));
      column_ += static_cast<int>(i - start);
      // The literal is a COPY name only when the last stored non-layout token is COPY, even when
      // COPY sits on an earlier line.
      const bool copy = [&] {
        for (auto k = static_cast<std::ptrdiff_t>(tokens_.size()) - 1; k >= 0; --k) {
          const TcobToken& t = tokens_[static_cast<std::size_t>(k)];
          if (!IsLayout(t.Kind)) return IEquals(t.Text, "COPY");
        }
        return false;
      }();
      // Expansion needs the literal to be stored, so nothing more is read after the token cap; the
      // file's tokens then follow the literal.
      if (Store(token) && copy) ExpandCopy(token, depth);
      continue;
    }
    // Checked before digits and letters so a picture such as "9(5)V99" or "X(10)" stays one Word
    // token.
    if (PictureFollows()) {
      i = PictureEndFrom(text, i);
      if (i > start) {
        token.Kind = CobKind::Word;
        token.Text.assign(text.substr(start, i - start));
        column_ += static_cast<int>(i - start);
        Store(std::move(token));
        continue;
      }
    }
    // Only digits: "1ST" gives Number "1", then Word "ST".
    if (IsDigit(c)) {
      while (i < n && IsDigit(static_cast<unsigned char>(text[i]))) ++i;
      token.Kind = CobKind::Number;
    } else if (IsLetter(c)) {
      while (i < n) {
        const auto w = static_cast<unsigned char>(text[i]);
        // Hyphens and underscores continue a word, so "WS-NAME" is one token.
        if (!IsLetter(w) && !IsDigit(w) && w != '-' && w != '_') break;
        ++i;
      }
      token.Kind = CobKind::Word;
      token.Text.assign(text.substr(start, i - start));
      if (auto it = keyword_ids_.find(ToUpper(token.Text)); it != keyword_ids_.end()) {
        token.Kind = CobKind::Keyword;
        // The text becomes the map key, the upper-cased spelling.
        token.Text = it->first;
        token.KeywordId = it->second;
      }
    } else if (c == '|') {
      i = LineEndFrom(text, i);
      token.Kind = CobKind::Comment;
    } else if (c == '*') {
      const char next = i + 1 < n ? text[i + 1] : '\0';
      // In marker mode this test runs before the comment test, so "*<" even in column 7 yields a
      // Marker rather than a Comment.
      if (MarkerMode && (next == '<' || (next == '>' && MarkerFollows(text, i + 2)))) {
        // Free-form sources, where "*<" is no comment, carry the marker in a "*>" one.
        i = LineEndFrom(text, i);
        token.Kind = CobKind::Marker;
      } else if (column_ == 1 || column_ == 7 || next == '>') {
        // Column 7 is the indicator of fixed-form lines; "*>" starts a comment
        // anywhere in free-form lines.
        i = LineEndFrom(text, i);
        token.Kind = CobKind::Comment;
      } else {
        ++i;
        token.Kind = CobKind::Other;
      }
    } else {
      ++i;
      // A byte above 127 is a Word of its own, because the word loop continues only on ASCII
      // letters, digits, "-" and "_".
      token.Kind = (c == '_' || c == '{' || c == '}' || c == 0x7F || c > 127) ? CobKind::Word : CobKind::Other;
    }
    // Filled here for the kinds whose branches did not set Text, using the span scanned.
    if (token.Text.empty()) token.Text.assign(text.substr(start, i - start));
    column_ += static_cast<int>(i - start);
    Store(std::move(token));
  }
}

void TCobParser::ExpandCopy(const TcobToken& literal, int depth) {
  const std::string name = CopyNameOf(literal.Text);
  if (name.empty()) return;
  if (depth >= limits.max_copy_depth) {
    Warn(literal, "cannot include copy file " + name + ": COPY nested more than " +
                      std::to_string(limits.max_copy_depth) + " files deep");
    return;
  }
  const fs::path path = FindCopyFile(name);
  if (path.empty()) {
    Warn(literal, "cannot find copy file " + name);
    return;
  }
  std::error_code ec;
  // The canonical form lets the same file reached by different relative paths match in the cycle
  // check; on error the plain path is used.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = path;
  // Only files still being expanded are refused, so the same copybook may be included again later
  // in the source.
  if (std::find(copy_stack_.begin(), copy_stack_.end(), canonical) != copy_stack_.end()) {
    Warn(literal, "cannot include copy file " + name + ": it includes itself");
    return;
  }
  const auto size = fs::file_size(path, ec);
  // Size is checked before reading, against both the per-file cap and the running total.
  if (ec || size > limits.max_copy_bytes || total_bytes_ + size > limits.max_total_bytes) {
    Warn(literal, "cannot include copy file " + name + ": it would pass the limit of " +
                      std::to_string(limits.max_copy_bytes) + " bytes per file and " +
                      std::to_string(limits.max_total_bytes) + " bytes in all");
    return;
  }
  const auto text = TryReadFile(path, limits.max_copy_bytes);
  if (!text) {
    Warn(literal, "cannot read copy file " + path.string());
    return;
  }
  total_bytes_ += text->size();
  // Each inclusion adds an entry, even for a file already read, and its index becomes the Source
  // of its tokens.
  sources_.push_back(path.string());
  copy_stack_.push_back(canonical);
  // Tokens of the copy file start at column 1 while line_ keeps counting; the saved column is
  // restored for the rest of the line that holds COPY.
  const int column = column_;
  column_ = 1;
  Tokenize(*text, static_cast<int>(sources_.size() - 1), depth + 1);
  column_ = column;
  copy_stack_.pop_back();
}

// Tried in order: an absolute name alone, then BaseDir or the current directory, then each
// copy_dirs_ entry; the first hit wins.
fs::path TCobParser::FindCopyFile(const std::string& name) const {
  auto usable = [](const fs::path& candidate) -> fs::path {
    if (IsRegular(candidate)) return candidate;
    // Sources written for a case-insensitive file system name copybooks in any case.
    fs::path folder = candidate.parent_path();
    // A bare name is searched for in the current directory.
    if (folder.empty()) folder = ".";
    // Only the file name is matched ignoring case; the folder must exist as spelled.
    const auto found = FindFileNocase(folder, candidate.filename().string());
    if (found && IsRegular(*found)) return *found;
    return {};
  };
  const fs::path own(name);
  if (own.is_absolute()) return usable(own);
  if (auto found = usable(BaseDir.empty() ? own : BaseDir / own); !found.empty()) return found;
  for (const auto& dir : copy_dirs_)
    if (auto found = usable(fs::path(dir) / own); !found.empty()) return found;
  return {};
}

void TCobParser::Warn(const TcobToken& at, std::string text) {
  if (warnings_.size() >= kMaxWarnings) return;
  text += " (line " + std::to_string(at.Line);
  // Source 0 is the parsed text, so only copy files are named.
  if (at.Source > 0) text += " of " + sources_[static_cast<std::size_t>(at.Source)];
  text += ")";
  warnings_.push_back(std::move(text));
}

const TcobToken* TCobParser::TokenAt(std::ptrdiff_t index) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= tokens_.size()) return nullptr;
  return &tokens_[static_cast<std::size_t>(index)];
}

std::string TCobParser::TokenText(std::ptrdiff_t index, bool upper) const {
  const TcobToken* token = TokenAt(index);
  if (token == nullptr) return {};
  return upper ? ToUpper(token->Text) : token->Text;
}

const TcobToken* TCobParser::NextSignificant(std::ptrdiff_t index) const noexcept {
  found_index_ = -1;
  for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(index, 0); static_cast<std::size_t>(i) < tokens_.size(); ++i) {
    const CobKind kind = tokens_[static_cast<std::size_t>(i)].Kind;
    // Relies on Word, Keyword, Literal and Number being the first four enum values, so Other and
    // the layout kinds are skipped.
    if (kind <= CobKind::Number) {
      found_index_ = i;
      return &tokens_[static_cast<std::size_t>(i)];
    }
  }
  return nullptr;
}

std::string TCobParser::SignificantText(std::ptrdiff_t index, bool upper) const {
  const TcobToken* token = NextSignificant(index);
  if (token == nullptr) return {};
  return upper ? ToUpper(token->Text) : token->Text;
}

}  // namespace tessaly
