#pragma once
// Runs the real tessaly_svc on a home folder (support/test_home.hpp); tests talk raw
// HTTP to it through support/http_client.hpp.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/run_process.hpp"
#include "support/test_home.hpp"

namespace tessaly::test {

/** A tessaly_svc process on home; stopped with SIGTERM when destroyed. */
class SvcProcess {
 public:
  /** Started with extra arguments; returns once the server printed its port (and its
   *  HTTPS port when want_https). Its standard error goes to home/stderr.txt. Throws
   *  std::runtime_error when it ends or stays silent first. */
  SvcProcess(const std::filesystem::path& home, std::vector<std::string> extra = {}, bool want_https = false,
             std::map<std::string, std::string> env = {})
      : home_(home), process_(Arguments(home, extra), ProcessOptions{std::move(env), {}, home / "stderr.txt"}) {
    port = ReadPort("HTTP port ");
    if (want_https) https_port = ReadPort("HTTPS port ");
  }

  void Signal(int sig) const { process_.Signal(sig); }
  /** The header line with the key of this server's home (made by the server at start). */
  std::string KeyHeader() const { return test::KeyHeader(home_); }
  /** The server's resident memory in kB (VmRSS), 0 when it cannot be read. */
  long ResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(process_.Pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }
  /** Waits for the process to end (at most 10 s, then kills it); its exit code, or 128
   *  + the signal that ended it. */
  int Wait() { return process_.Wait(); }

  int port = 0;
  int https_port = 0;

 private:
  static std::vector<std::string> Arguments(const std::filesystem::path& home, const std::vector<std::string>& extra) {
    std::vector<std::string> args{std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", "--home", home.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  int ReadPort(const std::string& prefix) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (const auto line = process_.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               until - std::chrono::steady_clock::now()))) {
      if (const auto at = line->find(prefix); at != std::string::npos) return std::stoi(line->substr(at + prefix.size()));
    }
    throw std::runtime_error("tessaly_svc did not report its " + prefix);
  }

  std::filesystem::path home_;
  TestProcess process_;
};

}  // namespace tessaly::test
