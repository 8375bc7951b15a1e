#pragma once
// The dynamic DNS updater's view of the network: fetch a URL, look up a host name.
// Both answer later, on the loop thread; neither ever blocks it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/dyndns/dyndns_parse.hpp"

namespace tessaly {

class EventLoop;

class THttpFetch {
 public:
  virtual ~THttpFetch() = default;
  /** GET url, with user and password as Basic credentials when user is not empty
   *  (credentials in the URL count too). done gets the body of a 2xx answer, and an
   *  empty text for anything else: a bad URL, a failed lookup or connection, a
   *  certificate that does not check, a time-out, another status. */
  virtual void Get(const std::string& url, const std::string& user, const std::string& password,
                   std::function<void(std::string body)> done) = 0;
  /** The first IPv4 address of host (else its first address); "0.0.0.0" when the
   *  lookup fails. */
  virtual void Resolve(const std::string& host, std::function<void(std::string address)> done) = 0;
};

/** The real client, on the server's loop: one time limit per fetch, bodies up to a
 *  limit, HTTPS with the system's trusted certificates and the host name checked. */
class TLoopHttpFetch : public THttpFetch {
 public:
  static constexpr std::chrono::seconds kTimeout{30};
  static constexpr std::size_t kMaxBody = 1u << 20;

  explicit TLoopHttpFetch(EventLoop& loop);
  ~TLoopHttpFetch() override;

  void Get(const std::string& url, const std::string& user, const std::string& password,
           std::function<void(std::string body)> done) override;
  void Resolve(const std::string& host, std::function<void(std::string address)> done) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaly
