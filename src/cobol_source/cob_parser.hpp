#pragma once
// COBOL source tokenizer: splits a program or copybook into tokens with their line and
// column, recognises the keywords a caller registers, and expands COPY statements that
// name their file in quotes. Used to derive a program's field list from its source.
// Sources are bytes (Windows-1252 where they hold letters beyond ASCII); case rules are
// ASCII only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaly {

enum class CobKind : std::uint8_t {
  Word = 0,     ///< word, picture string, or one of "_", "{", "}", DEL, a byte above 127
  Keyword = 1,  ///< a registered keyword; its text upper-cased
  Literal = 2,  ///< string literal with its quotes
  Number = 3,   ///< a run of digits
  Other = 4,    ///< any other single character ("." "," "(" ...)
  Comment = 5,  ///< "*" in column 1 or 7, "*>" anywhere, or "|", up to the line end
  LineEnd = 6,  ///< CR, LF, CR LF or LF CR
  Marker = 7,   ///< in marker mode: "*<" (or "*>" then "*<") up to the line end
  Blank = 8,    ///< spaces, tabs, other control characters; never stored
};

struct TcobToken {
  CobKind Kind = CobKind::Word;
  std::string Text;
  int Line = 0;    ///< from 1; keeps counting through included copy files
  int Column = 0;  ///< from 1; starts again at 1 in each copy file
  int KeywordId = 0;
  int Source = 0;  ///< index into TCobParser::Sources(): 0 the parsed text, else a copy file
};

struct TCobKeyword {
  std::string Word;
  int Id = 0;
};

/** Bounds on what one Parse may read, so a hostile source cannot exhaust memory. */
struct CobParserLimits {
  int max_copy_depth = 16;                    ///< nested COPY files
  std::size_t max_copy_bytes = 16u << 20;     ///< one copy file
  std::size_t max_total_bytes = 64u << 20;    ///< source plus every expansion
  std::size_t max_tokens = 2'000'000;         ///< stored tokens
};

class TCobParser {
 public:
  /** Directories searched for copy files, separated by ";". */
  std::string CopyPath;
  /** Folder a relative copy name is tried in first; empty: the current directory. */
  std::filesystem::path BaseDir;
  /** Recognise "*<" comments as marker comments. */
  bool MarkerMode = false;
  CobParserLimits limits;

  /** Registers word (compared ignoring case) as keyword id. */
  void RegisterKeyword(std::string_view word, int id);
  const std::vector<TCobKeyword>& Keywords() const noexcept { return keywords_; }

  /** Empties the token list and tokenizes source, expanding quoted COPY statements.
   *  Never throws for bad input: copy files that cannot be used are skipped and named
   *  in Warnings(); a source beyond the limits is read up to them. */
  void Parse(std::string_view source);

  std::size_t TokenCount() const noexcept { return tokens_.size(); }
  /** The token at index, or nullptr for a bad index. */
  const TcobToken* TokenAt(std::ptrdiff_t index) const noexcept;
  /** The token's text, upper-cased when asked; empty for a bad index. */
  std::string TokenText(std::ptrdiff_t index, bool upper = false) const;
  /** The first word, keyword, literal or number at or after index (nullptr when none);
   *  its index is kept as FoundIndex() (-1 when none). */
  const TcobToken* NextSignificant(std::ptrdiff_t index) const noexcept;
  std::ptrdiff_t FoundIndex() const noexcept { return found_index_; }
  /** Text of NextSignificant(index), empty when none. */
  std::string SignificantText(std::ptrdiff_t index, bool upper = false) const;

  /** Names of the texts tokens came from: "" for the parsed source, then each copy
   *  file in the order it was included. */
  const std::vector<std::string>& Sources() const noexcept { return sources_; }
  /** Copy files skipped and limits reached during the last Parse, one sentence each. */
  const std::vector<std::string>& Warnings() const noexcept { return warnings_; }
  /** False when the last Parse stopped at a limit before the end of the source. */
  bool Complete() const noexcept { return complete_; }

 private:
  void Tokenize(std::string_view text, int source, int depth);
  bool Store(TcobToken token);
  bool PictureFollows() const noexcept;
  void ExpandCopy(const TcobToken& literal, int depth);
  std::filesystem::path FindCopyFile(const std::string& name) const;
  void Warn(const TcobToken& at, std::string text);

  std::vector<TCobKeyword> keywords_;
  std::unordered_map<std::string, int> keyword_ids_;  // upper-cased word -> id
  std::vector<TcobToken> tokens_;
  std::vector<std::string> sources_;
  std::vector<std::string> warnings_;
  std::vector<std::filesystem::path> copy_stack_;
  std::vector<std::string> copy_dirs_;
  std::size_t total_bytes_ = 0;
  int line_ = 1;
  int column_ = 1;
  bool complete_ = true;
  bool token_limit_reached_ = false;
  mutable std::ptrdiff_t found_index_ = -1;
};

}  // namespace tessaly
