#include "server/cobol/request_vars.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly::cobol {

namespace {

// Start of the value of each "&NAME=" occurrence in "&" + params, as positions in
// params (pos of the name's first character - 1 may be the "&").
struct Occurrence {
  std::size_t name_start;   // in params
  std::size_t value_start;  // in params
  std::size_t value_end;    // in params
};

// Case-insensitive order of names, the order of the index.
int CompareNames(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ToUpper(a[i]));
    const auto y = static_cast<unsigned char>(ToUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<Occurrence> Occurrences(std::string_view params, std::string_view name, bool first_only) {
  std::vector<Occurrence> found;
  if (name.empty()) return found;
  const std::string haystack = "&" + std::string(params);
  const std::string needle = "&" + std::string(name) + "=";
  std::size_t from = 0;
  for (;;) {
    std::size_t pos = Ifind(std::string_view(haystack).substr(from), needle);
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

void TParamIndex::Append(std::string_view params, std::size_t from) {
  // Offsets are 32-bit: bodies are far below 4 GiB, and the entries stay small.
  if (params.size() >= kRemoved) throw std::length_error("cannot index a parameter string of 2 GiB or more");
  const std::size_t first_new = entries_.size();
  std::size_t pos = from;
  while (pos <= params.size()) {
    if (pos < params.size() && params[pos] == '&') ++pos;
    std::size_t end = params.find('&', pos);
    if (end == std::string_view::npos) end = params.size();
    const std::string_view piece = params.substr(pos, end - pos);
    const std::size_t eq = piece.find('=');
    // A piece without "=" holds no variable; "=x" has an empty name, which no lookup
    // asks for.
    if (eq != std::string_view::npos && eq > 0)
      entries_.push_back(Entry{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(eq),
                               static_cast<std::uint32_t>(pos + eq + 1), static_cast<std::uint32_t>(piece.size() - eq - 1)});
    if (end == params.size()) break;
    pos = end;
  }
  auto less = [params](const Entry& a, const Entry& b) {
    const int c = CompareNames(params.substr(a.name_at, a.name_size & ~kRemoved),
                               params.substr(b.name_at, b.name_size & ~kRemoved));
    return c != 0 ? c < 0 : a.name_at < b.name_at;
  };
  const auto mid = entries_.begin() + static_cast<std::ptrdiff_t>(first_new);
  std::sort(mid, entries_.end(), less);
  std::inplace_merge(entries_.begin(), mid, entries_.end(), less);
}

std::pair<std::size_t, std::size_t> TParamIndex::Range(std::string_view params, std::string_view name) const {
  auto name_of = [params](const Entry& e) { return params.substr(e.name_at, e.name_size & ~kRemoved); };
  const auto lo = std::partition_point(entries_.begin(), entries_.end(),
                                       [&](const Entry& e) { return CompareNames(name_of(e), name) < 0; });
  const auto hi = std::partition_point(lo, entries_.end(), [&](const Entry& e) { return CompareNames(name_of(e), name) == 0; });
  return {static_cast<std::size_t>(lo - entries_.begin()), static_cast<std::size_t>(hi - entries_.begin())};
}

std::optional<std::string> TParamIndex::Lookup(std::string_view params, std::string_view name) const {
  if (name.empty()) return std::nullopt;
  // "&" and "=" end a name: no variable has them in its name.
  if (name.find_first_of("&=") != std::string_view::npos) return std::nullopt;
  const auto [lo, hi] = Range(params, name);
  std::optional<std::string> joined;
  for (std::size_t i = lo; i < hi; ++i) {
    const Entry& e = entries_[i];
    if (e.name_size & kRemoved) continue;
    if (joined) joined->push_back(',');
    else joined.emplace();
    joined->append(params.substr(e.value_at, e.value_size));
  }
  return joined;
}

void TParamIndex::RemoveProtected(std::string_view params, std::string_view protect_vars) {
  if (protect_vars.empty()) return;
  for (const std::string& name : Split(protect_vars, ',')) {
    if (name.empty() || name.find_first_of("&=") != std::string::npos) continue;
    protected_.push_back(name);
    // Every occurrence: a client that sends the name twice must not have its second
    // value taken for the one the server keeps (a captcha's code, a role).
    const auto [lo, hi] = Range(params, name);
    for (std::size_t i = lo; i < hi; ++i) entries_[i].name_size |= kRemoved;
  }
}

bool TParamIndex::IsProtected(std::string_view name) const noexcept {
  return std::any_of(protected_.begin(), protected_.end(), [&](const std::string& p) { return IEquals(p, name); });
}

std::optional<std::string> GetVar(const TRequestSnapshot& r, std::string_view name, const TParamIndex* index) {
  const std::string upper = ToUpper(name);
  if (const char* field = SpecialName(upper)) {
    std::string_view f = field;
    if (f == "UserAgent") return r.UserAgent;
    if (f == "RemoteAddr") return r.RemoteAddr;
    if (f == "ServerAddr") return r.ServerAddr;
    if (f == "Host") return r.Host;
    return r.Method;
  }
  if (index != nullptr) {
    if (auto found = index->Lookup(r.Params, name)) return found;
  } else {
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
  }
  // A protected value comes from the server (the session) or not at all: a request
  // header of that name is the client's word.
  if (index != nullptr && index->IsProtected(name)) return std::nullopt;
  for (const auto& [header, value] : r.RequestHeaders)
    if (IEquals(header, name)) return std::string(TrimLeft(value));
  return std::nullopt;
}

std::string GetVarDecoded(const TRequestSnapshot& request, std::string_view name, std::string_view fallback,
                          const TParamIndex* index) {
  if (auto raw = GetVar(request, name, index))
    if (auto decoded = UrlDecode(*raw, UrlDecoding::ProgramValue)) return *decoded;
  return std::string(fallback);
}

std::string ClientValue(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const bool joins = value[i] == '<' && (i + 1 == value.size() || value[i + 1] == '@' || blank(value[i + 1]));
    if (joins) out.append("&lt;");
    else out.push_back(value[i]);
  }
  return out;
}

void RemoveProtectedVars(std::string& params, std::string_view protect_vars) {
  if (protect_vars.empty()) return;
  for (const std::string& name : Split(protect_vars, ',')) {
    // From the last occurrence back, so that the positions of the others hold.
    const auto found = Occurrences(params, name, false);
    for (auto o = found.rbegin(); o != found.rend(); ++o) {
      // In "&" + params the occurrence's "&" sits at name_start; in params that is the
      // "&" before the name, or nothing when the name starts the string.
      const std::size_t erase_from = o->name_start == 0 ? 0 : o->name_start - 1;
      params.erase(erase_from, o->value_end - erase_from);
    }
  }
}

}  // namespace tessaly::cobol
