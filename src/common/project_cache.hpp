#pragma once
// The server's cache of project definitions: a project is read on first use and read
// again when its file changes. Entries are never removed while the server runs.
// Thread-safe: the loop thread resolves routes with it while workers resolve the
// projects of large requests.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_project.hpp"

namespace tessaly {

class TProjectCache {
 public:
  /** server_dir holds the xml/ folder of project files. */
  explicit TProjectCache(std::filesystem::path server_dir) : server_dir_(std::move(server_dir)) {}

  /** The project of that code (case ignored), reloaded when its file changed; the
   *  cached project when its file has gone; nullptr for an unknown code or a code
   *  that is no plain file name. A reload replaces the shared object, so a caller
   *  holding the old one keeps a consistent project. */
  std::shared_ptr<const THttpProject> FindProject(std::string_view code);

  /** Path of the project file of code: xml/CODE.xml, found without regard to case;
   *  nothing for a code that could leave the xml folder. The folder's names are
   *  listed once and again only when the folder changes, so a name that is not there
   *  costs a look at the folder's time, not a listing. */
  std::optional<std::filesystem::path> ProjectFile(std::string_view code) const;

  std::size_t Count() const;
  /** How often the xml folder was listed (the name index rebuilt). */
  std::size_t Listings() const;

 private:
  struct TMyHttpProject {
    std::string code;  ///< upper-cased
    std::optional<std::chrono::system_clock::time_point> age;
    std::uintmax_t size = 0;
    std::uint64_t device = 0, inode = 0;  ///< a file replaced by rename is another file
    std::shared_ptr<const THttpProject> project;
  };
  /** The xml folder's file names by upper-cased name, as of the folder's last change. */
  struct TNameIndex {
    bool valid = false;
    std::uint64_t device = 0, inode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t listed_ns = 0;
    std::unordered_map<std::string, std::vector<std::string>> names;
  };
  std::optional<std::filesystem::path> ProjectFileLocked(std::string_view code) const;

  std::filesystem::path server_dir_;
  mutable std::mutex mutex_;
  mutable TNameIndex index_;
  mutable std::size_t listings_ = 0;
  std::vector<TMyHttpProject> entries_;
};

/** True when code can name a project file: not empty, no path separators, no NUL, not
 *  "." or "..". */
bool IsValidProjectCode(std::string_view code);

}  // namespace tessaly
