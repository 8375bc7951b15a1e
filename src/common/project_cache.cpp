#include "common/project_cache.hpp"

#include <algorithm>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

bool IsValidProjectCode(std::string_view code) {
  if (code.empty() || code == "." || code == "..") return false;
  return code.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::filesystem::path> TProjectCache::ProjectFile(std::string_view code) const {
  if (!IsValidProjectCode(code)) return std::nullopt;
  const std::string name = to_upper(code) + ".xml";
  if (auto found = find_file_nocase(server_dir_ / "xml", name)) return found;
  return server_dir_ / "xml" / name;
}

std::shared_ptr<const THttpProject> TProjectCache::FindProject(std::string_view code_in) {
  const std::string code = to_upper(code_in);
  auto path = ProjectFile(code);
  if (!path) return nullptr;

  std::error_code ec;
  auto age = file_time(*path);
  std::uintmax_t size = age ? std::filesystem::file_size(*path, ec) : 0;
  auto load = [&] {
    auto project = std::make_shared<THttpProject>();
    project->FileName = *path;
    project->LoadFromFile();
    return project;
  };

  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TMyHttpProject& e) { return e.code == code; });
  if (it != entries_.end()) {
    // Any change of time or size reloads: a file put back from a backup is older
    // than the one it replaces, and must be read all the same.
    if (age && (age != it->age || size != it->size)) {
      it->age = age;
      it->size = size;
      it->project = load();
    }
    return it->project;
  }
  if (!age) return nullptr;
  entries_.push_back(TMyHttpProject{code, age, size, load()});
  return entries_.back().project;
}

}  // namespace tessaly
