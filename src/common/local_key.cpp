#include "common/local_key.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/file_descriptor.hpp"
#include "common/random.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

/** A key file is one line; anything much longer is not one. */
constexpr std::size_t kMaxKeyFile = 1024;
/** Bits a trusted key file may not have: write or execute for its group, anything for
 *  other users. Group read is allowed, for an administrator who gives a group (the
 *  users of the service window) the key. */
constexpr mode_t kUntrustedBits = S_IWGRP | S_IXGRP | S_IRWXO;

struct KeyFile {
  std::optional<std::string> key;
  bool missing = false;
  std::string problem;  ///< why the file holds no usable key
};

std::string OctalMode(mode_t mode) {
  std::string text = "0";
  for (int shift = 6; shift >= 0; shift -= 3) text += static_cast<char>('0' + ((mode >> shift) & 7));
  return text;
}

/** The key in path. trusted: also the checks of a file the server takes its key from
 *  (owner, mode). */
KeyFile ReadKeyFile(const fs::path& path, bool trusted) {
  KeyFile out;
  // O_NONBLOCK: a FIFO put in its place must not hang the program that opens it.
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int err = errno;
    if (err == ENOENT) out.missing = true;
    out.problem = err == ELOOP ? "is a symbolic link" : "cannot be read (" + std::string(std::strerror(err)) + ")";
    return out;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    out.problem = "cannot be read (" + std::string(std::strerror(errno)) + ")";
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.problem = "is not a regular file";
    return out;
  }
  if (trusted && st.st_uid != ::geteuid()) {
    out.problem = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return out;
  }
  if (trusted && (st.st_mode & kUntrustedBits) != 0) {
    out.problem = "may be read or written by other users (mode " + OctalMode(st.st_mode & 07777) + ")";
    return out;
  }
  char buffer[kMaxKeyFile + 1];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t n = ::read(fd.Get(), buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  std::string_view text(buffer, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (size > kMaxKeyFile || !IsLocalKey(text)) {
    out.problem = "holds no key";
    return out;
  }
  out.key = std::string(text);
  return out;
}

[[noreturn]] void CannotWrite(int err, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
}

/** A new key in a new file renamed over path: a reader sees the old file or the whole
 *  new one, and nothing another user prepared (a link, a file) is written through. */
std::string MakeKeyFile(const fs::path& path) {
  const std::string key = RandomHex(kLocalKeyLength);
  fs::path temp = path;
  temp += "." + RandomHex(16) + ".tmp";
  TFileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) CannotWrite(errno, path);
  const auto fail = [&](int err) {
    ::close(fd.Release());
    ::unlink(temp.c_str());
    CannotWrite(err, path);
  };
  if (::fchmod(fd.Get(), 0600) != 0) fail(errno);
  const std::string line = key + "\n";
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd.Get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) fail(errno);
  if (::close(fd.Release()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    CannotWrite(err, path);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    CannotWrite(err, path);
  }
  return key;
}

}  // namespace

fs::path LocalKeyPath(const fs::path& home) { return home / kLocalKeyFile; }

bool IsLocalKey(std::string_view text) { return text.size() == kLocalKeyLength && IsRandomHex(text); }

std::string LoadOrCreateLocalKey(const fs::path& home, const std::function<void(const std::string&)>& log) {
  const fs::path path = LocalKeyPath(home);
  KeyFile file = ReadKeyFile(path, true);
  if (file.key) return std::move(*file.key);
  if (!file.missing && log) log("Local control key file " + path.string() + " " + file.problem + ": a new key replaces it");
  std::string key = MakeKeyFile(path);
  if (log) log("Local control key made in " + path.string() + " (mode 0600)");
  return key;
}

std::optional<std::string> ReadLocalKey(const fs::path& home) { return ReadKeyFile(LocalKeyPath(home), false).key; }

bool LocalKeyMatches(std::string_view key, std::string_view offered) {
  // The length of a key is no secret (always kLocalKeyLength); its bytes are.
  if (key.empty() || key.size() != offered.size()) return false;
  return CRYPTO_memcmp(key.data(), offered.data(), key.size()) == 0;
}

}  // namespace tessaly
