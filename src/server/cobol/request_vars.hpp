#pragma once
// How an execution looks up request variables: a few special names from the request,
// then every occurrence in the parameter string (query, posted data, session values
// and cookies, in that order), then the request headers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cobol {

/** What an execution copies from its request. */
struct TRequestSnapshot {
  std::string Method;
  std::string Version;
  std::string UserAgent;
  std::string Host;
  std::string RemoteAddr;  ///< X-Forwarded-For when the request has one, else the peer
  std::string ServerAddr;
  std::string Params;      ///< query string, later with posted data, session values, cookies
  std::string PostedData;
  std::string Cookies;
  /** Request header lines as name/value pairs. */
  std::vector<std::pair<std::string, std::string>> RequestHeaders;
};

/** GetVar: found flag and value (all occurrences in Params joined by ","). */
std::optional<std::string> GetVar(const TRequestSnapshot& request, std::string_view name);

/** URL decoding of a value: "+" a blank, "%%" a "%", "%xx" the byte; nothing when a
 *  "%" is followed by anything else. */
std::optional<std::string> UrlDecode(std::string_view value);

/** GetVar, then UrlDecode; fallback when not found or not decodable. */
std::string GetVarDecoded(const TRequestSnapshot& request, std::string_view name, std::string_view fallback = {});

/** Removes the first occurrence of each protected name (split at ",", not trimmed) from
 *  params, with the "&" in front of it when there is one. */
void RemoveProtectedVars(std::string& params, std::string_view protect_vars);

}  // namespace tessaly::cobol
