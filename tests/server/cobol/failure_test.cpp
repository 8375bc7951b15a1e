// A program that fails is never answered as a success, and the activity log file says
// why, with the request's number: the real server runs real GnuCOBOL programs that
// fail in each way a programmer meets.
#include "server/cobol/cobol_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "server/cobol/engine_fixture.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;

struct FailureRow {
  const char* name;
  const char* project;
  const char* program;
  int status;
  const char* body;      ///< the answer holds this (with ShowWarnings)
  const char* log_line;  ///< a RUN line of the request holds this
};

// Programs compiled from failure_programs/, run through the gateway (FAIL hides their
// output, SHOWN lets it reach the server's), plus run times that never reach a program.
// A run that libcob stops, that a signal ends or that runs out of time has failed,
// whatever it wrote; one that ends with a code of its own after its page has answered.
const FailureRow kRows[] = {
    {"missing module", "FAIL", "nomodule", 500, "cannot load program nomodule", "cannot load program nomodule"},
    {"libcob error before the page", "FAIL", "failnofile", 500, "file does not exist (status = 35)",
     "Program failnofile wrote no page: it ended with exit code 1"},
    {"libcob error after half a page", "FAIL", "failhalf", 500, "file does not exist (status = 35)",
     "Program failhalf failed on a run-time error: it ended with exit code 1"},
    {"subscript out of range after the first line", "FAIL", "failbound", 500, "out of bounds: 7",
     "Program failbound failed on a run-time error: it ended with exit code 1"},
    {"subscript out of range, output shown", "SHOWN", "failbound", 500, "out of bounds: 7",
     "Program failbound failed on a run-time error: it ended with exit code 1"},
    {"a crash", "FAIL", "failcrash", 500, "signal SIGSEGV", "Program failcrash wrote no page: it ended with exit code"},
    {"a program that writes nothing", "FAIL", "failsilent", 500, "The program wrote no page",
     "Program failsilent wrote no page: it ended with exit code 0"},
    {"a page, then a non-zero code", "FAIL", "failcode", 200, "<p>answered, then code 3</p>",
     "Program failcode ended with exit code 3"},
    {"a wrong run-time path", "WRONGPATH", "wrongpath", 500, "Run-time command: /no/such/folder/cgwgnu",
     "Program wrongpath wrote no page: it could not be started"},
    {"a run time ended by a signal", "KILLED", "killed", 500, "ended by signal 9",
     "Program killed wrote no page: it ended by signal 9"},
    {"a page, then a signal", "PAGEKILLED", "pagekilled", 500, "ended by signal 9",
     "Program pagekilled failed: it ended by signal 9"},
    {"a shell that finds no command", "NOCOMMAND", "nocommand", 500, "the shell found no such command",
     "Program nocommand wrote no page: it ended with exit code 127 (the shell found no such command)"},
};

class ProgramFailures : public CobolEngine {
 protected:
  void StartFailures(bool show_warnings, RunMode mode = RunMode::Warm) {
    mode_ = mode;
    Options o = Options::Warnings(show_warnings);
    o.mode = mode;
    o.save_log = true;
    Start(o);
    const std::string gateway = "<runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>";
    std::string programs;
    for (const char* p : {"nomodule", "failnofile", "failhalf", "failbound", "failcrash", "failsilent", "failcode"})
      programs += std::string("<program name=\"") + p + "\"><field type=\"X\" size=\"10\">name</field></program>";
    Project("FAIL", gateway, programs);
    Project("SHOWN", gateway, programs, true);
    Project("WRONGPATH", "<runtime>/no/such/folder/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>",
            "<program name=\"wrongpath\"></program>");
    Project("KILLED", "<runtime>kill -KILL $$</runtime><runtimetype>0</runtimetype>", "<program name=\"killed\"></program>");
    // Writes a whole page into its report file (line 3 of the variable file), then dies.
    Project("PAGEKILLED",
            "<runtime>echo '&lt;p&gt;a whole page&lt;/p&gt;' &gt; \"$(sed -n 3p %filevar% | tr -d '\\r')\"; kill -KILL $$"
            "</runtime><runtimetype>0</runtimetype>",
            "<program name=\"pagekilled\"></program>");
    Project("NOCOMMAND", "<runtime>/no/such/command %filevar%</runtime><runtimetype>0</runtimetype>",
            "<program name=\"nocommand\"></program>");
  }
  /** A project of the failing programs; in resident mode its block says so (only the
   *  gateway's projects run resident, the others are started as ever). shown: the run
   *  time's output goes to the server's (processshow 0). */
  void Project(const std::string& code, const std::string& runtime, const std::string& programs, bool shown = false) {
    WriteFileAtomic(home_ / "xml" / (code + ".xml"),
                      "<tesSALY><project><directory>" + std::string(TESSALY_FAILURE_MODULES) + "</directory>" + runtime +
                          "<processshow>" + (shown ? "0" : "1") + "</processshow>" +
                          (mode_ == RunMode::Resident ? "<resident>Y</resident>" : "") + "</project>" + programs +
                          "</tesSALY>");
  }
  static std::string Target(const FailureRow& row) {
    return std::string("/cobapp?ProID=") + row.project + "&prog=" + row.program + "&name=x";
  }
  /** The number the log gave the request for target (its request line). */
  static std::string RequestNumber(const std::string& log, const std::string& target) {
    const std::size_t at = log.find(": GET " + target + "\r\n");
    if (at == std::string::npos) return {};
    const std::size_t line = log.rfind("] ", at);
    const std::size_t blank = log.find(' ', line + 2);
    return log.substr(blank + 1, log.find(':', blank) - blank - 1);
  }

  RunMode mode_ = RunMode::Warm;
};

/** The failures, in every way of running the gateway: spawned per request, in a
 *  warm gateway's child, and inside the gateway (resident), where a program that
 *  crashes or ends the process takes its gateway with it. */
class ProgramFailuresModes : public ProgramFailures, public testing::WithParamInterface<RunMode> {
 protected:
  void StartFailures(bool show_warnings) { ProgramFailures::StartFailures(show_warnings, GetParam()); }
};

TEST_P(ProgramFailuresModes, EachFailureAnswersItsStatusAndLogsWhy) {
  StartFailures(true);
  // Programs that end their process (a libcob error stops the run, a crash): called
  // resident, they take their gateway with them.
  const std::set<std::string> ending = {"failnofile", "failhalf", "failbound", "failcrash"};
  for (const auto& row : kRows) {
    const bool ends_gateway = GetParam() == RunMode::Resident && ending.count(row.program);
    std::vector<pid_t> before;
    if (ends_gateway) {
      ASSERT_TRUE(WaitFor([&] { return !(before = GatewayPids()).empty(); }, 5s)) << row.name;
    }
    const auto res = Get(Target(row));
    if (ends_gateway) {
      EXPECT_TRUE(WaitFor([&] {
        const auto now = GatewayPids();
        return std::any_of(before.begin(), before.end(),
                           [&](pid_t p) { return std::find(now.begin(), now.end(), p) == now.end(); });
      }, 5s)) << row.name << ": no gateway ended, so the program did not run resident";
    }
    EXPECT_EQ(res.status, row.status) << row.name << "\n" << res.body;
    EXPECT_NE(res.body.find(row.body), std::string::npos) << row.name << "\n" << res.body;
    if (row.status == 500) {
      EXPECT_NE(res.body.find("TESSALY Error"), std::string::npos) << row.name;
      EXPECT_EQ(res.body.find("RESERVED"), std::string::npos) << row.name << ": the placeholder is no page";
      EXPECT_EQ(res.body.find("<p>"), std::string::npos) << row.name << ": what a failed run wrote is no page";
    }
  }
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
  svc_.reset();  // the log reaches its file at the latest when the server stops
  const std::string log = LogText();
  for (const auto& row : kRows) {
    const std::string number = RequestNumber(log, Target(row));
    ASSERT_FALSE(number.empty()) << row.name << ": no request line\n" << log;
    // The reason is logged to the file with the request's number.
    const std::regex run_line("127\\.0\\.0\\.1 " + number + ": 200 : RUN \\([0-9A-F]{8}\\) [^\r\n]*");
    std::string lines;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), run_line); it != std::sregex_iterator(); ++it)
      lines += it->str() + "\n";
    EXPECT_NE(lines.find(row.log_line), std::string::npos) << row.name << ":\n" << lines;
  }
}

TEST_P(ProgramFailuresModes, WithoutWarningsAPlainPageSaysNothingOfTheProgram) {
  StartFailures(false);
  for (const auto& row : kRows) {
    if (row.status != 500) continue;
    const auto res = Get(Target(row));
    EXPECT_EQ(res.status, 500) << row.name;
    EXPECT_NE(res.body.find("500 Internal Server Error"), std::string::npos) << row.name << "\n" << res.body;
    EXPECT_EQ(res.body.find(row.program), std::string::npos) << row.name << "\n" << res.body;
    EXPECT_EQ(res.body.find("TESSALY Error"), std::string::npos) << row.name << "\n" << res.body;
  }
}

// The libcob message of a program reaches the log file with the request's number,
// whether its output is hidden or shown; shown, it also reaches the server's standard
// error as libcob wrote it.
TEST_P(ProgramFailuresModes, LibcobErrorsReachTheLogFile) {
  StartFailures(true);
  const FailureRow& hidden = kRows[2];
  const FailureRow& shown = kRows[4];
  ASSERT_EQ(std::string(shown.project), "SHOWN");
  ASSERT_EQ(Get(Target(hidden)).status, 500);
  ASSERT_EQ(Get(Target(shown)).status, 500);
  svc_.reset();
  const std::string log = LogText();
  const struct {
    const FailureRow& row;
    const char* message;  ///< a regular expression
  } cases[] = {{hidden, "file does not exist \\(status = 35\\)"},
               {shown, "[^\r\n]*failbound\\.cbl:29: subscript of 'WS-ITEM' out of bounds: 7"}};
  for (const auto& c : cases) {
    const std::string number = RequestNumber(log, Target(c.row));
    ASSERT_FALSE(number.empty()) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(number + ": 200 : RUN \\([0-9A-F]{8}\\) cgwgnu: run-time error: " + std::string(c.message))))
        << c.row.name << "\n" << log;
  }
  const std::string stderr_text = TryReadFile(home_ / "stderr.txt", 1 << 20).value_or("");
  EXPECT_TRUE(std::regex_search(
      stderr_text, std::regex("libcob: [^\n]*failbound\\.cbl:29: error: subscript of 'WS-ITEM' out of bounds: 7")))
      << stderr_text;
}

// Each request's line in the log file carries the status its client received, and a
// route the URL the client asked for; requests the listener refuses get a line too.
TEST_P(ProgramFailuresModes, TheLogFileShowsTheStatusSent) {
  mode_ = GetParam();
  Options o = Options::Warnings(false);
  o.mode = mode_;
  o.save_log = true;
  WriteHome(dir_, o);
  svc_.emplace(home_, std::vector<std::string>{"--max-body", "1000"});
  Project("FAIL", "<runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>",
          "<program name=\"failsilent\"></program>");
  WritePageProgram("LOCATION: /elsewhere.html\r\n");
  struct Row {
    const char* name;
    std::string request;  ///< sent as it is
    int status;
    std::string logged;   ///< the line's text after the number
  };
  const Row rows[] = {
      {"a redirection", "GET /cobapp?ProID=BIG&prog=page HTTP/1.1\r\nHost: x\r\n\r\n", 301,
       ": 301 : GET /cobapp?ProID=BIG&prog=page\r\n"},
      {"a missing project without warnings", "GET /cobapp?ProID=NOSUCH&prog=x HTTP/1.1\r\nHost: x\r\n\r\n", 404,
       ": 404 : GET /cobapp?ProID=NOSUCH&prog=x\r\n"},
      {"a program that wrote nothing", "GET /cobapp?ProID=FAIL&prog=failsilent HTTP/1.1\r\nHost: x\r\n\r\n", 500,
       ": 500 : GET /cobapp?ProID=FAIL&prog=failsilent\r\n"},
      {"a route, as requested", "GET /tests/webecho/A7?name=Ann HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       ": 200 : GET /tests/webecho/A7?name=Ann\r\n"},
      {"a POST to a program", "POST /cobapp?ProID=FAIL&prog=failsilent HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=1",
       500, ": 500 : POST /cobapp?ProID=FAIL&prog=failsilent\r\n"},
      {"a body above the limit", "POST /cobapp?ProID=TESTS&prog=webecho HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
       413, ": 413 : POST /cobapp?ProID=TESTS&prog=webecho\r\n"},
      {"an unreadable request", "GET / HTTP/1.1\r\nBad Header Line\r\n\r\n", 400, ": 400 : (unreadable request)\r\n"},
  };
  for (const auto& row : rows) {
    test::RawClient c(Port());
    c.Send(row.request);
    const auto res = test::ParseResponse(c.ReadAll());
    EXPECT_EQ(res.status, row.status) << row.name;
  }
  svc_.reset();
  const std::string log = LogText();
  for (const auto& row : rows) EXPECT_NE(log.find(row.logged), std::string::npos) << row.name << "\n" << log;
  // The route's line is the only one for that request: the rewritten form is not logged.
  EXPECT_EQ(log.find("GET /cobcgi"), std::string::npos) << log;
  // A program's request is logged once, when its answer left.
  std::size_t lines = 0;
  for (std::size_t at = log.find(": GET /cobapp?ProID=FAIL&prog=failsilent\r\n"); at != std::string::npos;
       at = log.find(": GET /cobapp?ProID=FAIL&prog=failsilent\r\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// A program killed for its time limit, in each way of running it (resident: with its
// gateway), is a failure: 500 with the reason, and the log file says how long it ran,
// with the request's number. The limit is checked when a wait slice of the limit's
// length ends, so a program that never ends is killed at the end of the second.
TEST_P(CobolEngineModes, TimeLimitKillsAreAnsweredAndLogged) {
  Options o = Options::Limits(1);
  o.save_log = true;
  Start(o);
  const std::string target = std::string(kEcho) + "&name=SLEEP";
  const auto res = Get(target);
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("TESSALY Error"), std::string::npos) << res.body;
  EXPECT_TRUE(std::regex_search(res.body, std::regex("killed after [0-9]+ seconds: it ran past its time limit of 1 "
                                                     "seconds<br>")))
      << res.body;
  EXPECT_EQ(res.body.find("NAME=[SLEEP]"), std::string::npos) << "what it wrote is no page\n" << res.body;
  svc_.reset();
  const std::string log = LogText();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("127\\.0\\.0\\.1 ([0-9]+): 500 : GET /cobapp\\?ProID=TESTS&prog=webecho&name=SLEEP\r\n")))
      << log;
  std::smatch killed;
  ASSERT_TRUE(std::regex_search(log, killed,
                                std::regex("127\\.0\\.0\\.1 " + m[1].str() +
                                           ": 200 : RUN \\([0-9A-F]{8}\\) Program webecho killed after ([0-9]+) seconds: "
                                           "it ran past its time limit of 1 seconds\r\n")))
      << log;
  EXPECT_GE(std::stoi(killed[1].str()), 2) << "killed at the end of its second slice, not before";
}


INSTANTIATE_TEST_SUITE_P(Modes, ProgramFailuresModes, testing::Values(RunMode::Spawn, RunMode::Warm, RunMode::Resident),
                         RunModeName);
INSTANTIATE_TEST_SUITE_P(Modes, CobolEngineModes, testing::Values(RunMode::Spawn, RunMode::Warm, RunMode::Resident),
                         RunModeName);

// A reload of the configuration, asked for either way, is logged to the file.
TEST_F(ProgramFailures, ReloadsAreLogged) {
  Options o;
  o.save_log = true;
  Start(o);
  ASSERT_EQ(test::Request(Port(), "POST", "/RLoadCfg730215", svc_->KeyHeader()).status, 200);
  svc_->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return Get("/GuiInterface", svc_->KeyHeader()).body.find("Configuration reloaded (SIGHUP)") != std::string::npos; }, 5s));
  svc_.reset();
  const std::string log = LogText();
  EXPECT_NE(log.find("] Configuration reloaded (/RLoadCfg)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Configuration reloaded (SIGHUP)\r\n"), std::string::npos) << log;
}

// With AllowUploads off a multipart form still reaches the program: its text fields
// arrive, its files are dropped (nothing stored), and the log file says so.
TEST_F(CobolEngine, MultipartTextFieldsArriveWithUploadsOff) {
  Options o;
  o.save_log = true;
  o.extra_cobcgi = "<AllowUploads>N</AllowUploads>";
  Start(o);
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nJohn Smith\r\n"
                           "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\nfile bytes\r\n"
                           "--XyZ\r\nContent-Disposition: form-data; name=\"qty\"\r\n\r\n-123.45\r\n--XyZ--\r\n";
  const auto res = test::Request(Port(), "POST", kEcho, "Content-Type: multipart/form-data; boundary=XyZ\r\n", body);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("NAME=[John Smith]\r\nQTY=-  123.45\r\n"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("FILE=[]"), std::string::npos) << res.body;
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
  svc_.reset();
  EXPECT_TRUE(std::regex_search(LogText(), std::regex(": 200 : RUN \\([0-9A-F]{8}\\) 1 uploaded file\\(s\\) dropped: "
                                                      "AllowUploads is off")))
      << LogText();
}

}  // namespace
}  // namespace tessaly::cobol
