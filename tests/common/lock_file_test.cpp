/*
 * Tests TLockFile, which takes an exclusive lock on a file to keep one server per home folder.
 * Take creates the file with mode 0600 and narrows a wider existing mode. It refuses a symbolic
 * link or a file of another user without touching it, and it holds the lock until the object is
 * destroyed. On failure Why() gives a message, and HeldElsewhere() tells a lock held by another
 * process from a file that must first be fixed. The holder's process and user name appear when
 * they differ from the caller.
 */
#include "common/lock_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/files.hpp"
#include "support/other_users_lock.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The lstat result is not checked; a failed call gives 0.
unsigned ModeOf(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(LockFile, IsCreatedForItsOwnerAloneAndHeldUntilReleased) {
  test::TempDir dir;
  const fs::path path = dir / "tessaly.lock";
  {
    TLockFile lock;
    ASSERT_TRUE(lock.Take(path)) << lock.Why();
    EXPECT_EQ(ModeOf(path), 0600u);
    TLockFile second;
    EXPECT_FALSE(second.Take(path));
    EXPECT_TRUE(second.HeldElsewhere());
    // The message names the lock file's folder as the home, not the file.
    EXPECT_EQ(second.Why(), "another server is already running on the home folder " + dir.Path().string());
  }
  TLockFile after;
  EXPECT_TRUE(after.Take(path)) << after.Why();
}

TEST(LockFile, AnOlderFileReadableByAllIsNarrowed) {
  test::TempDir dir;
  const fs::path path = dir / "tessaly.lock";
  // A file left with mode 0644, which Take must narrow.
  WriteFileAtomic(path, "", 0644);
  ASSERT_EQ(ModeOf(path), 0644u);
  TLockFile lock;
  ASSERT_TRUE(lock.Take(path)) << lock.Why();
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(LockFile, ASymbolicLinkIsNeverFollowed) {
  test::TempDir dir;
  WriteFileAtomic(dir / "elsewhere", "kept", 0644);
  fs::create_symlink(dir / "elsewhere", dir / "tessaly.lock");
  TLockFile lock;
  EXPECT_FALSE(lock.Take(dir / "tessaly.lock"));
  // A link is a setup problem, not another server, so HeldElsewhere stays false.
  EXPECT_FALSE(lock.HeldElsewhere());
  EXPECT_EQ(lock.Why(), "the lock file " + (dir / "tessaly.lock").string() + " is a symbolic link: remove it");
  EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept");
  EXPECT_EQ(ModeOf(dir / "elsewhere"), 0644u);
}

TEST(LockFile, ALockOfAnotherUserIsReportedWithTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const fs::path path = dir / "tessaly.lock";
  WriteFileAtomic(path, "", 0644);  // as an older version left it
  // The helper holds the lock as test::kOtherUser from another process, whose Pid() appears in the
  // message.
  test::OtherUsersLock other(path);
  ASSERT_TRUE(other.Held());
  TLockFile lock;
  EXPECT_FALSE(lock.Take(path));
  EXPECT_TRUE(lock.HeldElsewhere());
  EXPECT_EQ(lock.Why(), "the lock file " + path.string() + " is held by process " + std::to_string(other.Pid()) +
                            " of user " + UserName(test::kOtherUser) + ", another user");
  // From now on no other user can open it.
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(LockFile, AFileOfAnotherUserIsRefusedWithItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  test::TempDir dir;
  const fs::path path = dir / "tessaly.lock";
  WriteFileAtomic(path, "", 0600);
  ASSERT_EQ(::chown(path.c_str(), test::kOtherUser, test::kOtherUser), 0);
  TLockFile lock;
  EXPECT_FALSE(lock.Take(path));
  // A file of another user is a setup problem, so HeldElsewhere is false and the message says how
  // to resolve it.
  EXPECT_FALSE(lock.HeldElsewhere());
  EXPECT_EQ(lock.Why(), "the lock file " + path.string() + " belongs to user " + UserName(test::kOtherUser) +
                            ", not to user " + UserName(0) + ": remove it, or start the server as " +
                            UserName(test::kOtherUser));
}

TEST(LockFile, UserNames) {
  EXPECT_EQ(UserName(0), "root");
  // A uid with no account falls back to "uid " followed by the number.
  EXPECT_EQ(UserName(4000000000u), "uid 4000000000");
}

}  // namespace
}  // namespace tessaly
