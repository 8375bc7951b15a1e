#pragma once
// The process log of one mail run: the last 200 entries for the window, and with
// SaveLog a log file that every entry is appended to at once, in one piece.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "common/log_appender.hpp"

namespace tessaly::mail {

class TProcessLog {
 public:
  static constexpr std::size_t kMaxEntries = 200;
  using Clock = std::chrono::system_clock;

  TProcessLog() = default;
  TProcessLog(const TProcessLog&) = delete;
  TProcessLog& operator=(const TProcessLog&) = delete;

  /** Opens (appends to, or creates) the log file; on failure logs
   *  "*** Unable to open log file ***" to the list only and returns false. */
  bool OpenFile(const std::filesystem::path& path);
  void CloseFile();

  /** "[dd/mmm/yy HH:NN:SS] " + text, to the list and the file. */
  void Log(const std::string& text);

  const std::deque<std::string>& Entries() const noexcept { return entries_; }
  /** Called with each entry added to the list (the window shows it). */
  std::function<void(const std::string& entry)> OnEntry;
  /** The clock of the time stamps (tests pass their own). */
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

 private:
  void AddEntry(const std::string& entry);
  TLogAppender file_;
  std::deque<std::string> entries_;
};

}  // namespace tessaly::mail
