#include "server/dyndns/dyndns.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/files.hpp"
#include "server/http/controller.hpp"
#include "server/http/http_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// --- finding the address ----------------------------------------------------------------

struct FindCase {
  const char* name;
  const char* answer;
  const char* marker;
  const char* address;
};

class FindAddressTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindAddressTest, Finds) {
  const FindCase& c = GetParam();
  EXPECT_EQ(FindAddress(c.answer, c.marker), c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FindAddressTest,
    ::testing::Values(
        FindCase{"CheckIpPage", "<html><body>Current IP Address: 84.12.3.4</body></html>", "", "84.12.3.4"},
        FindCase{"VersionFirst", "version 1.2.3 ip 10.0.0.1", "", "10.0.0.1"},
        FindCase{"BareAddress", "84.12.3.4\n", "", "84.12.3.4"},
        FindCase{"FourDotsIsNoAddress", "1.2.3.4.5 then 5.6.7.8", "", "5.6.7.8"},
        FindCase{"NotAnAddress", "999.1.1.1 or 84.1.1.1", "", "84.1.1.1"},
        FindCase{"SecondLine", "nothing here\r\nyour ip: 84.0.0.9\r\n", "", "84.0.0.9"},
        FindCase{"NoneAtAll", "no address today", "", ""},
        FindCase{"LastCharacterStartsNoRun", "7", "", ""},
        FindCase{"RouterBeforeMarkerIgnored", "LAN 192.168.1.1\nWAN status\nIP 84.1.2.3\n", "WAN", "84.1.2.3"},
        FindCase{"RouterMarkerLineCounts", "LAN 192.168.1.1\nWAN 84.1.2.3\n", "WAN", "84.1.2.3"},
        FindCase{"RouterMarkerMissing", "LAN 192.168.1.1\n", "WAN", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DynDnsSettings, ServiceBase) {
  EXPECT_EQ(TDynDNS::ServiceBase("", TDynDNS::kDynDnsHost), "https://members.dyndns.org");
  EXPECT_EQ(TDynDNS::ServiceBase(" dyn.example.net ", TDynDNS::kDynDnsHost), "https://dyn.example.net");
  EXPECT_EQ(TDynDNS::ServiceBase("http://127.0.0.1:8080/", TDynDNS::kDynDnsHost), "http://127.0.0.1:8080");
  EXPECT_EQ(TDynDNS::TypeName(0), "DynDNS");
  EXPECT_EQ(TDynDNS::TypeName(1), "No-IP");
  EXPECT_EQ(TDynDNS::TypeName(2), "");
}

TEST(DynDnsSettings, Urls) {
  auto u = ParseUrl("https://user:p%40ss@[::1]:8443/nic/update?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->https);
  EXPECT_EQ(u->user, "user");
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->target, "/nic/update?x=1");
  u = ParseUrl("http://router.lan");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port, 80);
  EXPECT_EQ(u->target, "/");
  u = ParseUrl("HTTP://router.lan?status");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->target, "/?status");
  for (const char* bad : {"ftp://x/", "router.lan/status", "http://", "http://:80/", "http://h:0/", "http://h:99999/",
                          "http://[::1/"})
    EXPECT_FALSE(ParseUrl(bad)) << bad;
  EXPECT_EQ(UrlWithoutCredentials("http://admin:secret@192.168.1.1/status"), "http://192.168.1.1/status");
  EXPECT_EQ(UrlWithoutCredentials("http://192.168.1.1/a@b"), "http://192.168.1.1/a@b");
}

// --- against fake services on loopback -------------------------------------------------

/** The check-IP services, the router and both update services, on one listener. */
class FakeServices : public THttpHandler {
 public:
  struct Seen {
    std::string target;
    std::string authorization;
  };
  void Page(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    pages_[path] = {status, std::move(body)};
  }
  std::vector<Seen> Requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.target.substr(0, s.target.find('?')) == path) out.push_back(s);
    return out;
  }

  void OnClientConnect(TMyHttpConnection&) override {}
  void OnClientDisconnect(TMyHttpConnection&) override {}
  TAnswer OnRequest(TMyHttpConnection& conn) override {
    std::lock_guard lock(mutex_);
    const std::string* auth = conn.request.Header("Authorization");
    seen_.push_back({conn.request.target, auth ? *auth : ""});
    const auto it = pages_.find(conn.request.target.substr(0, conn.request.target.find('?')));
    if (it == pages_.end()) return TAnswer::Of(TAnswer::Kind::NotFound);
    return TAnswer::Page(it->second.first, it->second.second, "text/plain");
  }
  TAnswer OnBody(TMyHttpConnection&) override { return TAnswer::Of(TAnswer::Kind::NotFound); }
  void OnListenerFailed(THttpListener&, const std::string&) override {}
  void OnBackgroundError(const std::string&, bool) override {}

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> pages_;
  std::vector<Seen> seen_;
};

class Rig {
 public:
  Rig() {
    TListenerSettings s;
    s.address = "127.0.0.1";
    listener_.Start(s);
    base = "http://127.0.0.1:" + std::to_string(listener_.Port());
    settings.Active = true;
    settings.Type = 0;
    settings.Username = "user";
    settings.Password = "p@ss:w";
    settings.Hostname = "localhost";  // resolves to 127.0.0.1
    settings.DynamicIP = true;
    settings.CheckIPList = base + "/CheckIP.txt";
    settings.DynDNSHost = base;
    settings.NoIPHost = base;
    thread_ = std::thread([this] { loop_.Run(); });
  }
  ~Rig() {
    Call([this] { listener_.CloseAll(); });
    loop_.Stop();
    thread_.join();
  }

  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    loop_.Post([&task] { task(); });
    return result.get();
  }
  /** Runs one of the updater's steps and waits for its end. */
  void Run(const std::function<void(TDynDNS&, TDynDNS::Done)>& step) {
    auto finished = std::make_shared<std::promise<void>>();
    Call([&] {
      dyndns_.SetSettings(settings);
      step(dyndns_, [finished] { finished->set_value(); });
    });
    ASSERT_EQ(finished->get_future().wait_for(20s), std::future_status::ready);
  }
  void Start() {
    Run([](TDynDNS& d, TDynDNS::Done done) { d.Start(std::move(done)); });
  }
  void Poll() {
    Run([](TDynDNS& d, TDynDNS::Done done) { d.Poll(std::move(done)); });
  }
  bool Logged(const std::string& line, bool to_file) {
    return Call([&] {
      for (const auto& [l, f] : log_)
        if (l == line && f == to_file) return true;
      return false;
    });
  }
  bool Showed(const std::string& status) {
    return Call([&] {
      for (const auto& l : labels_)
        if (l.status == status) return true;
      return false;
    });
  }
  template <class F>
  auto Updater(F fn) {
    return Call([&] { return fn(dyndns_); });
  }

  FakeServices fake;
  std::string base;
  TConfigServer::DynDNSSection settings;

 private:
  EventLoop loop_;
  THttpListener listener_{loop_, fake, true};
  TLoopHttpFetch fetch_{loop_};
  std::vector<std::pair<std::string, bool>> log_;
  std::vector<TDynDnsLabels> labels_;
  TDynDNS dyndns_{loop_, fetch_, [this](const std::string& l, bool f) { log_.emplace_back(l, f); },
                  [this](const TDynDnsLabels& l) { labels_.push_back(l); }};
  std::thread thread_;
};

const char* const kUpdate = "/nic/update?hostname=localhost&myip=84.12.3.4&wildcard=NOCHG&mx=NOCHG&backmx=YES";

TEST(DynDnsServices, ChangedAddressSendsOneUpdate) {
  Rig rig;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n");
  rig.fake.Page("/ip", 200, "<html>Current IP Address: 84.12.3.4</html>");
  rig.fake.Page("/nic/update", 200, "good 84.12.3.4\n");
  rig.Start();
  const auto updates = rig.fake.Requests("/nic/update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].target, kUpdate);
  EXPECT_EQ(updates[0].authorization, "Basic dXNlcjpwQHNzOnc=");  // user:p@ss:w
  EXPECT_TRUE(rig.Logged("DYNDNS IP Changed to: 84.12.3.4 Status: good 84.12.3.4", true));
  EXPECT_TRUE(rig.Showed("Current Lookup:127.0.0.1"));
  EXPECT_TRUE(rig.Showed("Download 1 checkip Servers"));
  const auto labels = rig.Updater([](TDynDNS& d) { return d.Labels(); });
  EXPECT_EQ(labels.server_used, rig.base + "/ip");
  EXPECT_EQ(labels.current_ip, "Current IP: 84.12.3.4");
  EXPECT_EQ(rig.Updater([](TDynDNS& d) { return d.Published(); }), "84.12.3.4");

  // The same address at the next poll: nothing is sent.
  rig.Poll();
  EXPECT_EQ(rig.fake.Requests("/nic/update").size(), 1u);
  EXPECT_EQ(rig.fake.Requests("/ip").size(), 2u);
}

TEST(DynDnsServices, AddressTheHostAlreadyHasSendsNothing) {
  Rig rig;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n");
  rig.fake.Page("/ip", 200, "127.0.0.1");
  rig.Start();
  EXPECT_EQ(rig.fake.Requests("/ip").size(), 1u);
  EXPECT_TRUE(rig.fake.Requests("/nic/update").empty());
}

TEST(DynDnsServices, ChecksWalkTheListUntilOneAnswers) {
  Rig rig;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n" + rig.base + "/missing\r\n\r\n" + rig.base + "/noaddr\r\n");
  rig.fake.Page("/noaddr", 200, "version 1.2.3");
  rig.fake.Page("/ip", 200, "84.12.3.4");
  rig.fake.Page("/nic/update", 200, "good 84.12.3.4");
  rig.Start();
  EXPECT_TRUE(rig.Showed("Download 3 checkip Servers"));
  EXPECT_TRUE(rig.Logged("ERROR: Can't obtain IP from: " + rig.base + "/missing", true));
  EXPECT_EQ(rig.fake.Requests("/noaddr").size(), 1u);
  EXPECT_EQ(rig.fake.Requests("/nic/update").size(), 1u);
  // The next poll starts after the service that answered.
  rig.Poll();
  EXPECT_EQ(rig.fake.Requests("/missing").size(), 2u);
}

TEST(DynDnsServices, NoServiceAnswersNothingIsSent) {
  Rig rig;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/a\r\n" + rig.base + "/b\r\n");
  rig.Start();
  EXPECT_EQ(rig.fake.Requests("/a").size(), 1u);
  EXPECT_EQ(rig.fake.Requests("/b").size(), 1u);
  EXPECT_TRUE(rig.fake.Requests("/nic/update").empty());
}

TEST(DynDnsServices, ListThatCannotBeFetchedKeepsTheOldOne) {
  Rig rig;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n");
  rig.fake.Page("/ip", 200, "127.0.0.1");
  rig.Start();
  rig.fake.Page("/CheckIP.txt", 500, "down");
  rig.Run([](TDynDNS& d, TDynDNS::Done done) { d.DownloadList(std::move(done)); });
  EXPECT_EQ(rig.Updater([](TDynDNS& d) { return d.CheckList().size(); }), 1u);
}

TEST(DynDnsServices, RouterPageWithMarker) {
  Rig rig;
  rig.settings.UseRouter = true;
  rig.settings.UrlRouter = rig.base + "/status.htm";
  rig.settings.UrlText = "WAN";
  rig.fake.Page("/status.htm", 200, "<tr><td>LAN</td><td>192.168.1.1</td></tr>\r\n<tr><td>WAN</td></tr>\r\n<td>84.12.3.4</td>\r\n");
  rig.fake.Page("/nic/update", 200, "good 84.12.3.4");
  rig.Start();
  EXPECT_TRUE(rig.fake.Requests("/CheckIP.txt").empty());  // no list with a router
  ASSERT_EQ(rig.fake.Requests("/nic/update").size(), 1u);
  EXPECT_EQ(rig.fake.Requests("/nic/update")[0].target, kUpdate);
  EXPECT_TRUE(rig.Updater([](TDynDNS& d) { return d.MarkerFound(); }));
}

TEST(DynDnsServices, NoIpUpdate) {
  Rig rig;
  rig.settings.Type = 1;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n");
  rig.fake.Page("/ip", 200, "84.12.3.4");
  rig.fake.Page("/ducupdate.php", 200, "good 84.12.3.4\r\nmore");
  rig.Start();
  const auto updates = rig.fake.Requests("/ducupdate.php");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].target, "/ducupdate.php?host=localhost&ip=84.12.3.4&username=user&pass=p@ss%3aw");
  EXPECT_EQ(updates[0].authorization, "");
  EXPECT_TRUE(rig.Logged("NOIP IP Changed to: 84.12.3.4 Status: good 84.12.3.4", true));
}

TEST(DynDnsServices, FailedUpdateIsSentAgainAtTheNextPoll) {
  Rig rig;
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n");
  rig.fake.Page("/ip", 200, "84.12.3.4");
  rig.fake.Page("/nic/update", 500, "oops");
  rig.Start();
  EXPECT_TRUE(rig.Logged("DYNDNS IP Changed to: 84.12.3.4 Status: ", true));
  EXPECT_EQ(rig.Updater([](TDynDNS& d) { return d.Published(); }), "127.0.0.1");
  rig.fake.Page("/nic/update", 200, "good 84.12.3.4");
  rig.Poll();
  EXPECT_EQ(rig.fake.Requests("/nic/update").size(), 2u);
  EXPECT_EQ(rig.Updater([](TDynDNS& d) { return d.Published(); }), "84.12.3.4");
}

TEST(DynDnsServices, StaticAddress) {
  Rig rig;
  rig.settings.DynamicIP = false;
  rig.settings.StaticIP = "84.12.3.4";
  rig.fake.Page("/nic/update", 200, "good 84.12.3.4");
  rig.Start();
  ASSERT_EQ(rig.fake.Requests("/nic/update").size(), 1u);
  EXPECT_TRUE(rig.fake.Requests("/CheckIP.txt").empty());
  rig.settings.StaticIP = "127.0.0.1";  // what the host name has
  rig.Start();
  EXPECT_EQ(rig.fake.Requests("/nic/update").size(), 1u);
}

TEST(DynDnsServices, UnresolvableHostComparesWithNoAddress) {
  Rig rig;
  rig.settings.Hostname = "no-such-host.invalid";
  rig.fake.Page("/CheckIP.txt", 200, rig.base + "/ip\r\n");
  rig.fake.Page("/ip", 200, "127.0.0.1");
  rig.fake.Page("/nic/update", 200, "nohost");
  rig.Start();
  EXPECT_TRUE(rig.Showed("Current Lookup:0.0.0.0"));
  EXPECT_EQ(rig.fake.Requests("/nic/update").size(), 1u);
}

// --- the controller's window -------------------------------------------------------------

class LabelWindow : public THeadlessWindow {
 public:
  void ShowDynDns(const TDynDnsLabels& labels) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(labels);
  }
  std::vector<TDynDnsLabels> Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<TDynDnsLabels> shown_;
};

TEST(DynDnsController, LabelsFollowTheConfiguration) {
  test::TestHome home;
  home.Sections("<DynDNS><Active>Y</Active><Type>1</Type><Hostname>localhost</Hostname><DynamicIP>N</DynamicIP></DynDNS>");
  EventLoop loop;
  LabelWindow window;
  TServerController controller(loop, home.Path(), window);
  ASSERT_FALSE(window.Shown().empty());
  EXPECT_EQ(window.Shown().front().state, "DISABLED");
  EXPECT_FALSE(window.Shown().front().enabled);
  controller.Initialise();
  const auto enabled = window.Shown().back();
  EXPECT_EQ(enabled.state, "ENABLED");
  EXPECT_TRUE(enabled.enabled);
  EXPECT_EQ(enabled.type, "No-IP");
  EXPECT_EQ(enabled.host, "Host: localhost");
  std::thread runner([&] { loop.Run(); });
  EXPECT_TRUE(test::WaitFor([&] { return window.Shown().back().status == "Current Lookup:127.0.0.1"; }, 10s));
  std::promise<void> stopped;
  loop.Post([&] {
    controller.Shutdown();
    stopped.set_value();
  });
  stopped.get_future().wait();
  loop.Stop();
  runner.join();
}

}  // namespace
}  // namespace tessaly
