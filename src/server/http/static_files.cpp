/*
 * Serves static documents. It parses single byte ranges and negotiates and produces gzip or
 * deflate with zlib. It builds folder listings. A per-thread memo lets one request stat a file
 * once. TFileCache keeps small files and compressed forms under one byte limit. Every cache lookup
 * is keyed by path and checked against the caller's size and mtime, so a changed file is reread
 * rather than served stale.
 */
#include "server/http/static_files.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/dates.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// At most 19 digits, so the value cannot overflow 64 bits. A sign, a blank or an empty string
// gives nullopt.
std::optional<std::uint64_t> ParseU64(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

/** The q value of a coding in an Accept-Encoding list: -1 when absent. */
double CodingQuality(std::string_view accept, std::string_view coding) {
  // The first item naming the coding decides. "gzip;q=0.5, deflate" gives gzip 0.5 and deflate
  // 1.0.
  for (const auto& item : Split(accept, ',')) {
    const auto parts = Split(item, ';');
    if (parts.empty() || !IEquals(Trim(parts[0]), coding)) continue;
    double q = 1.0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      std::string_view p = Trim(parts[i]);
      if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
        // A protocol number: read without the process's locale (a window program's
        // locale may use a decimal comma, which would read "0.8" as 0).
        const std::string_view value = p.substr(2);
        // An unreadable q counts as 1.0. from_chars stops at the first non-number character, so
        // "0.8x" reads as 0.8.
        if (std::from_chars(value.data(), value.data() + value.size(), q).ec != std::errc()) q = 1.0;
      }
    }
    return q;
  }
  return -1;
}

// depth counts open TFileFactsScope objects on this thread. Only one path is remembered.
struct FactsMemo {
  int depth = 0;
  bool valid = false;
  std::string path;
  TFileFacts facts;
};

// Each thread has its own memo, so a scope on one thread never affects another's lookups.
thread_local FactsMemo memo;

TFileFacts StatFacts(const char* path) {
  TFileFacts f;
  struct stat st {};
  // A failed stat leaves every fact false, which callers treat as not found.
  if (::stat(path, &st) != 0) return f;
  f.found = true;
  f.regular = S_ISREG(st.st_mode);
  f.folder = S_ISDIR(st.st_mode);
  f.size = static_cast<std::uint64_t>(st.st_size);
  using namespace std::chrono;
  f.mtime = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  return f;
}

}  // namespace

TFileFacts FileFacts(const std::string& path) {
  // With no scope open, every call does a fresh stat.
  if (memo.depth == 0) return StatFacts(path.c_str());
  // Only the last path is reused: asking for A, B, A stats three times.
  if (memo.valid && memo.path == path) return memo.facts;
  memo.facts = StatFacts(path.c_str());
  memo.path = path;
  memo.valid = true;
  return memo.facts;
}

TFileFactsScope::TFileFactsScope() {
  ++memo.depth;
  // Opening a scope, even a nested one, forgets what was found before it.
  memo.valid = false;
}

TFileFactsScope::~TFileFactsScope() {
  // Only the outermost scope's end clears the memo.
  if (--memo.depth == 0) memo.valid = false;
}

// For size 1000: "bytes=-200" gives 800-999, "bytes=-5000" gives 0-999, "bytes=500-2000" gives
// 500-999, "bytes=1000-" is Unsatisfiable, and "bytes=5-3" gives Whole.
RangeResult ParseRange(std::string_view header, std::uint64_t size, TByteRange& range) {
  std::string_view h = Trim(header);
  if (!IStartsWith(h, "bytes=")) return RangeResult::Whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return RangeResult::Whole;
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeResult::Whole;
  const std::string_view a = Trim(h.substr(0, dash));
  const std::string_view b = Trim(h.substr(dash + 1));
  if (a.empty()) {
    const auto n = ParseU64(b);
    if (!n) return RangeResult::Whole;
    // A zero suffix, or any suffix of an empty document, covers no byte.
    if (*n == 0 || size == 0) return RangeResult::Unsatisfiable;
    range.first = *n >= size ? 0 : size - *n;
    range.last = size - 1;
    return RangeResult::Partial;
  }
  const auto first = ParseU64(a);
  if (!first) return RangeResult::Whole;
  // For an empty document last is 0, but the check against size below refuses any start first.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    const auto l = ParseU64(b);
    if (!l || *l < *first) return RangeResult::Whole;
    last = std::min(*l, last);
  }
  if (*first >= size) return RangeResult::Unsatisfiable;
  range.first = *first;
  range.last = last;
  return RangeResult::Partial;
}

Encoding ChooseEncoding(std::string_view accept_encoding) {
  const double gzip = CodingQuality(accept_encoding, "gzip");
  const double deflate = CodingQuality(accept_encoding, "deflate");
  // Absent codings score -1, so a coding is chosen only with a positive q, and a tie goes to gzip.
  // "deflate;q=0.9, gzip;q=0.5" gives Deflate; "gzip;q=0" gives Identity.
  if (gzip > 0 && gzip >= deflate) return Encoding::Gzip;
  if (deflate > 0) return Encoding::Deflate;
  return Encoding::Identity;
}

std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::Gzip: return "gzip";
    case Encoding::Deflate: return "deflate";
    case Encoding::Identity: break;
  }
  return {};
}

std::string Compress(std::string_view data, Encoding encoding) {
  if (encoding == Encoding::Identity) return std::string(data);
  z_stream zs{};
  // 15 window bits give the zlib wrapper that "deflate" means in HTTP; +16 gives gzip.
  const int window = encoding == Encoding::Gzip ? 15 + 16 : 15;
  // Level 6 with memory level 8.
  if (deflateInit2(&zs, 6, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot compress: zlib init failed");
  // The output is sized with deflateBound so that one Z_FINISH call can finish the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  // The zlib state is freed before the result is checked, so a failure that throws does not leak
  // it.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("cannot compress: zlib failed");
  out.resize(written);
  return out;
}

bool IsCompressible(std::string_view content_type) {
  // Matches regardless of case, so "application/json" and "image/svg+xml" both count.
  const std::string t = ToLower(content_type);
  return t.starts_with("text/") || t.find("javascript") != std::string::npos || t.find("json") != std::string::npos ||
         t.find("xml") != std::string::npos;
}

std::string FolderListing(const fs::path& folder, std::string_view url_path, std::size_t max_entries) {
  struct Item {
    std::string name;
    bool folder;
    std::uintmax_t size;
    std::optional<Clock::time_point> time;
  };
  std::vector<Item> items;
  std::error_code ec;
  // An iteration error ends the listing. Entries past max_entries are never read, so which ones
  // appear follows directory order, not the sort below.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && items.size() < max_entries; it.increment(ec)) {
    std::error_code e2;
    const bool is_dir = it->is_directory(e2);
    const auto size = is_dir ? 0 : it->file_size(e2);
    // A size lookup that fails shows as 0.
    items.push_back({it->path().filename().string(), is_dir, e2 ? 0 : size, FileTime(it->path())});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Folders come first, then names in byte order.
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  const std::string title = HtmlEscape(url_path);
  std::string page = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Index of " + title +
                     "</title></head>\r\n<body><h1>Index of " + title + "</h1>\r\n<table>\r\n";
  if (url_path != "/") page += "<tr><td><a href=\"../\">../</a></td><td></td><td></td></tr>\r\n";
  for (const auto& item : items) {
    const std::string shown = HtmlEscape(item.name) + (item.folder ? "/" : "");
    // The link uses the URL-encoded name, and the visible text uses the HTML-escaped one.
    page += "<tr><td><a href=\"" + UrlEncode(item.name, UrlEncoding::Segment) + (item.folder ? "/" : "") + "\">" + shown +
            "</a></td><td>" + (item.folder ? std::string("-") : std::to_string(item.size)) + "</td><td>" +
            (item.time ? HttpDate(*item.time) : std::string()) + "</td></tr>\r\n";
  }
  page += "</table></body></html>\r\n";
  return page;
}

std::size_t TFileCache::Bytes(const Entry& entry) noexcept {
  std::size_t n = 0;
  for (const auto* form : {&entry.data, &entry.gzip, &entry.deflate})
    if (*form) n += (*form)->size();
  return n;
}

void TFileCache::Drop(const std::string& file) {
  if (auto it = entries_.find(file); it != entries_.end()) {
    total_ -= Bytes(*it->second);
    entries_.erase(it);
  }
}

void TFileCache::Reserve(std::size_t bytes) {
  // Room is not made by evicting single entries: when the bytes do not fit, the whole cache is
  // forgotten. With a 64 MiB limit and 63.5 MiB held, reserving 1 MiB empties the cache.
  if (total_ + bytes > max_total_) Clear();
}

std::shared_ptr<TFileCache::Entry> TFileCache::Get(const fs::path& file, std::uint64_t size,
                                                   std::chrono::system_clock::time_point mtime) {
  if (size > max_file_) return nullptr;
  const std::string key = file.string();
  if (auto it = entries_.find(key); it != entries_.end()) {
    const Entry& e = *it->second;
    // An entry made by KeepEncoded has no data, so it is dropped here with its compressed forms
    // and the file is read.
    if (e.data && e.size == size && e.mtime == mtime) return it->second;
    Drop(key);
  }
  auto content = TryReadFile(file, max_file_);
  // A read whose length differs from the caller's stat means the file changed in between, so
  // nothing is kept.
  if (!content || content->size() != size) return nullptr;
  Reserve(size);
  auto entry = std::make_shared<Entry>();
  entry->data = std::make_shared<const std::string>(std::move(*content));
  entry->size = size;
  entry->mtime = mtime;
  entry->last_modified = HttpDate(mtime);
  // This is added after Reserve, which may have reset the total to zero.
  total_ += size;
  entries_.emplace(key, entry);
  return entry;
}

TFileCache::Entry* TFileCache::Find(const std::string& file, std::uint64_t size,
                                    std::chrono::system_clock::time_point mtime) {
  if (size > max_file_) return nullptr;
  // This path avoids copying the shared pointer. The pointer it returns can dangle after a later
  // call, because that call may Drop or Clear.
  if (auto it = entries_.find(file);
      it != entries_.end() && it->second->data && it->second->size == size && it->second->mtime == mtime)
    return it->second.get();
  return Get(file, size, mtime).get();
}

std::shared_ptr<const std::string> TFileCache::Encoded(Entry& entry, Encoding encoding) {
  if (encoding == Encoding::Identity) return entry.data;
  auto& slot = encoding == Encoding::Gzip ? entry.gzip : entry.deflate;
  if (!slot) {
    auto made = std::make_shared<const std::string>(Compress(*entry.data, encoding));
    // A form that does not fit is still returned but not stored, so the next call compresses
    // again.
    if (total_ + made->size() > max_total_) return made;  // given, not kept
    slot = std::move(made);
    total_ += slot->size();
  }
  return slot;
}

std::shared_ptr<const std::string> TFileCache::FindEncoded(const std::string& file, std::uint64_t size,
                                                           std::chrono::system_clock::time_point mtime,
                                                           Encoding encoding) {
  const auto it = entries_.find(file);
  // A stale entry is left in place here, and the kept form may be null.
  if (it == entries_.end() || it->second->size != size || it->second->mtime != mtime) return nullptr;
  return it->second->Form(encoding);
}

void TFileCache::KeepEncoded(const std::string& file, std::uint64_t size, std::chrono::system_clock::time_point mtime,
                             Encoding encoding, std::shared_ptr<const std::string> encoded) {
  // A form larger than the whole limit could never be held.
  if (encoding == Encoding::Identity || !encoded || encoded->size() > max_total_) return;
  auto it = entries_.find(file);
  if (it != entries_.end() && (it->second->size != size || it->second->mtime != mtime)) {
    Drop(file);
    it = entries_.end();
  }
  Reserve(encoded->size());
  // Reserve may have called Clear, which would leave the earlier iterator dangling.
  it = entries_.find(file);  // Reserve may have forgotten it
  if (it == entries_.end()) {
    auto entry = std::make_shared<Entry>();
    entry->size = size;
    entry->mtime = mtime;
    entry->last_modified = HttpDate(mtime);
    it = entries_.emplace(file, std::move(entry)).first;
  }
  auto& slot = encoding == Encoding::Gzip ? it->second->gzip : it->second->deflate;
  // Replacing an existing form subtracts its bytes first, so the total counts only what is held.
  if (slot) total_ -= slot->size();
  slot = std::move(encoded);
  total_ += slot->size();
}

void TFileCache::Clear() {
  entries_.clear();
  total_ = 0;
}

}  // namespace tessaly
