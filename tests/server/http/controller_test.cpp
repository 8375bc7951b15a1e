/*
 * Tests the server by starting it as a separate process on a temporary home and talking to it over
 * sockets. A `Home` writes the documents and settings first, and `SvcProcess` then starts the
 * server on that folder, so the home must be complete before the process is made. `Request` sends
 * one request and parses the answer, while `RawClient` sends raw bytes for cases that need control
 * over the connection, such as pipelining, partial headers and keep-alive. Settings changed after
 * start take effect only through a reload (POST to `/RLoadCfg730215` with the key header, or
 * SIGHUP) or a new process.
 */
#include "server/http/controller.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "common/dates.hpp"
#include "common/files.hpp"
#include "common/lock_file.hpp"
#include "common/text.hpp"
#include "server/svc_process.hpp"
#include "support/gunzip.hpp"
#include "support/other_users_lock.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"
#include "support/test_cert.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Gunzip;
using test::ParseResponse;
using test::RawClient;
using test::Request;
using test::Response;
using test::SvcProcess;

/** The documents the cases ask for, a folder beside the document root, the MIME types
 *  of the documents, and the activity log on. */
struct Home : test::TestHome {
  // A folder one level above the document root; the `..` cases try to reach `secret.txt` in it,
  // and the alias cases map a virtual path onto it.
  fs::path outside = Path() / "outside";

  // Documents and settings are set first and the extra sections last; `SaveLogOffWritesNothing`
  // relies on a section given here turning off the `SaveLog` set below.
  explicit Home(std::string_view sections = {}) {
    Document("index.html", "<html>home page</html>");
    Document("docs/style.css", "body { color: red; }");
    // 6000 and 4000 bytes: the table expects the first to be gzip-encoded when compression is on
    // and the second to be sent plain.
    Document("big.txt", std::string(6000, 'x'));
    Document("small.txt", std::string(4000, 'y'));
    Document("digits.txt", "0123456789");
    File("outside/secret.txt", "secret");
    // The log is on by default so that `LogText` and the activity page have lines to check.
    settings.General.SaveLog = true;
    settings.MimeTypes.Add("text/css", "css");
    settings.MimeTypes.Add("text/plain", "txt");
    // One MIME type may list several extensions separated by spaces.
    settings.MimeTypes.Add("text/html", "html htm");
    Sections(sections);
  }
};

// The COBOL gateway is on, but the test home has no engine, so the cases expect `/cobcgi` requests
// to end in 404 unless a limit or method check answers first.
const std::string kCobolOn = "<COBCGI><Active>Y</Active><AllowUploads>Y</AllowUploads></COBCGI>";

// --- GET and HEAD ------------------------------------------------------------------

struct GetCase {
  const char* name;
  // May contain `@OUTSIDE@`, which the test replaces with the absolute path of `Home::outside`.
  const char* config;  // extra tessaly.dat sections
  // Sent exactly as written, so percent escapes and `..` reach the server undecoded.
  const char* raw_target;
  // Raw header lines, each ending in `\r\n`; `@KEY@` is replaced by the server's key header.
  const char* headers;
  int status;
  // With an empty `header_value`, the check expects `Header` to give an empty string, which is how
  // the table asserts that a header is absent.
  const char* header_name;   // checked when not empty
  const char* header_value;
  const char* body_part;     // checked when not empty
};

class GetTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetTest, Answers) {
  const GetCase& c = GetParam();
  Home home;
  // Sections are added after the `Home` constructor ran, so the alias sections can name the real
  // outside folder.
  home.Sections(ReplaceAll(c.config, "@OUTSIDE@", home.outside.string()));
  SvcProcess svc(home.Path());
  // "@KEY@": the header with the key the server made in its home.
  const Response r = Request(svc.port, "GET", c.raw_target, ReplaceAll(c.headers, "@KEY@", svc.KeyHeader()));
  EXPECT_EQ(r.status, c.status);
  // The `*` tests for an empty C string: "" skips the header check.
  if (*c.header_name) {
    EXPECT_EQ(r.Header(c.header_name), c.header_value);
  }
  if (*c.body_part) {
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, GetTest,
    ::testing::Values(
        GetCase{"DefaultDocument", "", "/", "", 200, "server", "TESSALY Web Server Ver. 4.90c", "home page"},
        GetCase{"MimeType", "", "/docs/style.css", "", 200, "content-type", "text/css", "color: red"},
        GetCase{"FolderRedirect", "", "/docs", "", 302, "location", "/docs/", ""},
        GetCase{"FolderRedirectDropsQuery", "", "/docs?x=1", "", 302, "location", "/docs/", ""},
        GetCase{"Missing", "", "/nothing.html", "", 404, "", "", "Not Found"},
        GetCase{"DotDot", "", "/../outside/secret.txt", "", 403, "", "", ""},
        GetCase{"EncodedDotDot", "", "/%2e%2e/outside/secret.txt", "", 403, "", "", ""},
        GetCase{"EncodedDotDotCobolOn", kCobolOn.c_str(), "/%2E%2E/outside/secret.txt", "", 403, "", "", ""},
        GetCase{"NulByte", "", "/index.html%00.txt", "", 400, "", "", ""},
        GetCase{"BadEscape", "", "/index%zz.html", "", 400, "", "", ""},
        GetCase{"CobolPathWithoutEngine", kCobolOn.c_str(), "/Cobcgi?prog=x", "", 404, "", "", ""},
        GetCase{"CobolPathTrailingSlashIsNoCobolPath", kCobolOn.c_str(), "/cobcgi/", "", 404, "", "", ""},
        GetCase{"RangeMiddle", "", "/digits.txt", "Range: bytes=2-5\r\n", 206, "content-range", "bytes 2-5/10", "2345"},
        GetCase{"RangeSuffix", "", "/digits.txt", "Range: bytes=-3\r\n", 206, "content-range", "bytes 7-9/10", "789"},
        GetCase{"RangePastEnd", "", "/digits.txt", "Range: bytes=50-\r\n", 416, "content-range", "bytes */10", ""},
        GetCase{"CompressedAtThreshold", "<CACHE><ContentEncodingActive>Y</ContentEncodingActive></CACHE>",
                "/big.txt", "Accept-Encoding: gzip, deflate\r\n", 200, "content-encoding", "gzip", ""},
        GetCase{"TooSmallToCompress", "<CACHE><ContentEncodingActive>Y</ContentEncodingActive></CACHE>",
                "/small.txt", "Accept-Encoding: gzip\r\n", 200, "content-encoding", "", "yyyy"},
        GetCase{"CompressionOff", "", "/big.txt", "Accept-Encoding: gzip\r\n", 200, "content-encoding", "", "xxxx"},
        GetCase{"BrowserCacheHeader",
                "<CACHE><BrowserActive>Y</BrowserActive><BrowserExt Ext=\"css;js\">3 hour</BrowserExt></CACHE>",
                "/docs/style.css", "", 200, "cache-control", "max-age=10800,private", ""},
        GetCase{"BrowserCachePluralUnit",
                "<CACHE><BrowserActive>Y</BrowserActive><BrowserExt Ext=\"css\">2 days</BrowserExt></CACHE>",
                "/docs/style.css", "", 200, "cache-control", "max-age=0,private", ""},
        GetCase{"AliasOutsideRootCobolOff",
                "<ALIAS><Active>Y</Active><Virtual Alias=\"/ext/\">@OUTSIDE@/</Virtual></ALIAS>", "/ext/secret.txt",
                "", 200, "", "", "secret"},
        GetCase{"AliasDotDotLeavesTarget",
                "<ALIAS><Active>Y</Active><Virtual Alias=\"/ext/\">@OUTSIDE@/</Virtual></ALIAS>",
                "/ext/../httpdoc/index.html", "", 403, "", "", ""},
        GetCase{"AliasFolderRedirect",
                "<ALIAS><Active>Y</Active><Virtual Alias=\"/ext\">@OUTSIDE@</Virtual></ALIAS>", "/ext", "", 302,
                "location", "/ext/", ""},
        GetCase{"ReservedPathNeedsExactCase", "", "/loadvars730215", "@KEY@", 404, "", "", ""},
        GetCase{"LoadVars", "", "/LoadVars730215?x=1", "@KEY@", 200, "", "", "02 0\r\n03 0\r\n04 "},
        GetCase{"LoadVarsWithoutTheKeyIsADocument", "", "/LoadVars730215", "", 404, "", "", ""},
        GetCase{"LoadVarsWithAnotherKeyIsADocument", "", "/LoadVars730215",
                "X-Tessaly-Key: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n", 404, "", "", ""},
        GetCase{"ReloadNeedsAPost", "", "/RLoadCfg730215", "@KEY@", 404, "", "", ""},
        GetCase{"DeveloperPathNeedsAPost", "<COBCGI><Active>Y</Active><DevInterface>Y</DevInterface></COBCGI>",
                "/cobdev?ProID=X", "@KEY@", 200, "", "", "1002"}),
    [](const auto& row) { return std::string(row.param.name); });

// Same alias as `AliasOutsideRootCobolOff`, which gets 200; with the COBOL gateway on, the test
// expects 403 for a target outside the document root.
TEST(Documents, AliasOutsideRootIsForbiddenWithCobolActive) {
  Home home;
  home.Sections(kCobolOn + "<ALIAS><Active>Y</Active><Virtual Alias=\"/ext/\">" + home.outside.string() +
             "/</Virtual></ALIAS>");
  SvcProcess svc(home.Path());
  EXPECT_EQ(Request(svc.port, "GET", "/ext/secret.txt").status, 403);
}

// Two separate homes and processes: the same folder request gets 404 without `ShowDir` and a
// listing naming its file with it.
TEST(Documents, ListingOnlyWhenShowDir) {
  Home off;
  SvcProcess a(off.Path());
  EXPECT_EQ(Request(a.port, "GET", "/docs/").status, 404);
  Home on("<General><ShowDir>Y</ShowDir></General>");
  SvcProcess b(on.Path());
  const Response r = Request(b.port, "GET", "/docs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("style.css"), std::string::npos);
}

TEST(Documents, CompressedBodyInflatesToTheFile) {
  Home home("<CACHE><ContentEncodingActive>Y</ContentEncodingActive></CACHE>");
  SvcProcess svc(home.Path());
  const Response r = Request(svc.port, "GET", "/big.txt", "Accept-Encoding: gzip\r\n");
  // ASSERT stops the test here, so `Gunzip` is never run on a plain body.
  ASSERT_EQ(r.Header("content-encoding"), "gzip");
  EXPECT_LT(r.body.size(), 6000u);
  EXPECT_EQ(Gunzip(r.body), std::string(6000, 'x'));
}

TEST(Documents, LargeDocumentArrivesWholeOnKeepAlive) {
  Home home;
  std::string data;
  // The first 60000 bytes cycle through the digits, so a lost, repeated or reordered chunk changes
  // the body; `z` pads the file to 300000 bytes.
  for (int i = 0; i < 60000; ++i) data += std::to_string(i % 10);
  data += std::string(300000 - data.size(), 'z');
  // Written into `httpdoc` before the server starts, so it is served like the documents from
  // `Home`.
  WriteFileAtomic(home / "httpdoc/large.bin", data);
  SvcProcess svc(home.Path());
  RawClient c(svc.port);
  // Two requests on one connection: the second parses only if the first answer ended exactly at
  // its announced length.
  for (int i = 0; i < 2; ++i) {
    c.Send("GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    const Response r = ParseResponse(c.ReadResponse());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, data);
  }
}

TEST(Documents, HeadGivesLengthWithoutBody) {
  Home home;
  SvcProcess svc(home.Path());
  const Response r = Request(svc.port, "HEAD", "/digits.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-length"), "10");
  EXPECT_TRUE(r.body.empty());
}

// With `IfModifiedActive`, 304 is expected only when `If-Modified-Since` equals the file time. One
// second later gives 200, and the `.html` document gives 200 even at its exact date.
TEST(Documents, NotModifiedOnlyForExactDateAndListedExtensions) {
  Home home("<CACHE><IfModifiedActive>Y</IfModifiedActive></CACHE>");
  const auto t = *FileTime(home / "httpdoc/docs/style.css");
  const auto html_t = *FileTime(home / "httpdoc/index.html");
  SvcProcess svc(home.Path());
  EXPECT_EQ(Request(svc.port, "GET", "/docs/style.css", "If-Modified-Since: " + HttpDate(t) + "\r\n").status, 304);
  EXPECT_EQ(Request(svc.port, "GET", "/docs/style.css",
                    "If-Modified-Since: " + HttpDate(t + std::chrono::seconds(1)) + "\r\n").status, 200);
  EXPECT_EQ(Request(svc.port, "GET", "/index.html", "If-Modified-Since: " + HttpDate(html_t) + "\r\n").status, 200);
}

TEST(Documents, ReservedPathFromIpv6LoopbackAnswersOnlyTheKey) {
  Home home;
  SvcProcess svc(home.Path());
  // `Request` throws `std::runtime_error` when it cannot connect this way; that is taken as a host
  // without IPv6 loopback, and the test is skipped rather than failed.
  try {
    EXPECT_EQ(Request(svc.port, "GET", "/LoadVars730215", {}, {}, true).status, 404);
    // The key counts, not the address it comes from.
    EXPECT_EQ(Request(svc.port, "GET", "/LoadVars730215", svc.KeyHeader(), {}, true).status, 200);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
}

TEST(Documents, DeveloperPathFromAnotherAddressGetsRefusalPage) {
  Home home(kCobolOn);
  SvcProcess svc(home.Path());
  try {
    // No key is sent and the request is a GET from the IPv6 loopback; the expected answer is a 200
    // whose body is just the fixed 1002 page.
    const Response r = Request(svc.port, "GET", "/cobdev", {}, {}, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<html>\r\n<code=\"1002\">\r\n</html>\r\n");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
}

// --- bodies, OPTIONS -----------------------------------------------------------------

struct MethodCase {
  const char* name;
  const char* method;
  const char* target;
  const char* headers;
  const char* body;
  int status;
  const char* header_name;
  const char* header_value;
};

// Unlike `GetTest`, every row of this table runs with `kCobolOn`.
class MethodTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MethodTest, Answers) {
  const MethodCase& c = GetParam();
  Home home(kCobolOn);
  SvcProcess svc(home.Path());
  const Response r = Request(svc.port, c.method, c.target, c.headers, c.body);
  EXPECT_EQ(r.status, c.status);
  if (*c.header_name) {
    EXPECT_EQ(r.Header(c.header_name), c.header_value);
  }
}

// A POST to a document gets 405 with `Allow: GET, HEAD, OPTIONS`, while OPTIONS reports
// `HEAD,GET,PUT,DELETE,OPTIONS`. `Access-Control-Allow-Origin` echoes the request's `Origin` and
// is empty without one, and `Access-Control-Allow-Headers` echoes the requested headers. An
// unknown method gets 501.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MethodTest,
    ::testing::Values(
        MethodCase{"PostToDocument", "POST", "/index.html", "", "a=1", 405, "allow", "GET, HEAD, OPTIONS"},
        MethodCase{"PostToNothing", "POST", "/nothing", "", "a=1", 404, "", ""},
        MethodCase{"PostOutsideRoot", "POST", "/../outside/secret.txt", "", "a=1", 403, "", ""},
        MethodCase{"PutToNothing", "PUT", "/nothing", "", "x", 404, "", ""},
        MethodCase{"DeleteDocument", "DELETE", "/index.html", "", "", 405, "", ""},
        MethodCase{"JsonToCobolWithoutEngine", "POST", "/cobcgi", "Content-Type: application/json\r\n",
                   "{\"a\":\"x y\"}", 404, "", ""},
        MethodCase{"OptionsPlain", "OPTIONS", "/x", "", "", 200, "access-control-max-age", "1728000"},
        MethodCase{"OptionsNoOriginNoAllowOrigin", "OPTIONS", "/x", "", "", 200, "access-control-allow-origin", ""},
        MethodCase{"OptionsCors", "OPTIONS", "/x",
                   "Origin: http://a.example\r\nAccess-Control-Request-Method: PUT\r\n", "", 200,
                   "access-control-allow-origin", "http://a.example"},
        MethodCase{"OptionsCorsHeaders", "OPTIONS", "/x", "Access-Control-Request-Headers: X-Token\r\n", "", 200,
                   "access-control-allow-headers", "X-Token"},
        MethodCase{"OptionsAllow", "OPTIONS", "/x", "", "", 200, "allow", "HEAD,GET,PUT,DELETE,OPTIONS"},
        MethodCase{"UnknownMethod", "BREW", "/x", "", "", 501, "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Bodies, UploadToCobolPathLeavesNoFileAfterTheAnswer) {
  Home home(kCobolOn);
  SvcProcess svc(home.Path());
  // A multipart body with one file part; after the 404 the test checks that no `tmp/report.pdf`
  // was left behind.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"report.final.pdf\"\r\n\r\nPDFDATA\r\n--XyZ--\r\n";
  const Response r = Request(svc.port, "POST", "/cobcgi", "Content-Type: multipart/form-data; boundary=XyZ\r\n", body);
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(fs::exists(home / "tmp/report.pdf"));
}

// --- bad input ------------------------------------------------------------------------

TEST(BadInput, MalformedRequestLineGets400AndServerGoesOn) {
  Home home;
  SvcProcess svc(home.Path());
  // No target; no target or version; an unknown version; control bytes as the method. Each goes on
  // its own connection, read until the server closes it.
  for (const char* raw : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "\x01\x02\x03 / HTTP/1.1\r\n\r\n"}) {
    RawClient c(svc.port);
    c.Send(raw);
    EXPECT_EQ(ParseResponse(c.ReadAll()).status, 400) << raw;
  }
  // A normal request afterwards proves the bad input did not stop the server.
  EXPECT_EQ(Request(svc.port, "GET", "/").status, 200);
}

TEST(BadInput, OversizedHeaderGets431) {
  Home home;
  SvcProcess svc(home.Path());
  // A single header line of about 20000 bytes.
  const Response r = Request(svc.port, "GET", "/", "X-Big: " + std::string(20000, 'a') + "\r\n");
  EXPECT_EQ(r.status, 431);
}

TEST(BadInput, BodyOverLimitGets413BeforeItIsRead) {
  Home home(kCobolOn);
  // The `--max-body` of 1000 bytes comes from the command line here.
  SvcProcess svc(home.Path(), {"--max-body", "1000"});
  EXPECT_EQ(Request(svc.port, "POST", "/cobcgi", "", std::string(5000, 'a')).status, 413);
  // Chunked: the limit holds while reading.
  RawClient c(svc.port);
  // The chunk size `1388` is hexadecimal for 5000, so the single chunk is over the 1000-byte limit
  // although no `Content-Length` announces it.
  c.Send("POST /cobcgi HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" "1388\r\n" + std::string(5000, 'b') +
         "\r\n0\r\n\r\n");
  EXPECT_EQ(ParseResponse(c.ReadAll()).status, 413);
  // 900 bytes is under the limit, so the request reaches the gateway and gets its 404.
  EXPECT_EQ(Request(svc.port, "POST", "/cobcgi", "", std::string(900, 'a')).status, 404);
}

TEST(BadInput, LimitsComeFromTheConfigurationAndTheCommandLine) {
  // Both limits come from `tessaly.dat` this time, with no command-line override.
  Home home(kCobolOn + "<General><MaxBodySize>1000</MaxBodySize><MaxConnections>2</MaxConnections></General>");
  {
    SvcProcess svc(home.Path());
    EXPECT_EQ(Request(svc.port, "POST", "/cobcgi", "", std::string(5000, 'a')).status, 413);
    EXPECT_EQ(Request(svc.port, "POST", "/cobcgi", "", std::string(900, 'a')).status, 404);
    // Two clients in (each seen by the server once it answered), a third is closed unanswered.
    // Each has begun its next request, so neither is an idle client a new one could replace.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 2; ++i) {
      held.push_back(std::make_unique<RawClient>(svc.port));
      // One full request and the start of a second: the first answer proves the server accepted
      // the client, and the partial second keeps the connection busy.
      held.back()->Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /digits.txt HTTP/1.1\r\nHo");
      EXPECT_EQ(ParseResponse(held.back()->ReadResponse()).body, "0123456789");
    }
    for (int i = 0; i < 3; ++i) {
      RawClient refused(svc.port);
      refused.Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\n");
      // `ReadAll(3000)` returning "" means the connection was closed with no bytes sent back.
      EXPECT_EQ(refused.ReadAll(3000), "");
    }
    // The process is stopped and waited for before `LogText` reads the log file.
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(), 0);
  }
  const std::string log = home.LogText();
  const std::string line = "Connection refused: 2 clients connected (MaxConnections 2)";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // `find` equal to `rfind` means the line appears exactly once for the three refused clients.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "one line per burst";
  // --max-body overrides the file.
  SvcProcess svc(home.Path(), {"--max-body", "10000"});
  EXPECT_EQ(Request(svc.port, "POST", "/cobcgi", "", std::string(5000, 'a')).status, 404);
}

TEST(BadInput, BodyLongerThanAnnouncedIsDropped) {
  Home home(kCobolOn);
  SvcProcess svc(home.Path());
  RawClient c(svc.port);
  // `Content-Length: 3` covers `abc`; the pipelined `GET /x` after it must not be answered as a
  // request of its own.
  c.Send("POST /cobcgi?proid=none HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /x HTTP/1.1\r\n\r\n");
  const Response r = ParseResponse(c.ReadResponse());
  EXPECT_EQ(r.status, 404);
  // The excess was not taken for a second request: the COBOL answer ends the connection.
  EXPECT_TRUE(c.ClosedByPeer(4000));
}

TEST(BadInput, BodyNobodyReadsIsRefusedBeforeItArrives) {
  Home home(kCobolOn);
  SvcProcess svc(home.Path());
  RawClient c(svc.port);
  // Only the header is sent: the 405 must come without waiting for the announced body.
  c.Send("POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n");
  EXPECT_EQ(ParseResponse(c.ReadResponse()).status, 405);
  EXPECT_TRUE(c.ClosedByPeer(4000));
}

TEST(BadInput, BodyShorterThanAnnouncedTimesOut) {
  Home home(kCobolOn);
  // A one-second request timeout; 3 of the announced 100 body bytes are sent, and the test then
  // checks the connection is closed and the server still serves.
  SvcProcess svc(home.Path(), {"--request-timeout", "1"});
  RawClient c(svc.port);
  c.Send("POST /cobcgi HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
  EXPECT_TRUE(c.ClosedByPeer(4000));
  EXPECT_EQ(Request(svc.port, "GET", "/").status, 200);
}

TEST(BadInput, SlowClientIsDisconnected) {
  Home home;
  SvcProcess svc(home.Path(), {"--request-timeout", "1"});
  RawClient c(svc.port);
  // The header is cut off mid-name and never finished.
  c.Send("GET / HTTP/1.1\r\nHo");
  EXPECT_TRUE(c.ClosedByPeer(4000));
}

TEST(BadInput, TenThousandAbandonedConnections) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Raises the soft descriptor limit to the hard limit when that makes room for 10000 clients plus
  // a margin of 100.
  if (lim.rlim_cur < 10100 && lim.rlim_max >= 10100) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 10100) GTEST_SKIP() << "descriptor limit too low";
  Home home;
  SvcProcess svc(home.Path(), {"--request-timeout", "2"});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 10000; ++i) {
    clients.push_back(std::make_unique<RawClient>(svc.port));
    // Every third connection (i = 0, 3, 6, ...) sends part of a header line; the rest send
    // nothing.
    if (i % 3 == 0) clients.back()->Send("GET / HTTP/1.1\r\nHost");  // half a request
  }
  // Another address is served while they are held; the address holding them only once
  // it has let them go (it may hold a few unfinished headers, not thousands).
  EXPECT_EQ(Request(svc.port, "GET", "/", {}, {}, false, "127.0.0.2").status, 200);
  // Closing the clients frees the server's side only after its two-second timeout or on close, so
  // the next check polls for up to ten seconds.
  clients.clear();
  EXPECT_TRUE(test::WaitFor([&] { return Request(svc.port, "GET", "/").status == 200; }, std::chrono::seconds(10)));
}

// --- keep-alive -----------------------------------------------------------------------

TEST(KeepAlive, HundredRequestsThenClose) {
  Home home;
  SvcProcess svc(home.Path());
  RawClient c(svc.port);
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(c.Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\n"), 0);
    const Response r = ParseResponse(c.ReadResponse());
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.Header("connection") == "close", i == 100) << i;
  }
  EXPECT_TRUE(c.ClosedByPeer(2000));
}

TEST(KeepAlive, ModeNeverClosesAfterEachAnswer) {
  // `AllowKeepAlive` 2 is expected to close the connection after the first answer.
  Home home("<COBCGI><AllowKeepAlive>2</AllowKeepAlive></COBCGI>");
  SvcProcess svc(home.Path());
  RawClient c(svc.port);
  c.Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ParseResponse(c.ReadResponse()).Header("connection"), "close");
  EXPECT_TRUE(c.ClosedByPeer(2000));
}

// --- controller -----------------------------------------------------------------------

TEST(Controller, ReloadAppliesNewSettingsInPlace) {
  Home home;
  SvcProcess svc(home.Path());
  EXPECT_EQ(Request(svc.port, "GET", "/docs/").status, 404);
  // The new settings also change the port to 1, but after the reload the requests still reach the
  // port in use.
  home.Sections("<General><ShowDir>Y</ShowDir><Port>1</Port></General>");
  const Response ok = Request(svc.port, "POST", "/RLoadCfg730215", svc.KeyHeader());
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(Request(svc.port, "GET", "/docs/").status, 200);  // still on the old port
  home.Sections("<General><ShowDir>N</ShowDir><Port>1</Port></General>");
  // SIGHUP reloads without an answer to wait for, so the test polls until the listing is gone.
  svc.Signal(SIGHUP);
  EXPECT_TRUE(test::WaitFor([&] { return Request(svc.port, "GET", "/docs/").status == 404; },
                            std::chrono::seconds(5)));
}

TEST(Controller, LocalKeyIsMadeOnceKeptPrivateAndNeverLogged) {
  Home home;
  std::string first;
  {
    SvcProcess svc(home.Path());
    first = svc.KeyHeader();
    ASSERT_FALSE(first.empty()) << "no key made at start";
    // The key file is made at the first start with owner read and write and nothing else.
    EXPECT_EQ(fs::status(home / "tessaly.key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Request(svc.port, "GET", "/LoadVars730215", first).status, 200);
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(), 0);
  }
  {
    // The next start keeps it: a window program that read it goes on working.
    SvcProcess svc(home.Path());
    // A second start on the same home keeps the key.
    EXPECT_EQ(svc.KeyHeader(), first);
    EXPECT_EQ(Request(svc.port, "GET", "/LoadVars730215", first).status, 200);
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(), 0);
  }
  // Made readable by everyone, it may be known: the next start makes another.
  fs::permissions(home / "tessaly.key", fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  SvcProcess svc(home.Path());
  const std::string second = svc.KeyHeader();
  EXPECT_NE(second, first);
  EXPECT_EQ(Request(svc.port, "GET", "/LoadVars730215", first).status, 404);
  EXPECT_EQ(Request(svc.port, "GET", "/LoadVars730215", second).status, 200);
  const std::string activity = Request(svc.port, "GET", "/GuiInterface", second).body;
  EXPECT_NE(activity.find("tessaly.key may be read or written by other users (mode 0644): a new key replaces it"),
            std::string::npos)
      << activity;
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.Wait(), 0);
  const std::string log = home.LogText();
  for (const std::string& header : {first, second}) {
    // The header has the form `Name: key`; the 64 characters after `: ` are the key, which must
    // appear in neither the log file nor the activity text.
    const std::string key = header.substr(header.find(": ") + 2, 64);
    EXPECT_EQ(log.find(key), std::string::npos) << "the key is in the log file";
    EXPECT_EQ(activity.find(key), std::string::npos);
  }
}

TEST(Controller, LoadVarsCountsAndLowersTotal) {
  Home home;
  SvcProcess svc(home.Path());
  Request(svc.port, "GET", "/");
  Request(svc.port, "GET", "/");
  const Response r = Request(svc.port, "GET", "/LoadVars730215", svc.KeyHeader());
  // Three connections, this poll's own taken off; the main listener's count minus this one.
  EXPECT_EQ(r.body.substr(0, 16), "01 0\r\n02 0\r\n03 2") << r.body;
  const Response again = Request(svc.port, "GET", "/LoadVars730215", svc.KeyHeader());
  EXPECT_NE(again.body.find("03 2\r\n"), std::string::npos) << again.body;
}

TEST(Controller, GuiInterfaceShowsActivityAndKeepsHundredLines) {
  Home home;
  SvcProcess svc(home.Path());
  // 105 requests that each log one line, five more than the page keeps.
  for (int i = 0; i < 105; ++i) Request(svc.port, "GET", "/nothing" + std::to_string(i));
  const Response r = Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader());
  const auto lines = SplitLines(r.body);
  EXPECT_EQ(lines.size(), 100u);
  // The start banner was among the oldest lines, so with only the newest 100 kept it is gone.
  EXPECT_EQ(r.body.find("TESSALY WebServer Ver. 4.90c"), std::string::npos);  // pushed out
  EXPECT_NE(r.body.find(": 404 : GET /nothing104"), std::string::npos);
}

TEST(Controller, RestartKeepsServingAndRefusesWithoutPasswordWindow) {
  Home home;
  SvcProcess svc(home.Path());
  EXPECT_EQ(Request(svc.port, "POST", "/RstarSrvr730216", svc.KeyHeader()).body, "OK");
  // The listener is away for a moment while it restarts: a refused connection is not
  // yet an answer.
  const auto log_of = [](const SvcProcess& server) {
    // While the listener restarts, a connection may be refused and `Request` throws; the empty
    // string lets `WaitFor` try again.
    try {
      return Request(server.port, "GET", "/GuiInterface", server.KeyHeader()).body;
    } catch (const std::exception&) {
      return std::string();
    }
  };
  const auto log_has = [&](const SvcProcess& server, const char* text) {
    return test::WaitFor([&] { return log_of(server).find(text) != std::string::npos; }, std::chrono::seconds(5));
  };
  // Stopped, then started again: the second start's line follows the stop.
  EXPECT_TRUE(log_has(svc, "Server stopped"));
  std::string log;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        log = log_of(svc);
        // The search for the waiting line starts at the stop line, so it must come after it. If
        // there is no stop line yet, the search starts at `npos`, finds nothing, and the wait goes
        // on.
        return log.find("Server is waiting for connections", log.find("Server stopped")) != std::string::npos;
      },
      std::chrono::seconds(5)))
      << log;
  EXPECT_EQ(Request(svc.port, "GET", "/").status, 200);

  // With `PassClose` set, the restart request is still answered `OK` but refused in the log, and
  // the server never stops.
  Home locked("<General><PassClose>pw</PassClose></General>");
  SvcProcess svc2(locked.Path());
  EXPECT_EQ(Request(svc2.port, "POST", "/RstarSrvr730216", svc2.KeyHeader()).body, "OK");
  EXPECT_TRUE(log_has(svc2, "Restart refused"));
  const std::string log2 = log_of(svc2);
  EXPECT_EQ(log2.find("Server stopped"), std::string::npos);
}

TEST(Controller, StopWritesPendingLinesToMonthlyFile) {
  Home home;
  {
    SvcProcess svc(home.Path());
    Request(svc.port, "GET", "/docs/style.css");
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(), 0);
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[32];
  // The file name is built from the local year and month, as the server names its monthly log.
  std::strftime(name, sizeof name, "%Y-%m-log.txt", &tm);
  const std::string text = ReadFile(home / "Logs" / name);
  EXPECT_NE(text.find(": 200 : GET /docs/style.css\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Server stopped"), std::string::npos);
  // `DocDir` belongs to the start lines, which the test expects to stay out of the monthly file.
  EXPECT_EQ(text.find("DocDir"), std::string::npos);  // start lines stay out of the file
}

TEST(Controller, SaveLogOffWritesNothing) {
  Home home("<General><SaveLog>N</SaveLog></General>");
  {
    SvcProcess svc(home.Path());
    // The process is destroyed at the end of the scope, with no explicit SIGTERM or wait.
    Request(svc.port, "GET", "/");
  }
  EXPECT_EQ(home.LogText(), "");
}

TEST(Controller, SecondInstanceOnSameHomeIsRefused) {
  Home home;
  SvcProcess first(home.Path());
  // The second start on the same home throws, and its message is read from `stderr.txt`.
  EXPECT_THROW(SvcProcess second(home.Path()), std::runtime_error);
  EXPECT_NE(ReadFile(home / "stderr.txt").find("already running on the home folder"), std::string::npos);
  EXPECT_EQ(Request(first.port, "GET", "/").status, 200);
}

// Another local user cannot keep the server from starting by holding its lock file: the
// file is the server user's alone. A lock such a user took on a file an older version
// left readable is reported with that user's name.
TEST(Controller, LockFileIsTheServersAloneAndAnotherUsersLockIsNamed) {
  Home home;
  {
    SvcProcess first(home.Path());
    struct stat st{};
    ASSERT_EQ(::stat((home / "tessaly.lock").c_str(), &st), 0);
    // The server's own start leaves the lock file with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Taking a lock as another user needs root, so the rest is skipped without it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(home.Path().c_str(), 0755);
  ::chmod((home / "tessaly.lock").c_str(), 0644);
  // Takes the lock as `test::kOtherUser` on the 0644 file the two `chmod` calls left; `Held`
  // checks that the lock was taken.
  test::OtherUsersLock other(home / "tessaly.lock");
  ASSERT_TRUE(other.Held());
  EXPECT_THROW(SvcProcess second(home.Path()), std::runtime_error);
  const std::string err = ReadFile(home / "stderr.txt");
  // The message names the holder's process id and user name.
  EXPECT_NE(err.find("is held by process " + std::to_string(other.Pid()) + " of user " + UserName(test::kOtherUser) + ", another user"),
            std::string::npos)
      << err;
  other.Release();
  // Its lock gone, the server starts; the file is no longer readable by others.
  SvcProcess again(home.Path());
  EXPECT_EQ(Request(again.port, "GET", "/").status, 200);
  struct stat st{};
  ASSERT_EQ(::stat((home / "tessaly.lock").c_str(), &st), 0);
  // After the restart the mode is back to 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Controller, PortInUseFailsWithMessage) {
  Home a;
  SvcProcess first(a.Path());
  // Home `b` asks for the port the first server already listens on.
  Home b("<General><Port>" + std::to_string(first.port) + "</Port></General>");
  EXPECT_THROW(SvcProcess second(b.Path()), std::runtime_error);
  EXPECT_NE(ReadFile(b / "stderr.txt").find("cannot listen on port"), std::string::npos);
}

// --- HTTPS ----------------------------------------------------------------------------

/** The standard output of a shell command line. */
std::string ShellOutput(const std::string& command) {
  // Only the standard output of the command is returned.
  return test::RunProcess({"/bin/sh", "-c", command}, test::ProcessOptions{{}, {}, "/dev/null"}).output;
}

TEST(Https, ServesDocumentsWithEncryptedKey) {
  Home home;
  const std::string cert = (home / "cert.pem").string();
  const std::string key = (home / "key.pem").string();
  // The key is encrypted with the pass phrase `s3cret`, which the server needs to load it.
  test::MakeCertificate(cert, key, "localhost", {}, "s3cret");
  // The pass phrase is stored scrambled, as the settings class writes it.
  home.settings.Https.Active = true;
  home.settings.Https.HttpsPort = "0";
  home.settings.Https.CertFile = "cert.pem";
  home.settings.Https.KeyFile = "key.pem";
  home.settings.Https.CertPassword = "s3cret";
  home.Save();
  SvcProcess svc(home.Path(), {}, true);
  // `-k` makes curl accept the self-signed certificate.
  const std::string out = ShellOutput("curl -sk https://127.0.0.1:" + std::to_string(svc.https_port) + "/digits.txt");
  EXPECT_EQ(out, "0123456789");
  // Plain HTTP on the HTTPS port gets nowhere, and the server goes on.
  RawClient c(svc.https_port);
  c.Send("GET / HTTP/1.1\r\n\r\n");
  // A status of 0 means no HTTP answer could be parsed from what came back.
  EXPECT_EQ(ParseResponse(c.ReadAll(3000)).status, 0);
  EXPECT_EQ(Request(svc.port, "GET", "/digits.txt").body, "0123456789");

  // `VerifyPeer` takes effect only at the next start, after this process is stopped.
  home.settings.Https.VerifyPeer = true;
  home.Save();
  svc.Signal(SIGTERM);
  svc.Wait();
  // Client certificates are checked against certs/ca.pem: a self-signed one listed there
  // is let in; a client without one is refused in the handshake.
  fs::create_directories(home / "certs");
  // The client certificate is self-signed and saved as `ca.pem`, so it serves as its own CA.
  test::MakeCertificate(home / "certs/ca.pem", home / "client.key", "client");
  SvcProcess verifying(home.Path(), {}, true);
  const std::string url = "https://127.0.0.1:" + std::to_string(verifying.https_port) + "/digits.txt";
  EXPECT_EQ(ShellOutput("curl -sk --cert " + (home / "certs/ca.pem").string() + " --key " + (home / "client.key").string() +
                " " + url),
            "0123456789");
  const std::string refused = ShellOutput("curl -sk -o /dev/null -w '%{http_code}' " + url + "; echo \" exit $?\"");
  // curl reports 000 when no HTTP answer came; exit 35 or 56 mean the TLS handshake or the read
  // failed, not that the connection could not be made.
  EXPECT_TRUE(refused == "000 exit 35\n" || refused == "000 exit 56\n") << refused;  // TLS refused, not unreachable
}

/** tessaly.dat with HTTPS on the given port, certificate cert.pem and key key.pem. */
void WriteHttpsConfig(Home& home, const std::string& https_port) {
  home.settings.Https.Active = true;
  home.settings.Https.HttpsPort = https_port;
  home.settings.Https.CertFile = "cert.pem";
  home.settings.Https.KeyFile = "key.pem";
  home.Save();
}

/** The subject of the certificate the server shows on port. */
std::string ServedSubject(int port) {
  // `s_client` fetches the certificate the server presents, and `x509` prints its subject line,
  // such as `subject=CN = first`.
  return ShellOutput("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
             " </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null");
}

struct HttpsFault {
  const char* name;
  // False leaves `cert.pem` missing.
  bool make_cert;
  // True makes the HTTPS port the one the `holder` server already listens on.
  bool busy_port;
  // Text expected in `stderr.txt` and in the log after the common prefix.
  const char* reason;
};

// Lets gtest print a row by its name.
void PrintTo(const HttpsFault& c, std::ostream* os) { *os << c.name; }

class HttpsFaults : public ::testing::TestWithParam<HttpsFault> {};

TEST_P(HttpsFaults, LeaveHttpServingAndSayWhy) {
  const HttpsFault& c = GetParam();
  Home busy;
  // A second server whose port the `busy_port` row reuses.
  SvcProcess holder(busy.Path());
  Home home;
  if (c.make_cert) test::MakeCertificate(home / "cert.pem", home / "key.pem");
  WriteHttpsConfig(home, c.busy_port ? std::to_string(holder.port) : "0");
  {
    SvcProcess svc(home.Path());
    // HTTPS fails, but plain HTTP must still serve documents.
    EXPECT_EQ(Request(svc.port, "GET", "/digits.txt").body, "0123456789");
    const std::string err = ReadFile(home / "stderr.txt");
    EXPECT_NE(err.find("HTTPS listener cannot start: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(), 0);
  }
  const std::string log = home.LogText();
  EXPECT_NE(log.find(std::string("HTTPS listener cannot start: ")), std::string::npos) << log;
  EXPECT_NE(log.find(c.reason), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Https, HttpsFaults,
    ::testing::Values(HttpsFault{"MissingCertificate", false, false, "cert.pem: No such file or directory"},
                      HttpsFault{"PortInUse", true, true, "Address already in use"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Https, ReloadTakesANewCertificateAndKeepsTheOldOneWhenTheNewIsBad) {
  Home home;
  test::MakeCertificate(home / "cert.pem", home / "key.pem", "first");
  WriteHttpsConfig(home, "0");
  SvcProcess svc(home.Path(), {}, true);
  ASSERT_NE(ServedSubject(svc.https_port).find("CN = first"), std::string::npos);
  test::MakeCertificate(home / "new-cert.pem", home / "new-key.pem", "second");
  // Both files are made under new names and then renamed over the old ones, so a reload never sees
  // a half-written pair.
  fs::rename(home / "new-cert.pem", home / "cert.pem");
  fs::rename(home / "new-key.pem", home / "key.pem");
  svc.Signal(SIGHUP);
  const auto subject_becomes = [&](const std::string& name) {
    // Polls `ServedSubject` for up to ten seconds, since SIGHUP is handled without an answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
      if (ServedSubject(svc.https_port).find("CN = " + name) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(subject_becomes("second"));

  // A file that is not a certificate; the reload is expected to log the failure and keep serving
  // the certificate with subject `second`.
  WriteFileAtomic(home / "cert.pem", "not a certificate\n");
  EXPECT_EQ(Request(svc.port, "POST", "/RLoadCfg730215", svc.KeyHeader()).body, "OK");
  const std::string log = Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader()).body;
  EXPECT_NE(log.find("cannot load certificate " + (home / "cert.pem").string() + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("; the certificate in use is kept"), std::string::npos) << log;
  EXPECT_NE(ServedSubject(svc.https_port).find("CN = second"), std::string::npos);
  EXPECT_EQ(ShellOutput("curl -sk https://127.0.0.1:" + std::to_string(svc.https_port) + "/digits.txt"), "0123456789");
}

}  // namespace
}  // namespace tessaly
