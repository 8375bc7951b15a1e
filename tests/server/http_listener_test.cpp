/*
 * Tests start a real THttpListener on a loop thread through LoopServer and talk to it over sockets
 * with TestClient. The handler's "/accept" answer reports size, content match and where the body
 * was kept. With that, the tests check when bodies stay in memory or go to a file in the temporary
 * folder, and the 500 answer when that file cannot be made. They also cover the stall timeout and
 * answers sent before the body is read, followed by a lingering close. Last comes a connection cap
 * shared by two listeners through one TClientGate.
 */
#include "server/http_listener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/listener_harness.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::body_of;
using test::LoopServer;
using test::make_body;
using test::status_of;
using test::TestClient;

// kMiB is 1048576, the boundary between bodies kept in memory and bodies spooled in the body size
// rows.
constexpr std::uint64_t kMiB = 1u << 20;

// Every test starts from these settings; the 5 s request_timeout is lowered where a test measures
// time.
TListenerSettings settings_in(const fs::path& temp) {
  TListenerSettings s;
  s.temp_dir = temp;
  s.request_timeout = std::chrono::seconds(5);
  return s;
}

// Each piece is a hex size line, the data and CRLF, and a zero chunk with an empty trailer ends
// the body. For example, 250 bytes in pieces of 100 give sizes 64, 64 and 32, then "0".
std::string chunked(const std::string& body, std::size_t piece) {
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
  // Set when the body is expected in a file under the temporary folder; OnBody reports that file's
  // path through /proc/self/fd.
  bool spooled;
};

class BodySizes : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodySizes, ArriveWholeInMemoryOrInTheTemporaryFolder) {
  const BodyCase& c = GetParam();
  test::TempDir temp;
  LoopServer server;
  server.Add(settings_in(temp.path()));
  server.Run();
  const std::string body = make_body(c.size);
  TestClient client(server.Port());
  std::string head = "POST /accept HTTP/1.1\r\nHost: x\r\n";
  head += c.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(c.size) + "\r\n";
  if (c.expect_continue) head += "Expect: 100-continue\r\n";
  // The head goes alone first, so that a 100-continue case can read the interim answer before any
  // body byte is sent.
  ASSERT_EQ(client.Send(head + "\r\n"), 0);
  if (c.expect_continue) {
    EXPECT_EQ(status_of(client.ReadAnswer()), 100);
  }
  ASSERT_EQ(client.Send(c.chunked ? chunked(body, 100000) : body), 0);
  const std::string answer = client.ReadAnswer(20000);
  ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 200);
  // Only a prefix is compared, since the spooled file's own name after the folder is not fixed.
  const std::string where = c.spooled ? " where=" + temp.path().string() : " where=memory";
  EXPECT_TRUE(body_of(answer).starts_with("size=" + std::to_string(c.size) + " same=1" + where)) << body_of(answer);
}

// Exactly kMiB stays in memory and kMiB + 1 spools, both with Content-Length and with chunked
// framing.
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
  // The temporary folder does not exist, so a 2 MiB body, which must spool, cannot get a file.
  server.Add(settings_in(temp / "no such folder"));
  server.Run();
  for (bool announced : {true, false}) {
    TestClient client(server.Port());
    const std::string body = make_body(2 * kMiB);
    client.Send(std::string("POST /accept HTTP/1.1\r\nHost: x\r\n") +
                (announced ? "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
                           : "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 65536)));
    EXPECT_EQ(status_of(client.ReadAnswer()), 500) << announced;
  }
  const auto errors = server.Handler().Errors();
  // One error is recorded per failed request, and it carries the folder and the system's error
  // text.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("cannot create a body file in " + (temp / "no such folder").string() +
                           ": No such file or directory"),
            std::string::npos)
      << errors[0];
  // A small body still works on a new connection, which shows the failures did not stop the
  // listener.
  TestClient after(server.Port());
  after.Send("POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n" + make_body(3));
  EXPECT_EQ(body_of(after.ReadAnswer()), "size=3 same=1 where=memory");
}

// --- time: the limit is on a body that stops, not on a long one ------------------------

TEST(Listener, SlowSteadyBodyCompletesAndAStalledOneIsClosed) {
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = settings_in(temp.path());
  s.request_timeout = std::chrono::seconds(1);
  server.Add(s);
  server.Run();
  const std::string body = make_body(3 * kMiB);
  TestClient steady(server.Port());
  steady.Send("POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Twelve pieces, a quarter of the limit apart: three times the limit in all.
  const auto started = std::chrono::steady_clock::now();
  // 3145728 / 12 + 1 = 262145 bytes, so there are 12 sends 250 ms apart. Each gap is under the 1 s
  // limit, while the whole body takes over 3 s.
  const std::size_t piece = body.size() / 12 + 1;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(steady.Send(std::string_view(body).substr(at, piece)), 0);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  const std::string answer = steady.ReadAnswer();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_TRUE(body_of(answer).starts_with("size=" + std::to_string(body.size()) + " same=1")) << body_of(answer);

  TestClient stalled(server.Port());
  // Only 500000 of the announced 3 MiB arrive and then nothing more, so only the stall timeout can
  // end this request.
  stalled.Send("POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body.substr(0, 500000));
  EXPECT_GE(stalled.EndOfInput(5000), 0);  // closed, well before the 5 s
}

// --- requests not read to their end: an answer at once, then a lingering close --------

struct EarlyCase {
  const char* name;
  std::string head;     // sent first, with part of a body
  int status;
};

class EarlyAnswers : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyAnswers, ComeAtOnceAndTheClientGetsACleanEnd) {
  const EarlyCase& c = GetParam();
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = settings_in(temp.path());
  // The 4 MiB limit is below both the 8 MiB announced and the 5 MiB sent in chunks.
  s.body_limit = 4 * kMiB;
  server.Add(s);
  server.Run();
  TestClient client(server.Port());
  ASSERT_EQ(client.Send(c.head), 0);
  const std::string answer = client.ReadAnswer();
  EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  // The client goes on sending the body it announced: the server takes it and drops it,
  // and the connection ends cleanly instead of with a reset.
  EXPECT_EQ(client.Send(make_body(2 * kMiB)), 0);
  client.EndOutput();
  EXPECT_EQ(client.EndOfInput(5000), 0);
  // Nothing of it reached the handler.
  EXPECT_TRUE(server.Handler().Errors().empty());
}

const std::string kEightMiB = std::to_string(8 * kMiB);

// The 404 comes from OnRequest before the body is read. The 8 MiB announcement is refused from the
// head alone. The chunked case passes 4 MiB partway through its 5 MiB of framed data. A 20000-byte
// header line gives 431, and a Content-Length that is not a number gives 400.
INSTANTIATE_TEST_SUITE_P(
    Listener, EarlyAnswers,
    ::testing::Values(
        EarlyCase{"NotFound", "POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: " + kEightMiB + "\r\n\r\nabc", 404},
        EarlyCase{"AnnouncedAboveTheLimit",
                  "POST /accept HTTP/1.1\r\nHost: x\r\nContent-Length: " + kEightMiB + "\r\n\r\nabc", 413},
        EarlyCase{"ChunkedPastTheLimit",
                  "POST /accept HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      chunked(make_body(5 * kMiB), 1 << 20).substr(0, 5 * kMiB),
                  413},
        EarlyCase{"HeaderTooBig", "POST /accept HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        EarlyCase{"Malformed", "POST /accept HTTP/1.1\r\nContent-Length: 12x\r\n\r\nabc", 400}),
    [](const auto& row) { return std::string(row.param.name); });

// --- the connection cap ------------------------------------------------------------

TEST(Listener, ConnectionsPastTheCapOfBothListenersAreClosedAndLoggedOncePerBurst) {
  test::TempDir temp;
  LoopServer server;
  TListenerSettings s = settings_in(temp.path());
  // Both listeners share one TClientGate, so the cap of 3 counts the clients of both together.
  s.max_connections = 3;
  s.clients = std::make_shared<TClientGate>();
  server.Add(s);
  THttpListener& second = server.Add(s);
  server.Run();
  const auto served = [](TestClient& c) {
    c.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    return body_of(c.ReadAnswer()) == "ok";
  };
  std::vector<std::unique_ptr<TestClient>> held;
  // Three clients held open across both ports fill the shared cap.
  for (int port : {server.Port(0), server.Port(1), server.Port(0)}) {
    held.push_back(std::make_unique<TestClient>(port));
    ASSERT_TRUE(served(*held.back()));
  }
  for (int round = 0; round < 4; ++round) {
    TestClient refused(server.Port(round % 2));
    EXPECT_EQ(refused.EndOfInput(3000), 0) << round;  // closed at once, nothing answered
  }
  // Only rounds 1 and 3 reached the second listener, yet it reports 4, so the refusal count is
  // kept for both listeners together.
  EXPECT_EQ(server.Call([&] { return second.RefusedCount(); }), 4u);
  const std::string line = "Connection refused: 3 clients connected (MaxConnections 3)";
  // Four refusals in a row produce a single log line.
  EXPECT_EQ(server.Handler().Errors(), std::vector<std::string>{line});

  // One leaves: the next client is served (once the server has seen it go).
  held.front().reset();
  // The retry runs until a deadline because the server sees the dropped client some time after the
  // socket closes, and a connection made before that is refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool in = false;
  while (!in && std::chrono::steady_clock::now() < deadline) {
    held.front() = std::make_unique<TestClient>(server.Port(1));
    in = served(*held.front());
  }
  EXPECT_TRUE(in);
  // A new burst is logged again.
  TestClient refused(server.Port(0));
  EXPECT_EQ(refused.EndOfInput(3000), 0);
  const auto errors = server.Handler().Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 2) << testing::PrintToString(errors)
      << server.Call([&] { return second.RefusedCount(); });
}

}  // namespace
}  // namespace tessaly
