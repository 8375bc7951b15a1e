/*
 * Counts failed attempts per address and reports whether an address is blocked, keeping entries in
 * a list from least to most recently touched, plus a map from address to list position. Every
 * lookup goes through find, which sweeps expired entries at most once a minute. SetLimits should
 * come before LoadList, since loading drops entries that are already expired under the current
 * limits.
 */
#include "server/protection_blacklist.hpp"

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

constexpr std::size_t kMaxFileBytes = 64u << 20;

std::string utc_text(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::optional<Clock::time_point> parse_utc(const std::string& text) {
  std::tm tm{};
  char z = 0;
  // All seven fields must convert and the seventh must be the character Z; without the Z, sscanf
  // stops at six and the text is rejected.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &z) != 7 || z != 'Z')
    return std::nullopt;
  // Converts to struct tm's counting (years from 1900, months from 0) before timegm reads the
  // fields as UTC.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t s = ::timegm(&tm);
  if (s == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(s);
}

}  // namespace

TBlackList::TBlackList(std::string name, ClockFn clock, LogFn log)
    : name_(std::move(name)), clock_(std::move(clock)), log_(std::move(log)) {
  if (!clock_) clock_ = [] { return Clock::now(); };
}

void TBlackList::SetLimits(long long attempts, std::chrono::minutes within, std::chrono::minutes keep) {
  attempts_ = attempts < 1 ? 1 : attempts;
  within_ = within;
  keep_ = keep;
}

void TBlackList::SetFiles(fs::path list_file, fs::path white_file) {
  list_file_ = std::move(list_file);
  white_file_ = std::move(white_file);
}

bool TBlackList::expired(const Entry& e, Clock::time_point now) const noexcept {
  // Example with within_ of 10 minutes: a counting entry first seen at 12:00 expires after 12:10,
  // however recent its last attempt. Once it is blocked, only the time since its last attempt
  // counts, against keep_.
  return blocked(e) ? now - e.last > keep_ : now - e.first > within_;
}

TBlackList::Entries::iterator TBlackList::find(const std::string& address, Clock::time_point now) {
  // The sweep may be skipped because it runs at most once a minute, so the one entry found is
  // still checked for expiry below.
  maybe_expire(now);
  const auto at = by_address_.find(address);
  if (at == by_address_.end()) return entries_.end();
  if (!expired(*at->second, now)) return at->second;
  drop(at->second, "expired");
  return entries_.end();
}

TBlackList::Entries::iterator TBlackList::insert(const std::string& address, Clock::time_point now) {
  // The front of the list is the least recently touched entry, because touch moves each entry it
  // updates to the back.
  if (by_address_.size() >= kMaxEntries) drop(entries_.begin(), "list full");
  entries_.push_back(Entry{address, 0, now, now});
  auto it = std::prev(entries_.end());
  by_address_[address] = it;
  return it;
}

void TBlackList::touch(Entries::iterator it, Clock::time_point now) {
  it->last = now;
  entries_.splice(entries_.end(), entries_, it);
}

void TBlackList::drop(Entries::iterator it, const char* why) {
  // Only the end of a block is a change worth a line; a counted address that goes
  // quiet is the usual case.
  if (blocked(*it) && log_) log_(name_ + ": " + it->address + " released (" + why + ")");
  by_address_.erase(it->address);
  entries_.erase(it);
}

void TBlackList::maybe_expire(Clock::time_point now) {
  // A clock that went backwards (now before last_sweep_) forces a sweep instead of waiting out the
  // minute.
  if (now - last_sweep_ < 1min && now >= last_sweep_) return;
  last_sweep_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (expired(*it, now)) drop(it, "expired");
    it = next;
  }
}

bool TBlackList::FailedIP(const std::string& address) {
  if (white_.count(address) != 0) return false;
  const auto now = clock_();
  auto it = find(address, now);
  if (it == entries_.end()) it = insert(address, now);
  const bool was_blocked = blocked(*it);
  // The count stops rising at kBlockAtOnce. An address that keeps failing still has its last time
  // moved forward, which puts off a blocked entry's expiry until keep_ after that attempt.
  if (it->attempts < kBlockAtOnce) ++it->attempts;
  touch(it, now);
  if (!blocked(*it)) return false;
  if (!was_blocked && log_) log_(name_ + ": " + address + " blocked after " + std::to_string(it->attempts) + " attempts");
  return true;
}

bool TBlackList::IsBlocked(const std::string& address) {
  if (white_.count(address) != 0) return false;
  const auto it = find(address, clock_());
  return it != entries_.end() && blocked(*it);
}

void TBlackList::AddBlock(const std::string& address, long long attempts) {
  if (white_.count(address) != 0) return;
  const auto now = clock_();
  auto it = find(address, now);
  if (it == entries_.end()) it = insert(address, now);
  const bool was_blocked = blocked(*it);
  if (it->attempts < attempts) it->attempts = attempts;
  touch(it, now);
  if (!was_blocked && blocked(*it) && log_) log_(name_ + ": " + address + " blocked");
}

void TBlackList::Expire() {
  last_sweep_ = {};
  maybe_expire(clock_());
}

bool TBlackList::LoadList() {
  bool ok = true;
  std::error_code ec;
  // The white list is replaced only after its file is read. A missing file keeps the current one,
  // and so does an unreadable one, which also sets ok to false; ok is the result only when there
  // is no list file to read.
  if (!white_file_.empty() && fs::exists(white_file_, ec)) {
    if (const auto lines = read_lines(white_file_, kMaxFileBytes)) {
      white_.clear();
      for (const auto& line : *lines) {
        const std::string_view a = trim(line);
        if (!a.empty() && a.front() != '#') white_.insert(to_lower(a));
      }
    } else {
      ok = false;
    }
  }
  if (list_file_.empty() || !fs::exists(list_file_, ec)) return ok;
  const auto lines = read_lines(list_file_, kMaxFileBytes);
  if (!lines) return false;
  const auto now = clock_();
  std::size_t loaded = 0;
  for (const auto& line : *lines) {
    const auto words = split_any(line, " \t");
    // Lines hold address, attempts, first and last time, separated by spaces or tabs. Any other
    // number of words, or a leading #, skips the line.
    if (words.size() != 4 || words[0].front() == '#') continue;
    const auto attempts = parse_int(words[1]);
    const auto first = parse_utc(words[2]);
    const auto last = parse_utc(words[3]);
    if (!attempts || *attempts < 1 || !first || !last) continue;
    const std::string address = to_lower(words[0]);
    // An address already loaded or on the white list is skipped, so the first line for an address
    // wins.
    if (by_address_.count(address) != 0 || white_.count(address) != 0) continue;
    Entry e{address, *attempts, *first, *last};
    if (expired(e, now)) continue;
    // insert places the entry at the back with the current time, and the assignment then puts the
    // file's count and times over it. The address, which is the map key, stays the same.
    auto it = insert(address, now);
    *it = std::move(e);
    ++loaded;
  }
  if (log_) log_(name_ + ": " + std::to_string(loaded) + " entries loaded from " + list_file_.string());
  return true;
}

std::string TBlackList::entry_line(const Entry& e) const {
  return e.address + " " + std::to_string(e.attempts) + " " + utc_text(e.first) + " " + utc_text(e.last);
}

void TBlackList::SaveList() {
  if (list_file_.empty()) return;
  // Runs Expire first so timed-out entries are not written. Entries go out in list order, which
  // LoadList recreates by inserting them in file order.
  Expire();
  std::string text = "# " + name_ + " blacklist: address, attempts, first and last attempt (UTC)\r\n";
  for (const Entry& e : entries_) text.append(entry_line(e)).append("\r\n");
  fs::create_directories(list_file_.parent_path());
  // Written while the listeners restart: no wait for the disk. A list lost in a crash
  // costs a few blocked addresses, not data.
  write_file_atomic(list_file_, text, 0600, Durability::Volatile);
}

std::string TBlackList::Report() {
  Expire();
  std::string text;
  for (const Entry& e : entries_) {
    if (!text.empty()) text += "\r\n";
    text += entry_line(e) + (blocked(e) ? " blocked" : " counting");
  }
  if (text.empty()) text = "no entries";
  return text;
}

}  // namespace tessaly
