#pragma once
// How an execution looks up request variables: a few special names from the request,
// then every occurrence in the parameter string (query, posted data, session values
// and cookies, in that order), then the request headers.

#include <cstdint>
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

/** Where the variables of a parameter string are, by name (case ignored), so that a
 *  lookup costs a search, not a scan of a string that may hold a 60 MB form. Built
 *  once per execution. The indexed string must outlive the index and may only grow at
 *  its end: Append indexes the new part. Entries are compact (16 bytes) and sorted,
 *  so a body of many tiny variables costs a few bytes per variable, not an allocation
 *  each. */
class TParamIndex {
 public:
  TParamIndex() = default;
  explicit TParamIndex(std::string_view params) { Append(params, 0); }

  /** Indexes params from position from on; from is the start or a "&". */
  void Append(std::string_view params, std::size_t from);

  /** All values of name in params, in order, joined by ","; nothing when name has no
   *  occurrence. A name holding "&" or "=" has none: those characters end a name. */
  std::optional<std::string> Lookup(std::string_view params, std::string_view name) const;

  /** Forgets every occurrence of each name of protect_vars (split at ",", not
   *  trimmed) indexed so far, as RemoveProtectedVars removes them from the string,
   *  and remembers the names: GetVar never takes them from a request header. What is
   *  appended later (the session's values) is kept. */
  void RemoveProtected(std::string_view params, std::string_view protect_vars);
  /** True for a name RemoveProtected was given (case ignored). */
  bool IsProtected(std::string_view name) const noexcept;

  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t name_at, name_size;  // name_size's top bit: removed
    std::uint32_t value_at, value_size;
  };
  static constexpr std::uint32_t kRemoved = 0x80000000u;
  std::pair<std::size_t, std::size_t> Range(std::string_view params, std::string_view name) const;

  std::vector<Entry> entries_;  // sorted by name (case ignored), then position
  std::vector<std::string> protected_;
};

/** GetVar: found flag and value (all occurrences in Params joined by ","). Special
 *  names first, then Params (through index when given: it must index request.Params),
 *  then the request headers, unless the index names the variable protected. */
std::optional<std::string> GetVar(const TRequestSnapshot& request, std::string_view name,
                                  const TParamIndex* index = nullptr);

/** GetVar, then UrlDecode (UrlDecoding::ProgramValue); fallback when not found or not decodable. */
std::string GetVarDecoded(const TRequestSnapshot& request, std::string_view name, std::string_view fallback = {},
                          const TParamIndex* index = nullptr);

/** A client's value as a program receives it, made so that no join of such values can
 *  form the page command mark "<@": inside the value "<@" becomes "&lt;@", and a "<"
 *  at the value's end or before a blank (space, tab, line break) becomes "&lt;".
 *
 *  Why at the joins and not every "<": programs put values next to each other whole,
 *  padded to their fields, trimmed, or cut at blanks (STRING ... DELIMITED BY SPACE,
 *  UNSTRING), and those are the only places where a value's "<" can meet another
 *  value's "@". Every other "<" stays what the visitor typed: a program that escapes
 *  its values for HTML, or prints them in a report or a mail, shows "<b>Ann</b>" as
 *  typed, where "&lt;b>" would show escaped twice. A "<" that a field's size cuts to
 *  the field's end is dealt with when the field is written (FieldLines). Idempotent. */
std::string ClientValue(std::string_view value);

/** Removes every occurrence of each protected name (split at ",", not trimmed) from
 *  params, with the "&" in front of it when there is one. */
void RemoveProtectedVars(std::string& params, std::string_view protect_vars);

}  // namespace tessaly::cobol
