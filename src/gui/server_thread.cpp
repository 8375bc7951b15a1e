#include "gui/server_thread.hpp"

#include "server/cobol/cobol_engine.hpp"

namespace tessaly::gui {

// Only the first Answer or Cancel counts; any later call returns without touching the stored
// answer.
void TPasswordRequest::Answer(std::optional<std::string> password) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    answer_ = std::move(password);
    done_ = true;
  }
  cv_.notify_all();
}

void TPasswordRequest::Cancel() { Answer(std::nullopt); }

std::optional<std::string> TPasswordRequest::Wait() {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and returns at once if the question was already
  // answered.
  cv_.wait(lock, [this] { return done_; });
  return answer_;
}

/** What lives on the loop thread. Members are destroyed in reverse: the engine first
 *  (it kills running programs), then the controller, then the loop. */
struct TServerThread::Core {
  // Members are built in declaration order: the loop first, then the controller that uses it, then
  // the engine that takes the controller's state and queues its work onto the loop.
  Core(const std::filesystem::path& home, TServerWindow& window, const TControllerOptions& options)
      : controller(loop, home, window, options),
        engine(controller.State(), [this](std::function<void()> fn) { loop.Post(std::move(fn)); }) {
    // The engine is handed over only once it is fully built.
    controller.Dispatcher().SetEngine(&engine);
  }

  EventLoop loop;
  TServerController controller;
  cobol::TCobolEngine engine;
};

TServerThread::TServerThread(std::filesystem::path home, Callbacks callbacks, TControllerOptions options)
    : home_(std::move(home)), callbacks_(std::move(callbacks)), options_(std::move(options)) {}

TServerThread::~TServerThread() { Stop(); }

void TServerThread::Start() {
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> done = started->get_future();
  thread_ = std::thread([this, started] { Run(started); });
  // get blocks until Run has set the promise and rethrows whatever Run stored there.
  done.get();
}

void TServerThread::Run(std::shared_ptr<std::promise<void>> started) {
  bool reported = false;
  try {
    auto made = std::make_unique<Core>(home_, *this, options_);
    Core& core = *made;
    {
      std::lock_guard lock(mutex_);
      // Once core_ is set under the lock, Stop and Post can reach the core.
      core_ = std::move(made);
    }
    core.controller.State().log.SetListener([this](const std::string& line) {
      if (callbacks_.line) callbacks_.line(line);
    });
    try {
      core.controller.Initialise();
    } catch (...) {
      // The loop runs on so that Start can be pressed again; it finds the housekeeping
      // running.
      core.controller.StartHousekeeping();
      reported = true;
      // reported makes the promise be set once only; a second set would throw std::future_error.
      started->set_exception(std::current_exception());
    }
    if (!reported) {
      reported = true;
      started->set_value();
    }
    // Blocks until the shutdown posted by Stop calls loop.Stop.
    core.loop.Run();
  } catch (...) {
    // Catches failures in building the Core or in the loop; if Start was already answered, the
    // error is dropped.
    if (!reported) started->set_exception(std::current_exception());
  }
  std::unique_ptr<Core> dead;
  {
    std::lock_guard lock(mutex_);
    // From here on, Post, ActivityList and FlushLog see no core.
    dead = std::move(core_);
  }
  dead.reset();  // outside the lock: its shutdown still logs and shows
}

void TServerThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Cancelling wakes a loop thread blocked in AskPassword, so it can reach the shutdown posted
    // below.
    if (pending_) pending_->Cancel();
    if (core_) {
      Core* core = core_.get();
      // Shutdown runs as a posted task because the controller belongs to the loop thread.
      core->loop.Post([core] {
        core->controller.Shutdown();
        core->loop.Stop();
      });
    }
  }
  // After the first join the thread is no longer joinable, which makes a second Stop safe to call.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  status_.listening = false;
  status_.port = 0;
}

void TServerThread::Post(std::function<void(TServerController&)> fn) {
  std::lock_guard lock(mutex_);
  if (!core_ || stopping_) return;
  Core* core = core_.get();
  // fn is moved into the task and runs later on the loop thread.
  core->loop.Post([core, fn = std::move(fn)] { fn(core->controller); });
}

void TServerThread::StartListeners() {
  Post([this](TServerController& c) {
    try {
      c.StartListeners();
    } catch (const std::exception& e) {
      Message(e.what());
    }
  });
}

void TServerThread::StopListeners() {
  Post([](TServerController& c) { c.StopListeners(); });
}

TServerStatus TServerThread::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::vector<std::string> TServerThread::ActivityList() const {
  std::lock_guard lock(mutex_);
  if (!core_) return {};
  return core_->controller.State().log.ActivityList();  // the log takes its own lock
}

void TServerThread::FlushLog() {
  std::lock_guard lock(mutex_);
  if (core_) core_->controller.State().log.Flush();
}

void TServerThread::Changed() {
  if (callbacks_.changed) callbacks_.changed();
}

void TServerThread::ShowCounters(std::size_t connected, int running, std::int32_t total) {
  {
    std::lock_guard lock(mutex_);
    status_.connected = connected;
    status_.running = running;
    status_.total = total;
  }
  Changed();
}

void TServerThread::ShowListening(bool listening) {
  {
    std::lock_guard lock(mutex_);
    status_.listening = listening;
    // The port is reported only when the controller itself confirms that it is listening.
    status_.port = listening && core_ && core_->controller.Listening() ? core_->controller.MainPort() : 0;
  }
  Changed();
}

void TServerThread::ShowSummary(const std::string& summary) {
  {
    std::lock_guard lock(mutex_);
    status_.summary = summary;
    if (core_) {
      const TConfigServer& config = core_->controller.Config();
      status_.pass_close = config.General.PassClose;
      status_.language = config.General.Language;
      status_.systray = config.General.Systray;
    }
  }
  Changed();
}

void TServerThread::ShowDynDns(const TDynDnsLabels& labels) {
  {
    std::lock_guard lock(mutex_);
    // Unchanged labels skip the changed callback.
    if (status_.dyndns == labels) return;
    status_.dyndns = labels;
  }
  Changed();
}

std::optional<std::string> TServerThread::AskPassword() {
  auto request = std::make_shared<TPasswordRequest>();
  {
    std::lock_guard lock(mutex_);
    // Returns no password once stopping or when nobody can be asked.
    if (stopping_ || !callbacks_.password) return std::nullopt;
    pending_ = request;
  }
  callbacks_.password(request);
  // The loop thread blocks here until the window answers or Stop cancels.
  auto answer = request->Wait();
  std::lock_guard lock(mutex_);
  pending_.reset();
  return answer;
}

void TServerThread::Message(const std::string& text) {
  if (callbacks_.message) callbacks_.message(text);
}

}  // namespace tessaly::gui
