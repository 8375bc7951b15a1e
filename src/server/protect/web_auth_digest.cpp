/*
 * Parses Digest Authorization values, computes the expected MD5 response and keeps the server's
 * nonces. Issue records each random nonce with its time in a map and appends it to a queue. Accept
 * and Live first drop entries from the front of that queue, then look the nonce up. For each
 * nonce, Accept keeps the highest nonce count seen and a 64-bit mask of the counts just below it.
 * Each count is therefore accepted once, and counts 64 or more below the highest are refused.
 */
#include "server/protect/web_auth_digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/text.hpp"

namespace tessaly {

namespace {

bool IsTokenChar(char c) {
  // tchar of RFC 9110 5.6.2.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void SkipBlanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

std::optional<std::uint32_t> ParseNc(std::string_view nc) {
  // Exactly eight hex digits, case ignored: "0000000a" gives 10, and the largest, "ffffffff",
  // still fits in 32 bits.
  if (nc.size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : nc) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseDigestParams(std::string_view value) {
  value = Trim(value);
  if (value.size() < 7 || !IEquals(value.substr(0, 6), "Digest") || (value[6] != ' ' && value[6] != '\t'))
    return std::nullopt;
  std::map<std::string, std::string> params;
  std::size_t i = 7;
  while (true) {
    SkipBlanks(value, i);
    // Empty items between commas are skipped, so "a=1,,b=2" parses.
    while (i < value.size() && value[i] == ',') {
      ++i;
      SkipBlanks(value, i);
    }
    if (i >= value.size()) break;
    const std::size_t name_start = i;
    while (i < value.size() && IsTokenChar(value[i])) ++i;
    if (i == name_start) return std::nullopt;
    std::string name = ToLower(value.substr(name_start, i - name_start));
    SkipBlanks(value, i);
    if (i >= value.size() || value[i] != '=') return std::nullopt;
    ++i;
    SkipBlanks(value, i);
    std::string v;
    // Inside quotes a backslash takes the next character as it is, so "a\"b" yields a"b; a quote
    // left open rejects the whole value.
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        const char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash that is the last character is kept as itself; the closing quote is then
        // missing, so the value is refused.
        if (c == '\\' && i < value.size()) {
          v += value[i++];
          continue;
        }
        v += c;
      }
      if (!closed) return std::nullopt;
    } else {
      const std::size_t start = i;
      while (i < value.size() && IsTokenChar(value[i])) ++i;
      if (i == start) return std::nullopt;
      v = std::string(value.substr(start, i - start));
    }
    // A parameter given twice is ambiguous (RFC 7616 3.4: each at most once).
    if (!params.emplace(std::move(name), std::move(v)).second) return std::nullopt;
    SkipBlanks(value, i);
    // After a value only blanks and then a comma or the end may follow, so "a=1 b=2" is refused.
    if (i < value.size() && value[i] != ',') return std::nullopt;
  }
  return params;
}

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("cannot compute MD5");
  return ToHex(digest, n);
}

std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce) {
  // HA1 is MD5(user:realm:password) and HA2 is MD5(method:uri); the response hashes
  // HA1:nonce:nc:cnonce:auth:HA2, with qop fixed to auth.
  const std::string ha1 = Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
  return Md5Hex(ha1 + ":" + std::string(nonce) + ":" + std::string(nc) + ":" + std::string(cnonce) + ":auth:" + ha2);
}

TDigestNonces::TDigestNonces(ClockFn clock, RandomSource random) : clock_(std::move(clock)), random_(std::move(random)) {
  // These defaults let a TWebAuth built with no clock or random source still work.
  if (!clock_) clock_ = [] { return Clock::now(); };
  if (!random_) random_ = RandomBytes;
}

void TDigestNonces::ForgetExpired(Clock::time_point now) {
  // Nonces expire in the order they were given out.
  while (!order_.empty()) {
    const auto it = nonces_.find(order_.front());
    // The sweep stops at the first nonce that is within kLifetime while the queue holds at most
    // kMaxNonces; an oversized queue sheds its oldest nonce even when it is still fresh.
    if (it != nonces_.end() && now - it->second.issued <= kLifetime && order_.size() <= kMaxNonces) break;
    // The map entry can already be gone when the same nonce text was queued twice; the queue entry
    // is dropped in both cases.
    if (it != nonces_.end()) nonces_.erase(it);
    order_.pop_front();
  }
}

std::string TDigestNonces::Issue() {
  const auto now = clock_();
  unsigned char bytes[16];
  random_(bytes, sizeof bytes);
  std::string nonce = ToHex(bytes, sizeof bytes);
  // A new nonce starts with highest 0 and an empty mask, so its first accepted count can be any
  // value from 1 up.
  nonces_[nonce] = State{now, 0, 0};
  order_.push_back(nonce);
  // Sweeping after the push enforces kMaxNonces, and may drop the oldest nonce.
  ForgetExpired(now);
  return nonce;
}

bool TDigestNonces::Live(const std::string& nonce) {
  ForgetExpired(clock_());
  return nonces_.count(nonce) != 0;
}

TDigestNonces::Use TDigestNonces::Accept(const std::string& nonce, std::string_view nc_text) {
  ForgetExpired(clock_());
  const auto it = nonces_.find(nonce);
  if (it == nonces_.end()) return Use::Unknown;
  const auto nc = ParseNc(nc_text);
  // A count of 0 or text that is not eight hex digits is treated as a replay, which earns a stale
  // challenge.
  if (!nc || *nc == 0) return Use::Replayed;
  State& s = it->second;
  if (*nc > s.highest) {
    const std::uint32_t shift = *nc - s.highest;
    // Example: highest 5 with mask 0b1 and nc 7 gives shift 2, mask 0b100, then 0b101 with highest
    // 7, where bit 2 records 5; a jump of 64 or more clears the mask.
    s.seen = shift >= 64 ? 0 : s.seen << shift;
    s.seen |= 1;
    s.highest = *nc;
    return Use::Accepted;
  }
  const std::uint32_t behind = s.highest - *nc;
  // Example: with highest 7 and mask 0b101, nc 6 is behind by 1 and its bit is clear, so it is
  // accepted and marked; nc 5 (bit 2) and nc 7 (bit 0) are Replayed.
  if (behind >= 64 || (s.seen & (std::uint64_t{1} << behind)) != 0) return Use::Replayed;
  s.seen |= std::uint64_t{1} << behind;
  return Use::Accepted;
}

}  // namespace tessaly
