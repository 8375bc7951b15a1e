#pragma once
// Data description entries of a COBOL program: the table builder walks the tokens of
// the FILE, WORKING-STORAGE and LINKAGE sections and records every entry with its
// level, name, picture-derived type and sizes, OCCURS count, sign and usage.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cobol_source/cob_parser.hpp"

namespace tessaly {

/** Keyword ids the table builder reads; register them on the parser before Parse. */
enum CobKeywordId : int {
  kCobFile = 1001,
  kCobSection = 1002,
  kCobWorkingStorage = 1003,
  kCobLinkage = 1004,
  kCobProcedure = 1005,
};
/** Registers FILE, SECTION, WORKING-STORAGE, LINKAGE and PROCEDURE with the ids above. */
void RegisterDataKeywords(TCobParser& parser);

/** One data description entry. */
struct TcobVariable {
  enum : int { Alphanumeric = 0, Numeric = 1, NoPicture = 2, Edited = 3, Reading = 4 };

  std::string Level;  ///< the level number's text, at most 2 characters
  std::string Name;   ///< trimmed; empty when the entry has no name
  int Type = NoPicture;
  long long Size = 0;  ///< character positions, plus what AddVariable adds
  long long Int = 0;
  long long Dec = 0;
  int Sign = 0;     ///< 0 none, 1 minus or S, 2 plus
  int SignPos = 0;  ///< 1 leading, 2 trailing
  /** SIGN ... SEPARATE: 1 leading, 2 trailing; 0 when the sign has no position of its own. */
  int SeparateSign = 0;
  long long Occurs = 0;
  std::string EditPicture;
  std::string Usage;  ///< as written; empty when none
  int Line = 0;       ///< where the level number stands
  int Column = 0;
  int Source = 0;     ///< the text it stands in: index into TCobParser::Sources()
};

class TCobVarList {
 public:
  std::size_t Count() const noexcept { return items_.size(); }
  const TcobVariable& Items(std::size_t index) const { return items_.at(index); }
  /** Index of the first entry whose trimmed name equals name ignoring case, or -1. */
  std::ptrdiff_t IndexOf(std::string_view name) const;
  /** Adds the positions a decimal point and a separate sign take to item itself (so a
   *  second call on the same item adds them again), then appends a copy of it with its
   *  name trimmed. */
  void AddVariable(TcobVariable& item);
  void Clear() noexcept { items_.clear(); }

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  std::vector<TcobVariable> items_;
};

class TCobTables {
 public:
  enum : int { NoError = 0, MissingPicture = 1, BadPicture = 2, ValueNotAllowed = 3, BadRepeatCount = 4 };
  /** Longest repeat count a picture may give, "X(999999999)". */
  static constexpr long long kMaxRepeat = 999'999'999;

  explicit TCobTables(const TCobParser& parser) : parser_(&parser) {}

  TCobVarList FileSection;
  TCobVarList WorkingStorage;
  TCobVarList Linkage;

  /** Fills the three lists from the parser's tokens. A picture error ends the walk
   *  after the entry that holds it (which is kept); a repeat count that is not a
   *  number from 1 to kMaxRepeat fails the whole walk and leaves the lists empty.
   *  Returns false on either; ErrorText() says where. Never throws for bad input. */
  bool BuildTables();

  int ErrorCode() const noexcept { return error_; }
  /** The message of a code: "Missing Picture Clause", "Bad Picture Format", ... */
  static std::string_view ErrorMessage(int code) noexcept;
  /** The message with the line, column and picture where it happened; empty when none. */
  std::string ErrorText() const;

 private:
  std::size_t BuildEntry(std::size_t index);
  void ReadPicture(const TcobToken& picture);
  void EditedSize(const TcobToken& picture);
  std::size_t ReadUsage(std::size_t index, std::size_t entry_end);
  std::size_t ReadSignClause(std::size_t index, std::size_t entry_end);
  std::size_t EntryEnd(std::size_t index) const;
  void Fail(int code, const TcobToken& at);
  TCobVarList* CurrentList() noexcept;

  const TCobParser* parser_;
  int section_ = 0;
  TcobVariable entry_;
  int error_ = NoError;
  std::string error_where_;
};

}  // namespace tessaly
