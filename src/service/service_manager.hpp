#pragma once
// The server's system service, tessaly_web_server, as the window programs see it:
// installed, running, start and stop. SystemdServiceManager drives the systemd unit
// tessaly_web_server.service through systemctl; tests put a fake in its place.
// Also the unit file that `tessaly_svc /INSTALL` writes and `/UNINSTALL` removes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr const char* kServiceName = "tessaly_web_server";
inline constexpr const char* kServiceUnit = "tessaly_web_server.service";

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  /** The service is known to the system. */
  virtual bool Installed() = 0;
  /** The service is running now. */
  virtual bool Running() = 0;
  /** True at once when it runs; else starts it and waits while it is starting.
   *  True when it ends running. */
  virtual bool Start() = 0;
  /** Asks it to stop and waits while it is stopping. True when it ends stopped. */
  virtual bool Stop() = 0;
};

/** The output and exit status of one command; status -1 when it could not run or
 *  passed its time limit. */
struct CommandResult {
  int status = -1;
  std::string output;
};

/** Runs program with args (no shell), stdin from /dev/null, stdout captured (at most
 *  64 KiB), stderr discarded; killed after limit. */
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

class SystemdServiceManager : public ServiceManager {
 public:
  struct Options {
    std::string systemctl = "systemctl";
    std::string unit = kServiceUnit;
    /** The wait before the first state check and between checks. */
    std::chrono::milliseconds poll{1000};
    /** Checks while starting or stopping, at most. */
    int max_polls = 120;
    /** Sleeps between checks; nullptr: std::this_thread::sleep_for. */
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  SystemdServiceManager() : SystemdServiceManager(Options{}) {}
  explicit SystemdServiceManager(Options options);

  bool Installed() override;
  bool Running() override;
  bool Start() override;
  bool Stop() override;

  /** LoadState, ActiveState and SubState of the unit (empty when systemctl fails). */
  struct UnitState {
    std::string load, active, sub;
  };
  UnitState State();

 private:
  bool Wait(const char* pending_state);

  Options options_;
};

/** What `tessaly_svc /INSTALL` writes. */
struct ServiceUnit {
  std::filesystem::path program;  ///< the tessaly_svc executable
  std::filesystem::path home;     ///< its home folder
  std::string user;               ///< User=; empty: the service manager's default
};

/** A system user name the unit may name: letters, digits, '_', '-', '.', not
 *  beginning with '-' (useradd's rule), at most 32 characters. */
bool ValidUserName(const std::string& user);

/** The text of tessaly_web_server.service. Throws std::invalid_argument for a user
 *  name that is not valid or a path holding a line break. */
std::string UnitFileText(const ServiceUnit& unit);

/** Writes the unit into unit_dir (atomically), then `systemctl daemon-reload` and
 *  `systemctl enable`. Returns the problems found; empty on success. */
std::vector<std::string> InstallService(const ServiceUnit& unit, const std::filesystem::path& unit_dir,
                                        const std::string& systemctl);
/** `systemctl disable --now`, removes the unit file, `systemctl daemon-reload`.
 *  Returns the problems found; empty on success (also when it was not installed). */
std::vector<std::string> UninstallService(const std::filesystem::path& unit_dir, const std::string& systemctl);

}  // namespace tessaly
