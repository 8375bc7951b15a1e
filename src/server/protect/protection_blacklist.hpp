#pragma once
// A blacklist of client addresses: counts attempts per address, blocks an address that
// reaches the limit within the counting window, keeps it blocked until it has been
// quiet for the keeping time, and keeps its entries in a text file between runs.
//
// List file layout, one entry a line ("#" lines are comments):
//   address attempts first-attempt last-attempt
// with the times in UTC as 2026-12-13T05:14:00Z. The white-list file holds one address
// a line; those addresses are never counted or blocked by this list.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/dates.hpp"

namespace tessaly {

/** The key a client address is counted under: an IPv4 address as it is, an IPv6
 *  address by its /64 network ("2001:db8:1:2::/64"), since one subscriber is given a
 *  whole /64 and may take a new address from it for every request. Text that is no
 *  address is its own key. */
std::string AddressKey(std::string_view address);

class TBlackList {
 public:
  using ClockFn = std::function<Clock::time_point()>;
  /** Called with a line for every change of an address's state. */
  using LogFn = std::function<void(const std::string&)>;

  /** Addresses held at most. Past it the counted address longest without an attempt
   *  makes room; a blocked one never does: when every entry is blocked, new addresses
   *  are not counted until one is released. */
  static constexpr std::size_t kMaxEntries = 100000;
  /** Attempts the server gives an address it blocks at once. */
  static constexpr long long kBlockAtOnce = 9999;

  TBlackList(std::string name, ClockFn clock, LogFn log);

  const std::string& Name() const noexcept { return name_; }

  /** Block after attempts (at least 1) counted within the window; keep blocked
   *  addresses for keep after their last attempt. */
  void SetLimits(long long attempts, std::chrono::minutes within, std::chrono::minutes keep);
  long long BlockAttempts() const noexcept { return attempts_; }
  std::chrono::minutes BlockAfter() const noexcept { return within_; }
  std::chrono::minutes BlockFor() const noexcept { return keep_; }

  void SetFiles(std::filesystem::path list_file, std::filesystem::path white_file);

  /** Counts one attempt of address; true when it is blocked now. */
  bool FailedIP(const std::string& address);
  /** True when address is blocked; counts nothing. */
  bool IsBlocked(const std::string& address);
  /** Enters address as blocked at once with the given attempts (renewing its keeping
   *  time when it is there already). */
  void AddBlock(const std::string& address, long long attempts = kBlockAtOnce);
  /** Forgets counted addresses whose window has passed and blocked ones whose keeping
   *  time has passed. */
  void Expire();

  /** Reads the white-list file and the list file (entries already there are kept);
   *  a missing file is no error. False when a file exists and cannot be read. */
  bool LoadList();
  /** Writes the list file atomically. Throws std::system_error when it cannot. */
  void SaveList();

  /** Every entry, one line each, the longest quiet first. */
  std::string Report();
  std::size_t Count() const noexcept { return by_address_.size(); }
  /** New addresses not counted because the list was full of blocked ones. */
  std::uint64_t Untracked() const noexcept { return untracked_; }

 private:
  struct Entry {
    std::string address;
    long long attempts = 0;
    Clock::time_point first;
    Clock::time_point last;
    bool in_blocked = false;  ///< which of the two lists holds it
  };
  using Entries = std::list<Entry>;  // least recently touched first

  bool Blocked(const Entry& e) const noexcept { return e.attempts >= attempts_; }
  bool Expired(const Entry& e, Clock::time_point now) const noexcept;
  /** The live entry of address (an expired one is dropped first), or nothing. */
  std::optional<Entries::iterator> Find(const std::string& address, Clock::time_point now);
  /** A new entry, or nothing when the list is full of blocked addresses. */
  std::optional<Entries::iterator> Insert(const std::string& address, Clock::time_point now);
  /** Moves it to the end of the list its state belongs to. */
  void Touch(Entries::iterator it, Clock::time_point now);
  /** Puts every entry in the list its state belongs to (the limit changed). */
  void Resort();
  Entries& ByList(Entries::iterator it) noexcept { return it->in_blocked ? blocked_ : counting_; }
  /** Every entry, the longest quiet first. */
  std::vector<const Entry*> Ordered() const;
  void Drop(Entries::iterator it, const char* why);
  /** A full sweep at most once a minute. */
  void MaybeExpire(Clock::time_point now);
  std::string EntryLine(const Entry& e) const;

  std::string name_;
  ClockFn clock_;
  LogFn log_;
  long long attempts_ = 1;
  std::chrono::minutes within_{1};
  std::chrono::minutes keep_{1};
  std::filesystem::path list_file_;
  std::filesystem::path white_file_;
  std::unordered_set<std::string> white_;
  Entries counting_;  ///< addresses below the limit, the longest quiet first
  Entries blocked_;   ///< blocked addresses, the longest quiet first
  std::unordered_map<std::string, Entries::iterator> by_address_;
  Clock::time_point last_sweep_{};
  std::uint64_t untracked_ = 0;
  bool refusing_ = false;  ///< in a burst of untracked addresses, which is logged once
};

}  // namespace tessaly
