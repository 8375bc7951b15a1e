#include "common/log_appender.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tessaly {

TLogAppender::TLogAppender(std::filesystem::path path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)), path_(std::move(path)) {
  if (!fd_.IsOpen()) throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
}

void TLogAppender::Append(std::string_view text) {
  if (!fd_.IsOpen()) throw std::system_error(EBADF, std::generic_category(), "cannot write " + path_.string());
  while (!text.empty()) {
    const ssize_t n = ::write(fd_.Get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
    }
    // A full disk may take part of the text; the next write then names the cause.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TLogAppender::Close() {
  if (!fd_.IsOpen()) return;
  // Linux releases the descriptor whatever close() answers: it is never retried.
  const int rc = ::close(fd_.Release());
  if (rc != 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
}

void AppendToLog(const std::filesystem::path& path, std::string_view text) {
  TLogAppender log(path);
  log.Append(text);
  log.Close();
}

}  // namespace tessaly
