#pragma once
// A loopback port that nobody listens on at the moment of asking.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::test {

/** The system's pick for port 0 on 127.0.0.1, closed again at once: free now, with
 *  nothing behind it (a connect is refused) until someone binds it. */
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace tessaly::test
