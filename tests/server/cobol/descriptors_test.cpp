// What a COBOL program holds: the real tessaly_svc runs a real GnuCOBOL program that
// lists its own descriptors and those of a shell it starts. Neither may hold a TCP
// socket (the listener, another client's connection), and a job a program leaves
// running in the background never keeps the port from the next server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>

#include "server/cobol/engine_fixture.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;

/** Inodes of every TCP socket of this machine (/proc/net/tcp and tcp6, column 10). */
std::set<std::string> TcpInodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto lines = ReadLines(table, 64 << 20);
    if (!lines) continue;
    for (std::size_t i = 1; i < lines->size(); ++i) {
      const auto words = SplitAny((*lines)[i], " ");
      if (words.size() > 9) inodes.insert(words[9]);
    }
  }
  return inodes;
}

/** Inodes of every local (AF_UNIX) socket of this machine (/proc/net/unix, column 7). */
std::set<std::string> UnixInodes() {
  std::set<std::string> inodes;
  const auto lines = ReadLines("/proc/net/unix", 64 << 20);
  if (!lines) return inodes;
  for (std::size_t i = 1; i < lines->size(); ++i) {
    const auto words = SplitAny((*lines)[i], " ");
    if (words.size() > 6) inodes.insert(words[6]);
  }
  return inodes;
}

/** One descriptor as "ls -l /proc/PID/fd" shows it. */
struct Descriptor {
  int fd = -1;
  std::string target;
  bool IsTcp(const std::set<std::string>& tcp) const {
    if (!target.starts_with("socket:[")) return false;
    return tcp.count(target.substr(8, target.size() - 9)) != 0;
  }
};

/** The descriptors listed after marker ("== P", "== S") in the program's page. */
std::vector<Descriptor> Section(const std::string& page, const std::string& marker) {
  std::vector<Descriptor> list;
  bool in = false;
  for (const std::string& line : SplitAny(page, "\r\n")) {
    if (line.starts_with("== ")) {
      in = line == marker;
      continue;
    }
    const auto arrow = line.find(" -> ");
    if (!in || arrow == std::string::npos) continue;
    const auto start = line.rfind(' ', arrow - 1);
    list.push_back({std::atoi(line.substr(start + 1, arrow - start - 1).c_str()), line.substr(arrow + 4)});
  }
  return list;
}

std::string Describe(const std::vector<Descriptor>& list) {
  std::string text;
  for (const auto& d : list) text += std::to_string(d.fd) + " -> " + d.target + "\n";
  return text;
}

/** The descriptors of a process, as its /proc folder shows them. */
std::vector<Descriptor> DescriptorsOf(pid_t pid) {
  std::vector<Descriptor> list;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    list.push_back({std::atoi(e.path().filename().c_str()), fs::read_symlink(e.path(), ec).string()});
  return list;
}

class Descriptors : public CobolEngineModes {
 protected:
  void StartWithProject() {
    Start();
    WriteFileAtomic(home_ / "xml" / "FDS.xml",
                      std::string("<tesSALY><project><directory>") + TESSALY_TEST_MODULES +
                          "</directory><runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime><runtimetype>2</runtimetype>"
                          "<processshow>1</processshow>" +
                          (GetParam() == RunMode::Resident ? "<resident>Y</resident>" : "") +
                          "</project><program name=\"fdlist\"><field type=\"X\" size=\"10\">name</field></program>"
                          "</tesSALY>");
  }
};

TEST_P(Descriptors, AProgramAndWhatItStartsHoldNoSocketOfTheServer) {
  StartWithProject();
  // Other clients connected meanwhile: their connections are what a leak would give away.
  std::vector<std::unique_ptr<test::RawClient>> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(std::make_unique<test::RawClient>(Port()));
    others.back()->Send("GET /cobapp?ProID=TESTS&prog=webecho HTTP/1.1\r\nHost: x\r\n");  // unfinished
  }
  const auto res = Get("/cobapp?ProID=FDS&prog=fdlist&name=LIST");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto program = Section(res.body, "== P");
  const auto shell = Section(res.body, "== S");
  ASSERT_FALSE(program.empty()) << res.body;
  ASSERT_FALSE(shell.empty()) << res.body;
  const auto tcp = TcpInodes();
  for (const auto& d : program) EXPECT_FALSE(d.IsTcp(tcp)) << "the program holds " << d.fd << " -> " << d.target;
  // A shell the program starts gets its standard handles, nothing else.
  for (const auto& d : shell) EXPECT_LE(d.fd, 2) << Describe(shell);
  if (GetParam() == RunMode::Resident) {
    // The program runs inside its gateway, which keeps its own local sockets (to the
    // server as descriptor 3, to a spare child), all close-on-exec.
    const auto local = UnixInodes();
    for (const auto& d : program) {
      if (d.target.starts_with("socket:[")) {
        EXPECT_EQ(local.count(d.target.substr(8, d.target.size() - 9)), 1u) << Describe(program);
      }
    }
  } else {
    for (const auto& d : program) EXPECT_LE(d.fd, 2) << Describe(program);
  }
}

TEST_P(Descriptors, ABackgroundJobOfAProgramNeverKeepsThePort) {
  StartWithProject();
  const int first_port = Port();
  const auto res = Get("/cobapp?ProID=FDS&prog=fdlist&name=BG");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto at = res.body.find("SLEEP ");
  ASSERT_NE(at, std::string::npos) << res.body;
  const pid_t sleeper = static_cast<pid_t>(std::atol(res.body.c_str() + at + 6));
  ASSERT_GT(sleeper, 1);
  struct Killer {
    pid_t pid;
    ~Killer() { ::kill(pid, SIGKILL); }
  } killer{sleeper};
  // Looked at once it sleeps: not the shell's fork on its way there, nor sleep's loader,
  // which opens and closes its libraries as descriptor 3 before main runs.
  const std::string proc = "/proc/" + std::to_string(sleeper);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Trim(TryReadFile(proc + "/comm").value_or("")) == "sleep" &&
               TryReadFile(proc + "/wchan").value_or("").find("nanosleep") != std::string::npos;
      },
      5s));
  const auto held = DescriptorsOf(sleeper);
  EXPECT_FALSE(held.empty());
  for (const auto& d : held) EXPECT_LE(d.fd, 2) << Describe(held);

  // The server stops while the job runs on; the next one takes the same port.
  svc_.reset();
  // A resident program's job is in its gateway's process group, which may go with the
  // gateway; a forked or spawned run's job outlives the server, as in the attack.
  if (GetParam() != RunMode::Resident) {
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(sleeper)));
  }
  dir_.settings.General.Port = std::to_string(first_port);
  dir_.Save();
  svc_.emplace(home_);
  EXPECT_EQ(Port(), first_port);
  const auto again = Get("/cobapp?ProID=FDS&prog=fdlist&name=LIST");
  EXPECT_EQ(again.status, 200) << again.body;
}

INSTANTIATE_TEST_SUITE_P(Modes, Descriptors, testing::Values(RunMode::Spawn, RunMode::Warm, RunMode::Resident),
                         RunModeName);

}  // namespace
}  // namespace tessaly::cobol
