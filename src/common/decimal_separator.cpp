#include "common/decimal_separator.hpp"

#include <langinfo.h>
#include <locale.h>

namespace tessaly {

char DecimalSeparator() {
  // newlocale(3) with "" takes the environment's name in the order of locale(7):
  // LC_ALL, then LC_NUMERIC, then LANG. It reads files, hence once per process.
  static const char separator = DecimalSeparatorOf("");
  return separator;
}

char DecimalSeparatorOf(const std::string& locale_name) {
  // A locale object of its own: the process locale, shared by every thread and by the
  // libraries, is never consulted, so no setlocale call can move the answer.
  const locale_t loc = ::newlocale(LC_NUMERIC_MASK, locale_name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return '.';
  const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
  // A separator of several bytes (none is known) cannot be one byte of a field.
  const char separator = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
  ::freelocale(loc);
  return separator;
}

}  // namespace tessaly
