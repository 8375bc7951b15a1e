/*
 * Text helpers for the updater. ParseUrl splits an http or https URL into credentials, host, port
 * and target. UrlWithoutCredentials drops user and password before a URL is logged. FindAddress
 * picks the first IPv4 address out of a service's or router's answer.
 */
#include "server/dyndns/dyndns_parse.hpp"

#include <arpa/inet.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIpv4(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

/** The authority part of a URL: from after "//" to the first "/", "?" or "#". */
std::pair<std::size_t, std::size_t> AuthorityOf(std::string_view text) {
  // Without "://" there is no authority, and npos tells the caller to keep the text as it is.
  const auto start = text.find("://");
  if (start == std::string_view::npos) return {std::string_view::npos, 0};
  const std::size_t from = start + 3;
  const auto end = text.find_first_of("/?#", from);
  return {from, (end == std::string_view::npos ? text.size() : end) - from};
}

}  // namespace

std::optional<TUrl> ParseUrl(std::string_view text) {
  text = Trim(text);
  TUrl url;
  if (IStartsWith(text, "http://")) {
    text.remove_prefix(7);
  } else if (IStartsWith(text, "https://")) {
    text.remove_prefix(8);
    url.https = true;
    url.port = 443;
  } else {
    return std::nullopt;
  }
  const auto end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // The last "@" ends the credentials, so an "@" inside the password still parses; the first ":"
  // then splits user from password.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const auto colon = info.find(':');
    url.user = *UrlDecode(info.substr(0, colon), UrlDecoding::Form);
    if (colon != std::string_view::npos) url.password = *UrlDecode(info.substr(colon + 1), UrlDecoding::Form);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  // A bracketed IPv6 host may be followed only by ":port": "[::1]:8443" gives host ::1 and port
  // 8443, while "[::1]x" is refused.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::nullopt;
  if (!port.empty()) {
    const auto n = ParseInt(port);
    // A port that is not a number or lies outside 1–65535 rejects the whole URL instead of falling
    // back to the default.
    if (!n || *n < 1 || *n > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(*n);
  }
  url.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return url;
}

std::string UrlWithoutCredentials(std::string_view text) {
  const auto [from, length] = AuthorityOf(text);
  if (from == std::string_view::npos) return std::string(text);
  const auto at = text.substr(from, length).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, from)) + std::string(text.substr(from + at + 1));
}

std::string FindAddress(std::string_view answer, std::string_view marker, bool* marker_found) {
  // With no marker, the search starts at the first line. Otherwise it starts at the first line
  // containing the marker and covers every line after it too.
  bool found = marker.empty();
  if (marker_found) *marker_found = false;
  for (const std::string& line : SplitLines(answer)) {
    if (!found) {
      if (line.find(marker) == std::string::npos) continue;
      found = true;
      if (marker_found) *marker_found = true;
    }
    std::size_t i = 0;
    while (i < line.size()) {
      if (!IsDigit(line[i])) {
        ++i;
        continue;
      }
      if (i + 1 >= line.size()) break;  // a run cannot start at the last character
      const std::size_t start = i;
      int dots = 0;
      while (i < line.size() && (IsDigit(line[i]) || line[i] == '.')) dots += line[i++] == '.';
      const std::string run = line.substr(start, i - start);
      if (dots == 3 && IsIpv4(run)) return run;
    }
  }
  return {};
}

}  // namespace tessaly
