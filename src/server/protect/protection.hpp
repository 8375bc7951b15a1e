#pragma once
// Attack protection: before a request of any method is dispatched, decides whether its client is
// abusive (too many requests, a path or address on the filter list, or a known
// attacker). Such a client gets no page: the dispatcher answers it only after kDelay
// with DelayedPage. Addresses on the white list are never delayed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/dates.hpp"
#include "server/protect/protection_blacklist.hpp"
#include "server/protect/protection_lists.hpp"

namespace tessaly {

/** One-shot waits on the server's loop; tests pass a clock they move by hand. */
class TDelayTimers {
 public:
  virtual ~TDelayTimers() = default;
  /** Calls fn once, on the loop thread, after delay. Dropping the returned handle
   *  before then cancels the call. */
  virtual std::shared_ptr<void> Start(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

class TProtection {
 public:
  using ClockFn = std::function<Clock::time_point()>;
  /** The activity display (never the log file). */
  using LogFn = std::function<void(const std::string&)>;

  static constexpr std::chrono::seconds kDelay{60};
  static constexpr const char* kSettingsFile = "TESSALY.DEF";
  static constexpr const char* kFilterFile = "hackfilterlist.txt";
  static constexpr const char* kWhiteFile = "whiteiplist.txt";

  TProtection(std::filesystem::path home, ClockFn clock, LogFn log);

  /** At every configuration load: reads TESSALY.DEF and, when protection is on, the
   *  filter and white lists, and sets up both blacklists (made, and filled from their
   *  files under Logs/, the first time). */
  void Load();
  bool Enabled() const noexcept { return settings_.enable_protect; }
  const TProtectSettings& Settings() const noexcept { return settings_; }

  /** The protection step for a request of any method from address: counts it, checks
   *  the filters (against the query as sent and as decoded) and the attackers list,
   *  enters a filter match as an attacker. True when the request must get the delayed
   *  answer (abusive and not white-listed). False while protection is off. The lists
   *  count an IPv6 address by its /64 (AddressKey). */
  bool IsAbusive(const std::string& address, std::string_view path, std::string_view params);

  /** A listener stopped: logs each blacklist's report and saves both lists. */
  void ListenerStopped();

  /** The blacklists; null until protection was on at a load. */
  TBlackList* Attempts() noexcept { return attempts_.get(); }
  TBlackList* Hackers() noexcept { return hackers_.get(); }
  const TPatternList& Filters() const noexcept { return filters_; }
  const TPatternList& WhiteList() const noexcept { return white_; }

  Clock::time_point Now() const { return clock_(); }
  const ClockFn& ClockSource() const noexcept { return clock_; }
  void Log(const std::string& line) const;

  /** The body of the delayed answer, showing now as the server's time. */
  static std::string DelayedPage(Clock::time_point now);

 private:
  void SetUpBlackLists();

  std::filesystem::path home_;
  ClockFn clock_;
  LogFn log_;
  TProtectSettings settings_;
  TPatternList filters_;
  TPatternList white_;
  std::unique_ptr<TBlackList> attempts_;
  std::unique_ptr<TBlackList> hackers_;
};

}  // namespace tessaly
