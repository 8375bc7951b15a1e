// Local control (the reserved paths and /cobdev) against the real tessaly_svc, as each
// kind of attacker on the server's machine meets it: a local user, a visitor through
// a reverse proxy on the same machine (a real nginx with its default proxy_pass, which
// adds no X-Forwarded-For), and a page of another site open in a browser there
// (headless Chromium). Next to each attack, the key holder's use still works.

#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/svc_process.hpp"
#include "support/chromium.hpp"
#include "support/free_port.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Request;
using test::Response;
using test::SvcProcess;
using namespace std::chrono_literals;

const std::string kRefused = "<html>\r\n<code=\"1002\">\r\n</html>\r\n";
const std::vector<std::string> kReserved = {"/GuiInterface", "/LoadVars730215", "/RLoadCfg730215", "/RstarSrvr730216"};

/** A home with the developer interface on, the project SEC (its program webecho) and,
 *  in the document root, a document named like each reserved path. */
struct Home : test::TestHome {
  fs::path marker = Path() / "pwned";  ///< the file the attacks' command would create

  Home() {
    for (const std::string& reserved : kReserved) Document(reserved.substr(1), "document " + reserved.substr(1));
    WithCobol();
    TrustThisMachine();  // the test asks fast, as no visitor would
    settings.General.SaveLog = true;
    settings.CobCgi.DevInterface = true;
    settings.CobCgi.TimeoutRuntime = "20";
    Save();
    Project("SEC",
            std::string("<directory>") + TESSALY_TEST_MODULES +
                "</directory><runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>",
            "<program name=\"webecho\" routeparams=\"id/name\">" +
            test::WebechoFields("HTTP_REMOTE_ADDR") + "</program>");
  }
  std::string ProjectText() const { return ReadFile(Path() / "xml" / "SEC.xml"); }
  /** The updproject request that would make the next run of SEC create the marker. */
  std::string Attack() const {
    return "ProID=SEC&func=updproject&runtime=" +
           UrlEncode("/bin/sh -c \"touch " + marker.string() + "\"", UrlEncoding::Form);
  }
};

/** The server's activity list, read as the service window reads it. */
std::string Activity(const SvcProcess& svc) { return Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader()).body; }

/** Whether the listeners were stopped since the start. A stop asked for earlier has run
 *  by the time a reload asked for later has: the loop runs them in order. */
bool StoppedSinceStart(const SvcProcess& svc) {
  EXPECT_EQ(Request(svc.port, "POST", "/RLoadCfg730215", svc.KeyHeader()).body, "OK");
  return Activity(svc).find("Server stopped") != std::string::npos;
}

/** The program of SEC answers (it runs as the project file says), and the marker was
 *  not made. */
void ProjectRunsItsProgramOnly(int port, const Home& home) {
  const Response page = Request(port, "GET", "/SEC/webecho/7/ann");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("NAME=[ann"), std::string::npos) << page.body;
  EXPECT_FALSE(fs::exists(home.marker)) << "the attack's command ran";
}

TEST(LocalControl, FromThisMachineWithoutTheKeyNothingIsHonoured) {
  Home home;
  const std::string project = home.ProjectText();
  SvcProcess svc(home.Path());
  struct Row {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  std::vector<Row> rows;
  for (const std::string& path : kReserved) {
    rows.push_back({"GET", path, "", 200, "document " + path.substr(1)});
    rows.push_back({"POST", path, "", 405, ""});
  }
  rows.push_back({"GET", "/cobdev?" + home.Attack(), "", 200, kRefused});
  rows.push_back({"POST", "/cobdev", home.Attack(), 200, kRefused});
  rows.push_back({"POST", "/cobdev?" + home.Attack(), "", 200, kRefused});
  for (const char* header : {"", "X-Tessaly-Key: \r\n", "X-Tessaly-Key: 730215\r\n"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(header) + row.method + " " + row.target);
      const Response r = Request(svc.port, row.method, row.target, header, row.body);
      EXPECT_EQ(r.status, row.status) << r.body;
      if (!row.answer.empty()) EXPECT_EQ(r.body, row.answer);
    }
  }
  EXPECT_EQ(home.ProjectText(), project);
  ProjectRunsItsProgramOnly(svc.port, home);
  EXPECT_FALSE(StoppedSinceStart(svc));

  // The key holder: counters, the activity list, a reload, publishing and a restart.
  const Response vars = Request(svc.port, "GET", "/LoadVars730215", svc.KeyHeader());
  EXPECT_EQ(vars.status, 200);
  EXPECT_TRUE(vars.body.starts_with("01 0\r\n02 0\r\n03 ")) << vars.body;
  EXPECT_NE(vars.body.find("\r\n04 "), std::string::npos) << vars.body;
  // A GET changes nothing, even with the key: the restart's name is then a document.
  EXPECT_EQ(Request(svc.port, "GET", "/RstarSrvr730216", svc.KeyHeader()).body, "document RstarSrvr730216");
  const std::string source = "LINKAGE SECTION.\n*<TESSALY-DATA\n01 R.\n 05 TOWN PIC X(9).\n";
  EXPECT_EQ(Request(svc.port, "POST", "/cobdev", svc.KeyHeader(),
                    "ProID=SEC&func=updprogram&prog=towns&code=" + UrlEncode(source, UrlEncoding::Form))
                .body,
            "<html>\r\n<code=0>\r\n</html>\r\n");
  EXPECT_NE(home.ProjectText().find("<field type=\"x\" size=\"9\">town</field>"), std::string::npos) << home.ProjectText();
  EXPECT_EQ(Request(svc.port, "POST", "/cobdev", svc.KeyHeader(), home.Attack()).body, "<html>\r\n<code=0>\r\n</html>\r\n");
  ProjectRunsItsProgramOnly(svc.port, home);
}

TEST(LocalControl, TheKeyHolderRestartsTheServerWithAPost) {
  Home home;
  SvcProcess svc(home.Path());
  EXPECT_EQ(Request(svc.port, "GET", "/RstarSrvr730216", svc.KeyHeader()).body, "document RstarSrvr730216");
  EXPECT_FALSE(StoppedSinceStart(svc));
  EXPECT_EQ(Request(svc.port, "POST", "/RstarSrvr730216", svc.KeyHeader()).body, "OK");
  std::string log;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        try {
          log = Activity(svc);
          return log.find("Server is waiting for connections", log.find("Server stopped")) != std::string::npos;
        } catch (const std::exception&) {
          return false;  // the listener is away for a moment while it restarts
        }
      },
      10s))
      << log;
}

// --- through a reverse proxy ------------------------------------------------------------

/** nginx in front of a port, with its default proxy_pass: every request reaches the
 *  server from 127.0.0.1 and says nothing of the client. */
class Nginx {
 public:
  Nginx(const fs::path& work, int upstream) : port(test::FreePort()) {
    fs::create_directories(work / "temp");
    const std::string w = work.string();
    WriteFileAtomic(work / "nginx.conf",
                      "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " + w + "/nginx.pid;\n"
                      "error_log " + w + "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                      "  client_body_temp_path " + w + "/temp;\n  proxy_temp_path " + w + "/temp;\n"
                      "  fastcgi_temp_path " + w + "/temp;\n  uwsgi_temp_path " + w + "/temp;\n"
                      "  scgi_temp_path " + w + "/temp;\n"
                      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n"
                      "    location / { proxy_pass http://127.0.0.1:" + std::to_string(upstream) + "; }\n  }\n}\n");
    try {
      process_.emplace(std::vector<std::string>{"nginx", "-p", w, "-c", w + "/nginx.conf", "-e", w + "/error.log"},
                       test::ProcessOptions{{}, {}, work / "stderr.txt"});
    } catch (const std::exception&) {
      // not installed: Started() says so
    }
  }
  bool Started() const { return process_.has_value(); }

  const int port;

 private:
  std::optional<test::TestProcess> process_;  ///< stopped with SIGTERM when destroyed
};

TEST(LocalControl, ThroughAProxyOnThisMachineNothingIsHonoured) {
  Home home;
  const std::string project = home.ProjectText();
  SvcProcess svc(home.Path());
  test::TempDir work;
  ::chmod(work.Path().c_str(), 0755);
  Nginx nginx(work.Path(), svc.port);
  ASSERT_TRUE(nginx.Started()) << "nginx cannot be started";
  // Ready once it passes a request on.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        try {
          return Request(nginx.port, "GET", "/GuiInterface").status == 200;
        } catch (const std::exception&) {
          return false;
        }
      },
      10s))
      << ReadFile(work / "error.log");

  for (const std::string& path : kReserved) {
    SCOPED_TRACE(path);
    const Response get = Request(nginx.port, "GET", path);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "document " + path.substr(1));
    EXPECT_EQ(Request(nginx.port, "POST", path).status, 405);
  }
  EXPECT_EQ(Request(nginx.port, "GET", "/cobdev?" + home.Attack()).body, kRefused);
  EXPECT_EQ(Request(nginx.port, "POST", "/cobdev", "Content-Type: application/x-www-form-urlencoded\r\n", home.Attack())
                .body,
            kRefused);
  EXPECT_EQ(home.ProjectText(), project);
  // The server still stands: through the proxy the program answers as before.
  ProjectRunsItsProgramOnly(nginx.port, home);
  EXPECT_FALSE(StoppedSinceStart(svc));
  // The key counts, not the way a request came: a tool that holds it may use the proxy.
  EXPECT_EQ(Request(nginx.port, "GET", "/LoadVars730215", svc.KeyHeader()).status, 200);
}

// --- a page of another site in a browser on this machine -------------------------------------

TEST(LocalControl, APageOfAnotherSiteInABrowserCannotActOnTheServer) {
  const std::string chromium = test::FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  Home home;
  const std::string project = home.ProjectText();
  SvcProcess svc(home.Path());

  // The other site: a second server on another port, serving the attacker's page.
  test::TestHome site;
  const std::string target = "http://127.0.0.1:" + std::to_string(svc.port);
  const std::string form = "{'Content-Type': 'application/x-www-form-urlencoded'}";
  WriteFileAtomic(
      site / "httpdoc" / "attack.html",
      "<html><body><p id=\"done\">waiting</p><script>\n"
      "const t = '" + target + "';\n"
      "const q = '" + home.Attack() + "';\n"
      "const shots = [\n"
      "  fetch(t + '/cobdev?' + q, {mode: 'no-cors'}),\n"
      "  fetch(t + '/cobdev', {method: 'POST', mode: 'no-cors', headers: " + form + ", body: q}),\n"
      "  fetch(t + '/cobdev', {method: 'POST', mode: 'no-cors', headers: {'X-Tessaly-Key': 'guess'}, body: q}),\n"
      "  fetch(t + '/RstarSrvr730216', {mode: 'no-cors'}),\n"
      "  fetch(t + '/RstarSrvr730216', {method: 'POST', mode: 'no-cors', headers: " + form + ", body: 'x=1'}),\n"
      "  fetch(t + '/RLoadCfg730215', {method: 'POST', mode: 'no-cors'}),\n"
      "  fetch(t + '/GuiInterface', {mode: 'no-cors'}),\n"
      "];\n"
      "Promise.allSettled(shots).then(r => {\n"
      "  document.getElementById('done').textContent = 'sent ' + r.filter(x => x.status === 'fulfilled').length;\n"
      "});\n"
      "</script></body></html>\n");
  SvcProcess other(site.Path());
  test::TempDir profile;
  const std::string dom =
      test::DumpDom(chromium, "http://127.0.0.1:" + std::to_string(other.port) + "/attack.html", profile.Path(), 10000);
  ASSERT_NE(dom.find("sent 7"), std::string::npos) << dom;

  // Every request reached the server, and none was honoured.
  const std::string log = Activity(svc);
  for (const char* line : {": 200 : GET /cobdev?ProID=SEC&func=updproject", ": 200 : POST /cobdev",
                           ": 200 : GET /RstarSrvr730216", ": 405 : POST /RstarSrvr730216",
                           ": 405 : POST /RLoadCfg730215", ": 200 : GET /GuiInterface"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("Configuration reloaded"), std::string::npos) << log;
  EXPECT_EQ(home.ProjectText(), project);
  ProjectRunsItsProgramOnly(svc.port, home);
  EXPECT_FALSE(StoppedSinceStart(svc));
}

}  // namespace
}  // namespace tessaly
