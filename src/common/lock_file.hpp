#pragma once
// The lock that keeps one server per home folder: an exclusive flock(2) on a file in it,
// held while the object lives. The file is the server user's alone (0600), so no other
// user can open it and hold a lock on it to keep the server from starting.

#include <filesystem>
#include <string>

namespace tessaly {

class TLockFile {
 public:
  TLockFile() = default;
  ~TLockFile();
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

  /** Takes the lock of path: the file is created 0600 (one of ours with a wider mode
   *  is narrowed to 0600) and never opened through a symbolic link. False when the
   *  lock is not taken; Why() then says why, naming the process and user that hold it,
   *  or the user the file belongs to, when they can be found. */
  bool Take(const std::filesystem::path& path);
  const std::string& Why() const noexcept { return why_; }
  /** True when the lock is held by another process (the usual second start), as
   *  opposed to a file that cannot be used. */
  bool HeldElsewhere() const noexcept { return held_elsewhere_; }

 private:
  int fd_ = -1;
  std::string why_;
  bool held_elsewhere_ = false;
};

/** The name of user uid, or "uid N" when it has none. */
std::string UserName(unsigned uid);

}  // namespace tessaly
