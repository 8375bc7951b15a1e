/*
 * Reads, writes and lists files through POSIX calls, and reports failure either as
 * std::system_error (ReadFile, WriteFileAtomic) or as an empty optional (the Try and Find forms).
 * The three whole-file readers share ReadWholeFile, which returns an errno instead of throwing.
 * ReadLines and SplitLines build line lists on top of it, while LineReader streams a file in 64
 * KiB reads, with a buffer and a read position that Fill and Next keep in step. WriteFileAtomic
 * fills a temporary file beside the target and renames it over the target.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "common/file_descriptor.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Reads a whole file; 0, or the errno that stopped it. No exception on the way: a
// missing file is an ordinary answer for callers that only try.
int ReadWholeFile(const fs::path& path, std::size_t max_bytes, std::string& data, int extra_flags = 0) {
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags));
  // Returning errno copies its value before fd's destructor runs close, so close cannot change the
  // reported error.
  if (fd.Get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // The size from fstat only rejects large files early and sizes the reservation; the loop checks
  // the limit again because the file can grow while it is read.
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return EFBIG;
  data.clear();
  data.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) return EFBIG;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string ReadFile(const fs::path& path, std::size_t max_bytes) {
  std::string data;
  if (int err = ReadWholeFile(path, max_bytes, data); err != 0) ThrowErrno(err, "cannot read " + path.string());
  return data;
}

std::optional<std::string> TryReadFile(const fs::path& path, std::size_t max_bytes) {
  std::string data;
  if (ReadWholeFile(path, max_bytes, data) != 0) return std::nullopt;
  return data;
}

std::optional<std::string> TryReadFileNofollow(const fs::path& path, std::size_t max_bytes) {
  std::string data;
  // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link, and the
  // result is then empty.
  if (ReadWholeFile(path, max_bytes, data, O_NOFOLLOW) != 0) return std::nullopt;
  return data;
}

void WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode, Durability durability) {
  static std::atomic<unsigned> counter{0};
  const std::string what = "cannot write " + path.string();
  fs::path temp = path;
  // The process id and a counter shared by all threads give each call its own temporary name, so
  // concurrent writers of one path never share a temporary file.
  temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  TFileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.Get() < 0) ThrowErrno(errno, what);
  // fail takes the descriptor back with Release before closing it, so the destructor does not
  // close it a second time, and it removes the temporary file before throwing.
  auto fail = [&](int err) {
    ::close(fd.Release());
    ::unlink(temp.c_str());
    ThrowErrno(err, what);
  };
  // The mode argument is filtered by the umask; a file holding secrets must not be.
  if (::fchmod(fd.Get(), mode) != 0) fail(errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // write may take only part of the data, so the loop advances past what was written and retries
    // after an interruption.
    ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (durability == Durability::Synced && ::fsync(fd.Get()) != 0) fail(errno);
  // close can report a write error that write did not, so the descriptor is closed by hand and its
  // result checked before the rename.
  if (::close(fd.Release()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    ThrowErrno(err, what);
  }
  // The temporary file sits in the target's folder, so rename replaces the target in one step and
  // a reader sees either the old file or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    ThrowErrno(err, what);
  }
}

// CR, LF and CR LF each end one line, and a final terminator adds no empty line: "a\r\n\nb" gives
// "a", "" and "b", while empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Every line gets CR LF, the last one included; the size is counted first so the output is
// allocated once.
std::string JoinLinesCrlf(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) out.append(l).append("\r\n");
  return out;
}

std::optional<std::vector<std::string>> ReadLines(const fs::path& path, std::size_t max_bytes) {
  auto data = TryReadFile(path, max_bytes);
  if (!data) return std::nullopt;
  return SplitLines(*data);
}

// A failed open leaves -1, and every later Next call then returns false.
LineReader::LineReader(const fs::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Drops the bytes already consumed and appends one read; a read error is handled like the end of
// the file and ends the stream.
bool LineReader::Fill() {
  if (eof_ || fd_ < 0) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

namespace {

// The first CR or LF from pos, or npos (find_first_of looks each byte up in the set).
std::size_t FindLineEnd(const std::string& s, std::size_t pos) {
  for (std::size_t i = pos; i < s.size(); ++i)
    if (s[i] == '\n' || s[i] == '\r') return i;
  return std::string::npos;
}

}  // namespace

bool LineReader::Next(std::string& line, std::size_t max_line) {
  line.clear();
  if (fd_ < 0) return false;
  for (;;) {
    std::size_t end = FindLineEnd(buffer_, pos_);
    if (end != std::string::npos) {
      // A CR at the very end of the buffer may be the first half of CR LF.
      if (buffer_[end] == '\r' && end + 1 == buffer_.size() && !eof_) {
        if (Fill()) continue;
        end = FindLineEnd(buffer_, pos_);
      }
    }
    // A line longer than max_line is handed out in pieces: with max_line 4, "abcdefg\n" gives
    // "abcd" and then "efg".
    if (end != std::string::npos && end - pos_ <= max_line) {
      line.assign(buffer_, pos_, end - pos_);
      pos_ = end + 1;
      if (buffer_[end] == '\r' && pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
      return true;
    }
    if (buffer_.size() - pos_ >= max_line) {
      line.assign(buffer_, pos_, max_line);
      pos_ += max_line;
      return true;
    }
    // At the end of the file, a last line without a terminator is still returned.
    if (!Fill()) {
      if (pos_ >= buffer_.size()) return false;
      line.assign(buffer_, pos_, std::string::npos);
      pos_ = buffer_.size();
      return true;
    }
  }
}

// The exact name is tried first; otherwise the first entry that IEquals matches is returned, in
// the directory's unspecified order, and a listing error ends the search empty.
std::optional<fs::path> FindFileNocase(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path exact = folder / std::string(name);
  if (fs::exists(exact, ec)) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IEquals(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> FileTime(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so the time is that of the file the link points to.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The nanoseconds part of the modification time is kept, then cast to the clock's own duration.
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace tessaly
