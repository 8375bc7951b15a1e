#pragma once
// Starting a COBOL run time as a child process: its own process group (so a shell's
// children can be killed with it), its working directory and COB_VARS set for the
// child alone, no standard input, standard output and error either the server's or
// /dev/null. The child's end is signalled on a pidfd, which an event loop can watch.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cobol {

/** Replaces every "%filevar%" and "%httpdir%" (any letter case) of a run-time template;
 *  any other "%" is left as it is. */
std::string SubstitutePlaceholders(std::string_view runtime_template, std::string_view var_file_path,
                                   std::string_view server_dir);

/** The words of a command run without a shell: split at blanks, double quotes group a
 *  word (and are removed). */
std::vector<std::string> SplitCommandWords(std::string_view command);

struct ChildSpec {
  std::string command;           ///< the command line after substitution
  bool through_shell = false;    ///< /bin/sh -c command, else the command's words run directly
  bool show_output = false;      ///< standard output and error: the server's, else /dev/null
  std::filesystem::path working_directory;
  std::vector<std::pair<std::string, std::string>> extra_environment;  ///< e.g. COB_VARS
  /** Descriptors handed to the child: (ours, the number it has there), e.g. a socket
   *  as descriptor 3. */
  std::vector<std::pair<int, int>> descriptors;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  ///< kills a child still running and reaps it
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /** Starts the child. Throws std::system_error ("cannot start <command>") when it
   *  cannot be started, including a program that does not exist. */
  static ChildProcess Start(const ChildSpec& launch);

  pid_t pid() const noexcept { return pid_; }
  /** A descriptor that becomes readable when the child has ended (-1 when none). */
  int pidfd() const noexcept { return pidfd_; }
  bool running() const noexcept { return pid_ > 0 && !exit_status_; }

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
  std::optional<int> exit_status_;
};

}  // namespace tessaly::cobol
