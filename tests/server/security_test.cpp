// Attacks on the HTTP layer, each made against the real tessaly_svc running a real
// GnuCOBOL program that shows the fields it received.

#include <gtest/gtest.h>

#include <string>

#include "common/files.hpp"
#include "server/svc_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Request;
using test::Response;
using test::SvcProcess;

/** A home folder with the project SEC: its program webecho takes the route parameters
 *  id and name, and its last field is the client's address. */
struct Home {
  test::TempDir dir;

  explicit Home(const std::string& general = {}) {
    fs::create_directories(dir / "xml");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "httpdoc" / "css");
    write_file_atomic(dir / "httpdoc" / "css" / "site.css", "body {}");
    fs::create_symlink(fs::path(TESSALY_PROGRAM_DIR) / "cobol", dir / "cobol");
    write_file_atomic(dir / "tessaly.dat",
                      "<WebServer><General><Port>0</Port><SaveLog>Y</SaveLog><ShowWarnings>Y</ShowWarnings>"
                      "<TempDir>" + (dir / "tmp").string() + "</TempDir>" + general +
                          "</General><COBCGI><Active>Y</Active><TimeoutRuntime>20</TimeoutRuntime></COBCGI>"
                          "</WebServer>");
    write_file_atomic(dir / "xml" / "SEC.xml",
                      std::string("<tesSALY><project><directory>") + TESSALY_TEST_MODULES +
                          "</directory><runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>"
                          "<runtimetype>2</runtimetype><processshow>1</processshow></project>"
                          "<program name=\"webecho\" routeparams=\"id/name\">"
                          "<field type=\"X\" size=\"20\">name</field>"
                          "<field type=\"9\" int=\"5\" dec=\"2\" sign=\"Y\">qty</field>"
                          "<field type=\"X\" size=\"3000\">note</field>"
                          "<field type=\"X\" size=\"10\">id</field>"
                          "<field type=\"X\" size=\"10\">secret</field>"
                          "<field type=\"X\" size=\"200\">upload</field>"
                          "<field type=\"X\" size=\"40\">HTTP_REMOTE_ADDR</field>"
                          "</program></tesSALY>");
  }
  std::string LogText() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "Logs", ec)) all += read_file(e.path());
    return all;
  }
};

/** What webecho shows between "<label>=[" and "]" (its address field is shown as AGENT). */
std::string Shown(const std::string& page, const std::string& label) {
  const std::string open = label + "=[";
  const auto at = page.find(open);
  if (at == std::string::npos) return "<no " + label + " in page: " + page + ">";
  const auto end = page.find(']', at + open.size());
  return page.substr(at + open.size(), end - at - open.size());
}

// --- route segments --------------------------------------------------------------------

TEST(RouteSegments, EachSegmentIsOneValueDecodedOnce) {
  struct Row {
    const char* name;
    const char* target;
    const char* id;
    const char* shown_name;
    const char* note_line;  // what the page shows of note: nothing may reach it
  };
  const Row rows[] = {
      {"EncodedAmpersandAddsNoField", "/SEC/webecho/a%26note%3Dx", "a&note=x", "", "NOTELEN=0000"},
      {"EncodedAmpersandInLastSegment", "/SEC/webecho/1/b%26note%3Dinjected", "1", "b&note=injected", "NOTELEN=0000"},
      {"PercentIsDecodedOnce", "/SEC/webecho/%2541/%2542", "%41", "%42", "NOTELEN=0000"},
      {"EncodedSlashStaysInItsSegment", "/SEC/webecho/a%2Fb/c", "a/b", "c", "NOTELEN=0000"},
      {"PlusIsAPlusInAPath", "/SEC/webecho/a+b/c%20d", "a+b", "c d", "NOTELEN=0000"},
      {"SegmentPastTheNamesIsDropped", "/SEC/webecho/1/bob/extra", "1", "bob", "NOTELEN=0000"},
      {"QueryKeepsItsFields", "/SEC/webecho/7/ann?note=hello", "7", "ann", "NOTELEN=0005"},
  };
  Home home;
  SvcProcess svc(home.dir.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Response r = Request(svc.port, "GET", row.target);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Shown(r.body, "ID"), row.id);
    EXPECT_EQ(Shown(r.body, "NAME"), row.shown_name);
    EXPECT_NE(r.body.find(row.note_line), std::string::npos) << r.body;
  }
}

// --- paths -----------------------------------------------------------------------------

TEST(Paths, LineBreakOrNulInThePathIsRefusedAndNeverLogged) {
  Home home;
  SvcProcess svc(home.dir.path());
  for (const char* target : {"/a%0D%0AGET%20/forged-line", "/a%0aforged-line", "/a%0dforged-line",
                             "/SEC/webecho/x%0D%0Aforged-line", "/css/site.css%00forged-line"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Request(svc.port, "GET", target).status, 400);
    EXPECT_EQ(Request(svc.port, "POST", target, "", "a=1").status, 400);
  }
  EXPECT_EQ(Request(svc.port, "GET", "/css/site.css").status, 200);
  const std::string gui = Request(svc.port, "GET", "/GuiInterface").body;
  EXPECT_EQ(gui.find("forged-line"), std::string::npos) << gui;
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.Wait(), 0);
  const std::string log = home.LogText();
  EXPECT_NE(log.find("malformed path"), std::string::npos) << log;
  EXPECT_EQ(log.find("forged-line"), std::string::npos) << log;
}

TEST(Paths, FolderRedirectStaysOnThisHost) {
  struct Row {
    const char* target;
    const char* location;
  };
  Home home;
  SvcProcess svc(home.dir.path());
  for (const Row& row : {Row{"/css", "/css/"}, Row{"//css", "/css/"}, Row{"///css", "/css/"},
                         Row{"//css?x=1", "/css/"}, Row{"/%2F/css", "/css/"}}) {
    SCOPED_TRACE(row.target);
    const Response r = Request(svc.port, "GET", row.target);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("location"), row.location);
  }
}

// --- the activity log ------------------------------------------------------------------

TEST(ActivityLog, GuiInterfaceIsPlainTextSoLoggedMarkupNeverRuns) {
  Home home;
  SvcProcess svc(home.dir.path());
  const char* attack = "/%3Cimg%20src=x%20onerror=alert(1)%3E";
  EXPECT_EQ(Request(svc.port, "GET", attack).status, 404);
  const Response r = Request(svc.port, "GET", "/GuiInterface");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.header("content-type").starts_with("text/plain")) << r.header("content-type");
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  // The reader takes lines as they were logged.
  EXPECT_NE(r.body.find(": 404 : GET /<img src=x onerror=alert(1)>"), std::string::npos) << r.body;
}

// --- proxies ---------------------------------------------------------------------------

TEST(Proxies, ReservedPathsNeverAnswerARequestAProxyPassedOn) {
  Home home;
  SvcProcess svc(home.dir.path());
  // This machine asking itself: the reserved paths answer.
  ASSERT_EQ(Request(svc.port, "GET", "/GuiInterface").status, 200);
  ASSERT_EQ(Request(svc.port, "GET", "/LoadVars730215").status, 200);
  for (const char* header : {"X-Forwarded-For: 203.0.113.9\r\n", "X-Forwarded-For: 127.0.0.1\r\n",
                             "x-forwarded-for: \r\n", "Forwarded: for=203.0.113.9\r\n"}) {
    for (const char* path : {"/GuiInterface", "/LoadVars730215", "/RLoadCfg730215", "/RstarSrvr730216"}) {
      SCOPED_TRACE(std::string(header) + path);
      const Response r = Request(svc.port, "GET", path, header);
      EXPECT_EQ(r.status, 404);
      EXPECT_NE(r.body, "OK");
    }
    const Response dev = Request(svc.port, "GET", "/cobdev", header);
    EXPECT_NE(dev.body.find("1002"), std::string::npos) << header << dev.body;
  }
  // No restart was made: the server that answers is the one that started.
  EXPECT_EQ(Request(svc.port, "GET", "/GuiInterface").body.find("Server stopped"), std::string::npos);
}

TEST(Proxies, ForwardedAddressIsTakenOnlyFromTrustedProxies) {
  struct Row {
    const char* name;
    const char* general;  // General settings
    const char* source;   // address the client connects from
    const char* headers;
    const char* address;  // what the program sees
  };
  const Row rows[] = {
      {"TrustedProxyByDefault", "", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7"},
      {"ChainReadFromTheRight", "", "127.0.0.1", "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n", "203.0.113.7"},
      {"TrustedHopsSkipped", "", "127.0.0.1", "X-Forwarded-For: 203.0.113.7, ::1, 127.0.0.1\r\n", "203.0.113.7"},
      {"HeaderLinesJoined", "", "127.0.0.1",
       "X-Forwarded-For: 198.51.100.1\r\nX-Forwarded-For: 203.0.113.8\r\n", "203.0.113.8"},
      {"NoAddressInHeader", "", "127.0.0.1", "X-Forwarded-For: <script>\r\n", "127.0.0.1"},
      {"ForgedBeforeAGoodHop", "", "127.0.0.1", "X-Forwarded-For: 198.51.100.1, evil, 127.0.0.1\r\n", "127.0.0.1"},
      {"UntrustedPeer", "", "127.0.0.2", "X-Forwarded-For: 203.0.113.7\r\n", "127.0.0.2"},
      {"NoHeader", "", "127.0.0.2", "", "127.0.0.2"},
      {"NobodyTrusted", "<TrustedProxies></TrustedProxies>", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n",
       "127.0.0.1"},
      {"OtherProxyListed", "<TrustedProxies>127.0.0.2</TrustedProxies>", "127.0.0.2",
       "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7"},
      {"OnlyThatProxy", "<TrustedProxies>127.0.0.2</TrustedProxies>", "127.0.0.1",
       "X-Forwarded-For: 203.0.113.7\r\n", "127.0.0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Home home(row.general);
    SvcProcess svc(home.dir.path());
    const Response r = Request(svc.port, "GET", "/SEC/webecho/1", row.headers, {}, false, row.source);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Shown(r.body, "AGENT"), row.address);
  }
}

}  // namespace
}  // namespace tessaly
