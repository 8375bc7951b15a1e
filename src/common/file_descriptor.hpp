#pragma once
// A file descriptor owned by one object: closed when the object goes, unless handed
// back with Release (to close it by hand and see what close() says).

#include <unistd.h>

#include <utility>

namespace tessaly {

class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  /** Takes fd (which may be -1, as a failed open() gives). */
  explicit TFileDescriptor(int fd) noexcept : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const noexcept { return fd_; }
  bool IsOpen() const noexcept { return fd_ >= 0; }
  /** The descriptor, no longer owned: the caller closes it. */
  int Release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace tessaly
