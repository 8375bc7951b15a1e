#pragma once
// The server controller: loads and applies tessaly.dat, starts and stops the
// listeners, runs the housekeeping timers, keeps the counters and answers the reserved
// local paths. A window (or nothing, in tessaly_svc) watches it through TServerWindow.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/config_server.hpp"
#include "server/http/dispatch.hpp"
#include "server/dyndns/dyndns.hpp"
#include "server/loop/event_loop.hpp"
#include "server/http/housekeeping.hpp"
#include "server/http/http_listener.hpp"
#include "server/http/server_state.hpp"

namespace tessaly {

/** What the controller shows or asks. Called on the loop thread. */
class TServerWindow {
 public:
  virtual ~TServerWindow() = default;
  /** "Clients Connected:", "Clients Running:", "Total Access". */
  virtual void ShowCounters(std::size_t connected, int running, std::int32_t total) = 0;
  /** Start enabled when stopped, Stop enabled when listening. */
  virtual void ShowListening(bool listening) = 0;
  /** The "Services Enabled" box. */
  virtual void ShowSummary(const std::string& summary) = 0;
  /** The close password typed by the user; nothing when nobody can be asked. */
  virtual std::optional<std::string> AskPassword() = 0;
  virtual void Message(const std::string& text) = 0;
  virtual bool Visible() const = 0;
  /** The group "DynDns Updater": its state label in red when disabled, in green when
   *  enabled. */
  virtual void ShowDynDns(const TDynDnsLabels& labels) { (void)labels; }
};

/** No window: messages go to standard error, nobody answers a password prompt. */
class THeadlessWindow : public TServerWindow {
 public:
  void ShowCounters(std::size_t, int, std::int32_t) override {}
  void ShowListening(bool) override {}
  void ShowSummary(const std::string&) override {}
  std::optional<std::string> AskPassword() override { return std::nullopt; }
  void Message(const std::string& text) override;
  bool Visible() const override { return false; }
};

/** Settings that are not in tessaly.dat: limits of the listeners. */
struct TControllerOptions {
  std::optional<std::uint64_t> body_limit;  ///< overrides MaxBodySize of tessaly.dat
  std::chrono::seconds request_timeout{30};
  std::uint32_t header_limit = 16 * 1024;
  TActivityLog::ClockFn clock;  ///< nullptr: the system clock
  /** Where the protection's delayed answers wait; nullptr: the loop's timers. */
  std::shared_ptr<TDelayTimers> delay_timers;
  /** The dynamic DNS updater's network; nullptr: the real one on the loop. */
  std::shared_ptr<THttpFetch> fetch;
  HousekeepingPeriods housekeeping;
};

/** The folders the temporary-file sweep cleans and how old a PDF may get. */
struct TSweepPlan {
  std::string temp_dir;              ///< TempDir ("/tmp/" when not set)
  std::filesystem::path reports;     ///< RepDir under the documents; empty when not set
  std::chrono::system_clock::duration report_age{};
};

class TServerController : public THttpHandler, public TReservedPaths {
 public:
  TServerController(EventLoop& loop, std::filesystem::path home, TServerWindow& window,
                    TControllerOptions options = {});
  ~TServerController() override;

  /** Loads and applies the configuration, logs the start lines, loads or makes the
   *  local control key, starts the listeners and the housekeeping. Throws when no
   *  listener can start (the housekeeping is then not started). */
  void Initialise();
  /** Starts the housekeeping timers unless they run: for a window whose server keeps
   *  running after Initialise failed, so that a later Start finds them running. */
  void StartHousekeeping();
  /** Reads tessaly.dat again and applies it; the listeners keep their ports, the HTTPS
   *  listener takes the certificate again (keeping the old one when the new is bad). */
  void LoadAndApply();
  /** LoadAndApply, logged to the file: "Configuration reloaded (origin)", or the
   *  reason it failed (the settings in use are then kept as far as they were). */
  bool Reload(std::string_view origin);
  /** "&Start service". A listener that cannot start is logged and shown with the
   *  reason, and the other one starts; throws when none could. */
  void StartListeners();
  /** "St&op service": false when a close password is set and was not given. */
  bool StopListeners();
  /** Stops the timers and the listeners, closes the clients, writes pending log lines. */
  void Shutdown();
  /** The window was shown again: a Stop the user gave before (or one whose close
   *  password was refused, which leaves the listeners running) no longer keeps the
   *  listeners from restarting by themselves after a failure. */
  void WindowShown() noexcept { stopped_by_user_ = false; }
  /** The listeners were stopped by the user (or the server shuts down): a listener
   *  that stops is not restarted. */
  bool StoppedByUser() const noexcept { return stopped_by_user_; }

  std::string SummaryText() const;
  std::string StatusLines() const;

  // Housekeeping, run by the timers.
  void StatusRefresh();
  void FlushLog();
  /** Deletes stale work files (older than five hours at now). */
  void CleanTempFiles(std::chrono::system_clock::time_point now);
  /** The same on a worker thread (the temporary folder may hold thousands of files);
   *  done runs on the loop thread afterwards. False when the workers are full. */
  bool CleanTempFilesLater(std::function<void()> done = {});

  TServerState& State() noexcept { return state_; }
  /** tessaly.dat as last loaded (replaced whole at each load). */
  const TConfigServer& Config() const noexcept { return state_.settings->Config(); }
  TDispatcher& Dispatcher() noexcept { return dispatcher_; }
  TDynDNS& DynDNS() noexcept { return dyndns_; }
  std::uint16_t MainPort() const noexcept { return main_.Port(); }
  std::uint16_t HttpsPort() const noexcept { return https_.Port(); }
  bool Listening() const noexcept { return main_.Listening(); }
  bool HttpsListening() const noexcept { return https_.Listening(); }

  // THttpHandler
  void OnClientConnect(TMyHttpConnection& conn) override;
  void OnClientDisconnect(TMyHttpConnection& conn) override;
  TAnswer OnRequest(TMyHttpConnection& conn) override;
  TAnswer OnBody(TMyHttpConnection& conn) override;
  void OnListenerFailed(THttpListener& listener, const std::string& message) override;
  void OnBackgroundError(const std::string& message, bool client) override;
  void OnRefused(TMyHttpConnection& conn, int status) override;

  // TReservedPaths
  std::optional<TAnswer> ReservedPath(TMyHttpConnection& conn) override;

 private:
  /** The key of local control from tessaly.key, made when missing or untrustworthy;
   *  none (local control off, logged) when no key file can be written. */
  void LoadLocalKey();
  void ListenerStopped();
  void AutomaticRestart();
  TListenerSettings ListenerSettings(const std::string& port) const;
  /** The certificate, key and peer checks of the HTTPS settings. */
  void TlsFiles(TListenerSettings& tls) const;
  void ReloadCertificate();
  /** Document root + report folder; empty without a report folder. */
  std::filesystem::path ReportFolder() const;
  /** What the temporary-file sweep looks at, copied for a worker. */
  TSweepPlan SweepPlan() const;

  /** Logs each blacklist's report and saves the lists (a listener stopped). */
  void SaveBlackLists();

  EventLoop& loop_;
  TServerWindow& window_;
  TControllerOptions options_;
  TServerState state_;
  TDispatcher dispatcher_;
  std::shared_ptr<TDelayTimers> delay_timers_;
  std::shared_ptr<THttpFetch> fetch_;
  TDynDNS dyndns_;
  THttpListener main_;
  THttpListener https_;
  THousekeeping housekeeping_;
  Timer restart_timer_;
  std::string summary_;
  bool stopped_by_user_ = false;
  bool https_started_ = false;
  std::shared_ptr<TClientGate> clients_ = std::make_shared<TClientGate>();  ///< both listeners' clients
};

}  // namespace tessaly
