// Numbers typed into numeric fields: whatever the value, the reading keeps to digits,
// and a value read as a number, written back plainly with the configured separator,
// reads as the same number. The first byte chooses the separator ("." or ",").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/cobol/typed_number.hpp"
#include "server/cobol/var_file.hpp"

namespace {

using namespace tessaly::cobol;

bool Digits(const std::string& s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char separator = (data[0] & 1) != 0 ? ',' : '.';
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
  const TypedNumber n = ReadTypedNumber(value, separator);
  if (!Digits(n.int_digits) || !Digits(n.dec_digits)) std::abort();
  if (n.reading == NumberReading::Number || n.reading == NumberReading::Ambiguous) {
    if (n.int_digits.empty() && n.dec_digits.empty()) std::abort();
    std::string plain = (n.negative ? "-" : "") + n.int_digits;
    if (!n.dec_digits.empty()) plain += separator + n.dec_digits;
    const TypedNumber again = ReadTypedNumber(plain, separator);
    if (again.reading != NumberReading::Number || again.negative != n.negative ||
        again.int_digits != n.int_digits || again.dec_digits != n.dec_digits)
      std::abort();
  } else if (!n.int_digits.empty() || !n.dec_digits.empty() || n.negative) {
    std::abort();
  }
  // A cut never goes past its limit.
  for (std::size_t limit = 0; limit <= value.size(); ++limit)
    if (Utf8CutPoint(value, limit) > limit) std::abort();
  return 0;
}
