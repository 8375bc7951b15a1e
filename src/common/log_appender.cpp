#include "common/log_appender.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tessaly {

TLogAppender::TLogAppender(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
}

TLogAppender::~TLogAppender() {
  if (fd_ >= 0) ::close(fd_);
}

TLogAppender::TLogAppender(TLogAppender&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TLogAppender& TLogAppender::operator=(TLogAppender&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void TLogAppender::Append(std::string_view text) {
  if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "cannot write " + path_.string());
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
    }
    // A full disk may take part of the text; the next write then names the cause.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TLogAppender::Close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor whatever close() answers: it is never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
}

void AppendToLog(const std::filesystem::path& path, std::string_view text) {
  TLogAppender log(path);
  log.Append(text);
  log.Close();
}

}  // namespace tessaly
