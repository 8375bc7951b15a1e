#include "server/cobol/headless_server.hpp"

#include <sys/resource.h>

#include <csignal>
#include <exception>
#include <functional>
#include <utility>

#include "common/lock_file.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/loop/event_loop.hpp"

namespace tessaly {

namespace {

/** Clients each hold a descriptor: take every one the system allows. */
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

THeadlessServer::THeadlessServer(std::filesystem::path home, TControllerOptions options)
    : home_(std::move(home)), options_(std::move(options)) {}

int THeadlessServer::Run(std::ostream& out, std::ostream& err) {
  // One server per home folder: the lock lives as long as the process.
  static TLockFile lock;
  if (!lock.Take(home_ / "tessaly.lock")) {
    err << "tessaly_svc: " << lock.Why() << "\n";
    return 1;
  }
  RaiseDescriptorLimit();
  std::signal(SIGPIPE, SIG_IGN);

  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, home_, window, options_);
  cobol::TCobolEngine engine(controller.State(), [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); });
  controller.Dispatcher().SetEngine(&engine);
  loop.OnSignals({SIGTERM, SIGINT}, [&](int) {
    controller.Shutdown();
    loop.Stop();
  });
  loop.OnSignals({SIGHUP}, [&](int) { controller.Reload("SIGHUP"); });
  try {
    controller.Initialise();
  } catch (const std::exception& e) {
    err << "tessaly_svc: " << e.what() << "\n";
    controller.Shutdown();
    return 1;
  }
  if (controller.Listening()) out << "tessaly_svc: HTTP port " << controller.MainPort() << "\n";
  if (controller.HttpsListening()) out << "tessaly_svc: HTTPS port " << controller.HttpsPort() << "\n";
  out.flush();
  loop.Run();
  return 0;
}

}  // namespace tessaly
