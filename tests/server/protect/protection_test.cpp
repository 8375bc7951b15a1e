/*
 * Tests the protection parts without sockets, each against a TestClock that the test advances by
 * hand. ParseProtectSettings and ReadProtectSettings turn the def text into limits. ParseListLines
 * and TPatternList clean and match the filter and white lists. TBlackList counts attempts per
 * address key, then blocks, expires, caps and saves its entries. TProtection ties these together:
 * Load reads the def and list files from a directory, IsAbusive judges one request from its
 * address, path and query, and ListenerStopped reports and saves the lists.
 */
#include "server/protect/protection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.hpp"
#include "server/protect/protection_test_clock.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestClock;

// True when any line contains part, so log checks need not match whole lines.
bool Contains(const std::vector<std::string>& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// --- TESSALY.DEF ----------------------------------------------------------------------

struct SettingsCase {
  // Used as the generated test name.
  const char* name;
  const char* text;
  // The fields in order: protection on, attempts limit, counting window in minutes, block time in
  // minutes.
  TProtectSettings expected;
};

class ProtectSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ProtectSettingsTest, Reads) { EXPECT_EQ(ParseProtectSettings(GetParam().text), GetParam().expected); }

// The rows show the rules. Keys match in any case with blanks trimmed. Only "true", in any case,
// enables protection. Lines starting with "#" or ";" are comments. Values such as "many", "-4" and
// "0" keep the default. The value starts after the first "=", so "7=8" and "=9" are not read as
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Def, ProtectSettingsTest,
    ::testing::Values(
        SettingsCase{"Empty", "", {true, 1000, 15, 240}},
        SettingsCase{"UpperTrueTurnsOn", "enableprotect = TRUE\r\n", {true, 1000, 15, 240}},
        SettingsCase{"YesTurnsOff", "enableprotect = yes\n", {false, 1000, 15, 240}},
        SettingsCase{"EmptyValueTurnsOff", "EnableProtect=\n", {false, 1000, 15, 240}},
        SettingsCase{"Numbers", "BlockAttempts=5\nblockaftermins = 2\n  blockformins=  60  \n", {true, 5, 2, 60}},
        SettingsCase{"CommentsAndBlankLines", "# blockattempts=5\n; blockformins=1\n\n   \nblockaftermins=3\n",
                     {true, 1000, 3, 240}},
        SettingsCase{"BadNumbersKeepDefaults", "blockattempts=many\nblockaftermins=-4\nblockformins=0\n",
                     {true, 1000, 15, 240}},
        SettingsCase{"UnknownKeysAndLinesWithoutEquals", "colour=red\nblockattempts\nblockattempts=7=8\n",
                     {true, 1000, 15, 240}},
        SettingsCase{"FirstEqualsSplits", "blockformins==9\n", {true, 1000, 15, 240}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtectSettingsFile, MissingFileGivesDefaults) {
  test::TempDir dir;
  // A missing file is not an error; it gives the default-constructed settings.
  EXPECT_EQ(ReadProtectSettings(dir / "TESSALY.DEF"), TProtectSettings{});
}

// --- list files ---------------------------------------------------------------------

TEST(ProtectLists, LinesAreCleaned) {
  // Lines are trimmed and lower-cased. Lines starting with "*" and blank lines are dropped, and
  // everything from the first " ***" on is removed as a remark.
  const std::vector<std::string> raw{"  Path=/ETC/Passwd  *** known attack",
                                     "* a comment line",
                                     "",
                                     "   ",
                                     "path=/a *** b *** c",
                                     "p ***x",  // " ***" before the fifth character stays
                                     "remaddr=10.9.8.7"};
  EXPECT_EQ(ParseListLines(raw),
            (std::vector<std::string>{"path=/etc/passwd", "path=/a", "p ***x", "remaddr=10.9.8.7"}));
}

TEST(ProtectLists, FilterMatch) {
  TPatternList list;
  // A pattern is name=value; the value is searched for in the text given under the same name.
  list.Assign({"path=/etc/passwd", "path=", "remaddr=10.9.", "paths=/x"});
  std::vector<std::string> log;
  const auto record = [&](const std::string& l) { log.push_back(l); };
  EXPECT_TRUE(list.FilterMatch("path", "/x?f=../../etc/passwd", record));
  // The log line names the pattern and the text it was found in.
  EXPECT_EQ(log.back(), "Filter List matched: path=/etc/passwd - /x?f=../../etc/passwd");
  EXPECT_FALSE(list.FilterMatch("path", "/index.html?", record));  // the empty pattern never matches
  EXPECT_FALSE(list.FilterMatch("path", "/x?", record));           // "paths=" is another name
  // The remaddr name is checked against an address the same way path is checked against a request.
  EXPECT_TRUE(list.FilterMatch("remaddr", "10.9.8.7", record));
  EXPECT_FALSE(list.FilterMatch("remaddr", "110.1.1.1", record));
  // Only the two matches were logged; misses leave the log untouched.
  EXPECT_EQ(log.size(), 2u);
}

TEST(ProtectLists, LongPatternsAreCut) {
  TPatternList list;
  // Kept whole, the 1002-character value could not be found in 1000 a's. The match succeeds
  // because the stored pattern is cut before the "zzz".
  list.Assign({"path=" + std::string(999, 'a') + "zzz"});
  EXPECT_TRUE(list.FilterMatch("path", "/" + std::string(1000, 'a'), [](const std::string&) {}));
}

TEST(ProtectLists, LoadLogsWhatItFound) {
  test::TempDir dir;
  std::vector<std::string> log;
  const auto record = [&](const std::string& l) { log.push_back(l); };
  TPatternList list;
  // Each Load logs its outcome: the file is missing, nothing is left after cleaning, or the count
  // loaded, followed by the cleaned lines, each ending in CRLF.
  list.Load(dir.Path(), "hackfilterlist.txt", record);
  EXPECT_EQ(log.back(), "List File Not Found: " + (dir / "hackfilterlist.txt").string());
  WriteFileAtomic(dir / "hackfilterlist.txt", "* nothing\r\n\r\n");
  list.Load(dir.Path(), "hackfilterlist.txt", record);
  EXPECT_EQ(log.back(), "List is empty: " + (dir / "hackfilterlist.txt").string());
  WriteFileAtomic(dir / "hackfilterlist.txt", "path=/etc/passwd\r\npath=cmd.exe *** windows\r\n");
  list.Load(dir.Path(), "hackfilterlist.txt", record);
  EXPECT_TRUE(Contains(log, "Loaded List OK: " + (dir / "hackfilterlist.txt").string() + ", total 2"));
  EXPECT_EQ(log.back(), "path=/etc/passwd\r\npath=cmd.exe\r\n");
}

// --- the blacklist ------------------------------------------------------------------

struct ListFixture {
  // clock and log come before list, so the list's clock function and log callback refer to members
  // already built.
  TestClock clock;
  std::vector<std::string> log;
  // Every log line this list writes starts with the name "Attempts".
  TBlackList list{"Attempts", clock.Fn(), [this](const std::string& l) { log.push_back(l); }};
  ListFixture(long long attempts, std::chrono::minutes within, std::chrono::minutes keep) {
    list.SetLimits(attempts, within, keep);
  }
};

TEST(BlackList, TheThousandthRequestWithinFifteenMinutesBlocks) {
  ListFixture f(1000, 15min, 240min);
  // The first attempt is at time zero and the other 998 at 14 minutes, all inside the 15-minute
  // window; the attempt below is the thousandth.
  for (int i = 1; i < 1000; ++i) {
    ASSERT_FALSE(f.list.FailedIP("203.0.113.5")) << i;
    f.clock.Advance(i == 1 ? 14min : 0ms);  // all but the first at 14 minutes
  }
  EXPECT_TRUE(f.list.FailedIP("203.0.113.5"));
  EXPECT_TRUE(Contains(f.log, "Attempts: 203.0.113.5 blocked after 1000 attempts"));
  // A neighbouring IPv4 address is counted on its own and is not blocked.
  EXPECT_FALSE(f.list.IsBlocked("203.0.113.6"));
  // Blocked until 240 minutes pass without requests; every request renews that.
  f.clock.Advance(239min);
  EXPECT_TRUE(f.list.FailedIP("203.0.113.5"));
  f.clock.Advance(239min);
  EXPECT_TRUE(f.list.IsBlocked("203.0.113.5"));
  f.clock.Advance(2min);
  EXPECT_FALSE(f.list.IsBlocked("203.0.113.5"));
  EXPECT_TRUE(Contains(f.log, "Attempts: 203.0.113.5 released (expired)"));
  // After expiry the entry is gone, so this is a first attempt again.
  EXPECT_FALSE(f.list.FailedIP("203.0.113.5"));  // counted afresh
}

TEST(BlackList, CountingStartsAgainAfterTheWindow) {
  ListFixture f(3, 15min, 240min);
  EXPECT_FALSE(f.list.FailedIP("198.51.100.1"));
  EXPECT_FALSE(f.list.FailedIP("198.51.100.1"));
  // 16 minutes is past the 15-minute window, so a fresh count of three is needed.
  f.clock.Advance(16min);
  EXPECT_FALSE(f.list.FailedIP("198.51.100.1"));  // the first two are forgotten
  EXPECT_FALSE(f.list.FailedIP("198.51.100.1"));
  EXPECT_TRUE(f.list.FailedIP("198.51.100.1"));
}

TEST(BlackList, IsBlockedCountsNothing) {
  ListFixture f(2, 15min, 240min);
  // With a limit of two, five IsBlocked calls add nothing, so the first FailedIP is still the
  // first attempt.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(f.list.IsBlocked("198.51.100.2"));
  EXPECT_FALSE(f.list.FailedIP("198.51.100.2"));
  EXPECT_TRUE(f.list.FailedIP("198.51.100.2"));
}

TEST(BlackList, AddBlockBlocksAtOnceAndRenews) {
  ListFixture f(1, 1min, 1440min);
  // AddBlock blocks at once, whatever the attempts limit.
  f.list.AddBlock("2001:db8::7");
  EXPECT_TRUE(f.list.IsBlocked("2001:db8::7"));
  f.clock.Advance(1439min);
  // The second AddBlock restarts the 1440 minutes, so the block still holds at 2878 minutes and
  // ends by 2880.
  f.list.AddBlock("2001:db8::7");
  f.clock.Advance(1439min);
  EXPECT_TRUE(f.list.IsBlocked("2001:db8::7"));
  f.clock.Advance(2min);
  EXPECT_FALSE(f.list.IsBlocked("2001:db8::7"));
}

TEST(BlackList, SavedListIsLoadedAgainWithItsTimes) {
  test::TempDir dir;
  ListFixture f(2, 15min, 240min);
  f.list.SetFiles(dir / "Logs" / "AttemptsBlacklist.txt", dir / "Logs" / "Attemptswhitelist.txt");
  f.list.FailedIP("192.0.2.1");
  f.list.FailedIP("192.0.2.1");  // blocked
  f.list.FailedIP("192.0.2.2");  // counted once
  // Each saved line holds the address, the count and two times; the check below finds the blocked
  // entry with count 2.
  f.list.SaveList();
  const std::string text = ReadFile(dir / "Logs" / "AttemptsBlacklist.txt");
  EXPECT_NE(text.find("192.0.2.1 2 2026-06-15T08:00:00Z 2026-06-15T08:00:00Z"), std::string::npos) << text;

  // A second clock, read by a new list, set 20 minutes after the saved times.
  TestClock later;
  later.Advance(20min);  // past the counting window, inside the block
  TBlackList again("Attempts", later.Fn(), nullptr);
  again.SetLimits(2, 15min, 240min);
  again.SetFiles(dir / "Logs" / "AttemptsBlacklist.txt", dir / "Logs" / "Attemptswhitelist.txt");
  // Loading keeps the block with its saved times, so it ends 240 minutes after the last request,
  // before 20 + 221 = 241.
  ASSERT_TRUE(again.LoadList());
  EXPECT_TRUE(again.IsBlocked("192.0.2.1"));
  EXPECT_EQ(again.Count(), 1u);  // the counted one's window had passed
  later.Advance(221min);
  EXPECT_FALSE(again.IsBlocked("192.0.2.1"));
}

TEST(BlackList, DamagedLinesAreSkipped) {
  test::TempDir dir;
  // Of the lines written, the comment, "nonsense", the one with count "x" and the one with time
  // "yesterday" are skipped.
  WriteFileAtomic(dir / "list.txt",
                    "# comment\n192.0.2.9 5 2026-06-15T07:59:00Z 2026-06-15T07:59:30Z\nnonsense\n"
                    "192.0.2.10 x 2026-06-15T07:59:00Z 2026-06-15T07:59:00Z\n"
                    "192.0.2.11 5 yesterday 2026-06-15T07:59:00Z\n");
  ListFixture f(5, 15min, 240min);
  f.list.SetFiles(dir / "list.txt", dir / "white.txt");
  ASSERT_TRUE(f.list.LoadList());
  EXPECT_EQ(f.list.Count(), 1u);
  // The one valid line has count 5 against a limit of 5 and loads as blocked.
  EXPECT_TRUE(f.list.IsBlocked("192.0.2.9"));
}

TEST(BlackList, WhiteListFileSparesAddresses) {
  test::TempDir dir;
  // The white file holds one address per line, with "#" comments.
  WriteFileAtomic(dir / "white.txt", "# our office\n192.0.2.50\n");
  ListFixture f(1, 1min, 1440min);
  f.list.SetFiles(dir / "list.txt", dir / "white.txt");
  ASSERT_TRUE(f.list.LoadList());
  f.list.AddBlock("192.0.2.50");
  EXPECT_FALSE(f.list.FailedIP("192.0.2.50"));
  EXPECT_FALSE(f.list.IsBlocked("192.0.2.50"));
  // A white-listed address is never counted, blocked or stored.
  EXPECT_EQ(f.list.Count(), 0u);
}

/** A different /64 network for every i. */
std::string NetworkAddress(std::size_t i) {
  // For i = 65537 this gives 2001:db8:1:1::1 (65537 >> 16 = 1, 65537 & 0xffff = 1).
  char text[64];
  std::snprintf(text, sizeof text, "2001:db8:%zx:%zx::1", i >> 16, i & 0xffff);
  return text;
}

TEST(BlackList, ManyAddressesStayWithinTheCapAndBlockedOnesStay) {
  ListFixture f(2, 15min, 240min);
  // Blocked first, so it is the oldest entry when the list fills.
  f.list.AddBlock("192.0.2.200");
  f.list.FailedIP(NetworkAddress(0));
  // kMaxEntries + 10 counted addresses in all, each with one attempt under a limit of two.
  for (std::size_t i = 1; i < TBlackList::kMaxEntries + 10; ++i) f.list.FailedIP(NetworkAddress(i));
  // The list does not grow past kMaxEntries: counted entries make room, starting with the
  // earliest, while the blocked one stays.
  EXPECT_EQ(f.list.Count(), TBlackList::kMaxEntries);
  // The blocked address is the longest quiet, yet a counted one made room.
  EXPECT_TRUE(f.list.IsBlocked("192.0.2.200"));
  EXPECT_FALSE(Contains(f.log, "192.0.2.200 released (list full)"));
  // The first counted address went: its next attempt is its first again.
  EXPECT_FALSE(f.list.FailedIP(NetworkAddress(0)));
  // A later one is still counted: its second attempt blocks it.
  EXPECT_TRUE(f.list.FailedIP(NetworkAddress(TBlackList::kMaxEntries + 9)));
}

TEST(BlackList, ListFullOfBlockedAddressesCountsNoNewOnes) {
  ListFixture f(1, 1min, 1440min);
  // Fills the list with blocked entries only, so no entry can be dropped to make room.
  for (std::size_t i = 0; i < TBlackList::kMaxEntries; ++i) f.list.AddBlock(NetworkAddress(i));
  EXPECT_EQ(f.list.Count(), TBlackList::kMaxEntries);
  f.list.AddBlock("192.0.2.77");
  EXPECT_FALSE(f.list.FailedIP("192.0.2.78"));
  EXPECT_FALSE(f.list.IsBlocked("192.0.2.77"));  // not tracked, rather than one released
  // Both the AddBlock and the FailedIP above went untracked.
  EXPECT_EQ(f.list.Untracked(), 2u);
  EXPECT_TRUE(f.list.IsBlocked(NetworkAddress(0)));
  EXPECT_TRUE(Contains(f.log, "Attempts: list full of blocked addresses, 192.0.2.77 and later ones not counted"));
  // Once blocks expire there is room again.
  f.clock.Advance(1441min);
  f.list.AddBlock("192.0.2.77");
  EXPECT_TRUE(f.list.IsBlocked("192.0.2.77"));
}

TEST(BlackList, IPv6AddressesCountByTheirNetwork) {
  ListFixture f(3, 15min, 240min);
  // All three addresses fall in 2001:db8:1:2::/64, whatever the hex case, so the third reaches the
  // limit of three for that one key.
  EXPECT_FALSE(f.list.FailedIP("2001:db8:1:2::1"));
  EXPECT_FALSE(f.list.FailedIP("2001:db8:1:2:aaaa:bbbb:cccc:dddd"));
  EXPECT_TRUE(f.list.FailedIP("2001:DB8:1:2::ffff"));
  EXPECT_TRUE(f.list.IsBlocked("2001:db8:1:2::9"));
  EXPECT_FALSE(f.list.IsBlocked("2001:db8:1:3::1"));  // the next network
  // IPv4 addresses are keys on their own, so two different ones each make a first attempt.
  EXPECT_FALSE(f.list.FailedIP("192.0.2.1"));
  EXPECT_FALSE(f.list.FailedIP("192.0.2.2"));  // IPv4 addresses one by one
  EXPECT_TRUE(Contains(f.log, "Attempts: 2001:db8:1:2::/64 blocked after 3 attempts"));
}

TEST(AddressKeyOf, NetworksAndAddresses) {
  struct Row { const char* address; const char* key; };
  // An IPv6 address keeps its first 64 bits plus "/64", and an IPv4-mapped address becomes its
  // IPv4 form. Text that is not an address is returned unchanged.
  const Row rows[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8::1", "2001:db8::/64"},
      {"::1", "::/64"},
      {"::ffff:192.0.2.9", "192.0.2.9"},
      {"2001:db8::/64", "2001:db8::/64"},  // a key is its own key
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(AddressKey(r.address), r.key) << r.address;
}

TEST(BlackList, ReportShowsEveryEntry) {
  ListFixture f(2, 15min, 240min);
  // An empty list reports "no entries".
  EXPECT_EQ(f.list.Report(), "no entries");
  f.list.FailedIP("192.0.2.1");
  f.list.AddBlock("192.0.2.3");
  // One line per entry: address, count, two times and state, joined by CRLF with none after the
  // last. An AddBlock entry shows count 9999.
  EXPECT_EQ(f.list.Report(),
            "192.0.2.1 1 2026-06-15T08:00:00Z 2026-06-15T08:00:00Z counting\r\n"
            "192.0.2.3 9999 2026-06-15T08:00:00Z 2026-06-15T08:00:00Z blocked");
}

// --- the protection step ------------------------------------------------------------

struct Protect {
  // dir comes before protection, which takes its path at construction.
  test::TempDir dir;
  TestClock clock;
  std::vector<std::string> log;
  TProtection protection{dir.Path(), clock.Fn(), [this](const std::string& l) { log.push_back(l); }};

  // By default the attempts limit is 3, with one path filter and one white-list prefix. An empty
  // def writes no settings file at all.
  explicit Protect(const std::string& def = "blockattempts=3\n", const std::string& filters = "path=/etc/passwd\n",
                   const std::string& white = "192.168.\n") {
    if (!def.empty()) WriteFileAtomic(dir / "TESSALY.DEF", def);
    WriteFileAtomic(dir / "hackfilterlist.txt", filters);
    WriteFileAtomic(dir / "whiteiplist.txt", white);
    // Load runs after the files are written because it reads them from the directory.
    protection.Load();
  }
};

TEST(Protection, WithoutSettingsFileItIsOnWithTheDefaults) {
  Protect p("");
  EXPECT_TRUE(p.protection.Enabled());
  ASSERT_NE(p.protection.Attempts(), nullptr);
  // With no def file the attempts list uses the defaults: 1000 attempts within 15 minutes, then a
  // 240-minute block.
  EXPECT_EQ(p.protection.Attempts()->BlockAttempts(), 1000);
  EXPECT_EQ(p.protection.Attempts()->BlockAfter(), 15min);
  EXPECT_EQ(p.protection.Attempts()->BlockFor(), 240min);
  // The hackers list blocks on the first attempt, for 1440 minutes.
  EXPECT_EQ(p.protection.Hackers()->BlockAttempts(), 1);
  EXPECT_EQ(p.protection.Hackers()->BlockFor(), 1440min);
  EXPECT_TRUE(Contains(p.log, "AttemptsBlackList : \r\nBlockAfterMins = 15\r\nBlockAttempts = 1000\r\nBlockForMins = 240\r\n"));
}

TEST(Protection, SettingsFileIsFoundWhateverTheCaseOfItsName) {
  for (const char* name : {"TESSALY.DEF", "tessaly.def", "Tessaly.Def"}) {
    SCOPED_TRACE(name);
    // Each new Protect gets a new directory, so only one spelling of the name exists when Load
    // runs again.
    Protect p("");
    WriteFileAtomic(p.dir / name, "blockattempts=7\nenableprotect=true\n");
    p.protection.Load();
    ASSERT_NE(p.protection.Attempts(), nullptr);
    EXPECT_EQ(p.protection.Attempts()->BlockAttempts(), 7);
  }
}

TEST(Protection, OffChecksNothing) {
  Protect p("enableprotect=false\n");
  EXPECT_FALSE(p.protection.Enabled());
  EXPECT_FALSE(p.protection.IsAbusive("10.0.0.1", "/etc/passwd", ""));
  // When protection is off there is no attempts list, so callers of Attempts must allow for null.
  EXPECT_EQ(p.protection.Attempts(), nullptr);
}

TEST(Protection, FilterOnPathAndQueryInLowerCase) {
  Protect p;
  EXPECT_FALSE(p.protection.IsAbusive("10.0.0.1", "/index.html", ""));
  // Path and query are joined with "?" and lower-cased before matching and logging, so
  // "ETC/Passwd" matches.
  EXPECT_TRUE(p.protection.IsAbusive("10.0.0.2", "/x", "f=../../ETC/Passwd"));
  EXPECT_TRUE(Contains(p.log, "Hacker Blacklisted: 10.0.0.2 - /x?f=../../etc/passwd"));
  // Once an attacker, every request is delayed, whatever it asks for.
  EXPECT_TRUE(p.protection.IsAbusive("10.0.0.2", "/index.html", ""));
  // The hackers block lasts 1440 minutes; one minute past that, the address is let through.
  p.clock.Advance(1441min);
  EXPECT_FALSE(p.protection.IsAbusive("10.0.0.2", "/index.html", ""));
}

TEST(Protection, FiltersSeeTheQueryAsSentAndAsDecoded) {
  struct Row { const char* name; const char* params; bool abusive; };
  const Row rows[] = {
      {"percent escapes", "q=%3Cscript%3Ealert(1)", true},
      {"escapes in upper and lower case", "q=%3cSCRIPT%3e", true},
      {"plus as blank", "id=1+union+select+password", true},
      {"escaped blank", "id=1%20UNION%20select", true},
      {"as sent, a pattern with an escape", "f=%2e%2e%2f", true},
      {"plain text", "q=<script>", true},
      {"honest search", "q=union+station", false},
      {"honest escapes", "q=caf%C3%A9", false},
  };
  for (const auto& r : rows) {
    // A fresh Protect per row keeps one row's block from affecting the next, and the limit of 1000
    // keeps counting out of the way. The query is checked as sent and as decoded, with "+" and
    // "%20" read as blanks and hex in any case, so "%2e%2e%2f" matches as sent.
    Protect p("blockattempts=1000\n", "path=<script>\npath=union select\npath=%2e%2e%2f\n", "");
    EXPECT_EQ(p.protection.IsAbusive("10.9.9.9", "/find", r.params), r.abusive) << r.name;
  }
}

TEST(Protection, RemoteAddressFilter) {
  // Default limits, a single remaddr filter and an empty white list.
  Protect p("", "remaddr=10.66.\n", "");
  EXPECT_TRUE(p.protection.IsAbusive("10.66.1.2", "/", ""));
  EXPECT_FALSE(p.protection.IsAbusive("10.67.1.2", "/", ""));
}

TEST(Protection, WhiteListSparesButStillCountsAndRecords) {
  Protect p;
  // The white-listed address is spared, yet the match is logged and the address still goes on the
  // hackers list.
  EXPECT_FALSE(p.protection.IsAbusive("192.168.1.20", "/etc/passwd", ""));
  EXPECT_TRUE(Contains(p.log, "While IP Address List matched: 192.168. - 192.168.1.20"));
  EXPECT_TRUE(p.protection.Hackers()->IsBlocked("192.168.1.20"));
  EXPECT_FALSE(p.protection.IsAbusive("192.168.1.20", "/", ""));
  EXPECT_FALSE(p.protection.IsAbusive("192.168.1.20", "/", ""));
  // The spared address is still counted: its third request reaches the limit of three, yet
  // IsAbusive stays false.
  EXPECT_TRUE(p.protection.Attempts()->IsBlocked("192.168.1.20"));  // counted: three requests
}

TEST(Protection, TooManyRequestsAreDelayed) {
  Protect p;
  EXPECT_FALSE(p.protection.IsAbusive("10.1.1.1", "/", ""));
  EXPECT_FALSE(p.protection.IsAbusive("10.1.1.1", "/", ""));
  // The third request within the window is blocked. The request at 239 minutes renews the block,
  // which expires 241 minutes later.
  EXPECT_TRUE(p.protection.IsAbusive("10.1.1.1", "/", ""));
  EXPECT_TRUE(Contains(p.log, "Maximum Attempts Exceeded, Blacklisted: 10.1.1.1"));
  p.clock.Advance(239min);
  EXPECT_TRUE(p.protection.IsAbusive("10.1.1.1", "/", ""));
  p.clock.Advance(241min);
  EXPECT_FALSE(p.protection.IsAbusive("10.1.1.1", "/", ""));
}

TEST(Protection, ReloadKeepsTheCountsAndTakesNewLimits) {
  Protect p;
  p.protection.IsAbusive("10.1.1.2", "/", "");
  p.protection.IsAbusive("10.1.1.2", "/", "");
  // Reloading keeps the two counted requests and raises the limit to 10, so the third request is
  // not delayed.
  WriteFileAtomic(p.dir / "TESSALY.DEF", "blockattempts=10\n");
  p.protection.Load();
  EXPECT_FALSE(p.protection.IsAbusive("10.1.1.2", "/", ""));
  EXPECT_EQ(p.protection.Attempts()->BlockAttempts(), 10);
}

TEST(Protection, ListsAreReportedSavedAndLoadedAtTheNextStart) {
  Protect p;
  p.protection.IsAbusive("10.2.2.2", "/etc/passwd", "");
  // Logs a report for each list and saves both lists under Logs.
  p.protection.ListenerStopped();
  EXPECT_TRUE(Contains(p.log, "Hackers Report:\r\n10.2.2.2 9999 "));
  EXPECT_TRUE(Contains(p.log, "Attempts Report:\r\n10.2.2.2 1 "));
  ASSERT_TRUE(fs::exists(p.dir / "Logs" / "HackBlacklist.txt"));
  ASSERT_TRUE(fs::exists(p.dir / "Logs" / "AttemptsBlacklist.txt"));

  // A new instance on the same directory and clock loads the saved lists, so the address is still
  // blocked; this instance has no log callback.
  TProtection next(p.dir.Path(), p.clock.Fn(), nullptr);
  next.Load();
  EXPECT_TRUE(next.IsAbusive("10.2.2.2", "/index.html", ""));
}

TEST(Protection, DelayedPage) {
  // Checks the page's fixed start and end, and that the server time follows the headings.
  const std::string page = TProtection::DelayedPage(Clock::from_time_t(1781510400));
  EXPECT_TRUE(page.starts_with("<HTML><HEAD><TITLE> TESSALY SERVER </TITLE></HEAD>\r\n<BODY>")) << page;
  EXPECT_NE(page.find("<BODY><H2>This page was delivered by TESSALY PROTECT.</H2>\r\n<H2>Time at server side:</H2>\r\n<P>"),
            std::string::npos);
  EXPECT_NE(page.find("/Jun/26 "), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with("</P>\r\n</BODY></HTML>"));
}

}  // namespace
}  // namespace tessaly
