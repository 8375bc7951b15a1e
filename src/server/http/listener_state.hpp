#pragma once
// What a listener shares with its clients. No networking types: the sessions and the
// acceptors that use it live in http_listener.cpp.

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "server/loop/event_loop.hpp"
#include "server/http/http_head.hpp"
#include "server/http/http_listener.hpp"
#include "server/http/static_files.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tessaly {

/** A connected client, as the listener that closes every client sees it. */
class TSessionBase {
 public:
  virtual ~TSessionBase() = default;
  virtual void Close() = 0;
  /** Closes an idle keep-alive client to make room for a new one: its place at the
   *  gate is given up now, not when its socket's last handler has run. */
  virtual void Reclaim() = 0;
};

/** Outlives the listener and its clients (each holds it). Loop thread only. */
struct TListenerState {
  THttpHandler* handler = nullptr;
  EventLoop* loop = nullptr;
  bool main = true;
  bool alive = true;  ///< false once the listener is gone: clients stop calling the handler
  TListenerSettings settings;
  /** Held by every TLS client too: a reload gives new clients a new context while the
   *  old one lives on with the clients that use it. */
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::shared_ptr<TClientGate> gate;
  std::unordered_map<TSessionBase*, std::weak_ptr<TSessionBase>> sessions;
  TFileCache cache;
  std::unordered_set<std::string> compressing;  ///< document + coding being compressed now
  TServerStamp stamp;
};

}  // namespace tessaly
