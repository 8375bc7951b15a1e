#pragma once
// Who the client is when a proxy stands between it and the server: the address a
// program sees, and whether a request may count as coming from this machine.

#include <string>
#include <string_view>
#include <vector>

#include "server/http/connection.hpp"

namespace tessaly {

/** The address in canonical text (inet_ntop(3)), an IPv4-mapped IPv6 address shown as
 *  IPv4; empty when text is no IPv4 or IPv6 address. */
std::string CanonicalAddress(std::string_view text);

/** A list of addresses separated by blanks, commas or semicolons, each in canonical
 *  text; what is no address is left out. */
std::vector<std::string> AddressList(std::string_view text);

/** True when the request passed through a proxy that said so (X-Forwarded-For, or
 *  Forwarded of RFC 7239). */
bool CameThroughProxy(const TRequest& request);

/** The client's address. From a peer in trusted, X-Forwarded-For is read from the
 *  right (each proxy appends the address it saw), trusted proxies skipped: the first
 *  other address is the client. From any other peer, or when the header holds no
 *  usable address, the peer itself: a client cannot name its own address. */
std::string ClientAddress(const TMyHttpConnection& conn, const std::vector<std::string>& trusted);

}  // namespace tessaly
