#pragma once
// The HTTP and HTTPS listeners: accept clients, read requests with limits on size and
// time, hand them to the handler, and carry out its answer (documents with ranges and
// compression, folder listings, error pages, keep-alive).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/http/connection.hpp"
#include "common/home_folders.hpp"
#include "server/loop/event_loop.hpp"

namespace tessaly {

class THttpListener;
class TSessionBase;

/** The controller's side of a listener. Every call comes on the loop thread. */
class THttpHandler {
 public:
  virtual ~THttpHandler() = default;
  virtual void OnClientConnect(TMyHttpConnection& conn) = 0;
  /** Called once per client, when it is gone. */
  virtual void OnClientDisconnect(TMyHttpConnection& conn) = 0;
  /** The request header is in; the answer may be AcceptBody. */
  virtual TAnswer OnRequest(TMyHttpConnection& conn) = 0;
  /** The body of a request answered AcceptBody is in conn.request.body. */
  virtual TAnswer OnBody(TMyHttpConnection& conn) = 0;
  /** The listener stopped without being asked to (its socket failed). */
  virtual void OnListenerFailed(THttpListener& listener, const std::string& message) = 0;
  /** An error of a client or of the listener that the server goes on after. */
  virtual void OnBackgroundError(const std::string& message, bool client) = 0;
  /** The listener answered a request itself, refusing it (400, 413, 431, 500) before
   *  or while its body was read: conn.request is the request, or empty when it could
   *  not be read. */
  virtual void OnRefused(TMyHttpConnection& /*conn*/, int /*status*/) {}
};

/** The clients of the listeners that share it, held against one cap. Loop thread only. */
struct TClientGate {
  std::size_t open = 0;       ///< clients connected now
  std::uint64_t refused = 0;  ///< connections refused since the gate was made
  bool refusing = false;      ///< in a burst of refusals, which is logged once
  /** Keep-alive clients waiting for their next request, the longest waiting first:
   *  near the cap they make room for new clients. */
  std::list<TSessionBase*> idle;

  /** What one client address holds (AddressKey: IPv6 by its /64). */
  struct Share {
    std::size_t open = 0;        ///< connections
    std::size_t unfinished = 0;  ///< of them, those whose request header is coming
    bool refusing = false;       ///< in a burst of refusals for it, logged once
  };
  std::unordered_map<std::string, Share> shares;
  /** Connections refused because their address held its share. */
  std::uint64_t refused_per_address = 0;
  /** Bytes of the bodies being received into body files now. */
  std::uint64_t spooled = 0;
};

struct TListenerSettings {
  std::string address = "0.0.0.0";
  std::uint16_t port = 0;           ///< 0: any free port (tests)
  bool also_ipv6 = false;           ///< also listen on [::] with the same port
  int backlog = 512;
  std::string server_line;          ///< the Server header's value
  bool compress = false;
  std::uint64_t compress_min = 5000;
  std::uint64_t compress_max = 5000000;
  std::chrono::seconds keep_alive_idle{300};
  unsigned max_requests = 100;      ///< per connection
  /** To receive a request's header; a body may take longer as long as it moves: no byte
   *  for this long ends it. */
  std::chrono::seconds request_timeout{30};
  std::uint32_t header_limit = 16 * 1024;
  std::uint64_t body_limit = 64ull << 20;
  std::uint64_t memory_body_max = 1u << 20;  ///< bodies above this are spooled to temp_dir
  std::filesystem::path temp_dir = kDefaultTempDir;
  /** After an answer to a request whose body was not read: how long the client's input
   *  is read and dropped before the connection closes. */
  std::chrono::milliseconds linger_time{2000};
  std::size_t max_connections = 10000;       ///< counted in clients
  /** Connections one client address may hold; 0: no cap. Addresses in uncapped (the
   *  trusted proxies, whose connections carry many clients) are held only to the
   *  cap of unfinished headers. */
  std::size_t max_per_address = 256;
  std::vector<std::string> uncapped;
  /** Bytes of request bodies being received into temp_dir by all clients together; a
   *  body that would pass it is refused (503) and its file removed. */
  std::uint64_t spooled_bodies_max = kSpooledBodiesMax;
  static constexpr std::uint64_t kSpooledBodiesMax = 2ull << 30;
  /** Connections of one address whose request header is still coming: a quarter of
   *  its share (at least 8), so that a client trickling headers on many connections
   *  holds few places; 0 with no share. */
  std::size_t UnfinishedPerAddress() const noexcept {
    return max_per_address == 0 ? 0 : std::max<std::size_t>(8, max_per_address / 4);
  }
  std::shared_ptr<TClientGate> clients;      ///< shared between listeners; null: its own

  // HTTPS
  bool tls = false;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::string pass_phrase;
  bool verify_peer = false;
  std::filesystem::path ca_file;    ///< trusted issuers of client certificates
};

/** Why the listeners could not bind to address (the <Address> setting): "" when they
 *  can (empty means every interface), else "is not an IP address" or "is not an address
 *  of this machine" (or the system's reason). Binds a throwaway socket to a free port. */
std::string ListenAddressProblem(const std::string& address);

class THttpListener {
 public:
  THttpListener(EventLoop& loop, THttpHandler& handler, bool main_listener);
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  /** Opens the sockets and starts accepting. Throws std::system_error ("cannot listen
   *  on port N") or std::runtime_error ("cannot load certificate ...") on failure. */
  void Start(const TListenerSettings& settings);
  /** Reads the certificate, key and peer checks of settings again; new clients get
   *  them, connected ones keep theirs. Throws as Start does and then changes nothing. */
  void ReloadCertificate(const TListenerSettings& settings);
  /** Stops accepting; connected clients finish their current exchange. */
  void Stop();
  /** Stops accepting and closes every client. */
  void CloseAll();

  bool Listening() const noexcept;
  std::size_t ClientCount() const noexcept;
  /** Connections refused by the cap, for every listener sharing this one's gate. */
  std::uint64_t RefusedCount() const noexcept;
  /** The port bound by the last Start (the real one when 0 was asked). */
  std::uint16_t Port() const noexcept;
  bool MainListener() const noexcept { return main_; }

  struct Impl;

 private:
  bool main_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaly
