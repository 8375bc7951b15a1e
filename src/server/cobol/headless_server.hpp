#pragma once
// The server without a window, run in the foreground of its own process (tessaly_svc,
// as systemd's Type=simple unit): one per home folder, every descriptor the system
// allows, SIGTERM or SIGINT stop it cleanly, SIGHUP reloads tessaly.dat.

#include <filesystem>
#include <ostream>

#include "server/http/controller.hpp"

namespace tessaly {

class THeadlessServer {
 public:
  /** log_to_stderr: every line written to the log file also goes to standard error
   *  (--foreground); without it they do when standard error is systemd's journal. */
  THeadlessServer(std::filesystem::path home, TControllerOptions options, bool log_to_stderr = false);

  /** Serves until stopped by a signal; 0 then. 1 when the home is another server's or
   *  no listener could start (said on err). The ports listened on go to out. */
  int Run(std::ostream& out, std::ostream& err);

 private:
  std::filesystem::path home_;
  TControllerOptions options_;
  bool log_to_stderr_;
};

/** True when standard error is the stream systemd connected to its journal: JOURNAL_STREAM
 *  holds "device:inode" of it and fstat(2) of descriptor 2 still gives the same pair. */
bool StandardErrorIsJournal();

}  // namespace tessaly
