/*
 * Checks that SubstitutePlaceholders replaces %filevar% and %httpdir%, in any letter case, with
 * the given file and folder. Other percent signs, unknown names such as %other% and empty input
 * pass through unchanged.
 */
#include "server/cobol/runtime_command.hpp"

#include <gtest/gtest.h>

namespace tessaly::cobol {
namespace {

TEST(RuntimeCommand, PlaceholdersInAnyCase) {
  struct Row { const char* tmpl; const char* out; };
  const Row rows[] = {
      {"%httpdir%/cobol/cgwgnu %filevar%", "/srv/t/cobol/cgwgnu /tmp/1.var"},
      {"%HTTPDIR%/x %FileVar%", "/srv/t/x /tmp/1.var"},
      {"run 100% %filevar% %other% %", "run 100% /tmp/1.var %other% %"},
      {"%filevar%%filevar%", "/tmp/1.var/tmp/1.var"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(SubstitutePlaceholders(r.tmpl, "/tmp/1.var", "/srv/t"), r.out) << r.tmpl;
}

}  // namespace
}  // namespace tessaly::cobol
