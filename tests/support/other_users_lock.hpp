#pragma once
// A lock taken by another local user (nobody), for tests of what the server says when
// someone else holds its lock file. Needs root; Held() is false otherwise.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tessaly::test {

constexpr uid_t kOtherUser = 65534;  // nobody

/** A process of another user that holds a shared lock on path, as a local user who
 *  can read the file can; gone with the object. */
class OtherUsersLock {
 public:
  explicit OtherUsersLock(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_SH) != 0) ::_exit(2);
      [[maybe_unused]] const auto n = ::write(ready[1], "k", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  OtherUsersLock(const OtherUsersLock&) = delete;
  OtherUsersLock& operator=(const OtherUsersLock&) = delete;
  ~OtherUsersLock() { Release(); }

  void Release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t Pid() const { return pid_; }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace tessaly::test
