// What the dynamic DNS updater reads from the network (check-IP answers, router pages)
// and its URL reader, on arbitrary bytes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/dyndns/dyndns_parse.hpp"

// Prints the text of the failed expression and aborts, so the fuzzer records a crash that names
// the broken property; the do/while(false) wrapper makes the macro one statement, even after a
// bare if.
#define check(condition)                                \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::abort();                                     \
    }                                                   \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // An even first byte asks for the "WAN" marker; an odd first byte or empty input asks for none,
  // so runs cover both kinds of search.
  const std::string marker = size > 0 && data[0] % 2 == 0 ? "WAN" : "";
  bool found = false;
  const std::string address = tessaly::FindAddress(input, marker, &found);
  in_addr a{};
  // A returned address must be a valid dotted IPv4 text and must appear verbatim in the input.
  check(address.empty() || ::inet_pton(AF_INET, address.c_str(), &a) == 1);
  check(address.empty() || input.find(address) != std::string_view::npos);
  // With no marker, found must stay false; with one, it must say whether the marker occurs
  // anywhere in the input.
  check(marker.empty() ? !found : found == (input.find(marker) != std::string_view::npos));

  // Any URL that parses must have a host, a nonzero port and a target starting with '/'.
  if (const auto url = tessaly::ParseUrl(input)) {
    check(!url->host.empty());
    check(url->port != 0);
    check(!url->target.empty() && url->target.front() == '/');
  }
  return 0;
}
