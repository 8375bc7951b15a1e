#pragma once
// Warm gateways: GnuCOBOL gateways started once in their serving mode ("cgwgnu
// --serve", libcob initialised, modules kept loaded), each asked over a local socket
// to run a request in a child it forks (or, for a resident project, in itself). The
// run is watched like a spawned child: it ends on a descriptor, its group is killed by
// the time limit and an abort. A gateway that dies or stops answering is replaced;
// the runs it had not started yet are spawned instead, and while no gateway can take
// a run the caller spawns it, so no request is lost.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/child_process.hpp"
#include "server/cobol/run_watcher.hpp"

namespace tessaly::cobol {

/** What a warm gateway needs to know of a run. */
struct TWarmFacts {
  std::filesystem::path var_file;
  std::filesystem::path working_directory;  ///< absolute
  std::vector<std::pair<std::string, std::string>> environment;  ///< COB_VARS, COB_VARS_PATH
  bool show_output = false;
  bool resident = false;
  ChildSpec spawn;  ///< how the run is spawned when no gateway takes it after all
};

/** Limits of the pool; the defaults are what the server uses. */
struct TWarmLimits {
  /** A gateway that answers no run it was sent for this long is replaced. */
  std::chrono::milliseconds silence{5000};
  /** A gateway that dies this soon after its start counts as failing to start... */
  std::chrono::milliseconds short_life{1000};
  /** ...and after three such starts none is started for this long. */
  std::chrono::milliseconds restart_pause{5000};
};

class TWarmPool {
 public:
  /** gateway: the gateway program (the server's cobol/cgwgnu). */
  explicit TWarmPool(std::filesystem::path gateway, TWarmLimits limits = {});
  /** Ends every gateway; the children still running end with them. */
  ~TWarmPool();
  TWarmPool(const TWarmPool&) = delete;
  TWarmPool& operator=(const TWarmPool&) = delete;

  const std::filesystem::path& Gateway() const noexcept { return gateway_; }
  /** How many gateways to keep (0: none; the ones there end when idle). Thread-safe. */
  void SetSize(std::size_t count);
  std::size_t Size() const;

  /** Hands the run to a warm gateway; nullptr when none can take it now (none kept,
   *  none started, all busy with another kind of run): the caller spawns it. */
  std::unique_ptr<TRunChild> Start(const TWarmFacts& facts);

  /** The gateways' process ids (for the status and for tests). */
  std::vector<pid_t> GatewayPids() const;

  struct Run;
  struct GatewayProcess;

 private:
  friend class TWarmChild;
  void Loop();
  /** Starts gateways up to the size wanted; the pool's lock is held. */
  void EnsureGateways();
  GatewayProcess* Pick(bool resident);
  void OnMessages(GatewayProcess& g);
  void OnMessage(GatewayProcess& g, const std::string& text, int passed_fd);
  /** The gateway died or was ended: its runs end, are spawned, or take its status. */
  void Lose(std::uint32_t serial, bool kill);
  /** A run its gateway never started: spawned now instead. The run's lock is held. */
  void SpawnInstead(Run& run, const std::shared_ptr<Run>& shared);
  void CheckSilence();
  void Kill(const std::shared_ptr<Run>& run);
  void Wake();

  std::filesystem::path gateway_;
  TWarmLimits limits_;
  mutable std::mutex mutex_;
  std::size_t size_ = 0;
  std::map<std::uint32_t, std::unique_ptr<GatewayProcess>> gateways_;
  std::map<int, std::shared_ptr<Run>> spawned_;  ///< runs spawned instead, by pidfd
  std::uint32_t next_serial_ = 1;
  std::uint64_t next_run_ = 1;
  int quick_deaths_ = 0;
  std::chrono::steady_clock::time_point paused_until_{};
  TWakePoll poll_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tessaly::cobol
