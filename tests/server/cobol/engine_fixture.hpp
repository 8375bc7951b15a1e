#pragma once
// The engine end to end, shared by its test files: the real tessaly_svc on a temporary
// home folder runs real GnuCOBOL programs through the gateway, and real clients talk
// HTTP to it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "server/cobol/session_store.hpp"
#include "common/work_folders.hpp"
#include "server/svc_process.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

inline const char* kEcho = "/cobapp?ProID=TESTS&prog=webecho";

/** How the server runs the gateway: spawned for every run (Workers 0), in warm
 *  gateways (the default), or inside them (a RESIDENT project). */
enum class RunMode { Spawn, Warm, Resident };

inline std::string RunModeName(const testing::TestParamInfo<RunMode>& info) {
  switch (info.param) {
    case RunMode::Spawn: return "Spawn";
    case RunMode::Warm: return "Warm";
    case RunMode::Resident: return "Resident";
  }
  return "Unknown";
}

struct Options {
  RunMode mode = RunMode::Warm;
  bool show_warnings = true;
  int timeout = 10;
  int max_runtime = 0;
  std::string directory;  // empty: the folder of the compiled test programs
  std::string extra_cobcgi;  // more COBCGI settings, as XML
  bool save_log = false;     // the activity log goes to Logs/ too
  std::string extra_sections;  // more sections of tessaly.dat, as XML

  static Options Warnings(bool on) {
    Options o;
    o.show_warnings = on;
    return o;
  }
  static Options Limits(int timeout, int max_runtime = 0) {
    Options o;
    o.timeout = timeout;
    o.max_runtime = max_runtime;
    return o;
  }
  static Options Directory(std::string dir) {
    Options o;
    o.directory = std::move(dir);
    return o;
  }
};

/** Lays out home: its settings as the options say (whatever they were), the gateway,
 *  and the project TESTS whose programs are the compiled test programs. */
inline void WriteHome(test::TestHome& home, const Options& o) {
  home.ResetSettings().WithCobol();
  // Some cases send thousands of requests from this machine; the attack protection,
  // which would hold them back, has tests of its own.
  home.TrustThisMachine();
  TConfigServer& s = home.settings;
  s.General.ShowWarnings = o.show_warnings;
  s.General.SaveLog = o.save_log;
  s.CobCgi.AllowUploads = true;
  s.CobCgi.TimeoutRuntime = std::to_string(o.timeout);
  s.CobCgi.MaxRuntime = std::to_string(o.max_runtime);
  // Resident programs run one after another in a gateway: enough of them that the
  // cases' programs run at once on any machine.
  s.CobCgi.Workers = o.mode == RunMode::Spawn ? "0" : o.mode == RunMode::Resident ? "4" : "";
  home.Sections("<COBCGI>" + o.extra_cobcgi + "</COBCGI>" + o.extra_sections);
  const std::string dir = o.directory.empty() ? std::string(TESSALY_TEST_MODULES) : o.directory;
  home.Project("TESTS",
               "<directory>" + dir +
                   "</directory><protectvars>secret</protectvars>"
                   "<runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>"
                   "<processshow>1</processshow>" +
                   (o.mode == RunMode::Resident ? "<resident>Y</resident>" : ""),
               "<program name=\"webecho\" routeparams=\"id\">" +
               test::WebechoFields("HTTP_USER_AGENT") + "</program>"
               // In the project, but no module of that name: the gateway fails and
               // says why in the request's error file.
               "<program name=\"nomodule\"><field type=\"X\" size=\"10\">name</field></program>"
               "<program name=\"version\"><field type=\"X\" size=\"10\">name</field></program>"
               "<program name=\"counter\"><field type=\"X\" size=\"10\">name</field></program>"
               "<program name=\"webheader\"><field type=\"X\" size=\"10\">name</field></program>"
               // Joins and cuts two values the way programs do (webjoin.cbl).
               "<program name=\"webjoin\"><field type=\"X\" size=\"20\">a</field>"
               "<field type=\"X\" size=\"80\">b</field><field type=\"X\" size=\"60\">pref</field>"
               "<field type=\"X\" size=\"20\">role</field><field type=\"X\" size=\"5\">greeted</field>"
               "<field type=\"X\" size=\"60\">setpref</field></program>");
}

class CobolEngine : public testing::Test {
 protected:
  void Start(Options o = {}) {
    WriteHome(dir_, o);
    svc_.emplace(home_);
  }
  int Port() const { return svc_->port; }
  test::Response Get(const std::string& target, const std::string& headers = {}) {
    return test::Request(Port(), "GET", target, headers);
  }
  /** The Set-Cookie lines of a GET's answer. */
  std::vector<std::string> SetCookies(const std::string& target, const std::string& headers = {}) {
    return Get(target, headers).SetCookies();
  }
  /** "COB_SESSION=<id>" as an answer to target sets it; empty when it sets none. */
  std::string SessionCookie(const std::string& target, const std::string& headers = {}) {
    for (const std::string& line : SetCookies(target, headers))
      if (line.starts_with("COB_SESSION=")) return line.substr(0, line.find(';'));
    return {};
  }
  /** The server's private folders under the temporary folder. */
  TWorkFolders Folders() const { return WorkFoldersOf(temp_); }
  /** Work files left in the temporary folder and in the private work and report
   *  folders (sessions are kept on purpose). */
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> left;
    const TWorkFolders f = Folders();
    for (const auto& e : fs::directory_iterator(temp_))
      if (!e.path().filename().string().starts_with("sess_") && e.path() != f.root)
        left.push_back(e.path().filename().string());
    std::error_code ec;
    for (const fs::path& dir : {f.work, f.reports})
      for (const auto& e : fs::directory_iterator(dir, ec))
        left.push_back((dir.filename() / e.path().filename()).string());
    return left;
  }
  /** The session files (named by a hash of their identifiers). */
  std::vector<std::string> SessionFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folders().sessions, ec)) names.push_back(e.path().filename().string());
    return names;
  }
  /** The session file of a "COB_SESSION=<id>" cookie or an identifier. */
  fs::path SessionFile(std::string id) const {
    if (id.starts_with("COB_SESSION=")) id.erase(0, 12);
    return Folders().sessions / SessionStorageName(id);
  }
  /** Processes whose command line mentions this test's home folder. */
  int ProgramsRunning() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      auto cmdline = TryReadFile(e.path() / "cmdline", 1 << 16);
      if (cmdline && cmdline->find(temp_.string()) != std::string::npos) ++n;
    }
    return n;
  }
  /** The warm gateways of this test's server: processes started as "cgwgnu --serve"
   *  from its home folder. */
  std::vector<pid_t> GatewayPids() const {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
      auto cmdline = TryReadFile(e.path() / "cmdline", 1 << 16);
      if (cmdline && cmdline->find(home_.string() + "/cobol/cgwgnu") != std::string::npos &&
          cmdline->find(std::string("\0--serve", 8)) != std::string::npos)
        pids.push_back(static_cast<pid_t>(std::atol(e.path().filename().c_str())));
    }
    return pids;
  }
  /** Processes whose command line mentions this test's home folder (its server, its
   *  gateways and their children). */
  int ProcessesOfHome() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      auto cmdline = TryReadFile(e.path() / "cmdline", 1 << 16);
      if (cmdline && cmdline->find(home_.string()) != std::string::npos) ++n;
    }
    return n;
  }
  /** The activity log file's text so far (SaveLog on). */
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_ / "Logs", ec))
      text += TryReadFile(e.path(), 16 << 20).value_or("");
    return text;
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) { return test::WaitFor(done, limit); }
  /** The project BIG with a program "page" that answers page: a shell command that
   *  copies it into its report file (line 3 of the variable file). */
  void WritePageProgram(const std::string& page) {
    WriteFileAtomic(home_ / "bigpage.html", page);
    WriteFileAtomic(home_ / "xml" / "BIG.xml",
                      "<tesSALY><project><directory>" + home_.string() + "</directory><runtime>cp " +
                          (home_ / "bigpage.html").string() +
                          " \"$(sed -n 3p %filevar% | tr -d '\\r')\"</runtime><runtimetype>0</runtimetype>"
                          "<processshow>1</processshow></project><program name=\"page\"></program></tesSALY>");
  }

  test::TestHome dir_;  ///< the home folder
  fs::path home_ = dir_.Path();
  fs::path temp_ = dir_ / "tmp";
  std::optional<test::SvcProcess> svc_;
};

/** The engine's cases, run against every way of running the gateway. */
class CobolEngineModes : public CobolEngine, public testing::WithParamInterface<RunMode> {
 protected:
  void Start(Options o = {}) {
    o.mode = GetParam();
    CobolEngine::Start(std::move(o));
  }
};

}  // namespace tessaly::cobol
