#include "mail/process_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dates.hpp"

namespace tessaly::mail {

TProcessLog::~TProcessLog() { CloseFile(); }

bool TProcessLog::OpenFile(const std::filesystem::path& path) {
  CloseFile();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    if (fd >= 0) ::close(fd);
    AddEntry("*** Unable to open log file ***");
    return false;
  }
  return true;
}

void TProcessLog::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void TProcessLog::AddEntry(const std::string& entry) {
  while (entries_.size() >= kMaxEntries) entries_.pop_front();
  entries_.push_back(entry);
  if (OnEntry) OnEntry(entry);
}

void TProcessLog::Log(const std::string& text) {
  const std::string entry = "[" + short_date_time(Now()) + "] " + text;
  AddEntry(entry);
  if (file_ == nullptr) return;
  errno = 0;
  const std::string line = entry + "\r\n";
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    const int err = errno;
    AddEntry(std::string("*** Exception") + "std::system_error: " + std::strerror(err != 0 ? err : EIO) +
             " writing to log file ***");
  }
}

}  // namespace tessaly::mail
