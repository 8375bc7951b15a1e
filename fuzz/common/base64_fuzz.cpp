// Base64 decoding of arbitrary bytes, the way Authorization headers, SMTP challenges and
// mail bodies bring them: no layout may crash, what decodes is canonical (it encodes
// back to the same text), and every encoding decodes back to its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto plain = Base64Decode(text); plain && Base64Encode(*plain) != text) std::abort();
  if (const auto plain = Base64Decode(text, Base64Lines::Mime)) {
    std::string flat;
    for (char c : text)
      if (c != '\r' && c != '\n') flat.push_back(c);
    if (Base64Encode(*plain) != flat) std::abort();
  }
  for (Base64Lines lines : {Base64Lines::None, Base64Lines::Mime}) {
    const auto back = Base64Decode(Base64Encode(text, lines), lines);
    if (!back || *back != text) std::abort();
  }
  return 0;
}
