// Authorization values and the protection's text files on arbitrary bytes: must never
// crash or hang, and what the parsers give back must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "server/protect/protection_lists.hpp"
#include "server/protect/web_auth.hpp"

#define check(condition)                                \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::abort();                                     \
    }                                                   \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto basic = tessaly::ParseBasicCredentials(input))
    check(basic->first.find(':') == std::string::npos);
  if (const auto params = tessaly::ParseDigestParams(input))
    for (const auto& [name, value] : *params) check(!name.empty());

  // A full check against lists that admit one user: only the right credentials pass,
  // and random bytes are never those.
  static tessaly::TWebAuth auth = [] {
    tessaly::TWebAuth a;
    tessaly::TConfigServer::AuthSection section;
    section.Users.Add("ann", "secret-pw", 0, "");
    section.Folders.Add("/web/private", "ann");
    a.Rebuild(section);
    return a;
  }();
  const std::string header(input);
  for (auto scheme : {tessaly::AuthScheme::Basic, tessaly::AuthScheme::Digest}) {
    const auto r = auth.Check(scheme, "Staff", "/web/private", &header, "GET", "/private/a.html");
    check(!r.ok || r.user == "ann");
    check(r.ok || !r.challenge.empty());
  }

  const auto settings = tessaly::ParseProtectSettings(input);
  check(settings.block_attempts >= 1 && settings.block_after_mins >= 1 && settings.block_for_mins >= 1);
  for (const std::string& line : tessaly::ParseListLines(tessaly::SplitLines(input))) {
    check(!line.empty());
    check(line.front() != '*');
  }
  return 0;
}
