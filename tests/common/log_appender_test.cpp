/*
 * Exercises the log appender against real files, /dev/full, forked processes and a FIFO, through
 * both the one-shot AppendToLog helper and the TLogAppender object. Each test makes its own
 * temporary folder, so tests share no files; the only shared state is the g_signals counter that
 * the signal handler bumps. The tests check that appended text is at the end of the file as soon
 * as the call returns, and that failures throw std::system_error carrying the path and errno. They
 * also check that lines from concurrent writers never mix, and that interrupted or short writes go
 * on until every byte is out.
 */
#include "common/log_appender.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission and special bits (07777), so comparisons ignore the file-type bits in
// st_mode.
unsigned ModeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(LogAppender, CreatesOrAppendsWholeLines) {
  test::TempDir dir;
  // The umask can only be read by setting it, so it is set to 0 and put straight back; a new file
  // should then have 0644 less the masked bits, e.g. mask 022 gives 0644 and mask 027 gives 0640.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  AppendToLog(dir / "new.log", "one\r\n");
  AppendToLog(dir / "new.log", "two\r\nthree\r\n");
  EXPECT_EQ(ReadFile(dir / "new.log"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(ModeOf(dir / "new.log"), 0644u & ~mask);

  // The file already exists with mode 0600, so the appender must open it at its end and keep the
  // old line ahead of the new ones.
  WriteFileAtomic(dir / "old.log", "kept\r\n", 0600);
  {
    TLogAppender log(dir / "old.log");
    log.Append("a\r\n");
    // Each line is in the file as soon as Append returns, with nothing held back.
    EXPECT_EQ(ReadFile(dir / "old.log"), "kept\r\na\r\n");
    // After the move the source reports closed and later lines go through the new object; both are
    // destroyed at the closing brace.
    TLogAppender moved = std::move(log);
    EXPECT_FALSE(log.IsOpen());
    moved.Append("b\r\n");
  }
  EXPECT_EQ(ReadFile(dir / "old.log"), "kept\r\na\r\nb\r\n");
  EXPECT_EQ(ModeOf(dir / "old.log"), 0600u);  // an existing file keeps its mode
}

// Each row runs one failing action and expects a std::system_error whose message starts with the
// given text and whose code is the given errno value.
TEST(LogAppender, FailuresSayWhatAndWhere) {
  test::TempDir dir;
  const fs::path missing = dir / "no" / "m.log";
  struct Row {
    const char* name;
    std::function<void()> act;
    std::string what;
    int code;
  };
  // The /dev/full row relies on that Linux device accepting the open and failing every write with
  // ENOSPC; the never-opened appender has no path, so its message ends right after "cannot write
  // ".
  const Row rows[] = {
      {"open in a missing folder", [&] { AppendToLog(missing, "x\r\n"); }, "cannot open " + missing.string(), ENOENT},
      {"write to a full disk", [] { AppendToLog("/dev/full", "x\r\n"); }, "cannot write /dev/full", ENOSPC},
      {"write when never opened", [] { TLogAppender().Append("x\r\n"); }, "cannot write ", EBADF},
      {"write after closing",
       [&] {
         TLogAppender log(dir / "c.log");
         log.Close();
         log.Append("x\r\n");
       },
       "cannot write " + (dir / "c.log").string(), EBADF},
  };
  for (const Row& row : rows) {
    try {
      row.act();
      ADD_FAILURE() << row.name << ": no error";
    } catch (const std::system_error& e) {
      // rfind with position 0 only matches at the start, so it returns 0 exactly when the message
      // begins with the expected text; anything after it, such as the system's error wording, is
      // allowed.
      EXPECT_EQ(std::string(e.what()).rfind(row.what, 0), 0u) << row.name << ": " << e.what();
      EXPECT_EQ(e.code().value(), row.code) << row.name;
    }
  }
}

TEST(LogAppender, LinesOfConcurrentProcessesNeverInterleave) {
  // Several processes append long lines to one file at once, as tessalyMail runs
  // started together do: every line must come out whole.
  test::TempDir dir;
  const fs::path path = dir / "shared.log";
  constexpr int kWriters = 4;
  // Each line carries 3000 + i filler letters, so every line of a writer has its own length and a
  // torn or merged line fails the comparison below.
  constexpr int kLines = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each child opens its own appender after fork, so the writers share no descriptor or file
    // offset; _exit skips the copied test framework's exit handlers, and any exception reaches the
    // parent only as status 1.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        TLogAppender log(path);
        for (int i = 0; i < kLines; ++i)
          log.Append(std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(3000 + i, char('a' + w)) +
                     "\r\n");
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  // Every child must have exited cleanly before the file is read, or a missing line could just be
  // one not yet written.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A writer's counter starts at 0 on first use. For "2:17:ccc…", first is 1 and second is 4, so w
  // is 2, i is 17 and the rest must be 3017 'c' characters.
  std::map<int, int> next_of_writer;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    // A line without two colons was torn apart; only its first 40 characters are printed to keep
    // the failure output short.
    ASSERT_NE(second, std::string::npos) << line.substr(0, 40);
    const int w = std::stoi(line.substr(0, first));
    const int i = std::stoi(line.substr(first + 1, second - first - 1));
    EXPECT_EQ(i, next_of_writer[w]++) << "writer " << w;  // in each writer's order
    EXPECT_EQ(line.substr(second + 1), std::string(3000 + i, char('a' + w))) << "writer " << w << " line " << i;
  }
  // Each writer must show up exactly kLines times, so a lost line is caught even when every
  // remaining line is whole.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next_of_writer[w], kLines) << "writer " << w;
}

// Atomic so the handler can add to it while the test thread later reads it; it is never reset, so
// the test only asks that it rose above zero.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

TEST(LogAppender, InterruptedAndShortWritesGoOnWithTheRest) {
  // A FIFO read in small pieces, the writer signalled (without SA_RESTART) after each
  // piece: its write() is cut short or fails with EINTR again and again.
  test::TempDir dir;
  const fs::path fifo = dir / "log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // sa_flags stays zero, so a signal that lands during write() interrupts it; the previous action
  // is saved in before and put back after the reader has finished.
  struct sigaction action{};
  struct sigaction before{};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  std::string text;
  // The text grows to at least 2 MiB (2u << 20 is 2,097,152 bytes), far more than a pipe holds, so
  // the writer must block and be interrupted many times.
  for (int i = 0; text.size() < (2u << 20); ++i) text += "line " + std::to_string(i) + std::string(100, '.') + "\r\n";
  // The reader signals this thread by its id, so the signal reaches the thread blocked in write()
  // and not some other thread.
  const pthread_t writer = ::pthread_self();
  std::string received;
  // Opening a FIFO for reading waits until a writer opens it; read returns 0 once the appender
  // closes its end, which ends the loop. Only this thread touches received until join.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      ::pthread_kill(writer, SIGUSR1);
    }
    ::close(fd);
  });
  {
    // The appender's open likewise waits for the reader, and closing at the brace gives the reader
    // its end of file.
    TLogAppender log(fifo);
    log.Append(text);
  }
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_GT(g_signals.load(), 0);
  // Comparing with == keeps a mismatch from printing two 2 MiB strings; only the two sizes are
  // shown.
  EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

}  // namespace
}  // namespace tessaly
