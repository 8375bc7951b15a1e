#pragma once
// HTTP Digest access authentication (RFC 7616) with MD5 and qop=auth: the parameters
// of a credential, the response a client must send, and the server's nonces.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/dates.hpp"
#include "common/random.hpp"

namespace tessaly {

/** The auth-params of a "Digest ..." Authorization value (names lower-cased, quoted
 *  strings unquoted); nothing when the value is no Digest credential or is malformed. */
std::optional<std::map<std::string, std::string>> ParseDigestParams(std::string_view authorization);

/** Lower-case hex MD5 of text. */
std::string Md5Hex(std::string_view text);

/** The request-digest of RFC 7616 3.4.1 for qop=auth and MD5. */
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce);

/** Nonces the server gave out: each lives kLifetime, and each nonce count is accepted
 *  once (a window of the last 64 counts, so requests a browser sends side by side may
 *  arrive out of order). */
class TDigestNonces {
 public:
  using ClockFn = std::function<Clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{300};
  /** Nonces kept at most; past it the oldest is forgotten (its client is told stale). */
  static constexpr std::size_t kMaxNonces = 10000;

  explicit TDigestNonces(ClockFn clock = nullptr, RandomSource random = {});

  /** A fresh nonce. */
  std::string Issue();

  enum class Use { Accepted, Unknown, Replayed };
  /** Records the nonce count nc (eight hex digits) for nonce. Unknown for a nonce the
   *  server did not give, or one that has expired; Replayed for a count seen before
   *  (or too far behind the highest). */
  Use Accept(const std::string& nonce, std::string_view nc);
  /** True when nonce was given out and has not expired (nothing is recorded). */
  bool Live(const std::string& nonce);

  std::size_t Count() const noexcept { return nonces_.size(); }

 private:
  struct State {
    Clock::time_point issued;
    std::uint32_t highest = 0;
    std::uint64_t seen = 0;  ///< bit i: count highest - i was used
  };
  void ForgetExpired(Clock::time_point now);

  ClockFn clock_;
  RandomSource random_;
  std::unordered_map<std::string, State> nonces_;
  std::deque<std::string> order_;  ///< nonces in the order given out
};

}  // namespace tessaly
