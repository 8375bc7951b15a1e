#pragma once
// Starting a program as a child process, for every program that starts one (the
// server's COBOL runs, the check, the systemd driver): its own process group, so that
// whatever it starts in turn is killed with it; its working directory and extra
// environment set for the child alone; no standard input; its output dropped, the
// caller's, or captured. The child's end is signalled on a pidfd, which an event loop
// can watch and RunChild polls together with the captured output.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

/** The words of a command run without a shell: split at blanks, double quotes group a
 *  word (and are removed). */
std::vector<std::string> SplitCommandWords(std::string_view command);

/** Where a child's standard output and error go. */
enum class ChildOutput {
  Discard,  ///< both to /dev/null
  Inherit,  ///< both to the caller's own
  Capture,  ///< output to a pipe the caller reads (TChildProcess::output_fd), error dropped
};

struct ChildSpec {
  std::string command{};       ///< the command line; also the name in error messages
  bool through_shell = false;  ///< /bin/sh -c command, else the command's words run directly
  ChildOutput output = ChildOutput::Discard;
  std::filesystem::path working_directory{};
  std::vector<std::pair<std::string, std::string>> extra_environment{};  ///< e.g. COB_VARS
  /** Descriptors handed to the child: (ours, the number it has there), e.g. a socket
   *  as descriptor 3. */
  std::vector<std::pair<int, int>> descriptors{};
  /** The program and its arguments word for word, for arguments no command line could
   *  quote; when given, command is only the name in messages. */
  std::vector<std::string> words{};
};

class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();  ///< kills a child still running (with its group) and reaps it
  TChildProcess(TChildProcess&& other) noexcept;
  TChildProcess& operator=(TChildProcess&& other) noexcept;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  /** Starts the child. Throws std::system_error ("cannot start <command>") when it
   *  cannot be started, including a program that does not exist. */
  static TChildProcess Start(const ChildSpec& launch);

  pid_t Pid() const noexcept { return pid_; }
  /** A descriptor that becomes readable when the child has ended (-1 when none). */
  int Pidfd() const noexcept { return pidfd_; }
  /** The read end of the captured output, non-blocking (-1 unless captured). */
  int OutputFd() const noexcept { return output_fd_; }
  bool Running() const noexcept { return pid_ > 0 && !exit_status_; }

  /** Reaps the child when it has ended; its wait status then. Never blocks. */
  std::optional<int> TryWait();
  /** Waits for the end at most timeout; the wait status, or nothing on timeout. */
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  /** SIGKILL to the child's whole process group, then reaps the child. */
  void KillGroup();
  /** Forgets the child without killing it: it runs on alone. */
  void Release() noexcept;

 private:
  void Close() noexcept;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int output_fd_ = -1;
  std::optional<int> exit_status_;
};

/** How a child run by RunChild ended. */
struct ChildEnd {
  bool timed_out = false;         ///< it passed its time limit and was killed with its group
  std::optional<int> exit_code;   ///< when it exited by itself
  std::optional<int> signal;      ///< when a signal ended it (SIGKILL after a timeout)
  std::string output;             ///< its standard output, when captured (at most max_output)
};

/** Starts the child and waits for its end at most limit, reading its output meanwhile
 *  when captured; past the limit its whole process group is killed. What the child
 *  itself wrote is all read; what something it left running writes later is not
 *  waited for. Throws as TChildProcess::Start. */
ChildEnd RunChild(const ChildSpec& launch, std::chrono::milliseconds limit, std::size_t max_output = 64 * 1024);

}  // namespace tessaly
