// The report language: the tag tokenizer on the raw bytes, then the whole report
// processed line by line into a document kept in memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fontconfig/fontconfig.h>

#include "common/text.hpp"
#include "report/view_parser.hpp"

// Fontconfig keeps its configuration for the life of the process: loaded here once, it
// is not taken for a leak of the first input, and released at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] { FcFini(); });
  tessaly::report::TViewParser parser(0, false);
  parser.Page().Start();
  parser.ProcessText("<PAGE>\r\n<DETAIL>\r\n<FONT NAME=Courier>x\r\n<FONT NAME=\"Times New Roman\">x<B>x<I>x\r\n");
  parser.Finish();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Pictures may be 30 inches a side by design; a few per input keep each run short.
  const std::string upper = tessaly::ToUpper(text);
  std::size_t pictures = 0;
  for (const char* word : {"CODE", "CHART", "IMG"})
    for (std::size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) ++pictures;
  if (pictures > 6) return 0;
  tessaly::report::TViewTokens tokens;
  tokens.Parse(text, size > 0 && data[0] % 2 ? ',' : '.');
  if (tokens.Count() > tessaly::report::kMaxTagTokens || tokens.End() > text.size()) __builtin_trap();

  tessaly::report::TViewParser parser(0, false);
  parser.Page().Start();
  parser.ProcessText(text);
  parser.Finish();
  if (parser.Page().File().PageCount() < 1) __builtin_trap();
  return 0;
}
