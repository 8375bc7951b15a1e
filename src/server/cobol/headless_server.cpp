#include "server/cobol/headless_server.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

bool StandardErrorIsJournal() {
  // INVOCATION_ID alone says systemd started the process, not that its standard error
  // reaches the journal (StandardError=file: or null leave JOURNAL_STREAM unset), and a
  // wrapper that redirected descriptor 2 since inherits a JOURNAL_STREAM that no longer
  // matches: only the stream systemd named gets the copy.
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  char rest = 0;
  if (std::sscanf(value, "%llu:%llu%c", &dev, &ino, &rest) != 2) return false;
  struct stat st{};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

THeadlessServer::THeadlessServer(std::filesystem::path home, TControllerOptions options, bool log_to_stderr)
    : home_(std::move(home)), options_(std::move(options)), log_to_stderr_(log_to_stderr) {}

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
  // journalctl -u tessaly_web_server shows what the log file holds, and nothing more:
  // with SaveLog off the file gets no line and neither does the journal, which then sees
  // only what this function writes on err (another server's home, no listener), as before.
  if (log_to_stderr_ || StandardErrorIsJournal()) controller.State().log.SetFileLineCopy(STDERR_FILENO);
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
