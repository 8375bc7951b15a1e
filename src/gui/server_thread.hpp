#pragma once
// The server core on a thread of its own, for a window on another thread. The window
// never touches the core: it posts commands and reads a snapshot of what the core last
// showed. The core's calls to its window (TServerWindow) land here, on the loop
// thread; they update the snapshot and tell the window through callbacks, which must
// only queue work for the window's thread (never block on it).

#include <atomic>
#include <condition_variable>
#include <future>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http/controller.hpp"

namespace tessaly::gui {

/** What the window shows of the core. */
struct TServerStatus {
  std::size_t connected = 0;
  int running = 0;
  std::int32_t total = 0;
  bool listening = false;
  std::string summary;
  std::string pass_close;  ///< the close password in force; empty: none
  TDynDnsLabels dyndns;  ///< the "DynDns Updater" group as the updater last showed it
  std::string language;  ///< the Language setting
  bool systray = false;
  std::uint16_t port = 0;  ///< the main listener's port, 0 when not listening
};

/** A question the core waits on; the window answers it once from its own thread. */
class TPasswordRequest {
 public:
  void Answer(std::optional<std::string> password);
  /** Waits until answered or cancelled; nothing when cancelled. */
  std::optional<std::string> Wait();
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<std::string> answer_;
};

class TServerThread : public TServerWindow {
 public:
  struct Callbacks {
    std::function<void()> changed;                                   ///< snapshot changed
    std::function<void(const std::string& line)> line;               ///< a line was logged
    std::function<void(const std::string& text)> message;            ///< a message for the user
    std::function<void(std::shared_ptr<TPasswordRequest>)> password; ///< ask the close password
  };

  TServerThread(std::filesystem::path home, Callbacks callbacks, TControllerOptions options = {});
  ~TServerThread() override;
  TServerThread(const TServerThread&) = delete;
  TServerThread& operator=(const TServerThread&) = delete;

  /** Starts the loop thread and initialises the server on it; returns once that is
   *  done. Throws what Initialise threw (no listener could start); the loop then
   *  still runs, so Start can be pressed again. */
  void Start();
  /** Shuts the server down and joins the thread. Idempotent. */
  void Stop();

  /** "&Start service" and "St&op service", carried out on the loop thread. */
  void StartListeners();
  void StopListeners();
  /** Runs fn on the loop thread with the controller. */
  void Post(std::function<void(TServerController&)> fn);

  TServerStatus Status() const;
  /** The activity list, oldest first. */
  std::vector<std::string> ActivityList() const;
  /** Writes the pending log lines (at close). */
  void FlushLog();
  void SetVisible(bool visible) { visible_ = visible; }

  // TServerWindow, called on the loop thread.
  void ShowCounters(std::size_t connected, int running, std::int32_t total) override;
  void ShowListening(bool listening) override;
  void ShowSummary(const std::string& summary) override;
  std::optional<std::string> AskPassword() override;
  void Message(const std::string& text) override;
  bool Visible() const override { return visible_; }
  void ShowDynDns(const TDynDnsLabels& labels) override;

 private:
  struct Core;
  void Run(std::shared_ptr<std::promise<void>> started);
  void Changed();

  std::filesystem::path home_;
  Callbacks callbacks_;
  TControllerOptions options_;
  std::thread thread_;
  std::unique_ptr<Core> core_;  ///< made and destroyed on the loop thread
  mutable std::mutex mutex_;
  TServerStatus status_;
  std::shared_ptr<TPasswordRequest> pending_;  ///< the question being asked, if any
  bool stopping_ = false;
  std::atomic<bool> visible_{false};
};

}  // namespace tessaly::gui
