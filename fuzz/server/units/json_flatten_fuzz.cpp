// JSON flattener on arbitrary bytes: it must never crash or hang, and whatever it
// makes must be a query list whose names and values are form-encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/units/json_flatten.hpp"

static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  tessaly::JsonFlattenLimits limits;
  limits.max_output = 4096;
  std::string out = tessaly::FlattenJson(body, limits);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("!$'()*-.@_+=&").find(c) != std::string_view::npos;
    if (c == '%') {
      if (i + 2 >= out.size() || !IsHex(out[i + 1]) || !IsHex(out[i + 2])) std::abort();
      i += 2;
      continue;
    }
    if (!plain) std::abort();
  }
  // One name or value may cross the output limit, by at most its encoded size.
  if (out.size() > limits.max_output + 3 * size + 1) std::abort();
  return 0;
}
