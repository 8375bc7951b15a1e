/*
 * Turns address text into one canonical form through inet_pton and inet_ntop, builds lists of such
 * addresses without duplicates, and works out the client address. The client is found by walking
 * X-Forwarded-For hops right to left through trusted proxies.
 */
#include "server/http/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "common/text.hpp"

namespace tessaly {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace

std::string CanonicalAddress(std::string_view text) {
  text = Trim(text);
  // "[::1]" as some proxies write IPv6 addresses (RFC 7239 section 6).
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // INET6_ADDRSTRLEN counts the terminating NUL, so text that long cannot fit the output buffer.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return {};
  const std::string z(text);
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (::inet_pton(AF_INET, z.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, z.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4));
    return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out);
}

std::vector<std::string> AddressList(std::string_view text) {
  std::vector<std::string> list;
  for (const auto& item : SplitAny(text, " \t,;"))
    if (std::string address = CanonicalAddress(item); !address.empty() && !Contains(list, address))
      list.push_back(std::move(address));
  return list;
}

bool CameThroughProxy(const TRequest& request) {
  return request.Header("X-Forwarded-For") != nullptr || request.Header("Forwarded") != nullptr;
}

std::string ClientAddress(const TMyHttpConnection& conn, const std::vector<std::string>& trusted) {
  // The peer is matched in canonical form but returned as stored.
  if (!Contains(trusted, CanonicalAddress(conn.peer))) return conn.peer;
  // Several X-Forwarded-For lines are one list in the order received (RFC 9110 5.3).
  std::vector<std::string> hops;
  for (const auto& [name, value] : conn.request.headers)
    if (IEquals(name, "X-Forwarded-For"))
      for (const auto& hop : Split(value, ',')) hops.push_back(hop);
  std::string client = conn.peer;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    std::string address = CanonicalAddress(*hop);
    // A hop that is no address was written by whoever sent it: nothing before it can
    // be believed either.
    if (address.empty()) break;
    if (!Contains(trusted, address)) return address;
    client = std::move(address);
  }
  // When every hop is trusted, or a hop is unreadable, this is the last trusted address reached.
  return client;
}

}  // namespace tessaly
