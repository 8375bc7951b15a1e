// What the real tessaly_svc does at its start and with its activity log: a TempDir it
// cannot write or an address it cannot listen on stops the start; <Address> is where
// both listeners bind; every request is a log line of its own, written as it
// happens.
#include "server/http/controller.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/files.hpp"
#include "common/text.hpp"
#include "server/svc_process.hpp"
#include "support/http_client.hpp"
#include "support/run_process.hpp"
#include "support/test_cert.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every program run, session and upload needs TempDir: a server that cannot write it
// says so with the fix on standard error and in the log, and ends with a failure,
// rather than answer every such request with an error.
TEST(ControllerStart, ATempDirTheServerCannotWriteStopsTheStart) {
  struct Row {
    const char* name;
    std::string temp_dir;  ///< "@HOME@" stands for the home folder
    std::string why;
  };
  const Row rows[] = {
      {"missing, and nothing can be made there", "/proc/nosuch/tmp", "it does not exist and cannot be created"},
      {"a folder nobody can write", "/proc", "it is not writable"},
      {"a file", "@HOME@/tessaly.dat", "it is no folder"},
  };
  for (const Row& r : rows) {
    test::TestHome home;
    const std::string temp_dir = ReplaceAll(r.temp_dir, "@HOME@", home.Path().string());
    home.settings.General.TempDir = temp_dir;
    home.settings.General.SaveLog = true;
    home.Save();
    test::TestProcess svc({std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", "--home", home.Path().string()},
                          test::ProcessOptions{{}, {}, home / "stderr.txt"});
    EXPECT_EQ(svc.Wait(), 1) << r.name;
    const std::string told = "TempDir " + temp_dir + " cannot be used: " + r.why;
    const std::string fix = "; set <TempDir> in tessaly.dat to a folder the server's user can write";
    const std::string err = ReadFile(home / "stderr.txt");
    EXPECT_NE(err.find("tessaly_svc: The server cannot start: " + told), std::string::npos) << r.name << "\n" << err;
    EXPECT_NE(err.find(fix), std::string::npos) << r.name << "\n" << err;
    EXPECT_NE(home.LogText().find(told), std::string::npos) << r.name << "\n" << home.LogText();
  }
  // A TempDir that is missing but can be made is made, and the server serves.
  test::TestHome home;
  home.settings.General.TempDir = (home / "made/later/tmp").string();
  home.Save();
  home.Document("a.txt", "A");
  test::SvcProcess svc(home.Path());
  EXPECT_EQ(test::Request(svc.port, "GET", "/a.txt").body, "A");
  EXPECT_TRUE(fs::is_directory(home / "made/later/tmp"));
}

/** The local addresses of the sockets listening on port, from /proc/net/tcp and tcp6
 *  ("0.0.0.0", "::", "127.0.0.1", ...). */
std::set<std::string> ListeningAddresses(int port) {
  std::set<std::string> found;
  for (const bool v6 : {false, true}) {
    std::istringstream table(ReadFile(v6 ? "/proc/net/tcp6" : "/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state != "0A" || colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
        continue;
      // The kernel prints the address as 32-bit words in the machine's byte order.
      unsigned char bytes[16] = {};
      for (std::size_t word = 0; word * 8 < colon; ++word) {
        const auto value = static_cast<std::uint32_t>(std::stoul(local.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
      }
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
      found.insert(text);
    }
  }
  return found;
}

// <Address> binds both listeners there only; empty binds them to every interface.
TEST(ControllerStart, TheAddressSettingIsWhereBothListenersBind) {
  struct Row {
    std::string address;
    std::set<std::string> http;   ///< where the HTTP port is bound
    std::set<std::string> https;  ///< and the HTTPS port
  };
  const std::string any6 = fs::exists("/proc/net/if_inet6") ? "::" : "";
  std::set<std::string> every{"0.0.0.0"};
  if (!any6.empty()) every.insert(any6);
  const Row rows[] = {
      {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.1"}},
      {"", every, {"0.0.0.0"}},
  };
  for (const Row& r : rows) {
    test::TestHome home;
    test::MakeCertificate(home / "cert.pem", home / "key.pem");
    home.settings.General.Address = r.address;
    home.settings.Https.Active = true;
    home.settings.Https.HttpsPort = "0";
    home.settings.Https.CertFile = "cert.pem";
    home.settings.Https.KeyFile = "key.pem";
    home.Save();
    home.Document("a.txt", "A");
    test::SvcProcess svc(home.Path(), {}, true);
    EXPECT_EQ(ListeningAddresses(svc.port), r.http) << "Address \"" << r.address << "\"";
    EXPECT_EQ(ListeningAddresses(svc.https_port), r.https) << "Address \"" << r.address << "\"";
    EXPECT_EQ(test::Request(svc.port, "GET", "/a.txt").body, "A") << "Address \"" << r.address << "\"";
  }
}

// An address the machine does not have (192.0.2.1 is set aside for documentation) or
// that is no address stops the start, named with the reason and the fix.
TEST(ControllerStart, AnAddressTheMachineDoesNotHaveStopsTheStart) {
  struct Row {
    std::string address;
    std::string why;
  };
  const Row rows[] = {
      {"192.0.2.1", "is not an address of this machine"},
      {"localhost", "is not an IP address"},
  };
  for (const Row& r : rows) {
    test::TestHome home;
    home.settings.General.Address = r.address;
    home.settings.General.SaveLog = true;
    home.Save();
    test::TestProcess svc({std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", "--home", home.Path().string()},
                          test::ProcessOptions{{}, {}, home / "stderr.txt"});
    EXPECT_EQ(svc.Wait(), 1) << r.address;
    const std::string told = "Address " + r.address + " " + r.why;
    const std::string err = ReadFile(home / "stderr.txt");
    EXPECT_NE(err.find("tessaly_svc: The server cannot start: " + told + "; set <Address> in tessaly.dat"),
              std::string::npos)
        << err;
    EXPECT_NE(home.LogText().find(told), std::string::npos) << home.LogText();
  }
}

// Requests on one keep-alive connection (one of them refused) and on connections of
// their own: each is a line with a number no other line has, in the log file soon after it was answered
// (the writer runs every second), while the server runs on.
TEST(ControllerLog, EachRequestIsALineOfItsOwnWrittenAsItHappens) {
  test::TestHome home;
  home.settings.General.SaveLog = true;
  home.Save();
  home.Document("a.txt", "A");
  test::SvcProcess svc(home.Path());
  std::set<std::string> sent;
  test::RawClient keep(svc.port);
  for (const std::string query : {"k1", "k2", "k3"}) {
    keep.Send("GET /a.txt?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(test::ParseResponse(keep.ReadResponse()).body, "A") << query;
    sent.insert(query);
  }
  // A next request the server refuses (its header is too large) is one more.
  keep.Send("GET /a.txt?big HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(test::ParseResponse(keep.ReadResponse()).status, 431);
  sent.insert("refused");
  for (const std::string query : {"c1", "c2"}) {
    EXPECT_EQ(test::Request(svc.port, "GET", "/a.txt?" + query).body, "A") << query;
    sent.insert(query);
  }
  const std::regex line(R"(\] 127\.0\.0\.1 (\d+): 200 : GET /a\.txt\?(\w+)\r\n)");
  const std::regex refused(R"(\] 127\.0\.0\.1 (\d+): 431 : )");
  std::map<std::string, std::string> number_of;  // query -> its request's number
  const auto logged = [&] {
    number_of.clear();
    const std::string text = home.LogText();
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) number_of[(*it)[2]] = (*it)[1];
    if (std::smatch m; std::regex_search(text, m, refused)) number_of["refused"] = m[1];
    return number_of.size() == sent.size();
  };
  // Well within the 20 seconds the log once waited between writes.
  ASSERT_TRUE(test::WaitFor(logged, 10s)) << home.LogText();
  std::set<std::string> numbers;
  for (const auto& [query, number] : number_of) numbers.insert(number);
  EXPECT_EQ(numbers.size(), sent.size()) << home.LogText();
}

}  // namespace
}  // namespace tessaly
