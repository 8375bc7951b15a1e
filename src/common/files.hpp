#pragma once
// File helpers: whole-file reads with a size limit, atomic replacement, the line
// forms of files exchanged with COBOL programs, and case-insensitive lookup.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessaly {

namespace fs = std::filesystem;

/** Reads a whole file. Throws std::system_error "cannot read <path>" when it cannot be
 *  opened or read, or when it is larger than max_bytes. */
std::string ReadFile(const fs::path& path, std::size_t max_bytes = 256u << 20);

/** Like read_file, but returns nothing instead of throwing. */
std::optional<std::string> TryReadFile(const fs::path& path, std::size_t max_bytes = 256u << 20);

/** Like try_read_file, but fails when the last part of path is a symbolic link, so a
 *  link put in place after the path was checked is not followed. */
std::optional<std::string> TryReadFileNofollow(const fs::path& path, std::size_t max_bytes = 256u << 20);

/** Whether a replaced file must reach the disk before it replaces the old one. */
enum class Durability {
  Synced,    ///< settings, projects, documents: fsync before the rename
  Volatile,  ///< work files that die with a request or a session: no fsync
};

/** Replaces path with data in one piece: writes a temporary file in the same folder
 *  with the given mode, syncs it (unless Volatile), then renames it over path. Readers
 *  see the old or the new file, never a part. Throws std::system_error "cannot write
 *  <path>" on failure; the old file is then left as it was. */
void WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode = 0644,
                       Durability durability = Durability::Synced);

/** Splits text into lines ending in CR LF, LF or a lone CR; the line ends are dropped.
 *  A last line without an end is kept; a text ending in a line end gives no empty
 *  last line. */
std::vector<std::string> SplitLines(std::string_view text);

/** Joins lines, each followed by CR LF. */
std::string JoinLinesCrlf(const std::vector<std::string>& lines);

/** Reads a file's lines (CR LF, LF or CR ends). Nothing when it cannot be read. */
std::optional<std::vector<std::string>> ReadLines(const fs::path& path,
                                                   std::size_t max_bytes = 256u << 20);

/** Reads lines one at a time from a file of any size (CR LF, LF or CR ends). */
class LineReader {
 public:
  explicit LineReader(const fs::path& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool IsOpen() const noexcept { return fd_ >= 0; }
  /** The next line without its end; false at the end of the file. Lines longer than
   *  max_line bytes are returned in pieces of max_line bytes. */
  bool Next(std::string& line, std::size_t max_line = 1u << 20);

 private:
  bool Fill();
  int fd_ = -1;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

/** The entry of folder whose name equals name ignoring ASCII case (an exact match
 *  first), or nothing. */
std::optional<fs::path> FindFileNocase(const fs::path& folder, std::string_view name);

/** A file's modification time with full precision, or nothing when it does not exist. */
std::optional<std::chrono::system_clock::time_point> FileTime(const fs::path& path);

}  // namespace tessaly
