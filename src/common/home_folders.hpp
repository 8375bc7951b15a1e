#pragma once
// The folders a home's settings name (document root, TempDir, RepDir, Logs), resolved
// the one way the server, its check, the window programs and the editor all use.

#include <filesystem>
#include <string_view>

namespace tessaly {

namespace fs = std::filesystem;

class TConfigServer;

/** The temporary folder when TempDir is empty. */
inline const fs::path kDefaultTempDir{"/tmp"};

/** A path setting (folder or file): empty stays empty, an absolute path is taken as written, a relative
 *  one lies below base (never below the process's working directory). Normalised, with
 *  no trailing slash. */
fs::path PathBelow(const fs::path& base, std::string_view setting);

/** The folders one home's settings name. */
struct THomeFolders {
  fs::path doc_root;  ///< DirDoc, below the home
  fs::path temp_dir;  ///< TempDir, below the home; kDefaultTempDir when empty
  fs::path rep_dir;   ///< RepDir, below the document root; empty when not set
  fs::path logs;      ///< Logs/ of the home
};

/** The folders of a home whose settings are loaded in config. */
THomeFolders HomeFoldersOf(const fs::path& home, const TConfigServer& config);

/** The Logs folder of a home (activity log, protection lists' logs). */
fs::path LogsFolder(const fs::path& home);

}  // namespace tessaly
