// The housekeeping timers run the same whoever runs the server: tessaly_svc's
// controller, or a window's server thread, whether its start succeeded or not. Each
// timer is seen by what it does: the counters shown again and again, a logged line
// reaching the log file, a stale work file removed.
#include "gui/server_thread.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/files.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

namespace tessaly::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** The server, however it is run, as the test watches it. */
class TRunningServer {
 public:
  virtual ~TRunningServer() = default;
  /** How often the counters were shown to a visible window. */
  virtual int CountersShown() const = 0;
  /** Logs line for the file, on the loop thread. */
  virtual void LogToFile(const std::string& line) = 0;
};

/** What tessaly_svc makes: a controller and the engine on a loop of its own; its
 *  window shows nothing, only counts what it is shown. */
class TServiceRun : public TRunningServer {
 public:
  TServiceRun(const fs::path& home, const TControllerOptions& options)
      : controller_(loop_, home, window_, options),
        engine_(controller_.State(), [this](std::function<void()> fn) { loop_.Post(std::move(fn)); }) {
    controller_.Dispatcher().SetEngine(&engine_);
    controller_.Initialise();
    thread_ = std::thread([this] { loop_.Run(); });
  }
  ~TServiceRun() override {
    loop_.Post([this] {
      controller_.Shutdown();
      loop_.Stop();
    });
    thread_.join();
  }
  int CountersShown() const override { return window_.shown.load(); }
  void LogToFile(const std::string& line) override {
    loop_.Post([this, line] { controller_.State().log.Log(line, true); });
  }

 private:
  struct TCountingWindow : THeadlessWindow {
    void ShowCounters(std::size_t, int, std::int32_t) override { ++shown; }
    bool Visible() const override { return true; }
    std::atomic<int> shown{0};
  };
  EventLoop loop_;
  TCountingWindow window_;
  TServerController controller_;
  cobol::TCobolEngine engine_;
  std::thread thread_;
};

/** A window's server thread; start_fails: its start is expected to throw (and the
 *  loop to run on). */
class TWindowRun : public TRunningServer {
 public:
  TWindowRun(const fs::path& home, const TControllerOptions& options, bool start_fails)
      : core_(home, Callbacks(), options) {
    if (start_fails) EXPECT_ANY_THROW(core_.Start());
    else core_.Start();
    // From now on only the counters change what the window is shown.
    changes_at_start_ = changes_->load();
    core_.SetVisible(true);
  }
  int CountersShown() const override { return changes_->load() - changes_at_start_; }
  void LogToFile(const std::string& line) override {
    core_.Post([line](TServerController& c) { c.State().log.Log(line, true); });
  }

 private:
  TServerThread::Callbacks Callbacks() {
    TServerThread::Callbacks callbacks;
    callbacks.changed = [changes = changes_] { ++*changes; };
    return callbacks;
  }
  std::shared_ptr<std::atomic<int>> changes_ = std::make_shared<std::atomic<int>>(0);
  int changes_at_start_ = 0;
  TServerThread core_;
};

/** A port held by a listening socket of the test's own, on every address. */
class TBusyPort {
 public:
  TBusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot hold a port");
    port_ = ntohs(a.sin_port);
  }
  ~TBusyPort() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool LogFileHolds(const fs::path& logs, const std::string& text) {
  std::error_code ec;
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
    if (TryReadFile(it->path()).value_or("").find(text) != std::string::npos) return true;
  return false;
}

TEST(ServerThread, HousekeepingIsTheServicesInEveryStart) {
  struct Row {
    const char* name;
    bool port_busy;
    std::function<std::unique_ptr<TRunningServer>(const fs::path&, const TControllerOptions&)> run;
  };
  const Row rows[] = {
      {"tessaly_svc", false,
       [](const fs::path& home, const TControllerOptions& o) { return std::make_unique<TServiceRun>(home, o); }},
      {"a window", false,
       [](const fs::path& home, const TControllerOptions& o) { return std::make_unique<TWindowRun>(home, o, false); }},
      {"a window whose start failed", true,
       [](const fs::path& home, const TControllerOptions& o) { return std::make_unique<TWindowRun>(home, o, true); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir home;
    fs::create_directories(home / "tmp");
    TBusyPort busy;
    const std::string port = r.port_busy ? std::to_string(busy.Port()) : "0";
    WriteFileAtomic(home / "tessaly.dat", "<WebServer><General><Port>" + port + "</Port><SaveLog>Y</SaveLog><TempDir>" +
                                                (home / "tmp").string() + "</TempDir></General></WebServer>");
    // A variable file an earlier version left behind six hours ago.
    const fs::path stale = home / "tmp" / "14305512.var";
    WriteFileAtomic(stale, "x");
    const time_t six_hours_ago = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 6h);
    struct utimbuf times{six_hours_ago, six_hours_ago};
    ASSERT_EQ(::utime(stale.c_str(), &times), 0);

    TControllerOptions options;
    options.housekeeping = {50ms, 50ms, 50ms};
    auto server = r.run(home.Path(), options);
    server->LogToFile("housekeeping marker");
    EXPECT_TRUE(test::WaitFor([&] { return server->CountersShown() >= 3; }, 10s)) << server->CountersShown();
    EXPECT_TRUE(test::WaitFor([&] { return LogFileHolds(home / "Logs", "housekeeping marker"); }, 10s));
    EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(stale); }, 10s));
  }
}

}  // namespace
}  // namespace tessaly::gui
