/*
 * Turns the configured extension lists into two lookups, content type and browser-cache lifetime,
 * and turns a lifetime text into a cache-control header line. Rebuild empties and refills both
 * maps, so it must run before any lookup and a reload drops entries no longer configured. Lookups
 * by file name go through FileExtension, and CacheHeader chains the lifetime lookup,
 * LifetimeSeconds and CacheControlLine.
 */
#include "server/units/mime_map.hpp"

#include <limits>
#include <system_error>

#include "common/text.hpp"

namespace tessaly {

std::vector<std::string> SplitConfigList(std::string_view text) {
  std::vector<std::string> raw;
  // ";" wins over blanks, so "htm html;xhtml" gives the pieces "htm html" and "xhtml".
  if (text.find(';') != std::string_view::npos)
    raw = Split(text, ';');
  else if (text.find(' ') != std::string_view::npos)
    raw = Split(text, ' ');
  else
    raw.emplace_back(text);
  std::vector<std::string> pieces;
  pieces.reserve(raw.size());
  for (const auto& piece : raw) {
    // A trailing ";" in a hand-edited list must not map files without extension.
    std::string_view t = Trim(piece);
    if (!t.empty()) pieces.emplace_back(t);
  }
  return pieces;
}

std::string FileExtension(std::string_view file_name) {
  // Dots in folder names are ignored: "v1.2/readme" gives no extension, while ".htaccess" gives
  // "htaccess".
  std::size_t slash = file_name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ToLower(base.substr(dot + 1));
}

std::optional<long long> LifetimeSeconds(std::string_view lifetime) {
  std::vector<std::string> words = SplitAny(Trim(lifetime), " \t");
  if (words.size() != 2) return std::nullopt;
  long long n = StrToIntDef(words[0], 0);
  long long unit = 0;
  const std::string& u = words[1];
  if (u == "min")
    unit = 60;
  else if (u == "hour")
    unit = 3600;
  else if (u == "day")
    unit = 86400;
  else if (u == "month")
    unit = 2592000;
  else if (u == "year")
    unit = 31449600;
  // Two words with an unknown unit or a non-number yield 0, not nothing, so CacheHeader then sends
  // max-age=0; "2 day" gives 2 x 86400 = 172800.
  if (unit == 0 || n == 0) return 0;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // Checked before multiplying; for a negative n the division against kMin guards the low side,
  // while "-3 min" simply gives -180.
  if (n > kMax / unit) return kMax;
  if (n < kMin / unit) return kMin;
  return n * unit;
}

std::string CacheControlLine(long long seconds) {
  return "cache-control: max-age=" + std::to_string(seconds) + ",private\r\n";
}

void TMimeMaps::Rebuild(const TConfigServer& config) {
  mime_.Clear();
  // In MimeTypes the key is the content type and the value the extension list; in BrowserExt it is
  // the other way round.
  for (std::size_t i = 0; i < config.MimeTypes.Count(); ++i)
    for (auto& ext : SplitConfigList(ToLower(config.MimeTypes.Value(i))))
      mime_.Add(std::move(ext), config.MimeTypes.Key(i));

  cache_.Clear();
  if (!config.Cache.BrowserActive) return;
  const TStringIndex& browser = config.Cache.BrowserExt;
  for (std::size_t i = 0; i < browser.Count(); ++i) {
    // Lower-cased so "2 Day" still matches the unit words LifetimeSeconds compares against.
    std::string lifetime = ToLower(browser.Value(i));
    for (auto& ext : SplitConfigList(ToLower(browser.Key(i)))) cache_.Add(std::move(ext), lifetime);
  }
}

const std::string* TMimeMaps::ContentTypeOfExt(std::string_view ext) const {
  // Keeps a file without an extension from matching anything.
  if (ext.empty()) return nullptr;
  return mime_.Find(ext);
}

const std::string* TMimeMaps::ContentTypeOf(std::string_view file_name) const {
  return ContentTypeOfExt(FileExtension(file_name));
}

const std::string* TMimeMaps::LifetimeOfExt(std::string_view ext) const {
  if (ext.empty()) return nullptr;
  return cache_.Find(ext);
}

std::optional<std::string> TMimeMaps::CacheHeader(const std::filesystem::path& document) const {
  // Skips the filesystem check entirely when browser caching is off or has no entries.
  if (cache_.Count() == 0) return std::nullopt;
  std::error_code ec;
  // The error_code overload gives false instead of throwing for a missing or unreadable path;
  // directories get no header either.
  if (!std::filesystem::is_regular_file(document, ec)) return std::nullopt;
  const std::string* lifetime = LifetimeOfExt(FileExtension(document.native()));
  if (lifetime == nullptr) return std::nullopt;
  auto seconds = LifetimeSeconds(*lifetime);
  if (!seconds) return std::nullopt;
  return CacheControlLine(*seconds);
}

}  // namespace tessaly
