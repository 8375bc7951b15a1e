/*
 * Runs three repeating timers on one event loop, each calling the job given at construction at its
 * own period. Whether it runs is judged by the status timer alone, and Stop stops all three.
 */
#include "server/http/housekeeping.hpp"

#include <utility>

namespace tessaly {

THousekeeping::THousekeeping(EventLoop& loop, HousekeepingPeriods periods, Jobs jobs)
    : periods_(periods), jobs_(std::move(jobs)), status_timer_(loop), flush_timer_(loop), cleanup_timer_(loop) {}

void THousekeeping::Start() {
  if (Running()) return;
  flush_timer_.Start(periods_.flush, true, jobs_.flush);
  cleanup_timer_.Start(periods_.cleanup, true, jobs_.cleanup);
  status_timer_.Start(periods_.status, true, jobs_.status);
}

void THousekeeping::Stop() noexcept {
  status_timer_.Stop();
  flush_timer_.Stop();
  cleanup_timer_.Stop();
}

bool THousekeeping::Running() const noexcept { return status_timer_.Active(); }

}  // namespace tessaly
