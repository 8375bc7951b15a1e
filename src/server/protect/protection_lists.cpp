/*
 * Reads the protection's settings text and its pattern-list files into plain values, and matches
 * request fields against a loaded list. ParseProtectSettings does the work for
 * ReadProtectSettings, and ParseListLines does it for TPatternList::Load. FilterMatch and
 * PrefixMatch scan the entries in file order, log the first hit and stop there.
 */
#include "server/protect/protection_lists.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {

// The size limit handed to TryReadFile; when it yields nothing the defaults are used.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;

/** A positive whole number, else the fallback. */
long long CountOr(std::string_view value, long long fallback) {
  const auto n = ParseInt(value);
  // Zero, negatives and text that ParseInt rejects all give the fallback, so "blockattempts=0"
  // keeps the current value.
  return n && *n >= 1 ? *n : fallback;
}

}  // namespace

TProtectSettings ParseProtectSettings(std::string_view text) {
  TProtectSettings s;
  for (const std::string& raw : SplitLines(text)) {
    if (raw.empty() || raw.front() == '#' || raw.front() == ';') continue;
    // Keys and values are both lower-cased, so "EnableProtect=TRUE" turns protection on.
    const std::string line = ToLower(raw);
    const auto eq = line.find('=');
    const std::string_view key = Trim(std::string_view(line).substr(0, eq));
    // A line without "=" gets an empty value: for enableprotect that means false, and the numeric
    // keys keep their values.
    const std::string_view value = eq == std::string::npos ? std::string_view() : Trim(std::string_view(line).substr(eq + 1));
    if (key.empty()) continue;
    // Each match simply assigns, so a later line for the same key overrides an earlier one.
    if (key == "enableprotect") s.enable_protect = value == "true";
    else if (key == "blockattempts") s.block_attempts = CountOr(value, s.block_attempts);
    else if (key == "blockaftermins") s.block_after_mins = CountOr(value, s.block_after_mins);
    else if (key == "blockformins") s.block_for_mins = CountOr(value, s.block_for_mins);
  }
  return s;
}

TProtectSettings ReadProtectSettings(const std::filesystem::path& file) {
  if (auto text = TryReadFile(file, kMaxSettingsBytes)) return ParseProtectSettings(*text);
  return {};
}

std::vector<std::string> ParseListLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& raw : lines) {
    std::string line = ToLower(Trim(raw));
    // A trailing comment; the pattern itself may hold " ***" in its first characters.
    if (const auto at = line.find(" ***", 4); at != std::string::npos) line = std::string(Trim(line.substr(0, at)));
    // Tested after the cut, so a line holding only blanks is dropped as well as a "*" comment
    // line.
    if (line.empty() || line.front() == '*') continue;
    out.push_back(std::move(line));
  }
  return out;
}

void TPatternList::Load(const std::filesystem::path& home, const std::string& file_name, const LogFn& log) {
  entries_.clear();
  const std::string name = (home / file_name).string();
  std::error_code ec;
  // When exists fails it sets ec and returns false, so an error is reported as not found.
  if (!std::filesystem::exists(name, ec)) {
    log("List File Not Found: " + name);
    return;
  }
  const auto lines = ReadLines(name, kMaxFileBytes);
  if (!lines) {
    log("Failed to Load List: " + name);
    return;
  }
  entries_ = ParseListLines(*lines);
  if (entries_.empty()) {
    log("List is empty: " + name);
    return;
  }
  log("Loaded List OK: " + name + ", total " + std::to_string(entries_.size()));
  std::string all;
  // The entries are joined with CRLF so the whole list reaches log as one message.
  for (const auto& e : entries_) all.append(e).append("\r\n");
  log(all);
}

bool TPatternList::FilterMatch(std::string_view name, std::string_view text, const LogFn& log) const {
  for (const std::string& line : entries_) {
    // The size guard keeps line[name.size()] in range, and the "=" test stops name "host" from
    // matching an entry "hostx=foo".
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != '=') continue;
    const std::string_view pattern = std::string_view(line).substr(name.size() + 1, kMaxPattern);
    // A plain substring search; entries read by Load are lower-cased, so text with capitals
    // matches only patterns that have none.
    if (pattern.empty() || text.find(pattern) == std::string_view::npos) continue;
    log("Filter List matched: " + line + " - " + std::string(text));
    return true;
  }
  return false;
}

bool TPatternList::PrefixMatch(std::string_view address, const LogFn& log) const {
  for (const std::string& line : entries_) {
    if (!address.starts_with(line)) continue;
    log("While IP Address List matched: " + line + " - " + std::string(address));
    return true;
  }
  return false;
}

}  // namespace tessaly
