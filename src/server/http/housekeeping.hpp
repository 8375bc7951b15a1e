#pragma once
// The server's periodic housekeeping, one set of timers whoever runs the server (the
// service program or a window's server thread): the counters, the log file, the stale
// work files. The controller owns it and gives it its jobs.

#include <chrono>
#include <functional>

#include "server/loop/event_loop.hpp"

namespace tessaly {

/** How often each job runs. */
struct HousekeepingPeriods {
  std::chrono::milliseconds status{2000};    ///< ended runs purged, counters shown
  /** Pending log lines written: a line reaches the file within a second of being
   *  logged, and a quiet server costs one look at an empty list a second. */
  std::chrono::milliseconds flush{1000};
  std::chrono::milliseconds cleanup{300000}; ///< stale work files removed
};

class THousekeeping {
 public:
  struct Jobs {
    std::function<void()> status;
    std::function<void()> flush;
    std::function<void()> cleanup;
  };

  THousekeeping(EventLoop& loop, HousekeepingPeriods periods, Jobs jobs);

  /** Starts the timers; once running they keep their schedule, so a second Start
   *  (a window's retry after a failed start) changes nothing. */
  void Start();
  void Stop() noexcept;
  bool Running() const noexcept;

 private:
  HousekeepingPeriods periods_;
  Jobs jobs_;
  Timer status_timer_;
  Timer flush_timer_;
  Timer cleanup_timer_;
};

}  // namespace tessaly
