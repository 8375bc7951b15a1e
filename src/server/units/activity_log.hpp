#pragma once
// The server's activity log: every part of the server reports through Log. Each line
// carries a time stamp, is kept in a short in-memory list (window, "/GuiInterface"),
// and, when asked for and SaveLog is set, waits in a pending list until Flush appends
// it to the monthly file <home>/Logs/YYYY-MM-log.txt.
//
// Thread safety: the server logs from its event-loop thread only (other threads post
// their lines to it), but every member takes an internal mutex, so a stray call from
// another thread cannot corrupt the lists. The line listener is called without the
// mutex held, on the thread that called Log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/dates.hpp"

namespace tessaly {

class TActivityLog {
 public:
  /** Source of "now"; tests give a fixed or stepping clock. */
  using ClockFn = std::function<Clock::time_point()>;
  /** Called with every full line just logged (the "Monitor online" display). */
  using LineListener = std::function<void(const std::string& line)>;

  /** Lines kept in the activity list. */
  static constexpr std::size_t kActivityLines = 100;
  /** Cap of the pending list: when the log file cannot be written for a long time,
   *  the oldest pending lines are dropped beyond this many. */
  static constexpr std::size_t kMaxPendingLines = 100000;

  /** home: the folder holding Logs/. clock: nullptr means the system clock. */
  explicit TActivityLog(std::filesystem::path home, ClockFn clock = nullptr);

  TActivityLog(const TActivityLog&) = delete;
  TActivityLog& operator=(const TActivityLog&) = delete;

  /** Lines logged with the file flag are queued for the file only while this is set. */
  void SetSaveLog(bool save_log);
  bool SaveLog() const;

  void SetListener(LineListener listener);

  /** Also writes every line queued for the file to fd, at once and ended by LF, each
   *  in one write() so that lines logged from several threads never mix (tessaly_svc
   *  under systemd: fd is the standard error the journal reads). -1 turns it off. Only
   *  the lines the file receives go there: with SaveLog off, nothing does. */
  void SetFileLineCopy(int fd);

  /** Builds "[dd/mmm/yy HH:NN:SS:zzz] " + message, appends it to the activity list
   *  (dropping the oldest beyond kActivityLines) and, when to_file is true and SaveLog
   *  is set, to the pending list. Returns the line. Never throws except bad_alloc. */
  std::string Log(std::string_view message, bool to_file);

  /** The activity list, oldest first. */
  std::vector<std::string> ActivityList() const;
  /** The activity list as text: every line followed by CR LF ("/GuiInterface"). */
  std::string ActivityText() const;

  std::size_t PendingCount() const;
  /** The pending lines, oldest first (for tests and the window). */
  std::vector<std::string> PendingLines() const;

  /** Writes the pending lines to the file of the current month: creates <home>/Logs
   *  when missing, opens the file for appending (creating it), writes the lines joined
   *  with CR LF, trimmed, followed by CR LF. Nothing happens when no line is pending.
   *  On a write error the lines go back to the front of the pending list (they are not
   *  lost), "Error: Graba_Log(): " + reason is logged with the file flag, and false is
   *  returned. Never throws except bad_alloc. */
  bool Flush();

  /** <home>/Logs/YYYY-MM-log.txt for the local year and month of t. */
  std::filesystem::path LogFileName(Clock::time_point t) const;

  const std::filesystem::path& Home() const noexcept { return home_; }

 private:
  Clock::time_point Now() const;
  /** Appends the time stamp of t to line; the date and time part is formatted once per
   *  second (a busy server logs thousands of lines a second). Called with mutex_ held. */
  void AppendStamp(std::string& line, Clock::time_point t);

  std::filesystem::path home_;
  ClockFn clock_;
  mutable std::mutex mutex_;
  bool save_log_ = false;
  std::deque<std::string> activity_;
  std::deque<std::string> pending_;
  LineListener listener_;
  int copy_fd_ = -1;
  std::time_t stamp_second_ = -1;  ///< the second stamp_ was made for; -1: none yet
  std::string stamp_;              ///< "[dd/mmm/yy HH:NN:SS" of stamp_second_
};

}  // namespace tessaly
