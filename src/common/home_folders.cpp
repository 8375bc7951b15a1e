/*
 * Turns a home's path settings into normalised folders. Relative settings lie below the home,
 * except RepDir, which lies below the resolved document root.
 */
#include "common/home_folders.hpp"

#include "common/config_server.hpp"
#include "common/text.hpp"

namespace tessaly {

fs::path PathBelow(const fs::path& base, std::string_view setting) {
  // The setting is trimmed first, so one made only of blanks counts as empty.
  fs::path p{std::string(Trim(setting))};
  if (p.empty()) return p;
  if (p.is_relative()) p = base / p;
  p = p.lexically_normal();
  // "docs/" normalises to "docs/"; the folder's own name is what callers compare.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

THomeFolders HomeFoldersOf(const fs::path& home, const TConfigServer& config) {
  THomeFolders f;
  f.doc_root = PathBelow(home, config.General.DirDoc);
  f.temp_dir = PathBelow(home, config.General.TempDir);
  // Only TempDir gets a default; an empty DirDoc or RepDir stays empty.
  if (f.temp_dir.empty()) f.temp_dir = kDefaultTempDir;
  f.rep_dir = PathBelow(f.doc_root, config.CobCgi.RepDir);
  f.logs = LogsFolder(home);
  return f;
}

fs::path LogsFolder(const fs::path& home) { return home / "Logs"; }

}  // namespace tessaly
