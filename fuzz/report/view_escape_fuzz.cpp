// A property of the report language's escape: any text with every "<" doubled (what
// the copybook routine CGW-TEXT-ESCAPE writes), put into a report line after a
// command, in a column cell or in a memo line, prints exactly as the text was and
// forms no command: no page, no style, no file. Only "$" and "%" are left out of
// the text, because the text functions and variables are expanded in all printed text.
// "Exactly" after decoding: the text prints as UTF-8, read as UTF-8 when it is valid
// UTF-8 and as Windows-1252 when it is not, as the report file holding it is read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fontconfig/fontconfig.h>

#include "common/lt_escape.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "report/view_parser.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] { FcFini(); });
  tessaly::report::TViewParser parser(0, false);
  parser.Page().Start();
  parser.ProcessText("<PAGE>\r\n<DETAIL>\r\nx<B>x\r\n");
  parser.Finish();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '$' || c == '%') c = '_';
  const std::string escaped = tessaly::EscapeLt(text);
  tessaly::TCharsetDetector detector;
  detector.Add(text);
  const std::string expected = tessaly::ToUtf8(text, detector.Result());

  tessaly::report::TViewParser parser(0, false);
  std::string printed;
  parser.OnTextOut = [&](const std::string& t) { printed += t; };
  parser.Page().Start();
  parser.ProcessText("<PAGE>\r\n<DETAIL>\r\n<B>" + escaped + "\r\n");
  if (printed != expected) __builtin_trap();
  if (!parser.Page().Font().bold) __builtin_trap();  // an escaped </B> changed nothing
  if (parser.Page().PageCounter() != 0) __builtin_trap();  // no page has ended
  // The same in a memo line (unless the line is a comment or holds the memo's end):
  // the memo's variable holds the text, without trailing blanks as every variable.
  parser.ProcessText("<MEMO VAR=M>\r\n" + escaped + "\r\n</MEMO>\r\n");
  if (!text.empty() && text[0] != '#' && tessaly::ToUpper(text).find("/MEMO") == std::string::npos &&
      parser.Variables().Get("M") != tessaly::TrimRight(expected))
    __builtin_trap();
  parser.Finish();
  return 0;
}
