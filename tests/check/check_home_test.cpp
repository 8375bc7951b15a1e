// `tessaly_svc --check` on a home folder that is right, and on homes with each kind of
// mistake: the real program, real project files, a real GnuCOBOL module.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "server/svc_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

/** A home the check finds nothing wrong with: settings, the gateway, and the project
 *  GOOD whose one program is a compiled module. */
class CheckHome : public testing::Test {
  // Public: the rows of a table spoil the home through these.
 public:
  void SetUp() override {
    fs::create_directories(home_ / "xml");
    fs::create_directories(home_ / "app");
    fs::copy_file(fs::path(TESSALY_TEST_MODULES) / "echo.so", home_ / "app" / "echo.so");
    Settings("<SaveLog>Y</SaveLog>", "");
    Project("GOOD", "<directory>app</directory>", "<program name=\"echo\"><field size=\"4\">a</field></program>");
  }
  /** The settings of a new home (port 0, TempDir tmp/), the gateway, COBCGI on, and
   *  these <General> elements and sections. */
  void Settings(const std::string& general, const std::string& more) {
    dir_.ResetSettings().WithCobol().Sections("<General>" + general + "</General>" + more);
  }
  void Project(const std::string& code, const std::string& directory, const std::string& programs,
               const std::string& runtime = "<runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>") {
    WriteFileAtomic(home_ / "xml" / (code + ".xml"),
                      "<tesSALY><project>" + directory + runtime + "</project>" + programs + "</tesSALY>");
  }
  test::ProcessResult Check(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", "--home", home_.string(), "--check"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::RunProcess(argv);
  }

  test::TestHome dir_;  ///< the home folder
  fs::path home_ = dir_.Path();
};

TEST_F(CheckHome, ARightHomeHasNoProblem) {
  const auto r = Check();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("No problems found."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ok       program echo: " + (home_ / "app" / "echo.so").string()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the GnuCOBOL gateway"), std::string::npos) << r.output;
  // One project named: only it is read.
  Project("OTHER", "<directory>/no/such/folder</directory>", "");
  const auto one = Check({"GOOD"});
  EXPECT_EQ(one.exit_code, 0) << one.output;
  EXPECT_EQ(one.output.find("OTHER"), std::string::npos) << one.output;
  // Loopback is this machine's, whatever interfaces it has.
  for (const char* address : {"127.0.0.1"}) {
    Settings(std::string("<SaveLog>Y</SaveLog><Address>") + address + "</Address>", "");
    const auto bound = Check({"GOOD"});
    EXPECT_EQ(bound.exit_code, 0) << address << "\n" << bound.output;
    EXPECT_NE(bound.output.find(std::string("ok       Address ") + address + "\n"), std::string::npos) << bound.output;
  }
}

/** The program folder as built, copied where a user puts it. */
class ShippedHome : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy(TESSALY_PROGRAM_DIR, home, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  test::TempDir dir;
  const fs::path home = dir.Path() / "tessaly";
};

// Checked from where it was put: the folders its settings name come with it.
TEST_F(ShippedHome, TheProgramFolderPassesItsOwnCheck) {
  const auto r = test::RunProcess({(home / "tessaly_svc").string(), "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Checking the home folder " + home.string()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No problems found."), std::string::npos) << r.output;
}

// A visitor of an untouched installation never sees the server's warnings (libcob
// messages, source lines, file names): a request the engine refuses is a plain 404.
TEST_F(ShippedHome, VisitorsSeeNoWarnings) {
  const fs::path settings = home / "tessaly.dat";
  const std::string text = ReadFile(settings);
  ASSERT_NE(text.find("<Port>8080</Port>"), std::string::npos);
  WriteFileAtomic(settings, ReplaceAll(text, "<Port>8080</Port>", "<Port>0</Port>"));  // a free port
  test::SvcProcess svc(home);
  const auto res = test::Request(svc.port, "GET", "/cobapp?ProID=NOPE&prog=x");
  EXPECT_EQ(res.status, 404) << res.raw_head << res.body;
  EXPECT_EQ(res.body.find("TESSALY Error"), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("Warning"), std::string::npos) << res.body;
}

TEST_F(CheckHome, EachMistakeIsNamedWithItsFix) {
  struct Row {
    const char* name;
    std::function<void(CheckHome&)> spoil;
    std::vector<std::string> args;
    std::string problem;  ///< the PROBLEM line holds this
    std::string fix;      ///< and its fix line this
  };
  const fs::path home = home_;
  const Row rows[] = {
      {"a port that is no number", [](CheckHome& t) { t.Settings("<Port>80x</Port>", ""); }, {},
       "Port \"80x\" is no port number", "set <Port> in tessaly.dat"},
      {"an address that is not this machine's",
       [](CheckHome& t) { t.Settings("<Port>0</Port><Address>192.0.2.1</Address>", ""); }, {},
       "Address 192.0.2.1 is not an address of this machine", "set <Address> in tessaly.dat to an address of this machine"},
      {"an address that is no address",
       [](CheckHome& t) { t.Settings("<Port>0</Port><Address>localhost</Address>", ""); }, {},
       "Address localhost is not an IP address", "or leave it empty to listen on every interface"},
      {"a TempDir that does not exist", [](CheckHome& t) { t.Settings("<Port>0</Port><TempDir>/no/such/tmp</TempDir>", ""); },
       {}, "TempDir /no/such/tmp does not exist", "mkdir -p /no/such/tmp"},
      {"a TempDir nobody can write", [](CheckHome& t) { t.Settings("<Port>0</Port><TempDir>/proc</TempDir>", ""); }, {},
       "TempDir /proc is not writable", "set <TempDir> to a folder it can write"},
      {"a document folder that does not exist",
       [](CheckHome& t) { t.Settings("<Port>0</Port><DirDoc>nodocs</DirDoc>", ""); }, {},
       "DirDoc " + (home / "nodocs").string() + " does not exist", "mkdir -p"},
      {"an HTTPS certificate that cannot be read",
       [](CheckHome& t) {
         t.Settings("<Port>0</Port>", "<HTTPS><Active>Y</Active><HttpsPort>0</HttpsPort><CertFile>certs/none.pem</CertFile>"
                                      "<KeyFile>certs/none.key</KeyFile></HTTPS>");
       },
       {}, "CertFile " + (home / "certs/none.pem").string() + " cannot be read", "let the server's user read it"},
      {"settings that are no XML", [](CheckHome& t) { t.dir_.WriteSettingsText("<WebServer><General><Port>0</General>"); },
       {}, "tessaly.dat is not well-formed XML", "correct the file"},
      {"a working directory that does not exist",
       [](CheckHome& t) { t.Project("GOOD", "<directory>noapp</directory>", ""); }, {},
       "the working directory " + (home / "noapp").string() + " does not exist", "create it"},
      {"a wrong run-time path",
       [](CheckHome& t) {
         t.Project("GOOD", "<directory>app</directory>", "",
                   "<runtime>/no/such/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>");
       },
       {}, "the run-time command's program /no/such/cgwgnu cannot be found", "correct the path in <runtime>"},
      {"a shell command that does not exist",
       [](CheckHome& t) {
         t.Project("GOOD", "<directory>app</directory>", "", "<runtime>nosuchrunner %filevar%</runtime><runtimetype>0</runtimetype>");
       },
       {}, "the run-time command's program nosuchrunner cannot be found by /bin/sh", "correct <runtime>"},
      {"a program without its module",
       [](CheckHome& t) { t.Project("GOOD", "<directory>app</directory>", "<program name=\"custlist\"></program>"); }, {},
       "program custlist: no module custlist.so in " + (home / "app").string(),
       "cobc -m -I " + (home / "cobol/copy").string() + " custlist.cbl (add -free for free-format source)"},
      {"a module that is no library",
       [](CheckHome& t) {
         WriteFileAtomic(t.home_ / "app" / "broken.so", "not a shared object");
         t.Project("GOOD", "<directory>app</directory>", "<program name=\"broken\"></program>");
       },
       {}, "program broken: " + (home / "app/broken.so").string() + " does not load", "compile it again with cobc -m"},
      {"a module whose PROGRAM-ID differs",
       [](CheckHome& t) {
         fs::copy_file(t.home_ / "app" / "echo.so", t.home_ / "app" / "other.so");
         t.Project("GOOD", "<directory>app</directory>", "<program name=\"other\"></program>");
       },
       {}, "program other: " + (home / "app/other.so").string() + " does not load: it holds no program other", "its PROGRAM-ID must be the program's name"},
      {"a project file that is no XML",
       [](CheckHome& t) { WriteFileAtomic(t.home_ / "xml" / "GOOD.xml", "<tesSALY><project><directory>app</project>"); },
       {}, "the project file is not well-formed XML", "correct the file"},
      {"a project that does not exist", [](CheckHome&) {}, {"NOSUCH"}, "there is no project file for NOSUCH",
       "write " + (home / "xml/NOSUCH.xml").string()},
  };
  for (const auto& row : rows) {
    // The right home again, then the one mistake.
    for (const char* part : {"app", "cobol", "xml"}) fs::remove_all(home_ / part);
    SetUp();
    row.spoil(*this);
    const auto r = Check(row.args);
    EXPECT_EQ(r.exit_code, 1) << row.name << "\n" << r.output;
    const auto at = r.output.find("PROBLEM  " + row.problem);
    EXPECT_NE(at, std::string::npos) << row.name << "\n" << r.output;
    const auto fix = at == std::string::npos ? at : r.output.find("fix: ", at);
    if (fix == std::string::npos) continue;
    const std::string fix_line = r.output.substr(fix, r.output.find('\n', fix) - fix);
    EXPECT_NE(fix_line.find(row.fix), std::string::npos) << row.name << "\n" << fix_line;
  }
}

// Relative folder settings lie below the home folder for the check and the server
// alike, whatever folder either was started from.
TEST_F(CheckHome, RelativeFoldersAreTheServersOwn) {
  fs::create_directories(home_ / "work-tmp");
  fs::create_directories(home_ / "site");
  Settings("<Port>0</Port><TempDir>work-tmp</TempDir><DirDoc>site/</DirDoc>", "");
  WriteFileAtomic(home_ / "site" / "index.html", "here");
  test::TempDir elsewhere;
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.Path());
  const auto r = Check();
  {
    test::SvcProcess Server(home_);
  }
  fs::current_path(before);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("ok       TempDir " + (home_ / "work-tmp").string()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ok       DirDoc " + (home_ / "site").string()), std::string::npos) << r.output;
  // The server made its private work folders where the check looked.
  EXPECT_TRUE(fs::is_directory(home_ / "work-tmp" / ("tessaly-" + std::to_string(::geteuid())) / "work"));
  EXPECT_FALSE(fs::exists(elsewhere.Path() / "work-tmp"));
}

// A gateway that never ends is given up on after the check's time limit, and with it
// all it started: here a process that ignores its parent's death.
TEST_F(CheckHome, AGatewayThatHangsIsKilledWithAllItStarted) {
  WriteFileAtomic(home_ / "app" / "cgwgnu",
                    "#!/bin/sh\n(trap '' HUP INT TERM; exec sleep 300) &\n"
                    "echo $! > grandchild.tmp && mv grandchild.tmp grandchild\nwait\n");
  fs::permissions(home_ / "app" / "cgwgnu", fs::perms::owner_all);
  Project("GOOD", "<directory>app</directory>", "",
          "<runtime>%httpdir%/app/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>");
  const auto r = Check();
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("PROBLEM  the gateway " + (home_ / "app" / "cgwgnu").string() + " does not run\n"),
            std::string::npos)
      << r.output;
  const auto pid_text = TryReadFile(home_ / "app" / "grandchild");
  ASSERT_TRUE(pid_text.has_value());
  const pid_t grandchild = std::stoi(*pid_text);
  const auto gone = [grandchild] {
    if (::kill(grandchild, 0) != 0) return true;
    // A zombie about to be reaped by init is gone too.
    const auto state = TryReadFile("/proc/" + std::to_string(grandchild) + "/stat").value_or("");
    return state.find(") Z") != std::string::npos;
  };
  EXPECT_TRUE(test::WaitFor(gone, std::chrono::seconds(5)));
  if (!gone()) ::kill(grandchild, SIGKILL);
}

TEST_F(CheckHome, WrongUseIsRefused) {
  const auto r = Check({"ONE", "TWO"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("--check takes at most one project"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tessaly
