#pragma once
// Appending to a log file that other processes may write at the same time (several
// tessalyMail or TessalyView runs, a server and its tools): each Append is one write()
// on a descriptor opened with O_APPEND, so the kernel places the whole text at the end
// in one piece and two writers' lines never interleave.

#include <filesystem>
#include <string_view>

#include "common/file_descriptor.hpp"

namespace tessaly {

class TLogAppender {
 public:
  TLogAppender() = default;
  /** Opens path for appending, creating it with mode 0644 when missing. Throws
   *  std::system_error ("cannot open <path>"). */
  explicit TLogAppender(std::filesystem::path path);

  bool IsOpen() const noexcept { return fd_.IsOpen(); }
  const std::filesystem::path& Path() const noexcept { return path_; }

  /** Appends text, whole lines with their line ends, in one write(); a write cut by a
   *  signal or cut short goes on with the rest. Throws std::system_error ("cannot write
   *  <path>"), also when the file is not open. */
  void Append(std::string_view text);

  /** Closes the file; a later Append throws. Throws std::system_error ("cannot write
   *  <path>") when the system reports a write that failed late (a full disk, NFS); the
   *  file is closed all the same. */
  void Close();

 private:
  TFileDescriptor fd_;
  std::filesystem::path path_;
};

/** Opens path for appending (creating it), appends text in one write() and closes it:
 *  for writers that log now and then. Throws std::system_error as TLogAppender does. */
void AppendToLog(const std::filesystem::path& path, std::string_view text);

}  // namespace tessaly
