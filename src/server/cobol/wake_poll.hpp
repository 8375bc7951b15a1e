#pragma once
// An epoll set that another thread can wake: the loops that watch running programs
// sleep in Wait and are woken by Wake when work arrives sooner than their timeout.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/file_descriptor.hpp"

namespace tessaly::cobol {

class TWakePoll {
 public:
  /** The tag Wait reports for a wake; the callers' own tags never use it. */
  static constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};

  /** what names the owner in the error when the kernel refuses the descriptors. */
  explicit TWakePoll(const char* what)
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!epoll_.IsOpen() || !wake_.IsOpen())
      throw std::system_error(errno, std::generic_category(), std::string("cannot create the ") + what);
    Add(wake_.Get(), kWakeTag);
  }

  /** Watches fd for input; Wait reports it with tag. */
  void Add(int fd, std::uint64_t tag) noexcept {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
  }
  void Remove(int fd) noexcept { ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr); }

  void Wake() noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
  }

  /** Waits up to timeout_ms (-1: no limit) and calls on_ready(tag) for each ready
   *  descriptor other than the wake, which it clears. False when epoll failed. */
  template <class OnReady>
  bool Wait(int timeout_ms, OnReady&& on_ready) {
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_.Get(), events, 64, timeout_ms);
    if (n < 0) return errno == EINTR;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeTag) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wake_.Get(), &count, sizeof count);
      } else {
        on_ready(events[i].data.u64);
      }
    }
    return true;
  }

 private:
  TFileDescriptor epoll_;
  TFileDescriptor wake_;
};

}  // namespace tessaly::cobol
