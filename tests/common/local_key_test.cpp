/*
 * Tests the local control key kept in tessaly.key in the home folder. LoadOrCreateLocalKey is the
 * server side. It keeps an existing key only when the file is a regular file of the running user,
 * no other user can write it and only the owner and group can read it, and it holds one valid key
 * with an optional line end. Otherwise it writes a new key with mode 0600, logs why and logs the
 * creation, and it never logs the key itself. ReadLocalKey is the client side: it accepts any
 * valid key whatever the mode and returns nullopt otherwise. LocalKeyMatches compares a held key
 * with an offered one exactly.
 */
#include "common/local_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A valid key: 64 lower-case characters, which a row either keeps or sees replaced.
const std::string kOldKey(64, 'a');

// lstat reports the link itself rather than its target, so a replaced symbolic link can be told
// apart from a file.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

/** The files of a folder, by name. */
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The lambda captures this, so a Logged must outlive every call that was given its Fn().
struct Logged {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Fn() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(LocalKey, MadeAtFirstStartPrivateAndKeptAtTheNext) {
  test::TempDir home;
  Logged log;
  const std::string key = LoadOrCreateLocalKey(home.Path(), log.Fn());
  EXPECT_TRUE(IsLocalKey(key)) << key;
  const fs::path file = home / "tessaly.key";
  // Masking with 07777 compares only the permission bits; the file type is checked on the next
  // line.
  EXPECT_EQ(ModeOf(file) & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(ModeOf(file)));
  EXPECT_EQ(ReadFile(file), key + "\n");
  // Exactly one line on creation, naming the path and the mode.
  EXPECT_EQ(log.lines, std::vector<std::string>{"Local control key made in " + file.string() + " (mode 0600)"});
  for (const std::string& line : log.lines) EXPECT_EQ(line.find(key), std::string::npos) << "the key is never logged";
  // Only the key file remains, so nothing written along the way is left behind.
  EXPECT_EQ(Names(home.Path()), std::vector<std::string>{"tessaly.key"}) << "no temporary file is left";

  log.lines.clear();
  // A second start returns the same key and logs nothing.
  EXPECT_EQ(LoadOrCreateLocalKey(home.Path(), log.Fn()), key);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(ReadLocalKey(home.Path()), key);

  // Two homes never share a key.
  test::TempDir other;
  EXPECT_NE(LoadOrCreateLocalKey(other.Path()), key);
}

TEST(LocalKey, AFileOthersCouldKnowOrChangeIsReplaced) {
  struct Row {
    const char* name;
    std::string content;
    mode_t mode;
    bool kept;
    const char* problem;  // in the log line when replaced
  };
  // Mode 0400 and group-readable 0640 are kept, while any write bit for others, or read by
  // everyone, replaces the file. The content must be exactly one key, ending in nothing, "\n" or
  // "\r\n"; a shorter or upper-case key or a second line replaces it.
  const std::vector<Row> rows = {
      {"private", kOldKey + "\n", 0600, true, ""},
      {"private without a line end", kOldKey, 0400, true, ""},
      {"readable by its group", kOldKey + "\r\n", 0640, true, ""},
      {"readable by everyone", kOldKey + "\n", 0644, false, "may be read or written by other users (mode 0644)"},
      {"writable by its group", kOldKey + "\n", 0620, false, "may be read or written by other users (mode 0620)"},
      {"writable by everyone", kOldKey + "\n", 0602, false, "may be read or written by other users (mode 0602)"},
      {"empty", "", 0600, false, "holds no key"},
      {"too short", kOldKey.substr(1) + "\n", 0600, false, "holds no key"},
      {"upper-case digits", std::string(64, 'A') + "\n", 0600, false, "holds no key"},
      {"a second line", kOldKey + "\n" + kOldKey + "\n", 0600, false, "holds no key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir home;
    const fs::path file = home / "tessaly.key";
    WriteFileAtomic(file, row.content, row.mode, Durability::Volatile);
    Logged log;
    const std::string key = LoadOrCreateLocalKey(home.Path(), log.Fn());
    if (row.kept) {
      EXPECT_EQ(key, kOldKey);
      EXPECT_TRUE(log.lines.empty());
      EXPECT_EQ(ModeOf(file) & 07777, row.mode);
      continue;
    }
    EXPECT_TRUE(IsLocalKey(key));
    EXPECT_NE(key, kOldKey);
    EXPECT_EQ(ReadFile(file), key + "\n");
    EXPECT_EQ(ModeOf(file) & 07777, 0600u);
    // Two lines when replacing: first the reason, then the creation line.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Local control key file " + file.string() + " " + row.problem + ": a new key replaces it");
  }
}

TEST(LocalKey, ALinkOrAnotherKindOfFileIsReplacedWithoutTouchingWhatItNames) {
  test::TempDir home;
  const fs::path file = home / "tessaly.key";
  // A link to a file of the attacker's: the server neither reads a key from it nor
  // writes its key into it.
  const fs::path planted = home / "planted";
  WriteFileAtomic(planted, kOldKey + "\n", 0600, Durability::Volatile);
  fs::create_symlink(planted, file);
  Logged log;
  const std::string key = LoadOrCreateLocalKey(home.Path(), log.Fn());
  EXPECT_NE(key, kOldKey);
  EXPECT_FALSE(fs::is_symlink(file));
  // The replacement removes the link instead of writing through it, so the named file keeps its
  // old content.
  EXPECT_EQ(ReadFile(planted), kOldKey + "\n");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], "Local control key file " + file.string() + " is a symbolic link: a new key replaces it");
  EXPECT_EQ(ReadLocalKey(home.Path()), key);

  // A FIFO in its place neither hangs the server nor a client.
  test::TempDir fifo_home;
  ASSERT_EQ(::mkfifo((fifo_home / "tessaly.key").c_str(), 0600), 0);
  // A FIFO is not opened for reading in a way that blocks; the client simply gets no key.
  EXPECT_EQ(ReadLocalKey(fifo_home.Path()), std::nullopt);
  log.lines.clear();
  EXPECT_TRUE(IsLocalKey(LoadOrCreateLocalKey(fifo_home.Path(), log.Fn())));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].find(" is not a regular file: "), std::string::npos) << log.lines[0];
}

TEST(LocalKey, AFileOfAnotherUserIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  test::TempDir home;
  const fs::path file = home / "tessaly.key";
  WriteFileAtomic(file, kOldKey + "\n", 0600, Durability::Volatile);
  // uid 65534 is only a user other than root here, and the log line reports it by number.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  Logged log;
  EXPECT_NE(LoadOrCreateLocalKey(home.Path(), log.Fn()), kOldKey);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], "Local control key file " + file.string() + " belongs to another user (uid 65534): a new key replaces it");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The new file belongs to the effective user that made it.
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(LocalKey, NoKeyWhenNoFileCanBeWritten) {
  test::TempDir home;
  // A folder where the file should be cannot be replaced.
  fs::create_directory(home / "tessaly.key");
  try {
    LoadOrCreateLocalKey(home.Path());
    ADD_FAILURE() << "a key nobody could read was made";
  } catch (const std::system_error& e) {
    // rfind with position 0 checks that the message starts with "cannot write <path>".
    EXPECT_EQ(std::string(e.what()).rfind("cannot write " + (home / "tessaly.key").string(), 0), 0u) << e.what();
  }
  EXPECT_EQ(Names(home.Path()), std::vector<std::string>{"tessaly.key"}) << "no temporary file is left";
  // A home folder that does not exist fails the same way.
  EXPECT_THROW(LoadOrCreateLocalKey(home / "missing"), std::system_error);
}

TEST(LocalKey, ClientsReadOnlyAKey) {
  test::TempDir home;
  EXPECT_EQ(ReadLocalKey(home.Path()), std::nullopt);
  WriteFileAtomic(home / "tessaly.key", "not a key\n", 0600, Durability::Volatile);
  EXPECT_EQ(ReadLocalKey(home.Path()), std::nullopt);
  // A client does not judge the mode: the server replaces a file it does not trust.
  WriteFileAtomic(home / "tessaly.key", kOldKey + "\r\n", 0644, Durability::Volatile);
  // The client reads the key from a 0644 file with a CRLF ending, leaving the replacement to the
  // server.
  EXPECT_EQ(ReadLocalKey(home.Path()), kOldKey);
}

TEST(LocalKey, MatchesOnlyTheWholeKey) {
  const std::string key = std::string(63, '1') + "f";
  struct Row {
    const char* name;
    std::string key;
    std::string offered;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"same", key, key, true},
      {"last digit differs", key, std::string(63, '1') + "e", false},
      {"first digit differs", key, "2" + key.substr(1), false},
      {"shorter", key, key.substr(0, 63), false},
      {"longer", key, key + "0", false},
      {"upper case", key, std::string(63, '1') + "F", false},
      {"empty offered", key, "", false},
      {"no key held", "", "", false},
      {"no key held, something offered", "", key, false},
  };
  // An empty held key never matches, not even an empty offer.
  for (const Row& row : rows) EXPECT_EQ(LocalKeyMatches(row.key, row.offered), row.matches) << row.name;
}

}  // namespace
}  // namespace tessaly
