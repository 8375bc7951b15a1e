#pragma once
// The protection's own files in the home folder: the settings of TESSALY.DEF and the
// two pattern lists, hackfilterlist.txt (name=pattern lines) and whiteiplist.txt
// (address prefixes). Reading them never fails: what cannot be read keeps its default.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/** The settings of TESSALY.DEF. */
struct TProtectSettings {
  bool enable_protect = true;
  long long block_attempts = 1000;   ///< requests that block an address
  long long block_after_mins = 15;   ///< ... counted within so many minutes of its first one
  long long block_for_mins = 240;    ///< minutes a blocked address stays blocked after its last request
  bool operator==(const TProtectSettings&) const = default;
};

/** Settings from the text of TESSALY.DEF: "#" and ";" lines and blank lines are
 *  skipped, the rest is lower-cased and split at its first "="; unknown keys are
 *  ignored; a number that is not a whole number of at least 1 keeps its default. */
TProtectSettings ParseProtectSettings(std::string_view text);
/** The same from a file; the defaults when it is missing or unreadable. */
TProtectSettings ReadProtectSettings(const std::filesystem::path& file);

/** The entries of a list file's lines: each trimmed and lower-cased, cut before a
 *  " ***" comment that starts after its fourth character; lines beginning with "*"
 *  and empty lines are dropped. Order is kept. */
std::vector<std::string> ParseListLines(const std::vector<std::string>& lines);

/** A filter list or the white IP list. */
class TPatternList {
 public:
  using LogFn = std::function<void(const std::string&)>;
  /** Longest pattern compared; the rest of a longer one is ignored. */
  static constexpr std::size_t kMaxPattern = 999;
  /** Largest list file read. */
  static constexpr std::size_t kMaxFileBytes = 16u << 20;

  /** Reads home/file_name, logging what it found through log. A missing or
   *  unreadable file leaves the list empty. */
  void Load(const std::filesystem::path& home, const std::string& file_name, const LogFn& log);
  void Assign(std::vector<std::string> entries) { entries_ = std::move(entries); }
  const std::vector<std::string>& Entries() const noexcept { return entries_; }

  /** Filter match: a line "name=pattern" whose pattern (not empty) occurs in text.
   *  Logs "Filter List matched: " + line + " - " + text. */
  bool FilterMatch(std::string_view name, std::string_view text, const LogFn& log) const;
  /** White-list match: an entry that begins address. */
  bool PrefixMatch(std::string_view address, const LogFn& log) const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace tessaly
