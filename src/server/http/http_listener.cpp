/*
 * Accepts TCP clients for one listener and starts a plain or TLS session for each. Start opens one
 * close-on-exec acceptor, plus an optional IPv6 one on the same port. Each acceptor waits for
 * readability, and accept4 then takes one client at a time. Each new socket must pass the
 * per-address check and then the shared cap before a session is made and run; sessions share the
 * TListenerState. Transient errors re-arm the wait, after 50 ms when descriptors run out. Any
 * other error closes every acceptor and is reported to the handler.
 */
#include "server/http/http_listener.hpp"

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "server/loop/event_loop_impl.hpp"
#include "server/http/http_session_body.hpp"
#include "server/http/http_session_read.hpp"
#include "server/http/http_session_write.hpp"
#include "server/http/listener_state.hpp"
#include "server/protect/protection_blacklist.hpp"
#include "server/http/tls_context.hpp"

namespace tessaly {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using http_session_detail::TPlainSession;
using http_session_detail::TTlsSession;

namespace {

// Errno values after which accepting goes on. OnReadable stores accept4's errno in the code, so
// the comparison holds. Any other code makes OnAccept fail the whole listener.
bool TransientAcceptError(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case ECONNABORTED: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case EPROTO:
    case EPERM: case ECONNRESET: case EINTR: case EAGAIN: case ETIMEDOUT: case EHOSTUNREACH:
    case ENETUNREACH: case ENETDOWN: case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Every pending wait captures a shared pointer to this, so the Impl outlives a destroyed
// THttpListener until its callbacks have run.
struct THttpListener::Impl : std::enable_shared_from_this<THttpListener::Impl> {
  Impl(EventLoop& l, THttpHandler& h, bool main) : loop(l), retry(l.Internals().io) {
    state = std::make_shared<TListenerState>();
    state->handler = &h;
    state->loop = &l;
    state->main = main;
  }

  EventLoop& loop;
  std::shared_ptr<TListenerState> state;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Same index as acceptors; ProtocolOf searches the pair, giving v4 when the acceptor is not
  // found.
  std::vector<tcp> protocols;  ///< of each acceptor
  asio::steady_timer retry;
  bool listening = false;
  bool reported_exhaustion = false;
  std::uint16_t port = 0;

  // Steps stop at the first error and then throw. v6_only keeps the [::] acceptor off IPv4, whose
  // port the first acceptor already holds. port records the bound port, so asking for 0 yields the
  // kernel's choice, which Start passes to the second Open.
  void Open(const tcp::endpoint& ep, bool v6_only) {
    auto a = std::make_unique<tcp::acceptor>(loop.Internals().io);
    boost::system::error_code ec;
    // Opened here, close-on-exec: Asio's own Open() is not, and a program the server
    // starts would hold the port (and could Accept() other clients) for as long as it
    // or anything it left behind runs.
    const int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) ec.assign(errno, boost::system::system_category());
    if (!ec) {
      a->assign(ep.protocol(), fd, ec);
      // assign failed, so the acceptor does not own fd and it must be closed here.
      if (ec) ::close(fd);
    }
    if (!ec) a->non_blocking(true, ec);
    if (!ec && v6_only) a->set_option(asio::ip::v6_only(true), ec);
    if (!ec) a->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a->bind(ep, ec);
    if (!ec) a->listen(state->settings.backlog, ec);
    if (ec) throw std::system_error(ec.value(), std::generic_category(), "cannot listen on port " + std::to_string(ep.port()));
    port = a->local_endpoint().port();
    acceptors.push_back(std::move(a));
    protocols.push_back(ep.protocol());
  }

  // Waits for readability instead of async_accept, so that OnReadable can call accept4 with
  // SOCK_CLOEXEC itself.
  void Accept(tcp::acceptor* a) {
    a->async_wait(tcp::acceptor::wait_read, [self = shared_from_this(), a](boost::system::error_code ec) {
      self->OnReadable(a, ec);
    });
  }

  /** accept4(2) with SOCK_CLOEXEC: the client's socket is never open without it, not
   *  even for the moment another thread might start a program in. */
  void OnReadable(tcp::acceptor* a, boost::system::error_code ec) {
    tcp::socket socket(loop.Internals().io);
    if (!ec) {
      const int fd = ::accept4(a->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      // Woken with no client waiting: wait again, but only while still listening.
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (listening) Accept(a);
        return;
      }
      if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
      } else {
        socket.assign(ProtocolOf(a), fd, ec);
        if (ec) ::close(fd);
      }
    }
    OnAccept(a, ec, std::move(socket));
  }

  tcp ProtocolOf(const tcp::acceptor* a) const {
    for (std::size_t i = 0; i < acceptors.size(); ++i)
      if (acceptors[i].get() == a) return protocols[i];
    return tcp::v4();
  }

  void OnAccept(tcp::acceptor* a, boost::system::error_code ec, tcp::socket socket) {
    // After CloseAcceptors, late callbacks end here, and the unused socket closes in its
    // destructor.
    if (!listening || ec == asio::error::operation_aborted) return;
    if (ec) {
      if (TransientAcceptError(ec)) {
        // Out of descriptors or memory: one report per exhaustion, since the flag is cleared only
        // by the next successful accept.
        if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM) {
          // Out of descriptors: wait for clients to leave instead of spinning.
          if (!reported_exhaustion) state->handler->OnBackgroundError("BGException " + ec.message(), false);
          reported_exhaustion = true;
          retry.expires_after(std::chrono::milliseconds(50));
          retry.async_wait([self = shared_from_this(), a](boost::system::error_code e) {
            if (!e && self->listening) self->Accept(a);
          });
          return;
        }
        return Accept(a);
      }
      Fail(ec.message());
      return;
    }
    reported_exhaustion = false;
    // Both checks close the socket when they refuse, and accepting goes on either way.
    if (!AdmitAddress(socket) || !Admit(socket)) return Accept(a);
    socket.set_option(tcp::no_delay(true), ec);
    if (state->tls) {
      // The session keeps the TLS context current now, so a later ReloadCertificate changes only
      // later clients.
      std::make_shared<TTlsSession>(std::move(socket), state->tls, state)->Run();
    } else {
      std::make_shared<TPlainSession>(std::move(socket), state)->Run();
    }
    Accept(a);
  }

  /** Below the cap a client comes in; above it the connection is closed at once. A
   *  burst of refusals is logged once, with the count the gate keeps. Near the cap
   *  each new client first takes the place of the longest idle keep-alive client, so
   *  clients that only hold a connection open cannot lock the others out. */
  bool Admit(tcp::socket& socket) {
    TClientGate& gate = *state->gate;
    const std::size_t cap = state->settings.max_connections;
    // With cap 10000 this starts at 10000 - 625 = 9375 open. Reclaim runs LeaveGate, which lowers
    // gate.open, so at 10000 open with an idle client the count drops to 9999 and the newcomer
    // passes the check below.
    if (gate.open >= cap - cap / 16 && !gate.idle.empty()) {
      TSessionBase* oldest = gate.idle.front();
      gate.idle.pop_front();
      oldest->Reclaim();
    }
    // Clearing refusing on any admission makes the next burst log again.
    if (gate.open < cap) {
      gate.refusing = false;
      return true;
    }
    ++gate.refused;
    if (!gate.refusing) {
      gate.refusing = true;
      state->handler->OnBackgroundError("Connection refused: " + std::to_string(gate.open) +
                                            " clients connected (MaxConnections " +
                                            std::to_string(state->settings.max_connections) + ")",
                                        false);
    }
    boost::system::error_code ec;
    socket.close(ec);
    return false;
  }

  /** An address at its share of connections, or of unfinished headers, gets no more:
   *  one client cannot take the places of the others. Logged once a burst per address. */
  bool AdmitAddress(tcp::socket& socket) {
    const TListenerSettings& s = state->settings;
    // 0 turns the per-address check off entirely.
    if (s.max_per_address == 0) return true;
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    // No peer address, as with a client already gone: close and refuse.
    if (ec) {
      socket.close(ec);
      return false;
    }
    const std::string address = http_session_detail::AddressText(peer);
    TClientGate& gate = *state->gate;
    const auto it = gate.shares.find(AddressKey(address));
    // No entry means the address holds no connection now; sessions add entries in begin and erase
    // them at zero.
    if (it == gate.shares.end()) return true;
    TClientGate::Share& share = it->second;
    const bool uncapped = std::find(s.uncapped.begin(), s.uncapped.end(), address) != s.uncapped.end();
    // Uncapped addresses skip the connection count but not the unfinished-header limit. With
    // max_per_address 256 that limit is max(8, 64) = 64; with 20 it is max(8, 5) = 8.
    const bool full = (!uncapped && share.open >= s.max_per_address) || share.unfinished >= s.UnfinishedPerAddress();
    if (!full) {
      share.refusing = false;
      return true;
    }
    ++gate.refused_per_address;
    if (!share.refusing) {
      share.refusing = true;
      state->handler->OnBackgroundError("Connection refused: " + it->first + " holds " + std::to_string(share.open) +
                                            " connections, " + std::to_string(share.unfinished) +
                                            " of them unfinished (MaxClientConnections " +
                                            std::to_string(s.max_per_address) + ")",
                                        false);
    }
    socket.close(ec);
    return false;
  }

  // Acceptors close before the handler is told, so it sees Listening() false.
  void Fail(const std::string& message) {
    CloseAcceptors();
    state->handler->OnListenerFailed(*owner, message);
  }

  void CloseAcceptors() {
    // Cleared first, so callbacks from the cancelled waits return in OnAccept, and the retry
    // timer's callback finds listening false.
    listening = false;
    retry.cancel();
    for (auto& a : acceptors) {
      boost::system::error_code ec;
      a->close(ec);
    }
    acceptors.clear();
    protocols.clear();
  }

  THttpListener* owner = nullptr;
};

std::string ListenAddressProblem(const std::string& address) {
  if (address.empty()) return {};
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return "is not an IP address";
  // Binding to port 0 on a private io_context tests the address without taking a fixed port; the
  // probe closes at scope end.
  asio::io_context io;
  tcp::acceptor probe(io);
  probe.open(ip.is_v4() ? tcp::v4() : tcp::v6(), ec);
  if (!ec) probe.bind(tcp::endpoint(ip, 0), ec);
  if (!ec) return {};
  if (ec.value() == EADDRNOTAVAIL) return "is not an address of this machine";
  return "cannot be used: " + ec.message();
}

THttpListener::THttpListener(EventLoop& loop, THttpHandler& handler, bool main_listener)
    : main_(main_listener), impl_(std::make_shared<Impl>(loop, handler, main_listener)) {
  // Set once here so that Fail can name this listener to the handler.
  impl_->owner = this;
}

THttpListener::~THttpListener() {
  // Cleared before CloseAll, so sessions destroyed afterwards skip OnClientDisconnect.
  impl_->state->alive = false;
  CloseAll();
}

void THttpListener::Start(const TListenerSettings& settings) {
  // Restarting replaces the acceptors. Settings, gate, server line, TLS context and cache are
  // reset before anything opens. Sessions from before keep the gate they took in begin.
  Stop();
  impl_->state->settings = settings;
  // A gate from settings is shared with other listeners, so caps and refusal counts span them all.
  impl_->state->gate = settings.clients ? settings.clients : std::make_shared<TClientGate>();
  impl_->state->stamp.SetServer(settings.server_line);
  impl_->state->tls.reset();
  impl_->state->cache.Clear();
  // Throws on a bad certificate before any socket opens.
  if (settings.tls) impl_->state->tls = MakeTlsContext(settings);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(settings.address, ec);
  if (ec) throw std::system_error(EINVAL, std::generic_category(), "cannot listen on address " + settings.address);
  try {
    impl_->Open(tcp::endpoint(address, settings.port), false);
    if (settings.also_ipv6) {
      try {
        // impl_->port is the port the first Open bound, so asking for port 0 gives both acceptors
        // the same one.
        impl_->Open(tcp::endpoint(asio::ip::address_v6::any(), impl_->port), true);
      } catch (const std::system_error&) {
        // A machine without IPv6 still serves IPv4.
      }
    }
  } catch (...) {
    // Whatever opened is closed again, and listening stays false.
    impl_->CloseAcceptors();
    throw;
  }
  // Set before the waits start, since OnReadable and OnAccept check it.
  impl_->listening = true;
  for (auto& a : impl_->acceptors) impl_->Accept(a.get());
}

void THttpListener::Stop() { impl_->CloseAcceptors(); }

void THttpListener::CloseAll() {
  impl_->CloseAcceptors();
  // Strong references are gathered first, so no session is destroyed, and no map entry erased,
  // while Close runs.
  std::vector<std::shared_ptr<TSessionBase>> open;
  for (auto& [ptr, weak] : impl_->state->sessions)
    if (auto s = weak.lock()) open.push_back(std::move(s));
  for (auto& s : open) s->Close();
}

bool THttpListener::Listening() const noexcept { return impl_->listening; }
// Counts only this listener's sessions, not the whole shared gate.
std::size_t THttpListener::ClientCount() const noexcept { return impl_->state->sessions.size(); }
std::uint16_t THttpListener::Port() const noexcept { return impl_->port; }

void THttpListener::ReloadCertificate(const TListenerSettings& settings) {
  // Only a listener started with TLS reloads. The new context is built before anything changes, so
  // a throw leaves the old one in place. Only the certificate fields of the kept settings are
  // replaced.
  if (!impl_->state->settings.tls) return;
  auto fresh = MakeTlsContext(settings);
  impl_->state->tls = std::move(fresh);
  auto& kept = impl_->state->settings;
  kept.cert_file = settings.cert_file;
  kept.key_file = settings.key_file;
  kept.pass_phrase = settings.pass_phrase;
  kept.verify_peer = settings.verify_peer;
  kept.ca_file = settings.ca_file;
}
std::uint64_t THttpListener::RefusedCount() const noexcept {
  // No gate exists before the first Start.
  return impl_->state->gate ? impl_->state->gate->refused : 0;
}

}  // namespace tessaly
