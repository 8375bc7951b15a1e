// COBOL tokenizer, table builder and option tokenizer on arbitrary bytes: must never
// crash or hang, and what they produce must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cobol_source/cob_tables.hpp"
#include "common/str_parser.hpp"

// Names the broken condition before stopping, so a crash report says what failed.
#define check(condition)                                \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::abort();                                     \
    }                                                   \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  tessaly::TCobParser parser;
  tessaly::RegisterDataKeywords(parser);
  // The input length's parity picks marker mode, so both modes get inputs: a size of 10 turns it
  // on, 11 off.
  parser.MarkerMode = (size % 2) == 0;
  parser.BaseDir = "/nonexistent-copy-folder";
  parser.Parse(source);

  // Lines count from 1, and the check comes before the increment, so a LineEnd token carries the
  // number of the line it ends.
  int line = 1;
  for (std::size_t i = 0; i < parser.TokenCount(); ++i) {
    const tessaly::TcobToken& t = *parser.TokenAt(static_cast<std::ptrdiff_t>(i));
    check(!t.Text.empty());
    check(t.Column >= 1);
    check(t.Kind != tessaly::CobKind::Blank);
    check(t.Line == line);
    if (t.Kind == tessaly::CobKind::LineEnd) ++line;
    // A token has a keyword id exactly when it is a keyword.
    check((t.Kind == tessaly::CobKind::Keyword) == (t.KeywordId != 0));
  }

  tessaly::TCobTables tables(parser);
  const bool ok = tables.BuildTables();
  // Success, a zero error code and empty error text must all agree.
  check(ok == (tables.ErrorCode() == 0));
  check(ok == tables.ErrorText().empty());
  for (const tessaly::TCobVarList* list : {&tables.FileSection, &tables.WorkingStorage, &tables.Linkage}) {
    // After a bad repeat count, every section list must be empty.
    if (tables.ErrorCode() == tessaly::TCobTables::BadRepeatCount) check(list->Count() == 0);
    for (const tessaly::TcobVariable& v : *list) {
      check(!v.Level.empty() && v.Level.size() <= 2);
      check(v.Size >= 0 && v.Int >= 0 && v.Dec >= 0 && v.Occurs >= 0);
      check(v.Type >= 0 && v.Type <= 3);
      // For type 1, integer and decimal digits together fit within the size.
      check(v.Type != 1 || v.Int + v.Dec <= v.Size);
    }
  }

  tessaly::TStrParser options;
  options.Text = std::string(source);
  options.UpperCase = true;
  // A size divisible by 3 turns brackets on: 9 does, 10 does not.
  options.Brackets = (size % 3) == 0;
  options.Tokenize();
  check(options.TokenCount() <= tessaly::TStrParser::kMaxTokens);
  // Each NextToken must return the same token that CurrentToken then reports.
  for (std::size_t i = 0; i < options.TokenCount(); ++i) check(options.NextToken() == options.CurrentToken());
  return 0;
}
