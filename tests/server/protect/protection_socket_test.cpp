// The protection over real sockets: the server runs in the test's process with a clock
// the test moves, so the 60-second delay is checked without waiting for it.

#include "server/protect/protection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "common/files.hpp"
#include "server/http/controller.hpp"
#include "server/http/listener_harness.hpp"
#include "server/protect/protection_test_clock.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawClient;
using test::TestClock;
using test::WaitFor;

/** A home with a document, the protection's settings def (TESSALY.DEF), a filter list
 *  and a white list. */
struct Home : test::TestHome {
  // Builds the home the server reads at start: one page to serve, the def text given (empty by
  // default, so the defaults apply), a filter list with a path pattern and a remote-address
  // prefix, and a white list holding one address prefix. The loader cuts the "***" tail off the
  // first filter line as a remark.
  explicit Home(const std::string& def = {}) {
    Document("index.html", "<html>home page</html>");
    File("TESSALY.DEF", def);
    File("hackfilterlist.txt", "path=/etc/passwd *** classic\r\nremaddr=198.51.100.\r\n");
    File("whiteiplist.txt", "192.168.\r\n");
  }
};

/** The server core on its own loop thread, with the test's clock. */
class Server {
 public:
  // Everything is set up on the test thread before the loop thread starts, so Initialise and
  // MainPort run with nothing else touching the controller. The shared TestClock is both the
  // controller's time source and its delay-timer provider, so a test releases a 60-second wait
  // with Advance instead of sleeping.
  explicit Server(const fs::path& home) {
    TControllerOptions options;
    options.clock = clock_->Fn();
    options.delay_timers = clock_;
    controller_ = std::make_unique<TServerController>(loop_, home, window_, options);
    controller_->Initialise();
    port = controller_->MainPort();
    thread_ = std::thread([this] { loop_.Run(); });
  }
  // Shutdown has to run on the loop thread, so it goes through Call and finishes before the loop
  // is stopped and its thread joined.
  ~Server() {
    Call([this] { controller_->Shutdown(); });
    loop_.Stop();
    thread_.join();
  }
  // Runs fn on the loop thread and blocks until it finishes, returning its value or rethrowing
  // what it threw through the future. The lambda may capture task by reference because this call
  // waits for it. Every read of controller state from the test thread goes through here.
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    loop_.Post([&task] { task(); });
    return result.get();
  }
  // True if any activity log line contains part; the log is read on the loop thread through Call.
  bool Logged(const std::string& part) {
    const auto lines = Call([this] { return controller_->State().log.ActivityList(); });
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  TestClock& Clock() { return *clock_; }
  TServerController& Controller() { return *controller_; }

  // The listening port, known once Initialise has run.
  int port = 0;

 private:
  // Declared before clock_ and controller_ because both take it at construction. Members are
  // destroyed in reverse order, so the controller goes before the window and the loop it uses.
  EventLoop loop_;
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>(&loop_);
  THeadlessWindow window_;
  std::unique_ptr<TServerController> controller_;
  std::thread thread_;
};

// A minimal HTTP/1.1 GET. Each extra header must end in CRLF, and the final CRLF closes the header
// block.
std::string Get(const std::string& target, const std::string& headers = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

// Matches a whole header line by requiring CRLF on both sides; the status line comes first, so
// even the first header has a CRLF before it.
bool HasHeader(const std::string& answer, const std::string& line) {
  return answer.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(ProtectionSocket, FilterMatchIsAnsweredOnlyAfterTheDelay) {
  Home home;
  Server server(home.Path());
  RawClient client(server.port);
  ASSERT_EQ(client.Send(Get("/x?f=../../etc/passwd")), 0);
  // One pending timer shows the request has reached the server and its delay is queued, so the
  // Advance calls below cannot come before the timer exists.
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
  // A short read that comes back empty shows nothing has been sent yet.
  EXPECT_EQ(client.ReadResponse(300), "");
  // 59 seconds is one short of the delay, so the answer must still be held; the next second
  // reaches exactly 60.
  server.Clock().Advance(59s);
  EXPECT_EQ(client.ReadResponse(300), "");
  server.Clock().Advance(1s);
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(test::StatusOf(answer), 200) << answer;
  EXPECT_TRUE(HasHeader(answer, "Pragma: no-cache")) << answer;
  EXPECT_TRUE(HasHeader(answer, "Expires: -1")) << answer;
  // The answer is the protection page, with status 200 and no-cache headers, never the requested
  // content.
  EXPECT_NE(test::BodyOf(answer).find("<H2>This page was delivered by TESSALY PROTECT.</H2>"), std::string::npos);
  EXPECT_EQ(test::BodyOf(answer).find("home page"), std::string::npos);
  EXPECT_EQ(client.EndOfInput(5000), 0);  // no keep-alive for an attacker
  // The filter match, the blacklisting of the loopback address and the queued delay are each
  // logged.
  EXPECT_TRUE(server.Logged("Filter List matched: path=/etc/passwd - /x?f=../../etc/passwd"));
  EXPECT_TRUE(server.Logged("Hacker Blacklisted: 127.0.0.1 - /x?f=../../etc/passwd"));
  EXPECT_TRUE(server.Logged("Hacker Delayed Response Queued for 60 seconds"));

  // The attacker's next connection, asking for an honest page, waits too.
  RawClient next(server.port);
  ASSERT_EQ(next.Send(Get("/index.html")), 0);
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
  EXPECT_EQ(next.ReadResponse(300), "");
}

TEST(ProtectionSocket, WhiteListedAndHonestClientsPass) {
  Home home;
  Server server(home.Path());
  {
    RawClient client(server.port);
    ASSERT_EQ(client.Send(Get("/index.html")), 0);
    const std::string answer = client.ReadResponse();
    EXPECT_EQ(test::StatusOf(answer), 200);
    EXPECT_EQ(test::BodyOf(answer), "<html>home page</html>");
  }
  // A client behind the local proxy, on the white list, asking for a filtered path.
  RawClient client(server.port);
  ASSERT_EQ(client.Send(Get("/index.html?f=/etc/passwd", "X-Forwarded-For: 192.168.4.4\r\n")), 0);
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(test::StatusOf(answer), 200) << answer;
  EXPECT_EQ(test::BodyOf(answer), "<html>home page</html>");
  EXPECT_TRUE(server.Logged("While IP Address List matched: 192.168. - 192.168.4.4"));
  EXPECT_EQ(server.Clock().Pending(), 0u);
}

TEST(ProtectionSocket, RemoteAddressFilterAndRequestCount) {
  // The attempts limit is lowered to 3 so that it is reached within a few requests.
  Home home("blockattempts=3\r\nblockaftermins=15\r\n");
  Server server(home.Path());
  {
    RawClient client(server.port);
    ASSERT_EQ(client.Send(Get("/index.html", "X-Forwarded-For: 198.51.100.20\r\n")), 0);
    EXPECT_EQ(client.ReadResponse(300), "");
  }
  // Three requests on one connection: the third is delayed.
  RawClient client(server.port);
  // Requests one and two of the limit of three are answered normally on the same connection.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(client.Send(Get("/index.html", "X-Forwarded-For: 203.0.113.30\r\n")), 0);
    EXPECT_EQ(test::StatusOf(client.ReadResponse()), 200) << i;
  }
  ASSERT_EQ(client.Send(Get("/index.html", "X-Forwarded-For: 203.0.113.30\r\n")), 0);
  EXPECT_EQ(client.ReadResponse(300), "");
  EXPECT_TRUE(server.Logged("Maximum Attempts Exceeded, Blacklisted: 203.0.113.30"));
  // A request sent while the answer waits gets no answer of its own.
  ASSERT_EQ(client.Send(Get("/index.html", "X-Forwarded-For: 203.0.113.30\r\n")), 0);
  // Only the held answer is released. The request sent while waiting is never answered, and the
  // connection then ends.
  server.Clock().Advance(60s);
  const std::string answer = client.ReadResponse();
  EXPECT_NE(answer.find("TESSALY PROTECT"), std::string::npos);
  EXPECT_EQ(client.ReadResponse(1000), "");  // one answer, then the end
  EXPECT_EQ(client.EndOfInput(5000), 0);
}

TEST(ProtectionSocket, ClientThatLeavesFreesItsTimer) {
  Home home;
  Server server(home.Path());
  {
    RawClient client(server.port);
    // A bare /etc/passwd path matches the filter too, not only a query string.
    ASSERT_EQ(client.Send(Get("/etc/passwd")), 0);
    ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
  }
  // Closing the client must cancel its delay timer, leaving none pending.
  EXPECT_TRUE(WaitFor([&] { return server.Clock().Pending() == 0; }, 5s));
  // With no timer left, advancing past the delay fires nothing, and the server must keep running.
  server.Clock().Advance(60s);
  // The server goes on serving.
  RawClient other(server.port);
  // A forwarded address is used because the request above blacklisted 127.0.0.1.
  ASSERT_EQ(other.Send(Get("/index.html", "X-Forwarded-For: 192.0.2.77\r\n")), 0);
  EXPECT_EQ(test::StatusOf(other.ReadResponse()), 200);
}

TEST(ProtectionSocket, ManyDelayedClientsAtOnce) {
  Home home;
  Server server(home.Path());
  constexpr std::size_t kClients = 300;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port));
    // Each client sends a distinct query that matches the filter, and each holds its own delay
    // timer.
    ASSERT_EQ(clients.back()->Send(Get("/etc/passwd?n=" + std::to_string(i))), 0);
  }
  // With all 300 timers pending, every connection is shown to be held at the same time, not one
  // after another.
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == kClients; }, 20s)) << server.Clock().Pending();
  // Meanwhile an honest client is served at once.
  RawClient honest(server.port);
  // An unlisted forwarded address is served while 300 other clients wait.
  ASSERT_EQ(honest.Send(Get("/index.html", "X-Forwarded-For: 192.0.2.8\r\n")), 0);
  EXPECT_EQ(test::StatusOf(honest.ReadResponse()), 200);
  server.Clock().Advance(60s);
  std::size_t answered = 0;
  // A single Advance releases every held answer; each client that got the protection page adds
  // one.
  for (auto& c : clients) answered += c->ReadResponse().find("TESSALY PROTECT") != std::string::npos;
  EXPECT_EQ(answered, kClients);
}

TEST(ProtectionSocket, ListsAreSavedWhenTheListenerStopsAndLoadedAtStart) {
  Home home;
  {
    Server server(home.Path());
    RawClient client(server.port);
    ASSERT_EQ(client.Send(Get("/etc/passwd", "X-Forwarded-For: 203.0.113.99\r\n")), 0);
    ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
    // Stopping the listeners writes the hackers report to the log and saves the lists under Logs.
    ASSERT_TRUE(server.Call([&] { return server.Controller().StopListeners(); }));
    EXPECT_TRUE(server.Logged("Hackers Report:"));
  }
  const std::string saved = ReadFile(home / "Logs" / "HackBlacklist.txt");
  // The saved line starts with the address and 9999, the count shown for an AddBlock entry in the
  // Report test.
  EXPECT_NE(saved.find("203.0.113.99 9999 "), std::string::npos) << saved;
  EXPECT_TRUE(fs::exists(home / "Logs" / "AttemptsBlacklist.txt"));

  // A fresh server on the same home loads the saved lists at start, so the address is delayed on
  // its first request.
  Server again(home.Path());
  RawClient client(again.port);
  ASSERT_EQ(client.Send(Get("/index.html", "X-Forwarded-For: 203.0.113.99\r\n")), 0);
  EXPECT_TRUE(WaitFor([&] { return again.Clock().Pending() == 1; }, 5s));
  EXPECT_EQ(client.ReadResponse(300), "");
}

/** A request of any method from the client the proxy on this machine names. */
std::string Request(const std::string& method, const std::string& target, const std::string& client) {
  // The body "a=1" is exactly the 3 bytes the Content-Length gives, so the server reads a complete
  // request for the methods that carry a body.
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: test\r\nX-Forwarded-For: " + client + "\r\n";
  if (method == "POST" || method == "PUT" || method == "PATCH") r += "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\na=1";
  else r += "\r\n";
  return r;
}

TEST(ProtectionSocket, EveryMethodOfABlockedClientWaitsAndAnHonestClientIsAnswered) {
  Home home;
  Server server(home.Path());
  {
    RawClient attack(server.port);
    ASSERT_EQ(attack.Send(Get("/x?f=/etc/passwd", "X-Forwarded-For: 203.0.113.66\r\n")), 0);
    ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
  }
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 0; }, 5s));
  const char* methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "PROPFIND"};
  std::size_t waiting = 0;
  std::vector<std::unique_ptr<RawClient>> blocked;
  // For each of the eight methods the honest client goes first, then the blocked one. waiting
  // grows by one each round and the pending count must match it, so every blocked client keeps its
  // own timer.
  for (const char* method : methods) {
    // The honest client first: whatever it is answered, it is answered now.
    RawClient honest(server.port);
    ASSERT_EQ(honest.Send(Request(method, "/index.html", "192.0.2.10")), 0);
    const std::string answer = honest.ReadResponse();
    // Any status will do for an honest client, as long as one arrives at once and is not the
    // protection page.
    EXPECT_NE(test::StatusOf(answer), 0) << method << ": no answer to an honest client";
    EXPECT_EQ(answer.find("TESSALY PROTECT"), std::string::npos) << method;

    blocked.push_back(std::make_unique<RawClient>(server.port));
    ASSERT_EQ(blocked.back()->Send(Request(method, "/index.html", "203.0.113.66")), 0);
    ++waiting;
    ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == waiting; }, 5s)) << method;
    EXPECT_EQ(blocked.back()->ReadResponse(200), "") << method;
  }
  // One Advance releases all eight held answers.
  server.Clock().Advance(60s);
  for (std::size_t i = 0; i < blocked.size(); ++i) {
    const std::string answer = blocked[i]->ReadResponse();
    EXPECT_EQ(test::StatusOf(answer), 200) << methods[i];
    // A HEAD answer has no body, so only its status is checked for the page text.
    if (std::string(methods[i]) != "HEAD") EXPECT_NE(answer.find("TESSALY PROTECT"), std::string::npos) << methods[i];
    EXPECT_EQ(answer.find("home page"), std::string::npos) << methods[i];
  }
}

TEST(ProtectionSocket, FloodOfNewIPv6NetworksLeavesABlockedAddressBlocked) {
  // Three attempts within 15 minutes trigger a block lasting 240 minutes.
  Home home("blockattempts=3\r\nblockaftermins=15\r\nblockformins=240\r\n");
  Server server(home.Path());
  // Three requests: the third blocks the attacker's network in the request counter.
  RawClient attack(server.port);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(attack.Send(Get("/index.html", "X-Forwarded-For: 2001:db8:bad::1\r\n")), 0);
    EXPECT_EQ(test::StatusOf(attack.ReadResponse()), 200) << i;
  }
  ASSERT_EQ(attack.Send(Get("/index.html", "X-Forwarded-For: 2001:db8:bad::1\r\n")), 0);
  // The third request blocks 2001:db8:bad::/64 and is held. Closing the client frees the timer but
  // not the block.
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
  attack.Close();
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 0; }, 5s));

  // 104,000 requests, each from a network never seen, as fast as the step takes them.
  constexpr std::size_t kFlood = 104000;
  // Calls IsAbusive 104,000 times directly on the loop thread, with no sockets. For i = 70000 the
  // address is 2001:db8:1001:1170::9 (70000 >> 16 = 1, plus 0x1000; 70000 & 0xffff = 0x1170), so
  // each i gets its own /64 and none shares the attacker's network.
  const std::size_t delayed = server.Call([&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kFlood; ++i) {
      char address[64];
      std::snprintf(address, sizeof address, "2001:db8:%zx:%zx::9", 0x1000 + (i >> 16), i & 0xffff);
      n += server.Controller().State().protection.IsAbusive(address, "/index.html", "") ? 1 : 0;
    }
    return n;
  });
  // Each flood address makes its first attempt, so none is delayed, and the attempts list stops at
  // its cap.
  EXPECT_EQ(delayed, 0u);
  EXPECT_EQ(server.Call([&] { return server.Controller().State().protection.Attempts()->Count(); }),
            TBlackList::kMaxEntries);

  // Another address of the attacker's network still waits.
  RawClient again(server.port);
  // A different address in the same /64 is still blocked: the block lasted through the flood even
  // though the list was full.
  ASSERT_EQ(again.Send(Get("/index.html", "X-Forwarded-For: 2001:db8:bad:0:1234::77\r\n")), 0);
  ASSERT_TRUE(WaitFor([&] { return server.Clock().Pending() == 1; }, 5s));
  EXPECT_EQ(again.ReadResponse(300), "");
  EXPECT_TRUE(server.Logged("Maximum Attempts Exceeded, Blacklisted: 2001:db8:bad:0:1234::77"));
  // A newcomer is served.
  RawClient honest(server.port);
  // A network outside both the flood and the block still has its first request answered.
  ASSERT_EQ(honest.Send(Get("/index.html", "X-Forwarded-For: 2001:db8:600d::1\r\n")), 0);
  EXPECT_EQ(test::StatusOf(honest.ReadResponse()), 200);
}

}  // namespace
}  // namespace tessaly
