#include "server/cobol/request_vars.hpp"

#include "common/text.hpp"

namespace tessaly::cobol {

namespace {

// Start of the value of each "&NAME=" occurrence in "&" + params, as positions in
// params (pos of the name's first character - 1 may be the "&").
struct Occurrence {
  std::size_t name_start;   // in params
  std::size_t value_start;  // in params
  std::size_t value_end;    // in params
};

std::vector<Occurrence> Occurrences(std::string_view params, std::string_view name, bool first_only) {
  std::vector<Occurrence> found;
  if (name.empty()) return found;
  const std::string haystack = "&" + std::string(params);
  const std::string needle = "&" + std::string(name) + "=";
  std::size_t from = 0;
  for (;;) {
    std::size_t pos = ifind(std::string_view(haystack).substr(from), needle);
    if (pos == std::string_view::npos) break;
    pos += from;
    const std::size_t name_start = pos;  // "&" in haystack = name start - 1 in params... +1 -1
    const std::size_t value_start = pos + needle.size() - 1;
    std::size_t value_end = params.find('&', value_start);
    if (value_end == std::string_view::npos) value_end = params.size();
    found.push_back({name_start, value_start, value_end});
    if (first_only) break;
    from = pos + 1;
  }
  return found;
}

const char* SpecialName(std::string_view upper) {
  struct Special { std::string_view a, b; const char* field; };
  static constexpr Special kSpecial[] = {
      {"HTTP_USER_AGENT", "HTTP-USER-AGENT", "UserAgent"},   {"HTTP_REMOTE_ADDR", "HTTP-REMOTE-ADDR", "RemoteAddr"},
      {"HTTP_SERVER_ADDR", "HTTP-SERVER-ADDR", "ServerAddr"}, {"HTTP_HOST", "HTTP-HOST", "Host"},
      {"HTTP_METHOD", "HTTP-METHOD", "Method"},
  };
  for (const auto& s : kSpecial)
    if (upper == s.a || upper == s.b) return s.field;
  return nullptr;
}

}  // namespace

std::optional<std::string> GetVar(const TRequestSnapshot& r, std::string_view name) {
  const std::string upper = to_upper(name);
  if (const char* field = SpecialName(upper)) {
    std::string_view f = field;
    if (f == "UserAgent") return r.UserAgent;
    if (f == "RemoteAddr") return r.RemoteAddr;
    if (f == "ServerAddr") return r.ServerAddr;
    if (f == "Host") return r.Host;
    return r.Method;
  }
  const auto occurrences = Occurrences(r.Params, name, false);
  if (!occurrences.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      if (i > 0) joined.push_back(',');
      const auto& o = occurrences[i];
      joined.append(r.Params, o.value_start, o.value_end - o.value_start);
    }
    return joined;
  }
  for (const auto& [header, value] : r.RequestHeaders)
    if (iequals(header, name)) return std::string(trim_left(value));
  return std::nullopt;
}

std::optional<std::string> UrlDecode(std::string_view value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 1 < value.size() && value[i + 1] == '%') {
        out.push_back('%');
        ++i;
      } else if (i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2])));
        i += 2;
      } else {
        return std::nullopt;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string GetVarDecoded(const TRequestSnapshot& request, std::string_view name, std::string_view fallback) {
  if (auto raw = GetVar(request, name))
    if (auto decoded = UrlDecode(*raw)) return *decoded;
  return std::string(fallback);
}

void RemoveProtectedVars(std::string& params, std::string_view protect_vars) {
  if (protect_vars.empty()) return;
  for (const std::string& name : split(protect_vars, ',')) {
    const auto found = Occurrences(params, name, true);
    if (found.empty()) continue;
    const auto& o = found.front();
    // In "&" + params the occurrence's "&" sits at name_start; in params that is the
    // "&" before the name, or nothing when the name starts the string.
    const std::size_t erase_from = o.name_start == 0 ? 0 : o.name_start - 1;
    params.erase(erase_from, o.value_end - erase_from);
  }
}

}  // namespace tessaly::cobol
