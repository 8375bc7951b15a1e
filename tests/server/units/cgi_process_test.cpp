/*
 * Tests TCgiProcess, a registry that owns CGI executions keyed by connection text. Entries are
 * added, looked up, removed or reached by index in key order. Purge walks the entries, calls a
 * pump callback before each step and drops those that have ended or are null. The destructor stops
 * whatever is left. FakeExec counts the ClientGone, Stop and destructor calls, so each test can
 * see which hooks the registry used.
 */
#include "server/units/cgi_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

// The counters are atomic because the last test updates them from several threads.
struct Counters {
  std::atomic<int> client_gone{0};
  std::atomic<int> stopped{0};
  std::atomic<int> destroyed{0};
};

class FakeExec : public TCgiExecEntry {
 public:
  FakeExec(Counters& c, bool ended = false) : c_(c), ended_(ended) {}
  ~FakeExec() override { ++c_.destroyed; }
  bool Ended() const noexcept override { return ended_; }
  void ClientGone() noexcept override { ++c_.client_gone; }
  void Stop() noexcept override { ++c_.stopped; }
  // End lets a pump callback mark an execution as ended in the middle of a walk.
  void End() { ended_ = true; }

 private:
  Counters& c_;
  std::atomic<bool> ended_;
};

TEST(CgiProcessTest, AddFindRemove) {
  Counters c;
  TCgiProcess reg;
  auto exec = std::make_unique<FakeExec>(c);
  FakeExec* raw = exec.get();
  // Add takes ownership; the raw pointer is kept only to compare what Find returns.
  reg.Add("12", std::move(exec));
  reg.Add("3", std::make_unique<FakeExec>(c));
  EXPECT_EQ(reg.Count(), 2);
  EXPECT_EQ(reg.Find("12"), raw);
  EXPECT_EQ(reg.Find("4"), nullptr);
  // Sorted by text, as the connection texts compare.
  EXPECT_EQ(reg.Key(0), "12");
  // Keys compare as text, so "12" comes before "3" because '1' < '3'.
  EXPECT_EQ(reg.Key(1), "3");
  EXPECT_EQ(reg.Item(0), raw);
  // An index past the end throws rather than returning an empty key or a null item.
  EXPECT_THROW(reg.Key(2), std::out_of_range);
  EXPECT_THROW(reg.Item(2), std::out_of_range);

  // Remove destroys the entry without calling Stop. Removing a missing or empty key returns false.
  EXPECT_TRUE(reg.Remove("12"));
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_FALSE(reg.Remove("12"));
  EXPECT_FALSE(reg.Remove(""));
  EXPECT_EQ(reg.Count(), 1);
  EXPECT_EQ(c.stopped, 0);
}

TEST(CgiProcessTest, AddUnderATakenTextReplacesAndStopsTheOld) {
  Counters old_c, new_c;
  TCgiProcess reg;
  reg.Add("7", std::make_unique<FakeExec>(old_c));
  // Replacing an entry calls ClientGone and Stop on the old one once each and destroys it; the new
  // one is kept.
  reg.Add("7", std::make_unique<FakeExec>(new_c));
  EXPECT_EQ(reg.Count(), 1);
  EXPECT_EQ(old_c.client_gone, 1);
  EXPECT_EQ(old_c.stopped, 1);
  EXPECT_EQ(old_c.destroyed, 1);
  EXPECT_EQ(new_c.destroyed, 0);
}

TEST(CgiProcessTest, PurgeRemovesEndedAndEmptyEntries) {
  Counters c;
  TCgiProcess reg;
  reg.Add("1", std::make_unique<FakeExec>(c, true));
  reg.Add("2", std::make_unique<FakeExec>(c, false));
  // A null execution may be registered; Purge counts it among the removed entries.
  reg.Add("3", nullptr);
  reg.Add("4", std::make_unique<FakeExec>(c, true));
  int pumps = 0;
  // Entries 1, 3 and 4 go, so Purge returns 3, but only 2 objects are destroyed because entry 3
  // had none.
  EXPECT_EQ(reg.Purge([&] { ++pumps; }), 3u);
  EXPECT_EQ(reg.Count(), 1);
  EXPECT_EQ(reg.Key(0), "2");
  EXPECT_EQ(c.destroyed, 2);
  EXPECT_EQ(pumps, 5);  // before each of the four entries and before finding the end
  EXPECT_EQ(reg.Purge(), 0u);
}

TEST(CgiProcessTest, PumpMayRemoveEntriesDuringTheWalk) {
  Counters c;
  TCgiProcess reg;
  for (const char* key : {"1", "2", "3", "4"}) reg.Add(key, std::make_unique<FakeExec>(c, false));
  // The cast holds because every entry here is a FakeExec.
  auto* last = static_cast<FakeExec*>(reg.Find("4"));
  int step = 0;
  // An ended-execution message arrives while the walk is on entry "2".
  reg.Purge([&] {
    // The second pump call comes before entry "2" is examined. Removing "2" and "3" and ending "4"
    // at that point checks that the walk goes on past the removed entries and still purges "4".
    // That leaves "1" and three destroyed objects.
    if (++step == 2) {
      reg.Remove("2");
      reg.Remove("3");
      last->End();
    }
  });
  EXPECT_EQ(reg.Count(), 1);
  EXPECT_EQ(reg.Key(0), "1");
  EXPECT_EQ(c.destroyed, 3);
}

TEST(CgiProcessTest, PumpErrorEndsTheWalkAndIsLogged) {
  Counters c;
  std::vector<std::pair<std::string, bool>> lines;
  // The registry reports errors through this callback as a message and a file flag.
  TCgiProcess reg([&](const std::string& m, bool to_file) { lines.emplace_back(m, to_file); });
  reg.Add("1", std::make_unique<FakeExec>(c, true));
  // A throwing pump ends the walk before any entry is removed, so the ended entry stays and 0 is
  // returned. The error is logged once, with the file flag set.
  EXPECT_EQ(reg.Purge([] { throw std::runtime_error("message pump broke"); }), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "FCGIPROCESS: Depura(): message pump broke");
  EXPECT_TRUE(lines[0].second);
  EXPECT_EQ(reg.Count(), 1);
}

TEST(CgiProcessTest, DestroyingTheRegistryStopsWhatIsLeft) {
  Counters c;
  {
    TCgiProcess reg;
    reg.Add("1", std::make_unique<FakeExec>(c));
    reg.Add("2", std::make_unique<FakeExec>(c, true));
    reg.Add("3", nullptr);
  }
  // Entries 1 and 2 are stopped, the ended one included; the null entry is skipped.
  EXPECT_EQ(c.stopped, 2);
  EXPECT_EQ(c.destroyed, 2);
}

TEST(CgiProcessTest, WorkersAddAndRemoveWhileTheLoopPurges) {
  Counters c;
  TCgiProcess reg;
  constexpr int kThreads = 4, kPerThread = 500;
  std::atomic<bool> done{false};
  std::thread purger([&] {
    while (!done) reg.Purge();
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string key = std::to_string(t * kPerThread + i);
        // Even-numbered executions are ended at once, so the purger may destroy one before the
        // worker's Remove. That Remove then finds nothing and returns false.
        reg.Add(key, std::make_unique<FakeExec>(c, i % 2 == 0));
        if (i % 3 == 0) reg.Remove(key);
      }
    });
  for (auto& w : workers) w.join();
  done = true;
  purger.join();
  // A last purge catches ended entries that were added after the purger's final walk.
  reg.Purge();
  // Left: the executions that never ended and were not removed.
  int expected = 0;
  // Kept entries are those with i odd and not a multiple of 3, that is i mod 6 equal to 1 or 5.
  // For 500 that is 167 per thread, so 668 remain and 1332 objects are destroyed.
  for (int i = 0; i < kPerThread; ++i) expected += (i % 2 != 0 && i % 3 != 0);
  EXPECT_EQ(reg.Count(), expected * kThreads);
  EXPECT_EQ(c.destroyed, kThreads * kPerThread - expected * kThreads);
}

}  // namespace
}  // namespace tessaly
