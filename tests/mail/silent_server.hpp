#pragma once
// A mail server that never answers, for the time limits of the mail sender: it takes
// connections and says only its greeting (nothing when there is none).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::test {

class SilentServer {
 public:
  /** Without a greeting nobody accepts: the kernel takes the connections into the
   *  backlog and nobody reads. With one, each connection gets it and nothing more. */
  explicit SilentServer(std::string greeting = {}) : greeting_(std::move(greeting)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot listen");
    }
    port = ntohs(a.sin_port);
    if (!greeting_.empty()) {
      thread_ = std::thread([this] {
        while (!stop_) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c < 0) break;
          (void)!::write(c, greeting_.data(), greeting_.size());
          clients_.push_back(c);
        }
      });
    }
  }
  ~SilentServer() { Close(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  /** Stops listening: the connections still waiting in the backlog are reset. */
  void Close() {
    stop_ = true;
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) ::close(c);
    clients_.clear();
  }

  int port = 0;

 private:
  std::string greeting_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> clients_;
};

}  // namespace tessaly::test
