#pragma once
// A system service in memory, for the windows' tests.

#include "service/service_manager.hpp"

namespace tessaly::test {

class FakeServiceManager : public ServiceManager {
 public:
  bool installed = true;
  bool running = false;
  bool start_works = true;   ///< Start makes it run
  bool stop_works = true;    ///< Stop makes it stop
  int starts = 0;
  int stops = 0;

  bool Installed() override { return installed; }
  bool Running() override { return installed && running; }
  bool Start() override {
    ++starts;
    if (!installed) return false;
    if (start_works) running = true;
    return running;
  }
  bool Stop() override {
    ++stops;
    if (stop_works) running = false;
    return !running;
  }
};

}  // namespace tessaly::test
