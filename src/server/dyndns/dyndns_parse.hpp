#pragma once
// What the dynamic DNS updater reads: URLs of its settings, and the answers of check-IP
// services and router pages. Pure text work, kept apart from the network code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/** An http or https URL taken apart. */
struct TUrl {
  bool https = false;
  std::string user;      ///< from "user:password@", percent-decoded
  std::string password;
  std::string host;      ///< without brackets for IPv6
  std::uint16_t port = 80;
  std::string target;    ///< path and query, "/" when empty
};

/** Nothing when text is no http or https URL with a host. */
std::optional<TUrl> ParseUrl(std::string_view text);

/** text with the "user:password@" part of a URL left out (for logs and labels). */
std::string UrlWithoutCredentials(std::string_view text);

/** The address in a check-IP answer or router page: the first run of digits and dots
 *  that holds exactly three dots and reads as an IPv4 address. With a marker (router
 *  pages) the lines before the first one that holds it are skipped; marker_found tells
 *  whether that line was there. Empty when there is none. */
std::string FindAddress(std::string_view answer, std::string_view marker, bool* marker_found = nullptr);

}  // namespace tessaly
