/*
 * Decides for each request whether its client gets the delayed page instead of an answer. It
 * combines a per-address attempt counter, patterns for paths and addresses, a list of known
 * attackers and a white list. Load must run before IsAbusive does anything. Each Load rereads the
 * settings and lists, but it creates the two blacklists only once and reapplies their limits.
 * ListenerStopped reports and saves both blacklists.
 */
#include "server/protect/protection.hpp"

#include <exception>

#include "common/files.hpp"
#include "common/home_folders.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly {

namespace fs = std::filesystem;
using std::chrono::minutes;

TProtection::TProtection(fs::path home, ClockFn clock, LogFn log)
    : home_(std::move(home)), clock_(std::move(clock)), log_(std::move(log)) {
  if (!clock_) clock_ = [] { return Clock::now(); };
}

void TProtection::Log(const std::string& line) const {
  if (log_) log_(line);
}

void TProtection::Load() {
  // Copied from a Windows install the file may be named in any case.
  settings_ = ReadProtectSettings(FindFileNocase(home_, kSettingsFile).value_or(home_ / kSettingsFile));
  // With protection off, the filter list, the white list and the blacklists stay as an earlier
  // load left them.
  if (!settings_.enable_protect) return;
  const LogFn log = [this](const std::string& line) { Log(line); };
  filters_.Load(home_, kFilterFile, log);
  white_.Load(home_, kWhiteFile, log);
  SetUpBlackLists();
  Log("AttemptsBlackList : \r\nBlockAfterMins = " + std::to_string(settings_.block_after_mins) +
      "\r\nBlockAttempts = " + std::to_string(settings_.block_attempts) +
      "\r\nBlockForMins = " + std::to_string(settings_.block_for_mins) + "\r\n");
}

void TProtection::SetUpBlackLists() {
  // The lists' own lines are shown only while protection is on.
  const auto log = [this](const std::string& line) {
    if (Enabled()) Log(line);
  };
  const fs::path logs = LogsFolder(home_);
  const auto make = [&](std::unique_ptr<TBlackList>& list, const char* name, const char* file, const char* white) {
    // Later loads keep the existing list and its entries; a file that cannot be read still leaves
    // an empty, working list.
    if (list) return;
    list = std::make_unique<TBlackList>(name, clock_, log);
    list->SetFiles(logs / file, logs / white);
    if (!list->LoadList()) Log(std::string(name) + ": cannot read " + (logs / file).string());
  };
  make(attempts_, "Attempts", "AttemptsBlacklist.txt", "Attemptswhitelist.txt");
  make(hackers_, "Hackers", "HackBlacklist.txt", "HackWhitelist.txt");
  attempts_->SetLimits(settings_.block_attempts, minutes(settings_.block_after_mins), minutes(settings_.block_for_mins));
  // One attempt is enough to block an attacker, and the block lasts 1440 minutes after the last
  // hit.
  hackers_->SetLimits(1, minutes(1), minutes(1440));
}

bool TProtection::IsAbusive(const std::string& address, std::string_view path, std::string_view params) {
  if (!Enabled() || !attempts_ || !hackers_) return false;
  const LogFn log = [this](const std::string& line) { Log(line); };
  bool abusive = false;
  // Every request, of any method, counts as an attempt for this address.
  if (attempts_->FailedIP(address)) {
    Log("Maximum Attempts Exceeded, Blacklisted: " + address);
    abusive = true;
  }
  std::string text(path);
  text.append("?").append(params);
  text = ToLower(text);
  // A filter sees the query as the program will (percent escapes and "+" decoded) and
  // as it was sent, so neither spelling slips past a pattern written for the other.
  // The path came decoded already.
  const std::string decoded = ToLower(std::string(path) + "?" + *UrlDecode(params, UrlDecoding::Form));
  const auto path_match = [&] {
    return filters_.FilterMatch("path", text, log) || (decoded != text && filters_.FilterMatch("path", decoded, log));
  };
  // An address already on the attackers list is entered again, which moves its last hit to now and
  // so extends the block.
  if (path_match() || filters_.FilterMatch("remaddr", address, log) || hackers_->IsBlocked(address)) {
    Log("Hacker Blacklisted: " + address + " - " + text);
    hackers_->AddBlock(address);
    abusive = true;
  }
  // A white-listed address is still counted and entered above; only the delayed answer is
  // withheld.
  return abusive && !white_.PrefixMatch(address, log);
}

void TProtection::ListenerStopped() {
  for (TBlackList* list : {attempts_.get(), hackers_.get()}) {
    if (list == nullptr) continue;
    Log(list->Name() + " Report:\r\n" + list->Report() + "\r\n");
    // A failed save is logged, and the other list is still reported and saved.
    try {
      list->SaveList();
    } catch (const std::exception& e) {
      Log(list->Name() + ": " + e.what());
    }
  }
}

std::string TProtection::DelayedPage(Clock::time_point now) {
  return "<HTML><HEAD><TITLE> TESSALY SERVER </TITLE></HEAD>\r\n"
         "<BODY><H2>This page was delivered by TESSALY PROTECT.</H2>\r\n"
         "<H2>Time at server side:</H2>\r\n"
         "<P>" + ShortDateTime(now) + "</P>\r\n</BODY></HTML>";
}

}  // namespace tessaly
