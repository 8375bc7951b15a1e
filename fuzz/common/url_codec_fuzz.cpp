// URL decoding of arbitrary bytes, the way requests bring them: no variant may crash,
// a decoded path never holds a NUL byte, and every encoding decodes back to its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/url_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto path = UrlDecode(text, UrlDecoding::Path); path && path->find('\0') != std::string::npos) std::abort();
  if (!UrlDecode(text, UrlDecoding::Form)) std::abort();  // the lenient variant never refuses
  (void)UrlDecode(text, UrlDecoding::ProgramValue);
  for (UrlEncoding e : {UrlEncoding::Form, UrlEncoding::Segment}) {
    const auto back = UrlDecode(UrlEncode(text, e), UrlDecoding::Form);
    if (!back || *back != text) std::abort();
  }
  // A program's cookie value: only cookie-octets go out, and the program reads back
  // exactly what it saved.
  const std::string cookie = UrlEncode(text, UrlEncoding::CookieValue);
  for (unsigned char c : cookie)
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') std::abort();
  if (UrlDecode(cookie, UrlDecoding::ProgramValue) != std::optional<std::string>(std::string(text))) std::abort();
  const std::string location = UrlEncode(text, UrlEncoding::Location);
  for (unsigned char c : location)
    if (c <= 0x20 || c >= 0x7f) std::abort();  // nothing that could split a header line
  return 0;
}
