/*
 * Tracks client addresses for one blacklist. Each entry sits in counting_ or blocked_, and each
 * list is kept in order of last attempt; by_address_ maps an address to its list node. Expiry is
 * lazy: the entry looked up is checked on every lookup, and all entries are swept at most once a
 * minute. AddressKey folds IPv6 addresses to their /64 before any lookup. The list is read from
 * and saved to a text file of address, attempts, and first and last attempt in UTC, and a white
 * file exempts addresses.
 */
#include "server/protect/protection_blacklist.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ctime>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 64 MiB (64 << 20 bytes), the most ReadLines may read of either file.
constexpr std::size_t kMaxFileBytes = 64u << 20;

std::string UtcText(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::optional<Clock::time_point> ParseUtc(const std::string& text) {
  std::tm tm{};
  char z = 0;
  // Needs all seven fields and a trailing Z, so a time written without Z is skipped rather than
  // misread.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &z) != 7 || z != 'Z')
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t s = ::timegm(&tm);
  if (s == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(s);
}

}  // namespace

std::string AddressKey(std::string_view address) {
  const std::string text(address);
  in6_addr v6{};
  if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char v4[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, v6.s6_addr + 12, v4, sizeof v4);
  }
  // Zeroes the low 64 bits, so 2001:db8::1:2:3:4 becomes 2001:db8::/64.
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  char out[INET6_ADDRSTRLEN];
  return std::string(::inet_ntop(AF_INET6, &v6, out, sizeof out)) + "/64";
}

TBlackList::TBlackList(std::string name, ClockFn clock, LogFn log)
    : name_(std::move(name)), clock_(std::move(clock)), log_(std::move(log)) {
  if (!clock_) clock_ = [] { return Clock::now(); };
}

void TBlackList::SetLimits(long long attempts, std::chrono::minutes within, std::chrono::minutes keep) {
  // A threshold below 1 is raised to 1; Resort then moves the entries whose blocked state the new
  // limits changed.
  attempts_ = attempts < 1 ? 1 : attempts;
  within_ = within;
  keep_ = keep;
  Resort();
}

void TBlackList::SetFiles(fs::path list_file, fs::path white_file) {
  list_file_ = std::move(list_file);
  white_file_ = std::move(white_file);
}

bool TBlackList::Expired(const Entry& e, Clock::time_point now) const noexcept {
  // A blocked entry lasts keep_ after its last attempt, a counting one within_ after its first.
  // For example, with within_ at 5 minutes and a first attempt at minute 0, an attempt at minute 6
  // finds the entry expired and starts a new count.
  return Blocked(e) ? now - e.last > keep_ : now - e.first > within_;
}

std::optional<TBlackList::Entries::iterator> TBlackList::Find(const std::string& address, Clock::time_point now) {
  MaybeExpire(now);
  const auto at = by_address_.find(address);
  if (at == by_address_.end()) return std::nullopt;
  if (!Expired(*at->second, now)) return at->second;
  Drop(at->second, "expired");
  return std::nullopt;
}

std::optional<TBlackList::Entries::iterator> TBlackList::Insert(const std::string& address, Clock::time_point now) {
  // When the list is full, the counting entry with the oldest last attempt (front of counting_) is
  // evicted; blocked entries never are.
  if (by_address_.size() >= kMaxEntries) {
    // A flood of new addresses must not push out the ones it is meant to keep out.
    if (counting_.empty()) {
      ++untracked_;
      if (!refusing_ && log_) log_(name_ + ": list full of blocked addresses, " + address + " and later ones not counted");
      // refusing_ limits the log to one line per spell of a full list; the next successful insert
      // resets it.
      refusing_ = true;
      return std::nullopt;
    }
    Drop(counting_.begin(), "list full");
  }
  refusing_ = false;
  counting_.push_back(Entry{address, 0, now, now, false});
  auto it = std::prev(counting_.end());
  by_address_[address] = it;
  return it;
}

void TBlackList::Touch(Entries::iterator it, Clock::time_point now) {
  // The source list is taken before in_blocked is updated. Splicing to the end keeps each list
  // ordered by last attempt when now is the latest time.
  Entries& from = ByList(it);
  it->last = now;
  it->in_blocked = Blocked(*it);
  Entries& to = ByList(it);
  to.splice(to.end(), from, it);
}

void TBlackList::Resort() {
  // An entry moved into blocked_ is visited again in the second pass, but its flag then matches
  // and it stays.
  for (Entries* list : {&counting_, &blocked_}) {
    for (auto it = list->begin(); it != list->end();) {
      auto next = std::next(it);
      if (it->in_blocked != Blocked(*it)) {
        it->in_blocked = Blocked(*it);
        Entries& to = it->in_blocked ? blocked_ : counting_;
        // Kept in the order of their last attempt: found by it among the others.
        auto at = std::find_if(to.begin(), to.end(), [&](const Entry& e) { return e.last > it->last; });
        to.splice(at, *list, it);
      }
      it = next;
    }
  }
}

void TBlackList::Drop(Entries::iterator it, const char* why) {
  // Only the end of a block is a change worth a line; a counted address that goes
  // quiet is the usual case.
  if (Blocked(*it) && log_) log_(name_ + ": " + it->address + " released (" + why + ")");
  // The map entry goes first, because erasing the list node frees the address the key is read
  // from.
  by_address_.erase(it->address);
  ByList(it).erase(it);
}

void TBlackList::MaybeExpire(Clock::time_point now) {
  if (now - last_sweep_ < 1min && now >= last_sweep_) return;
  last_sweep_ = now;
  for (Entries* list : {&counting_, &blocked_}) {
    for (auto it = list->begin(); it != list->end();) {
      auto next = std::next(it);
      if (Expired(*it, now)) Drop(it, "expired");
      it = next;
    }
  }
}

bool TBlackList::FailedIP(const std::string& address) {
  const std::string key = AddressKey(address);
  // White-listed addresses are neither counted nor entered.
  if (white_.count(key) != 0) return false;
  const auto now = clock_();
  auto it = Find(key, now);
  if (!it) it = Insert(key, now);
  // A list full of blocked addresses leaves this address uncounted and unblocked.
  if (!it) return false;
  const bool was_blocked = Blocked(**it);
  // Capped at kBlockAtOnce so a blocked client's count stops growing.
  if ((*it)->attempts < kBlockAtOnce) ++(*it)->attempts;
  Touch(*it, now);
  if (!Blocked(**it)) return false;
  // Returns true on every attempt while blocked, but the block is logged only once, when it
  // starts.
  if (!was_blocked && log_) log_(name_ + ": " + key + " blocked after " + std::to_string((*it)->attempts) + " attempts");
  return true;
}

bool TBlackList::IsBlocked(const std::string& address) {
  const std::string key = AddressKey(address);
  if (white_.count(key) != 0) return false;
  const auto it = Find(key, clock_());
  return it && Blocked(**it);
}

void TBlackList::AddBlock(const std::string& address, long long attempts) {
  const std::string key = AddressKey(address);
  if (white_.count(key) != 0) return;
  const auto now = clock_();
  auto it = Find(key, now);
  if (!it) it = Insert(key, now);
  if (!it) return;
  const bool was_blocked = Blocked(**it);
  // Only raises the count, never lowers it; the touch still extends an existing block.
  if ((*it)->attempts < attempts) (*it)->attempts = attempts;
  Touch(*it, now);
  if (!was_blocked && Blocked(**it) && log_) log_(name_ + ": " + key + " blocked");
}

void TBlackList::Expire() {
  last_sweep_ = {};
  MaybeExpire(clock_());
}

std::vector<const TBlackList::Entry*> TBlackList::Ordered() const {
  std::vector<const Entry*> all;
  all.reserve(by_address_.size());
  for (const Entries* list : {&counting_, &blocked_})
    for (const Entry& e : *list) all.push_back(&e);
  std::stable_sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->last < b->last; });
  return all;
}

bool TBlackList::LoadList() {
  bool ok = true;
  std::error_code ec;
  if (!white_file_.empty() && fs::exists(white_file_, ec)) {
    if (const auto lines = ReadLines(white_file_, kMaxFileBytes)) {
      // The white set is replaced only when its file was read; an unreadable file keeps the old
      // set and makes the result false.
      white_.clear();
      for (const auto& line : *lines) {
        const std::string_view a = Trim(line);
        if (!a.empty() && a.front() != '#') white_.insert(AddressKey(ToLower(a)));
      }
    } else {
      ok = false;
    }
  }
  // A missing list file is not a failure: the list starts empty.
  if (list_file_.empty() || !fs::exists(list_file_, ec)) return ok;
  const auto lines = ReadLines(list_file_, kMaxFileBytes);
  if (!lines) return false;
  const auto now = clock_();
  std::size_t loaded = 0;
  for (const auto& line : *lines) {
    const auto words = SplitAny(line, " \t");
    if (words.size() != 4 || words[0].front() == '#') continue;
    const auto attempts = ParseInt(words[1]);
    const auto first = ParseUtc(words[2]);
    const auto last = ParseUtc(words[3]);
    if (!attempts || *attempts < 1 || !first || !last) continue;
    const std::string address = AddressKey(ToLower(words[0]));
    // For a repeated address the first line wins; white-listed and expired lines are dropped.
    if (by_address_.count(address) != 0 || white_.count(address) != 0) continue;
    Entry e{address, *attempts, *first, *last, false};
    if (Expired(e, now)) continue;
    auto it = Insert(address, now);
    // Stops loading once the list is full of blocked addresses.
    if (!it) break;
    **it = std::move(e);
    // Touching with the entry's own last time keeps that time, sets in_blocked and moves the entry
    // into its right list.
    Touch(*it, (*it)->last);
    ++loaded;
  }
  if (log_) log_(name_ + ": " + std::to_string(loaded) + " entries loaded from " + list_file_.string());
  return true;
}

std::string TBlackList::EntryLine(const Entry& e) const {
  return e.address + " " + std::to_string(e.attempts) + " " + UtcText(e.first) + " " + UtcText(e.last);
}

void TBlackList::SaveList() {
  if (list_file_.empty()) return;
  // Expired entries are dropped first so they are not written; create_directories throws on
  // failure, which ListenerStopped catches and logs.
  Expire();
  std::string text = "# " + name_ + " blacklist: address, attempts, first and last attempt (UTC)\r\n";
  for (const Entry* e : Ordered()) text.append(EntryLine(*e)).append("\r\n");
  fs::create_directories(list_file_.parent_path());
  // Written while the listeners restart: no wait for the disk. A list lost in a crash
  // costs a few blocked addresses, not data.
  WriteFileAtomic(list_file_, text, 0600, Durability::Volatile);
}

std::string TBlackList::Report() {
  Expire();
  std::string text;
  for (const Entry* e : Ordered()) {
    if (!text.empty()) text += "\r\n";
    text += EntryLine(*e) + (Blocked(*e) ? " blocked" : " counting");
  }
  if (text.empty()) text = "no entries";
  return text;
}

}  // namespace tessaly
