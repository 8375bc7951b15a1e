/*
 * Builds the data tables of a COBOL program from the parser's token stream. BuildTables walks the
 * tokens, tracks whether it is in the FILE, WORKING-STORAGE or LINKAGE section, and passes each
 * level number that starts an entry to BuildEntry. BuildEntry uses EntryEnd to find the entry's
 * closing period, then fills the shared entry_ record through ReadPicture, EditedSize, ReadUsage
 * and ReadSignClause, and appends it to the current section's list. Every error goes through Fail,
 * which keeps only the first one. RegisterDataKeywords must run on the parser before parsing, so
 * that the section words arrive as keywords with the ids tested here.
 */
#include "cobol_source/cob_tables.hpp"

#include <array>

#include "common/text.hpp"

namespace tessaly {

namespace {

// Usage words that ReadUsage accepts, compared ignoring case; a word that is not in this table is
// skipped as an unknown clause token.
constexpr std::array<std::string_view, 17> kUsages = {
    "COMP",          "COMP-1",        "COMP-2",          "COMP-3",          "COMP-4",          "COMP-5",
    "COMP-X",        "DISPLAY",       "INDEX",           "PACKED-DECIMAL",  "POINTER",         "COMPUTATIONAL",
    "COMPUTATIONAL-1", "COMPUTATIONAL-2", "COMPUTATIONAL-3", "COMPUTATIONAL-4", "COMPUTATIONAL-5"};

// Every kind declared up to Number counts as significant; the others (line ends, comments,
// markers) are stepped over by the significant() lambdas below.
bool IsSignificant(const TcobToken& token) noexcept { return token.Kind <= CobKind::Number; }
bool IsPeriod(const TcobToken& token) noexcept { return token.Kind == CobKind::Other && token.Text == "."; }
bool IsPic(std::string_view text) noexcept { return IEquals(text, "PIC") || IEquals(text, "PICTURE"); }

bool IsUsage(std::string_view text) noexcept {
  for (std::string_view usage : kUsages)
    if (IEquals(text, usage)) return true;
  return false;
}

}  // namespace

void RegisterDataKeywords(TCobParser& parser) {
  parser.RegisterKeyword("FILE", kCobFile);
  parser.RegisterKeyword("SECTION", kCobSection);
  parser.RegisterKeyword("WORKING-STORAGE", kCobWorkingStorage);
  parser.RegisterKeyword("LINKAGE", kCobLinkage);
  parser.RegisterKeyword("PROCEDURE", kCobProcedure);
}

// Linear search; both sides are trimmed, so " ITEM-A " finds "item-a". Duplicate names return the
// first index.
std::ptrdiff_t TCobVarList::IndexOf(std::string_view name) const {
  name = Trim(name);
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (IEquals(Trim(items_[i].Name), name)) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

void TCobVarList::AddVariable(TcobVariable& item) {
  // The decimal point and the sign each take a position in the field the server
  // exchanges with the program.
  if (item.Dec > 0) ++item.Size;
  // Worked example: "S9(3)V99" leaves ReadPicture with Size 5, Dec 2 and Sign 1; these two steps
  // make Size 7.
  if (item.Sign != 0) ++item.Size;
  // The caller's item keeps the enlarged Size; the list stores a separate copy with its name
  // trimmed.
  TcobVariable copy = item;
  copy.Name = std::string(Trim(copy.Name));
  items_.push_back(std::move(copy));
}

std::string_view TCobTables::ErrorMessage(int code) noexcept {
  switch (code) {
    case NoError: return {};
    case MissingPicture: return "Missing Picture Clause";
    case BadPicture: return "Bad Picture Format";
    case ValueNotAllowed: return "Not Allowed Value Clause";
    case BadRepeatCount: return "Bad Repeat Count";
    default: return "Unknown Error";
  }
}

std::string TCobTables::ErrorText() const {
  if (error_ == NoError) return {};
  return std::string(ErrorMessage(error_)) + error_where_;
}

// Only the first error is kept, so a later failure cannot overwrite where the walk actually
// stopped. The reported text is the token's own, which for picture errors is the picture string.
void TCobTables::Fail(int code, const TcobToken& at) {
  if (error_ != NoError) return;
  error_ = code;
  error_where_ = " at line " + std::to_string(at.Line) + ", column " + std::to_string(at.Column);
  const auto& sources = parser_->Sources();
  // Source index 0 and out-of-range indexes add no file name to the location.
  if (at.Source > 0 && static_cast<std::size_t>(at.Source) < sources.size())
    error_where_ += " of " + sources[static_cast<std::size_t>(at.Source)];
  error_where_ += ": " + at.Text;
}

// Maps section_ as set by BuildTables: 1 FILE, 2 WORKING-STORAGE, 3 LINKAGE. Outside these
// sections it returns null, so entries are read but not stored.
TCobVarList* TCobTables::CurrentList() noexcept {
  switch (section_) {
    case 1: return &FileSection;
    case 2: return &WorkingStorage;
    case 3: return &Linkage;
    default: return nullptr;
  }
}

// Every list, the section and the error state are reset first, so the same object can rebuild
// after the parser's tokens change.
bool TCobTables::BuildTables() {
  FileSection.Clear();
  WorkingStorage.Clear();
  Linkage.Clear();
  section_ = 0;
  error_ = NoError;
  error_where_.clear();
  const std::size_t count = parser_->TokenCount();
  // A level number counts only where an entry can begin: after a period or a section
  // header, so numbers inside clauses (RECORD CONTAINS 80) start nothing.
  bool at_entry_start = false;
  std::size_t i = 0;
  // The walk stops at the first error of any kind. A picture error still lets BuildEntry store its
  // entry before control returns here.
  while (i < count && error_ == NoError) {
    const TcobToken& token = *parser_->TokenAt(static_cast<std::ptrdiff_t>(i));
    if (token.Kind == CobKind::Keyword) {
      const int id = token.KeywordId;
      if (id == kCobFile || id == kCobWorkingStorage || id == kCobLinkage) {
        const TcobToken* next = parser_->NextSignificant(static_cast<std::ptrdiff_t>(i) + 1);
        // FILE without a following SECTION is not a header and falls through as an ordinary token.
        if (next != nullptr && next->Kind == CobKind::Keyword && next->KeywordId == kCobSection) {
          section_ = id == kCobFile ? 1 : id == kCobWorkingStorage ? 2 : 3;
          // FoundIndex is the position where NextSignificant found SECTION; scanning resumes after
          // it.
          i = static_cast<std::size_t>(parser_->FoundIndex()) + 1;
          at_entry_start = true;
          continue;
        }
      } else if (id == kCobProcedure) {
        // Statements follow; none of their numbers is a level number.
        section_ = 0;
      }
    }
    if (IEquals(token.Text, "COPY") && token.Kind == CobKind::Word) {
      // The statement stands for the entries of its file, which follow its name
      // when the name was quoted: they begin where the statement began.
      if (parser_->NextSignificant(static_cast<std::ptrdiff_t>(i) + 1) == nullptr) break;
      i = static_cast<std::size_t>(parser_->FoundIndex()) + 1;
      continue;
    }
    if (section_ != 0 && token.Kind == CobKind::Number && at_entry_start) {
      // BuildEntry returns the index after the entry's period. at_entry_start stays true, so the
      // next level number starts the next entry.
      i = BuildEntry(i);
      continue;
    }
    // Line ends, comments and markers between a period and a level number do not cancel the entry
    // start.
    if (IsPeriod(token))
      at_entry_start = true;
    else if (token.Kind != CobKind::LineEnd && token.Kind != CobKind::Comment && token.Kind != CobKind::Marker)
      at_entry_start = false;
    ++i;
  }
  // Only a bad repeat count discards the lists; the other errors keep what was built before them.
  if (error_ == BadRepeatCount) {
    // Sizes after a count that cannot be read are unknown; publish none of them.
    FileSection.Clear();
    WorkingStorage.Clear();
    Linkage.Clear();
  }
  return error_ == NoError;
}

// Returns the index of the period that closes the entry, or count when the entry has no closing
// period.
std::size_t TCobTables::EntryEnd(std::size_t index) const {
  const std::size_t count = parser_->TokenCount();
  for (std::size_t j = index; j < count; ++j) {
    const TcobToken& token = *parser_->TokenAt(static_cast<std::ptrdiff_t>(j));
    if (!IsPeriod(token)) continue;
    // "VALUE 1.5": a period between two numbers that touch it is a decimal point.
    const TcobToken* before = parser_->TokenAt(static_cast<std::ptrdiff_t>(j) - 1);
    const TcobToken* after = parser_->TokenAt(static_cast<std::ptrdiff_t>(j) + 1);
    // Worked example: in "VALUE 1.5", "1" at column 20, "." at 21 and "5" at 22 touch on one line,
    // so the period is a decimal point. In "VALUE 1. 05" the gap makes it the entry's end.
    const bool decimal_point = before != nullptr && after != nullptr && before->Kind == CobKind::Number &&
                               after->Kind == CobKind::Number && before->Line == token.Line &&
                               after->Line == token.Line &&
                               before->Column + static_cast<int>(before->Text.size()) == token.Column &&
                               after->Column == token.Column + 1;
    if (!decimal_point) return j;
  }
  return count;
}

std::size_t TCobTables::BuildEntry(std::size_t index) {
  const TcobToken& level = *parser_->TokenAt(static_cast<std::ptrdiff_t>(index));
  // All clause reading below is bounded by end, so nothing reads past this entry's period.
  const std::size_t end = EntryEnd(index + 1);
  auto significant = [&](std::size_t from) -> std::size_t {
    while (from < end && !IsSignificant(*parser_->TokenAt(static_cast<std::ptrdiff_t>(from)))) ++from;
    return from;
  };
  auto at = [&](std::size_t j) -> const TcobToken& { return *parser_->TokenAt(static_cast<std::ptrdiff_t>(j)); };

  entry_ = TcobVariable{};
  // Only the first two characters are kept.
  entry_.Level = level.Text.substr(0, 2);
  entry_.Line = level.Line;
  entry_.Column = level.Column;
  entry_.Source = level.Source;
  std::size_t i = significant(index + 1);
  // An entry without a name, such as "05 PIC X.", goes straight to its clauses; the PIC word is
  // not taken as a name.
  if (i < end && at(i).Kind == CobKind::Word && !IsPic(at(i).Text)) {
    entry_.Name = std::string(Trim(at(i).Text));
    ++i;
  }
  // A bad repeat count stops the clauses at once. Other errors let the remaining clauses be read.
  while (i < end && error_ != BadRepeatCount) {
    const TcobToken& token = at(i);
    if (!IsSignificant(token)) {
      ++i;
    } else if (IsPic(token.Text)) {
      std::size_t p = significant(i + 1);
      if (p < end && IEquals(at(p).Text, "IS")) p = significant(p + 1);
      if (p < end) {
        ReadPicture(at(p));
        // A picture that failed before its first symbol gave the entry no type.
        if (entry_.Type == TcobVariable::Reading) entry_.Type = TcobVariable::NoPicture;
        i = p + 1;
      } else {
        // PIC as the last token before the period has no picture string to read.
        Fail(MissingPicture, token);
        i = end;
      }
    } else if (IEquals(token.Text, "OCCURS")) {
      const std::size_t n = significant(i + 1);
      if (n < end && at(n).Kind == CobKind::Number) {
        // "OCCURS 10" gives 10. A count that cannot be read becomes kMaxRepeat, and larger counts
        // are clamped to it.
        entry_.Occurs = std::min(StrToIntDef(at(n).Text, kMaxRepeat), kMaxRepeat);
        i = n + 1;
      } else {
        // OCCURS without a number is skipped; the tokens that follow are read as clauses of their
        // own.
        ++i;
      }
    } else if (IEquals(token.Text, "SIGN")) {
      i = ReadSignClause(i + 1, end);
    } else {
      // Any other token (VALUE, literals, REDEFINES) goes to ReadUsage. When that token is not a
      // usage, ReadUsage moves forward by only one token.
      i = ReadUsage(i, end);
    }
  }
  if (TCobVarList* list = CurrentList(); list != nullptr && error_ != BadRepeatCount) list->AddVariable(entry_);
  return end < parser_->TokenCount() ? end + 1 : end;
}

std::size_t TCobTables::ReadUsage(std::size_t index, std::size_t entry_end) {
  auto significant = [&](std::size_t from) -> std::size_t {
    while (from < entry_end && !IsSignificant(*parser_->TokenAt(static_cast<std::ptrdiff_t>(from)))) ++from;
    return from;
  };
  auto text = [&](std::size_t j) -> const std::string& { return parser_->TokenAt(static_cast<std::ptrdiff_t>(j))->Text; };
  std::size_t j = significant(index);
  if (j < entry_end && IEquals(text(j), "USAGE")) j = significant(j + 1);
  if (j < entry_end && IEquals(text(j), "IS")) j = significant(j + 1);
  if (j < entry_end && IsUsage(text(j))) {
    // The usage is stored as written, in its original case.
    entry_.Usage = text(j);
    return j + 1;
  }
  // Without a recognized usage word only one token is consumed, so "USAGE IS BINARY" steps past
  // USAGE and then reads IS and BINARY again as separate tokens.
  return index + 1;
}

std::size_t TCobTables::ReadSignClause(std::size_t index, std::size_t entry_end) {
  // SIGN IS LEADING|TRAILING SEPARATE CHARACTER: a separate sign is trailing unless
  // LEADING is written.
  auto significant = [&](std::size_t from) -> std::size_t {
    while (from < entry_end && !IsSignificant(*parser_->TokenAt(static_cast<std::ptrdiff_t>(from)))) ++from;
    return from;
  };
  auto text = [&](std::size_t j) -> const std::string& { return parser_->TokenAt(static_cast<std::ptrdiff_t>(j))->Text; };
  std::size_t j = significant(index);
  if (j < entry_end && IEquals(text(j), "IS")) j = significant(j + 1);
  bool leading = false;
  if (j < entry_end && (IEquals(text(j), "LEADING") || IEquals(text(j), "TRAILING"))) {
    leading = IEquals(text(j), "LEADING");
    j = significant(j + 1);
  }
  if (j < entry_end && IEquals(text(j), "SEPARATE")) {
    // Without SEPARATE the clause leaves SeparateSign at 0, even when LEADING or TRAILING is
    // written.
    entry_.SeparateSign = leading ? 1 : 2;
    j = significant(j + 1);
    // Returns the index after CHARACTER when present, otherwise the first significant token after
    // the clause.
    if (j < entry_end && IEquals(text(j), "CHARACTER")) ++j;
  }
  return j;
}

void TCobTables::ReadPicture(const TcobToken& picture) {
  // The picture is uppercased so "x(5)" and "s9v9" are read like "X(5)" and "S9V9".
  const std::string pic = ToUpper(picture.Text);
  // A second PIC clause in one entry replaces the first rather than adding to it.
  entry_.Size = entry_.Int = entry_.Dec = 0;
  entry_.Sign = entry_.SignPos = 0;
  entry_.EditPicture.clear();
  entry_.Type = TcobVariable::Reading;
  bool after_point = false;
  // Digits before V or "." go to Int and digits after go to Dec. Example: "9(3)V99" gives Int 3
  // and Dec 2.
  auto count_digits = [&](long long n) { (after_point ? entry_.Dec : entry_.Int) += n; };
  for (std::size_t k = 0; k < pic.size(); ++k) {
    switch (pic[k]) {
      case '9':
        if (entry_.Type != TcobVariable::Reading && entry_.Type != TcobVariable::Numeric) return Fail(BadPicture, picture);
        entry_.Type = TcobVariable::Numeric;
        ++entry_.Size;
        count_digits(1);
        break;
      case 'A':
      case 'X':
        if (entry_.Type != TcobVariable::Reading && entry_.Type != TcobVariable::Alphanumeric)
          return Fail(BadPicture, picture);
        entry_.Type = TcobVariable::Alphanumeric;
        ++entry_.Size;
        break;
      case '(': {
        const std::size_t close = pic.find(')', k);
        if (close == std::string::npos) return Fail(BadPicture, picture);
        const auto n = ParseInt(std::string_view(pic).substr(k + 1, close - k - 1));
        if (!n || *n < 1 || *n > kMaxRepeat) return Fail(BadRepeatCount, picture);
        // The symbol in front already counted one position, so "X(10)" gives 1 + 9 = 10.
        entry_.Size += *n - 1;
        // A repeat count adds digits only after a 9. After X or A it adds size alone, and a count
        // after only S or V adds size with no type.
        if (entry_.Type == TcobVariable::Numeric) count_digits(*n - 1);
        k = close;
        break;
      }
      case 'V':
      case '.':
        after_point = true;
        break;
      case 'S':
        // S adds no position here; AddVariable adds that position later.
        entry_.Sign = 1;
        entry_.SignPos = 1;
        break;
      case '-':
      case '+':
        entry_.Sign = pic[k] == '-' ? 1 : 2;
        // Example: "-9(4)" marks a leading minus, and "9(4)+" a trailing plus.
        entry_.SignPos = k == 0 ? 1 : 2;
        break;
      case 'Z':
        entry_.EditPicture = picture.Text;
        entry_.Type = TcobVariable::Edited;
        // The rest of the picture is not scanned for symbols: EditedSize counts the whole text
        // again from the first character.
        return EditedSize(picture);
      default:
        break;
    }
  }
  if (entry_.Type == TcobVariable::Reading) {
    // Only editing symbols ("$$$", "***"): an edited item as wide as its picture.
    entry_.EditPicture = picture.Text;
    entry_.Type = TcobVariable::Edited;
    EditedSize(picture);
  }
}

// Counts from the picture as written, not uppercased. Example: "ZZ,ZZ9.99" counts 9 positions, and
// "Z(6)" counts 1 + 5 = 6.
void TCobTables::EditedSize(const TcobToken& picture) {
  // Every symbol of an edited picture is one position; "Z(6)" stands for six.
  const std::string_view pic = picture.Text;
  long long size = 0;
  for (std::size_t k = 0; k < pic.size(); ++k) {
    if (pic[k] != '(') {
      ++size;
      continue;
    }
    const std::size_t close = pic.find(')', k);
    if (close == std::string_view::npos) return Fail(BadPicture, picture);
    const auto n = ParseInt(pic.substr(k + 1, close - k - 1));
    if (!n || *n < 1 || *n > kMaxRepeat) return Fail(BadRepeatCount, picture);
    size += *n - 1;
    k = close;
  }
  // Size is set only when the whole picture was read. A failure above leaves the Size that
  // ReadPicture had counted.
  entry_.Size = size;
}

}  // namespace tessaly
