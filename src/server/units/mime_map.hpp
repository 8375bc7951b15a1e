#pragma once
// The two extension maps the server builds from its configuration at every load: the
// MIME map (extension -> content type) and the browser-cache map (extension ->
// lifetime such as "2 day"), with the lookups the GET handler makes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_lists.hpp"
#include "common/config_server.hpp"

namespace tessaly {

/** Splits a configured extension list: at ";" when the text holds one, else at blanks
 *  when it holds one, else the whole text is one piece. Pieces are trimmed; empty
 *  pieces are dropped. */
std::vector<std::string> SplitConfigList(std::string_view text);

/** The extension of a file name, lower-cased, without the dot ("A.Tar.GZ" -> "gz");
 *  empty when the last path component has no dot. */
std::string FileExtension(std::string_view file_name);

/** Seconds of a lifetime text: trimmed, it must be exactly two blank-separated words,
 *  a number N (0 when not a number) and a unit; N x 60 for "min", 3600 "hour", 86400
 *  "day", 2592000 "month", 31449600 "year", 0 for any other unit (so "2 days" gives
 *  0). Nothing when the text is not two words. Saturates instead of overflowing. */
std::optional<long long> LifetimeSeconds(std::string_view lifetime);

/** "cache-control: max-age=" + seconds + ",private" + CR LF. */
std::string CacheControlLine(long long seconds);

class TMimeMaps {
 public:
  /** Rebuilds both maps from the configuration: every MIME entry's extension list,
   *  lower-cased and split, maps each piece to the entry's content type; when
   *  Cache.BrowserActive is set every BrowserExt entry's extension list maps each piece
   *  to the lower-cased lifetime, otherwise the cache map is left empty. */
  void Rebuild(const TConfigServer& config);

  /** Content type for an extension (without dot, case ignored), first match; nullptr
   *  when unknown. */
  const std::string* ContentTypeOfExt(std::string_view ext) const;
  /** Content type for a file name by its extension, or nullptr. */
  const std::string* ContentTypeOf(std::string_view file_name) const;

  /** Lifetime text for an extension, or nullptr. */
  const std::string* LifetimeOfExt(std::string_view ext) const;

  /** The cache header line for a document: the file must exist, its extension must be
   *  in the cache map and its lifetime must be two words (LifetimeSeconds). Nothing
   *  otherwise. */
  std::optional<std::string> CacheHeader(const std::filesystem::path& document) const;

  const TStringIndex& Mime() const noexcept { return mime_; }
  const TStringIndex& BrowserCache() const noexcept { return cache_; }

 private:
  TStringIndex mime_;
  TStringIndex cache_;
};

}  // namespace tessaly
