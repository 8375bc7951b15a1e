/*
 * Log builds each stamped line under the mutex and keeps it in the activity list. When the line is
 * meant for the file and saving is on, it also goes to the pending list. The copy to the
 * descriptor and the listener call run after the mutex is released. Flush takes the whole pending
 * list out under the lock, and puts the lines back in front when writing fails.
 */
#include "server/units/activity_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/home_folders.hpp"
#include "common/log_appender.hpp"
#include "common/text.hpp"

namespace tessaly {

TActivityLog::TActivityLog(std::filesystem::path home, ClockFn clock)
    : home_(std::move(home)), clock_(std::move(clock)) {}

Clock::time_point TActivityLog::Now() const { return clock_ ? clock_() : Clock::now(); }

void TActivityLog::SetSaveLog(bool save_log) {
  std::lock_guard lock(mutex_);
  save_log_ = save_log;
}

bool TActivityLog::SaveLog() const {
  std::lock_guard lock(mutex_);
  return save_log_;
}

void TActivityLog::SetListener(LineListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void TActivityLog::SetFileLineCopy(int fd) {
  std::lock_guard lock(mutex_);
  copy_fd_ = fd;
}

void TActivityLog::AppendStamp(std::string& line, Clock::time_point t) {
  const std::time_t second = Clock::to_time_t(t);
  // The date and time text is remade only when the second changes or no stamp exists yet; lines
  // within the same second reuse stamp_.
  if (second != stamp_second_ || stamp_.empty()) {
    stamp_ = "[" + ShortDateTime(t);
    stamp_second_ = second;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // Before the epoch the remainder is negative, so it is moved into 0..999. Example: 45 ms gives
  // the digits 0, 4 and 5, and the suffix ":045] ".
  if (ms < 0) ms += 1000;
  const char text[] = {':', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                       static_cast<char>('0' + ms % 10), ']', ' '};
  line.append(stamp_).append(text, sizeof text);
}

std::string TActivityLog::Log(std::string_view message, bool to_file) {
  const Clock::time_point t = Now();
  std::string line;
  LineListener listener;
  int copy_fd = -1;
  {
    std::lock_guard lock(mutex_);
    line.reserve(stamp_.size() + 6 + message.size());
    AppendStamp(line, t);
    line.append(message);
    activity_.push_back(line);
    while (activity_.size() > kActivityLines) activity_.pop_front();
    if (to_file && save_log_) {
      pending_.push_back(line);
      while (pending_.size() > kMaxPendingLines) pending_.pop_front();
      copy_fd = copy_fd_;
    }
    // The listener is copied under the lock and called without it, so a listener that itself calls
    // Log does not deadlock on mutex_.
    listener = listener_;
  }
  if (copy_fd >= 0) {
    std::string copy;
    copy.reserve(line.size() + 1);
    copy.append(line).push_back('\n');
    // A journal that stopped reading must not stop the server: the line is in the file.
    for (std::size_t done = 0; done < copy.size();) {
      const ssize_t n = ::write(copy_fd, copy.data() + done, copy.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  if (listener) {
    try {
      listener(line);
    } catch (...) {
      // The display is a convenience; a failure there must not cost the caller its log.
    }
  }
  return line;
}

std::vector<std::string> TActivityLog::ActivityList() const {
  std::lock_guard lock(mutex_);
  return {activity_.begin(), activity_.end()};
}

std::string TActivityLog::ActivityText() const { return JoinLinesCrlf(ActivityList()); }

std::size_t TActivityLog::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<std::string> TActivityLog::PendingLines() const {
  std::lock_guard lock(mutex_);
  return {pending_.begin(), pending_.end()};
}

std::filesystem::path TActivityLog::LogFileName(Clock::time_point t) const {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char name[32];
  // Year and month come from local time (month 3 gives the -03- part), and Flush passes the time
  // of the flush, so lines flushed after the month turns go to the new file.
  std::snprintf(name, sizeof name, "%04d-%02d-log.txt", tm.tm_year + 1900, tm.tm_mon + 1);
  return LogsFolder(home_) / name;
}

bool TActivityLog::Flush() {
  std::deque<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves pending_ empty, so lines logged during the write queue up behind these.
    lines.swap(pending_);
  }
  if (lines.empty()) return true;

  std::string text;
  {
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    text.reserve(size);
    for (const auto& l : lines) text.append(l).append("\r\n");
  }
  std::string body(Trim(text));
  body.append("\r\n");

  std::string error;
  try {
    std::filesystem::path file = LogFileName(Now());
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
      throw std::system_error(ec, "cannot create " + file.parent_path().string());
    AppendToLog(file, body);
    return true;
  } catch (const std::exception& ex) {
    error = ex.what();
  }

  // Keep the lines for the next attempt, ahead of those logged meanwhile.
  {
    std::lock_guard lock(mutex_);
    // Pushing the saved lines to the front, last to first, keeps their order. The cap then drops
    // from the front, oldest lines first.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) pending_.push_front(std::move(*it));
    while (pending_.size() > kMaxPendingLines) pending_.pop_front();
  }
  // Goes through Log with the file flag, so when saving is on the error line waits behind the
  // restored lines for the next Flush.
  Log("Error: Graba_Log(): " + error, true);
  return false;
}

}  // namespace tessaly
