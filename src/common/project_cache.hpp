#pragma once
// The server's cache of project definitions: a project is read on first use and read
// again when its file changes. Entries are never removed while the server runs.

#include <chrono>
#include <filesystem>
#include <memory>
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
   *  nothing for a code that could leave the xml folder. */
  std::optional<std::filesystem::path> ProjectFile(std::string_view code) const;

  std::size_t Count() const noexcept { return entries_.size(); }

 private:
  struct TMyHttpProject {
    std::string code;  ///< upper-cased
    std::optional<std::chrono::system_clock::time_point> age;
    std::uintmax_t size = 0;
    std::shared_ptr<const THttpProject> project;
  };
  std::filesystem::path server_dir_;
  std::vector<TMyHttpProject> entries_;
};

/** True when code can name a project file: not empty, no path separators, no NUL, not
 *  "." or "..". */
bool IsValidProjectCode(std::string_view code);

}  // namespace tessaly
