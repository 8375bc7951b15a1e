/*
 * Takes an exclusive, non-blocking flock on a file opened without following links, and only when
 * that file is a regular file owned by the effective user. On success the descriptor stays in fd_,
 * so the lock lasts until the destructor closes it. When the lock is refused, /proc/locks and
 * /proc/<pid> name the holder and its user for why_.
 */
#include "common/lock_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {

/** The process holding a flock on the file with this inode, from /proc/locks(5):
 *  "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF" (waiters carry "->"). */
std::optional<long> LockHolder(ino_t inode, pid_t self) {
  // /proc/locks is read whole, up to 4 MiB; without it the holder stays unknown.
  const auto text = TryReadFile("/proc/locks", 4u << 20);
  if (!text) return std::nullopt;
  for (const auto& line : SplitAny(*text, "\n")) {
    const auto words = SplitAny(line, " \t");
    // Waiting requests ("->") and non-FLOCK locks are skipped. Field 5 is "major:minor:inode", so
    // "08:01:56789" compares "56789" with the inode.
    if (words.size() < 6 || words[1] == "->" || words[1] != "FLOCK") continue;
    const std::string& id = words[5];
    const auto colon = id.rfind(':');
    if (colon == std::string::npos || id.substr(colon + 1) != std::to_string(inode)) continue;
    const auto pid = ParseInt(words[4]);
    // The caller's own pid is never returned.
    if (pid && *pid > 0 && *pid != self) return static_cast<long>(*pid);
  }
  return std::nullopt;
}

std::optional<uid_t> ProcessOwner(long pid) {
  struct stat st{};
  // The owner of /proc/<pid> is taken as the process's user; a process that has already exited
  // gives nothing.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

}  // namespace

std::string UserName(unsigned uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  // With no passwd entry or a failed lookup the number itself is shown, as "uid 1001".
  return "uid " + std::to_string(uid);
}

TLockFile::~TLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TLockFile::Take(const std::filesystem::path& path) {
  why_.clear();
  held_elsewhere_ = false;
  const std::string name = path.string();
  const uid_t me = ::geteuid();
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    struct stat st{};
    if (err == ELOOP) {
      why_ = "the lock file " + name + " is a symbolic link: remove it";
    } else if ((err == EACCES || err == EPERM) && ::lstat(name.c_str(), &st) == 0 && st.st_uid != me) {
      why_ = "the lock file " + name + " belongs to user " + UserName(st.st_uid) + " and cannot be used by user " +
             UserName(me) + ": remove it, or start the server as " + UserName(st.st_uid);
    } else {
      why_ = "cannot open the lock file " + name + ": " + std::strerror(err);
    }
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why_ = "the lock file " + name + " is not a regular file";
    ::close(fd);
    return false;
  }
  // Another user's file is theirs to lock, replace or remove whenever they like.
  if (st.st_uid != me) {
    why_ = "the lock file " + name + " belongs to user " + UserName(st.st_uid) + ", not to user " + UserName(me) +
           ": remove it, or start the server as " + UserName(st.st_uid);
    ::close(fd);
    return false;
  }
  // Made 0644 by an older version: anyone could open it to hold a lock on it.
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // LOCK_NB makes a second start fail at once instead of waiting for the running server.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return true;
  }
  const int err = errno;
  held_elsewhere_ = err == EWOULDBLOCK;
  if (!held_elsewhere_) {
    why_ = "cannot lock " + name + ": " + std::strerror(err);
  } else if (const auto pid = LockHolder(st.st_ino, ::getpid())) {
    const auto owner = ProcessOwner(*pid);
    // An owner that cannot be found is reported as another server on the same home folder.
    if (owner && *owner != me)
      why_ = "the lock file " + name + " is held by process " + std::to_string(*pid) + " of user " +
             UserName(*owner) + ", another user";
    else
      why_ = "another server is already running on the home folder " + path.parent_path().string() +
             " (process " + std::to_string(*pid) + ")";
  } else {
    why_ = "another server is already running on the home folder " + path.parent_path().string();
  }
  ::close(fd);
  return false;
}

}  // namespace tessaly
