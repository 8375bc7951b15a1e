#pragma once
// The decimal separator of the numbers COBOL programs exchange with the system: the
// fields of the variable file, the numbers of marker options, mail jobs and reports.
// Protocol and file-format numbers never use it (they are read with std::from_chars).

#include <string>

namespace tessaly {

/** The decimal point of the numeric locale the process's environment names (LC_ALL,
 *  else LC_NUMERIC, else LANG), "." when none is set or that locale is not installed.
 *  Worked out on the first call and kept: a setlocale call anywhere in the process
 *  (constructing a Qt application makes one) changes nothing, so the service and the
 *  window programs started under one environment read numbers alike. */
char DecimalSeparator();

/** The decimal point of the named locale ("de_DE.UTF-8" gives ","); "." when it is
 *  unknown or its point takes more than one byte. "" names the locale the environment
 *  names now. The process's own locale is neither read nor changed. */
char DecimalSeparatorOf(const std::string& locale_name);

}  // namespace tessaly
