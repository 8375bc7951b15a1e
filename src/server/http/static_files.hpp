#pragma once
// What the listener needs to send documents: byte ranges, compression, folder
// listings, and a cache of small files so that a busy page costs one stat() per hit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaly {

struct TByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  ///< inclusive
  std::uint64_t Length() const noexcept { return last - first + 1; }
};

enum class RangeResult { Whole, Partial, Unsatisfiable };

/** Reads a Range header for a document of size bytes. One range is served; several
 *  ranges, other units or a malformed header give Whole (the whole document, which the
 *  standard allows); a range wholly past the end gives Unsatisfiable. */
RangeResult ParseRange(std::string_view header, std::uint64_t size, TByteRange& range);

enum class Encoding { Identity, Gzip, Deflate };

/** The coding to use for an Accept-Encoding value: gzip before deflate; a coding with
 *  q=0 is refused. */
Encoding ChooseEncoding(std::string_view accept_encoding);
/** "gzip" or "deflate" (empty for Identity). */
std::string_view EncodingName(Encoding encoding);
/** data compressed with zlib in the given coding. Throws std::runtime_error
 *  "cannot compress ..." when zlib fails. */
std::string Compress(std::string_view data, Encoding encoding);
/** Text-like content types, the only ones worth compressing. */
bool IsCompressible(std::string_view content_type);

/** An HTML page listing folder, whose URL path is url_path (ending in "/"): folders
 *  first, then files with size and date; at most max_entries entries. */
std::string FolderListing(const std::filesystem::path& folder, std::string_view url_path,
                          std::size_t max_entries = 10000);

/** What one stat() of a path found (symbolic links followed). */
struct TFileFacts {
  bool found = false;
  bool regular = false;
  bool folder = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point mtime{};
};

/** stat() of path. While a TFileFactsScope is open on the calling thread, the facts of
 *  the last path asked for are given again for the same path without a new stat(): the
 *  rules that decide on a request and the code that sends its document then look at
 *  the file once. */
TFileFacts FileFacts(const std::string& path);
inline TFileFacts FileFacts(const std::filesystem::path& path) { return FileFacts(path.native()); }

/** Opens a span of time (one request being decided and answered) in which FileFacts
 *  may reuse what it found. Nothing is remembered beyond the outermost scope. */
class TFileFactsScope {
 public:
  TFileFactsScope();
  ~TFileFactsScope();
  TFileFactsScope(const TFileFactsScope&) = delete;
  TFileFactsScope& operator=(const TFileFactsScope&) = delete;
};

/** Keeps the content of small files in memory, checked against the file's size and
 *  modification time on every use, and compressed forms of files of any size once
 *  made. Every byte kept counts against one limit. */
class TFileCache {
 public:
  struct Entry {
    std::shared_ptr<const std::string> data;  ///< null for a file too big to hold
    std::uint64_t size = 0;                   ///< the file's size
    std::chrono::system_clock::time_point mtime;
    std::string last_modified;  ///< HTTP date of mtime
    std::shared_ptr<const std::string> gzip;
    std::shared_ptr<const std::string> deflate;
    /** The kept form in that coding (data for Identity), or null. */
    const std::shared_ptr<const std::string>& Form(Encoding encoding) const {
      return encoding == Encoding::Gzip ? gzip : encoding == Encoding::Deflate ? deflate : data;
    }
  };

  explicit TFileCache(std::size_t max_file = 1u << 20, std::size_t max_total = 64u << 20)
      : max_file_(max_file), max_total_(max_total) {}

  /** The cached file when size and mtime (from the caller's stat) still match, else
   *  the file read again; nullptr when it is larger than max_file or cannot be read. */
  std::shared_ptr<Entry> Get(const std::filesystem::path& file, std::uint64_t size,
                             std::chrono::system_clock::time_point mtime);
  /** The same, without copying the entry's shared pointer: valid until the next call. */
  Entry* Find(const std::string& file, std::uint64_t size, std::chrono::system_clock::time_point mtime);
  /** The entry's content in that coding, made once (here, now) and kept. */
  std::shared_ptr<const std::string> Encoded(Entry& entry, Encoding encoding);
  /** The file in that coding when a form made for this size and mtime is kept. */
  std::shared_ptr<const std::string> FindEncoded(const std::string& file, std::uint64_t size,
                                                 std::chrono::system_clock::time_point mtime, Encoding encoding);
  /** Keeps the file compressed in that coding (made elsewhere, from the file of this
   *  size and mtime). */
  void KeepEncoded(const std::string& file, std::uint64_t size, std::chrono::system_clock::time_point mtime,
                   Encoding encoding, std::shared_ptr<const std::string> encoded);
  void Clear();
  std::size_t TotalBytes() const noexcept { return total_; }

 private:
  std::size_t max_file_;
  std::size_t max_total_;
  std::size_t total_ = 0;
  static std::size_t Bytes(const Entry& entry) noexcept;
  /** Removes the entry of file, if any, from the map and the total. */
  void Drop(const std::string& file);
  /** Makes room for bytes more, forgetting everything when they do not fit. */
  void Reserve(std::size_t bytes);
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace tessaly
