// Attacks on the HTTP layer, each made against the real tessaly_svc running a real
// GnuCOBOL program that shows the fields it received.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "server/svc_process.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"
#include "support/test_cert.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Request;
using test::Response;
using test::SvcProcess;

/** A home with the project SEC: its program webecho takes the route parameters id and
 *  name, and its last field is the client's address. */
struct Home : test::TestHome {
  explicit Home(std::string_view general = {}, std::string_view sections = {}) {
    WithCobol();
    Document("css/site.css", "body {}");
    settings.General.SaveLog = true;
    settings.General.ShowWarnings = true;
    settings.CobCgi.TimeoutRuntime = "20";
    Project("SEC",
            std::string("<directory>") + TESSALY_TEST_MODULES +
                "</directory><runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>"
                "<runtimetype>2</runtimetype><processshow>1</processshow>",
            "<program name=\"webecho\" routeparams=\"id/name\">" +
            test::WebechoFields("HTTP_REMOTE_ADDR") + "</program>");
    Sections("<General>" + std::string(general) + "</General>" + std::string(sections));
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
  SvcProcess svc(home.Path());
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
  SvcProcess svc(home.Path());
  for (const char* target : {"/a%0D%0AGET%20/forged-line", "/a%0aforged-line", "/a%0dforged-line",
                             "/SEC/webecho/x%0D%0Aforged-line", "/css/site.css%00forged-line"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Request(svc.port, "GET", target).status, 400);
    EXPECT_EQ(Request(svc.port, "POST", target, "", "a=1").status, 400);
  }
  EXPECT_EQ(Request(svc.port, "GET", "/css/site.css").status, 200);
  const std::string gui = Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader()).body;
  EXPECT_EQ(gui.find("forged-line"), std::string::npos) << gui;
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.Wait(), 0);
  const std::string log = home.LogsFolderText();
  EXPECT_NE(log.find("malformed path"), std::string::npos) << log;
  EXPECT_EQ(log.find("forged-line"), std::string::npos) << log;
}

TEST(Paths, FolderRedirectStaysOnThisHost) {
  struct Row {
    const char* target;
    const char* location;
  };
  Home home;
  SvcProcess svc(home.Path());
  for (const Row& row : {Row{"/css", "/css/"}, Row{"//css", "/css/"}, Row{"///css", "/css/"},
                         Row{"//css?x=1", "/css/"}, Row{"/%2F/css", "/css/"}}) {
    SCOPED_TRACE(row.target);
    const Response r = Request(svc.port, "GET", row.target);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("location"), row.location);
  }
}

// --- the activity log ------------------------------------------------------------------

TEST(ActivityLog, GuiInterfaceIsPlainTextSoLoggedMarkupNeverRuns) {
  Home home;
  SvcProcess svc(home.Path());
  const char* attack = "/%3Cimg%20src=x%20onerror=alert(1)%3E";
  EXPECT_EQ(Request(svc.port, "GET", attack).status, 404);
  const Response r = Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader());
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.Header("content-type").starts_with("text/plain")) << r.Header("content-type");
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
  // The reader takes lines as they were logged.
  EXPECT_NE(r.body.find(": 404 : GET /<img src=x onerror=alert(1)>"), std::string::npos) << r.body;
}

// --- proxies ---------------------------------------------------------------------------

TEST(Proxies, ReservedPathsAnswerTheKeyNotTheAddressAProxyPassedOn) {
  Home home;
  SvcProcess svc(home.Path());
  // This machine asking itself, with the key: the reserved paths answer.
  ASSERT_EQ(Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader()).status, 200);
  ASSERT_EQ(Request(svc.port, "GET", "/LoadVars730215", svc.KeyHeader()).status, 200);
  for (const char* header : {"", "X-Forwarded-For: 203.0.113.9\r\n", "X-Forwarded-For: 127.0.0.1\r\n",
                             "x-forwarded-for: \r\n", "Forwarded: for=203.0.113.9\r\n"}) {
    for (const char* method : {"GET", "POST"}) {
      for (const char* path : {"/GuiInterface", "/LoadVars730215", "/RLoadCfg730215", "/RstarSrvr730216"}) {
        SCOPED_TRACE(std::string(header) + method + " " + path);
        const Response r = Request(svc.port, method, path, header);
        EXPECT_EQ(r.status, 404);
        EXPECT_NE(r.body, "OK");
      }
      const Response dev = Request(svc.port, method, "/cobdev", header);
      EXPECT_NE(dev.body.find("1002"), std::string::npos) << header << dev.body;
    }
  }
  // No restart was made: the server that answers is the one that started.
  EXPECT_EQ(Request(svc.port, "GET", "/GuiInterface", svc.KeyHeader()).body.find("Server stopped"), std::string::npos);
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
    SvcProcess svc(home.Path());
    const Response r = Request(svc.port, "GET", "/SEC/webecho/1", row.headers, {}, false, row.source);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Shown(r.body, "AGENT"), row.address);
  }
}

// --- clients that hold the server ---------------------------------------------------------

/** The client side's TCP state (tcp_states.h): TCP_CLOSE once the server reset it. */
int TcpState(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return info.tcpi_state;
}

/** A client with a small receive window that asks for path (none: asks nothing yet)
 *  and then reads nothing. */
int StalledClient(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int window = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (path.empty()) return fd;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  return fd;
}

TEST(Holding, ClientThatTakesNoByteOfItsAnswerIsClosedAndASlowOneIsServed) {
  Home home;
  constexpr std::size_t kSize = 60u << 20;
  std::string big(kSize, 'b');
  for (std::size_t i = 0; i < kSize; i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  WriteFileAtomic(home / "httpdoc" / "big.bin", big);
  SvcProcess svc(home.Path(), {"--request-timeout", "2"});

  std::vector<int> stalled;
  for (int i = 0; i < 8; ++i) stalled.push_back(StalledClient(svc.port, "/big.bin"));
  for (int fd : stalled) ASSERT_GE(fd, 0);

  // Slow but never still for the limit: pauses of 1 s add up to more than 2 s.
  test::RawClient slow(svc.port);
  slow.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got;
  for (int pause = 0; pause < 3; ++pause) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    char chunk[65536];
    const ssize_t n = ::recv(slow.Fd(), chunk, sizeof chunk, 0);
    ASSERT_GT(n, 0);
    got.append(chunk, static_cast<std::size_t>(n));
  }
  got += slow.ReadAll(10000);
  const Response r = test::ParseResponse(got);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == big) << r.body.size();

  // The stalled ones were reset: nothing of theirs is kept for them.
  const auto all_reset = [&] {
    return std::all_of(stalled.begin(), stalled.end(), [](int fd) { return TcpState(fd) == TCP_CLOSE; });
  };
  EXPECT_TRUE(test::WaitFor(all_reset, std::chrono::seconds(20))) << "state " << TcpState(stalled.front());
  for (int fd : stalled) ::close(fd);
  EXPECT_EQ(Request(svc.port, "GET", "/css/site.css").status, 200);
}

TEST(Holding, TlsClientThatTakesNoByteOfItsAnswerIsClosed) {
  Home home({}, "<HTTPS><Active>Y</Active><HttpsPort>0</HttpsPort><CertFile>cert.pem</CertFile>"
                "<KeyFile>key.pem</KeyFile></HTTPS>");
  test::MakeCertificate(home / "cert.pem", home / "key.pem");
  WriteFileAtomic(home / "httpdoc" / "big.bin", std::string(60u << 20, 't'));
  SvcProcess svc(home.Path(), {"--request-timeout", "2"}, true);

  const int fd = StalledClient(svc.https_port, {});
  ASSERT_GE(fd, 0);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(tls.get(), fd);
  ASSERT_EQ(SSL_connect(tls.get()), 1);
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(SSL_write(tls.get(), request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  // Some of the answer arrives; then nothing more is taken.
  char first[1024];
  ASSERT_GT(SSL_read(tls.get(), first, sizeof first), 0);
  EXPECT_TRUE(test::WaitFor([&] { return TcpState(fd) == TCP_CLOSE; }, std::chrono::seconds(20)))
      << "state " << TcpState(fd);
  ::close(fd);
  EXPECT_EQ(Request(svc.port, "GET", "/css/site.css").status, 200);
}

TEST(Holding, IdleKeepAliveClientsMakeRoomForNewOnes) {
  Home home;  // MaxConnections as shipped: 10000
  // Thousands of requests from this machine: the attack protection would delay them.
  home.TrustThisMachine();
  SvcProcess svc(home.Path());
  constexpr int kClients = 10500;
  std::vector<std::unique_ptr<test::RawClient>> idle;
  idle.reserve(kClients);
  int served = 0;
  for (int i = 0; i < kClients; ++i) {
    idle.push_back(std::make_unique<test::RawClient>(svc.port));
    idle.back()->Send("GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
    if (test::ParseResponse(idle.back()->ReadResponse()).body == "body {}") ++served;
  }
  EXPECT_EQ(served, kClients);
  // The longest idle went first; the latest are still connected.
  EXPECT_TRUE(idle.front()->ClosedByPeer(5000));
  idle.back()->Send("GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test::ParseResponse(idle.back()->ReadResponse()).status, 200);
  EXPECT_EQ(Request(svc.port, "GET", "/css/site.css").status, 200);
}

/** A connection from source that sends the start of a request header and no more; -1
 *  when the connection could not be made. */
int UnfinishedHeader(int port, const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  ::send(fd, "GET /css/site.css HTTP/1.1\r\nHost: x\r\n", 37, MSG_NOSIGNAL);
  return fd;
}

// 10,050 connections from one address, each with a header that never ends: that
// address gets a few places, the others are refused at once, and every other address
// is served as before. Once it lets go, it is served again.
TEST(Holding, UnfinishedHeadersFromOneAddressLockNobodyElseOut) {
  Home home;  // MaxConnections as shipped: 10000
  std::optional<SvcProcess> svc(std::in_place, home.Path());
  constexpr int kAttack = 10050;
  std::vector<int> attack;
  attack.reserve(kAttack);
  for (int i = 0; i < kAttack; ++i)
    if (const int fd = UnfinishedHeader(svc->port, "127.0.0.1"); fd >= 0) attack.push_back(fd);
  EXPECT_GT(attack.size(), 10000u);
  const Response other = Request(svc->port, "GET", "/css/site.css", {}, {}, false, "127.0.0.2");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "body {}");
  for (int fd : attack) ::close(fd);
  EXPECT_TRUE(test::WaitFor([&] { return Request(svc->port, "GET", "/css/site.css").status == 200; },
                            std::chrono::seconds(30)));
  svc.reset();  // the log file is written when the server stops
  EXPECT_NE(home.LogText().find("Connection refused: 127.0.0.1 holds "), std::string::npos)
      << home.LogText().substr(0, 2000);
}

// Past its share of connections an address is refused, and only that address: a
// connection it gives up makes room for its next one.
TEST(Holding, ConnectionsPerAddressAreCapped) {
  Home home("<MaxClientConnections>20</MaxClientConnections>");
  WriteFileAtomic(home / "whiteiplist.txt", "127.0.0.\r\n");
  std::optional<SvcProcess> svc(std::in_place, home.Path());
  std::vector<std::unique_ptr<test::RawClient>> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<test::RawClient>(svc->port, false, "127.0.0.2"));
    held.back()->Send("GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(test::ParseResponse(held.back()->ReadResponse()).status, 200) << i;  // kept alive
  }
  test::RawClient refused(svc->port, false, "127.0.0.2");
  refused.Send("GET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test::ParseResponse(refused.ReadAll(5000)).status, 0);
  EXPECT_EQ(Request(svc->port, "GET", "/css/site.css", {}, {}, false, "127.0.0.3").status, 200);
  held.front()->Close();
  EXPECT_TRUE(test::WaitFor(
      [&] { return Request(svc->port, "GET", "/css/site.css", {}, {}, false, "127.0.0.2").status == 200; },
      std::chrono::seconds(10)));
  held.clear();
  svc.reset();  // the log file is written when the server stops
  EXPECT_NE(home.LogText().find("Connection refused: 127.0.0.2 holds 20 connections, 0 of them unfinished "
                                "(MaxClientConnections 20)"),
            std::string::npos)
      << home.LogText().substr(0, 2000);
}

}  // namespace
}  // namespace tessaly
