#include "server/http/http_listener.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "common/files.hpp"
#include "server/http/listener_harness.hpp"
#include "support/gunzip.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Gunzip;
using test::BodyOf;
using test::LoopServer;
using test::MakeBody;
using test::StatusOf;
using test::RawClient;

constexpr std::uint64_t kMiB = 1u << 20;

TListenerSettings SettingsIn(const fs::path& temp) {
  TListenerSettings s;
  s.temp_dir = temp;
  s.request_timeout = std::chrono::seconds(5);
  return s;
}

std::string Chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t n = std::min(piece, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out.append(size).append(body, at, n).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

// --- bodies: in memory up to 1 MiB, spooled to the temporary folder above -------------

struct BodyCase {
  const char* name;
  std::uint64_t size;
  bool chunked;
  bool expect_continue;
  bool spooled;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodySizes : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodySizes, ArriveWholeInMemoryOrInTheTemporaryFolder) {
  const BodyCase& c = GetParam();
  test::TempDir temp;
  LoopServer server;
  server.Add(SettingsIn(temp.Path()));
  server.Run();
  const std::string body = MakeBody(c.size);
  RawClient client(server.Port());
  std::string head = "POST /accept HTTP/1.1\r\nHost: x\r\n";
  head += c.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(c.size) + "\r\n";
  if (c.expect_continue) head += "Expect: 100-continue\r\n";
  ASSERT_EQ(client.Send(head + "\r\n"), 0);
  if (c.expect_continue) {
    EXPECT_EQ(StatusOf(client.ReadResponse()), 100);
  }
  ASSERT_EQ(client.Send(c.chunked ? Chunked(body, 100000) : body), 0);
  const std::string answer = client.ReadResponse(20000);
  ASSERT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
  const std::string where = c.spooled ? " where=" + temp.Path().string() : " where=memory";
  EXPECT_TRUE(BodyOf(answer).starts_with("size=" + std::to_string(c.size) + " same=1" + where)) << BodyOf(answer);
}

INSTANTIATE_TEST_SUITE_P(
    Listener, BodySizes,
    ::testing::Values(BodyCase{"Small", 1000, false, false, false},
                      BodyCase{"OneMiBStaysInMemory", kMiB, false, false, false},
                      BodyCase{"OneMiBChunkedStaysInMemory", kMiB, true, false, false},
                      BodyCase{"JustAboveOneMiB", kMiB + 1, false, false, true},
                      BodyCase{"JustAboveOneMiBChunked", kMiB + 1, true, false, true},
                      BodyCase{"ThreeMB", 3000000, false, false, true},
                      BodyCase{"ThreeMBAfterContinue", 3000000, false, true, true},
                      BodyCase{"TwentyMBChunked", 20000000, true, false, true},
                      BodyCase{"SixtyMB", 60000000, false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Listener, BodyThatCannotBeSpooledGets500AndTheServerGoesOn) {
  test::TempDir temp;
  LoopServer server;
  server.Add(SettingsIn(temp / "no such folder"));
  server.Run();
  for (bool announced : {true, false}) {
    RawClient client(server.Port());
    const std::string body = MakeBody(2 * kMiB);
    client.Send(std::string("POST /accept HTTP/1.1\r\nHost: x\r\n") +
                (announced ? "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
                           : "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body, 65536)));
    EXPECT_EQ(StatusOf(client.ReadResponse()), 500) << announced;
  }
  const auto errors = server.Handler().Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("cannot create a body file in " + (temp / "no such folder").string() +
                           ": No such file or directory"),
            std::string::npos)
      << errors[0];
  RawClient after(server.Port());
  after.Send("POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n" + MakeBody(3));
  EXPECT_EQ(BodyOf(after.ReadResponse()), "size=3 same=1 where=memory");
}

TEST(Listener, BodyFileThatCannotGrowGets500) {
  test::TempDir temp;
  LoopServer server;
  server.Add(SettingsIn(temp.Path()));
  server.Run();
  // A file size limit stands in for a full disk: writes past 2 MiB fail (EFBIG).
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 2 * kMiB;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RawClient client(server.Port());
  const std::string body = MakeBody(5 * kMiB);
  client.Send("POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string answer = client.ReadResponse();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_signal);
  EXPECT_EQ(StatusOf(answer), 500) << answer.substr(0, 200);
  const auto errors = server.Handler().Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "ClientBGException cannot write a body file: File too large");
}

/** Body files of this process in folder (unnamed: "/folder/#123 (deleted)"), and the
 *  bytes they hold. */
std::pair<int, std::uint64_t> BodyFilesIn(const fs::path& folder) {
  int n = 0;
  std::uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (!fs::read_symlink(e.path(), ec).string().starts_with(folder.string() + "/")) continue;
    struct stat st{};
    if (::stat(e.path().c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
    ++n;
  }
  return {n, bytes};
}

// Bodies still coming in hold the disk together up to a total: a body that would pass
// it is refused with 503 and its file goes at once; the one already coming completes,
// and once it is in, the refused client's body fits again.
TEST(Listener, BodiesBeingReceivedAreHeldToATotalOnDisk) {
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = SettingsIn(temp.Path());
  s.spooled_bodies_max = 5 * kMiB;
  server.Add(s);
  server.Run();
  const std::string body = MakeBody(4 * kMiB);
  const std::string head = "POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  RawClient first(server.Port());
  ASSERT_EQ(first.Send(head + body.substr(0, 3 * kMiB)), 0);  // then it pauses
  const std::pair<int, std::uint64_t> first_in{1, 3 * kMiB};
  ASSERT_TRUE(test::WaitFor([&] { return BodyFilesIn(temp.Path()) == first_in; }, std::chrono::seconds(10)));

  RawClient second(server.Port());
  second.Send(head + body);
  const std::string refused = second.ReadResponse();
  EXPECT_EQ(StatusOf(refused), 503) << refused.substr(0, 200);
  EXPECT_TRUE(test::WaitFor([&] { return BodyFilesIn(temp.Path()) == first_in; }, std::chrono::seconds(5)));
  const auto errors = server.Handler().Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(errors.back().starts_with("Request body refused: bodies being received hold ")) << errors.back();

  ASSERT_EQ(first.Send(body.substr(3 * kMiB)), 0);
  const std::string whole = "size=" + std::to_string(body.size()) + " same=1 where=" + temp.Path().string();
  EXPECT_TRUE(BodyOf(first.ReadResponse(20000)).starts_with(whole));
  // In, it no longer counts: the refused client's next try fits.
  RawClient again(server.Port());
  ASSERT_EQ(again.Send(head + body), 0);
  EXPECT_TRUE(BodyOf(again.ReadResponse(20000)).starts_with(whole));
}

// --- time: the limit is on a body that stops, not on a long one ------------------------

TEST(Listener, SlowSteadyBodyCompletesAndAStalledOneIsClosed) {
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = SettingsIn(temp.Path());
  s.request_timeout = std::chrono::seconds(1);
  server.Add(s);
  server.Run();
  const std::string body = MakeBody(3 * kMiB);
  const std::string head = "POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Both begin together: one stops early in its body, the other goes on in twelve
  // pieces a quarter of the limit apart. The stalled one must be closed by the server
  // while the steady one is still sending: then the steady one outlived the limit.
  RawClient stalled(server.Port());
  ASSERT_EQ(stalled.Send(head + body.substr(0, 500000)), 0);
  RawClient steady(server.Port());
  ASSERT_EQ(steady.Send(head), 0);
  bool stalled_closed_meanwhile = false;
  const std::size_t piece = body.size() / 12 + 1;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(steady.Send(std::string_view(body).substr(at, piece)), 0);
    if (!stalled_closed_meanwhile && at + piece < body.size()) stalled_closed_meanwhile = stalled.EndOfInput(1) >= 0;
  }
  EXPECT_TRUE(stalled_closed_meanwhile) << "the stalled body was not closed while the steady one was sent";
  const std::string answer = steady.ReadResponse();
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_TRUE(BodyOf(answer).starts_with("size=" + std::to_string(body.size()) + " same=1")) << BodyOf(answer);
}

// --- requests not read to their end: an answer at once, then a lingering close --------

struct EarlyCase {
  const char* name;
  std::string head;     // sent first, with part of a body
  int status;
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class EarlyAnswers : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyAnswers, ComeAtOnceAndTheClientGetsACleanEnd) {
  const EarlyCase& c = GetParam();
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = SettingsIn(temp.Path());
  s.body_limit = 4 * kMiB;
  server.Add(s);
  server.Run();
  RawClient client(server.Port());
  ASSERT_EQ(client.Send(c.head), 0);
  const std::string answer = client.ReadResponse();
  EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  // The client goes on sending the body it announced: the server takes it and drops it,
  // and the connection ends cleanly instead of with a reset.
  EXPECT_EQ(client.Send(MakeBody(2 * kMiB)), 0);
  client.EndOutput();
  EXPECT_EQ(client.EndOfInput(5000), 0);
  // Nothing of it reached the handler.
  EXPECT_TRUE(server.Handler().Errors().empty());
}

const std::string kEightMiB = std::to_string(8 * kMiB);

INSTANTIATE_TEST_SUITE_P(
    Listener, EarlyAnswers,
    ::testing::Values(
        EarlyCase{"NotFound", "POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: " + kEightMiB + "\r\n\r\nabc", 404},
        EarlyCase{"AnnouncedAboveTheLimit",
                  "POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + kEightMiB + "\r\n\r\nabc", 413},
        EarlyCase{"ChunkedPastTheLimit",
                  "POST /accept HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      Chunked(MakeBody(5 * kMiB), 1 << 20).substr(0, 5 * kMiB),
                  413},
        EarlyCase{"HeaderTooBig", "POST /accept HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        EarlyCase{"Malformed", "POST /accept HTTP/1.1\r\nContent-Length: 12x\r\n\r\nabc", 400}),
    [](const auto& row) { return std::string(row.param.name); });

// --- the connection cap ------------------------------------------------------------

TEST(Listener, ConnectionsPastTheCapOfBothListenersAreClosedAndLoggedOncePerBurst) {
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = SettingsIn(temp.Path());
  s.max_connections = 3;
  s.clients = std::make_shared<TClientGate>();
  server.Add(s);
  THttpListener& second = server.Add(s);
  server.Run();
  // Each held client has begun its next request: none is idle, none can be replaced.
  const auto served = [](RawClient& c) {
    c.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\nGET /x HTTP/1.1\r\nHo");
    return BodyOf(c.ReadResponse()) == "ok";
  };
  std::vector<std::unique_ptr<RawClient>> held;
  for (int port : {server.Port(0), server.Port(1), server.Port(0)}) {
    held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(served(*held.back()));
  }
  for (int round = 0; round < 4; ++round) {
    RawClient refused(server.Port(round % 2));
    EXPECT_EQ(refused.EndOfInput(3000), 0) << round;  // closed at once, nothing answered
  }
  EXPECT_EQ(server.Call([&] { return second.RefusedCount(); }), 4u);
  const std::string line = "Connection refused: 3 clients connected (MaxConnections 3)";
  EXPECT_EQ(server.Handler().Errors(), std::vector<std::string>{line});

  // One leaves: the next client is served (once the server has seen it go).
  held.front().reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool in = false;
  while (!in && std::chrono::steady_clock::now() < deadline) {
    held.front() = std::make_unique<RawClient>(server.Port(1));
    in = served(*held.front());
  }
  EXPECT_TRUE(in);
  // A new burst is logged again.
  RawClient refused(server.Port(0));
  EXPECT_EQ(refused.EndOfInput(3000), 0);
  const auto errors = server.Handler().Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 2) << testing::PrintToString(errors)
      << server.Call([&] { return second.RefusedCount(); });
}

// --- documents: nothing that grows with the document is done on the loop -------------

/** Peak resident memory of this process, in KiB, since the last reset_peak_memory. */
long PeakMemoryKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

/** Reads an answer whose body is checked against BodyByte(first + i) as it comes, and
 *  not kept: the head, and whether every byte matched with count bytes in all. */
std::pair<std::string, bool> ReadChecked(RawClient& client, std::uint64_t first, std::uint64_t count) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::recv(client.Fd(), &c, 1, 0) == 1) head += c;
  std::uint64_t got = 0;
  bool same = true;
  std::vector<char> chunk(1 << 16);
  while (got < count) {
    const ssize_t n = ::recv(client.Fd(), chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) same = same && chunk[static_cast<std::size_t>(i)] == test::BodyByte(first + got + static_cast<std::uint64_t>(i));
    got += static_cast<std::uint64_t>(n);
  }
  return {head, same && got == count};
}

TEST(Listener, RangeOfAnUncachedFileGoesOutFromTheFileNotFromMemory) {
  test::TempDir temp;
  {
    std::ofstream out(temp / "big.bin", std::ios::binary);
    const std::string piece = MakeBody(48 * kMiB);
    out << piece;
  }
  LoopServer server;
  server.Handler().root = temp.Path();
  server.Add(SettingsIn(temp.Path()));
  server.Run();
  ResetPeakMemory();
  const long before = PeakMemoryKib();
  RawClient client(server.Port());
  client.Send("GET /file/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-47999999\r\n\r\n");
  const auto [head, same] = ReadChecked(client, 1000, 47999000);
  EXPECT_EQ(StatusOf(head), 206) << head;
  EXPECT_NE(head.find("Content-Range: bytes 1000-47999999/" + std::to_string(48 * kMiB)), std::string::npos) << head;
  EXPECT_TRUE(same);
  EXPECT_LT(PeakMemoryKib() - before, 16 * 1024) << "a slice of the file was held in memory";
}

/** Letters that compress slowly enough (a pseudo-random text) for two requests to meet. */
std::string SlowText(std::size_t size, unsigned seed) {
  std::string s(size, ' ');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 24) % 20);
  }
  return s;
}

TEST(Listener, CompressionIsMadeOnceAtATimeAndThenServedFromTheCache) {
  test::TempDir temp;
  const fs::path doc = temp / "doc.txt";
  const std::string text = SlowText(4500000, 1);
  WriteFileAtomic(doc, text);
  struct stat made{};
  ASSERT_EQ(::stat(doc.c_str(), &made), 0);
  LoopServer server;
  server.Handler().root = temp.Path();
  TListenerSettings s = SettingsIn(temp.Path());
  s.compress = true;
  server.Add(s);
  server.Run();
  const std::string get = "GET /file/doc.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n";
  // Two requests at once: one waits for the compressed form, the other is not made to
  // compress the same document again and goes out as it is.
  RawClient a(server.Port());
  RawClient b(server.Port());
  a.Send(get);
  b.Send(get);
  const std::string first = a.ReadResponse(20000);
  const std::string second = b.ReadResponse(20000);
  int compressed = 0;
  for (const std::string* answer : {&first, &second}) {
    EXPECT_EQ(StatusOf(*answer), 200);
    if (answer->find("Content-Encoding: gzip") != std::string::npos) {
      ++compressed;
      EXPECT_TRUE(Gunzip(BodyOf(*answer)) == text);
    } else {
      EXPECT_TRUE(BodyOf(*answer) == text);
    }
  }
  EXPECT_EQ(compressed, 1);

  // The compressed form is kept: a file changed behind the server's back with the same
  // size and time still gets it, so it was not compressed again.
  WriteFileAtomic(doc, SlowText(4500000, 2));
  const timespec times[2] = {made.st_atim, made.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, doc.c_str(), times, 0), 0);
  RawClient c(server.Port());
  c.Send(get);
  const std::string third = c.ReadResponse(20000);
  ASSERT_NE(third.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_TRUE(Gunzip(BodyOf(third)) == text) << "compressed again from the changed file";
}

}  // namespace
}  // namespace tessaly
