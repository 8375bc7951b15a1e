// The project file rewrite on arbitrary project files and COBOL sources: never crash,
// keep every other program, and read back as what was published.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "cobol_source/cob_project.hpp"
#include "common/text.hpp"

#define check(condition)                                \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::abort();                                     \
    }                                                   \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is a project file, a NUL byte, then a COBOL source.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view existing = split == std::string_view::npos ? input : input.substr(0, split);
  const std::string_view source = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  tessaly::CobSourceOptions options;
  options.copy_base = "/nonexistent-copy-folder";
  const tessaly::CobPublication publication = tessaly::PublishFields(source, options);
  check(publication.ok == publication.error.empty());
  check(publication.fields.empty() || publication.group_found);

  std::string rewritten;
  try {
    rewritten = tessaly::ProjectWithProgram(existing, "fuzzed", publication.fields);
  } catch (const std::system_error&) {
    return 0;  // not well-formed: refused, as it must be
  }
  tessaly::THttpProject before, after;
  before.ReadXml(existing);
  after.ReadXml(rewritten);
  check(!after.Programs.empty());
  check(after.Programs.back().Name == "fuzzed");
  check(after.Programs.back().Parameters.size() == publication.fields.size());
  std::size_t others = 0;
  for (const auto& program : before.Programs) others += tessaly::ToLower(tessaly::Trim(program.Name)) != "fuzzed";
  check(after.Programs.size() == others + 1);
  // Values come back as they were read (control bytes aside, which XML text may change).
  auto plain = [](const std::string& v) {
    for (const char c : v)
      if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
  };
  check(!plain(before.Directory) || after.Directory == before.Directory);
  check(!plain(before.Runtime) || after.Runtime == before.Runtime);
  // A second rewrite with the same fields changes nothing.
  check(tessaly::ProjectWithProgram(rewritten, "fuzzed", publication.fields) == rewritten);
  return 0;
}
