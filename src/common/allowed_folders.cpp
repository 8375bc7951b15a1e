#include "common/allowed_folders.hpp"

#include <algorithm>
#include <system_error>

#include "common/home_folders.hpp"
#include "common/config_server.hpp"
#include "common/files.hpp"
#include "common/http_project.hpp"
#include "common/text.hpp"
#include "common/work_folders.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

/** The folder with every link resolved, or nothing when it is no existing folder. */
std::optional<fs::path> ResolvedFolder(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(p, ec)) return std::nullopt;
  return p;
}

/** A configured folder: absolute as written, else below base. */

}  // namespace

bool IsInsideFolder(const fs::path& path, const fs::path& folder) {
  if (folder.empty() || path.empty()) return false;
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    // A trailing "/" of the folder shows as one last empty part.
    if (f->empty() && std::next(f) == folder.end()) break;
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

void TAllowedFolders::Add(const fs::path& folder) {
  if (auto p = ResolvedFolder(folder)) folders_.push_back(std::move(*p));
}

void TAllowedFolders::DenyFilesOf(const fs::path& folder) {
  if (auto p = ResolvedFolder(folder)) denied_files_of_.push_back(std::move(*p));
}

void TAllowedFolders::DenyTree(const fs::path& folder) {
  if (auto p = ResolvedFolder(folder)) denied_trees_.push_back(std::move(*p));
}

std::optional<fs::path> TAllowedFolders::Resolve(const fs::path& file) const {
  if (file.empty()) return std::nullopt;
  std::error_code ec;
  // canonical resolves "..", "." and every link, the last one included, so a link
  // inside an allowed folder that points out of it is judged by where it points.
  const fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  for (const fs::path& d : denied_trees_)
    if (IsInsideFolder(real, d)) return std::nullopt;
  for (const fs::path& d : denied_files_of_)
    if (real.parent_path() == d) return std::nullopt;
  for (const fs::path& f : folders_)
    if (IsInsideFolder(real, f)) return real;
  return std::nullopt;
}

std::vector<std::string> SplitFolderList(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& piece : Split(text, ';')) {
    const std::string_view t = Trim(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

TAllowedFolders AllowedFoldersOf(const fs::path& home, const fs::path& working_folder) {
  TAllowedFolders allowed;
  allowed.Add(working_folder);
  TConfigServer config;
  config.FileName = home / "tessaly.dat";
  config.Load();
  const THomeFolders folders = HomeFoldersOf(home, config);
  allowed.Add(folders.doc_root);
  if (!folders.rep_dir.empty()) allowed.Add(folders.rep_dir);
  allowed.Add(folders.temp_dir);
  for (const std::string& folder : SplitFolderList(config.CobCgi.AllowedFolders)) allowed.Add(PathBelow(home, folder));
  std::error_code ec;
  for (fs::directory_iterator it(home / "xml", ec), end; !ec && it != end; it.increment(ec)) {
    if (!IEquals(it->path().extension().string(), ".xml")) continue;
    THttpProject project;
    project.FileName = it->path();
    project.LoadFromFile();
    if (!Trim(project.TemplateDir).empty()) allowed.Add(PathBelow(home, project.TemplateDir));
  }
  // Sessions hold what applications trust (a login, a captcha code): never printed or sent.
  allowed.DenyTree(WorkFoldersOf(folders.temp_dir).sessions);
  allowed.DenyFilesOf(home);
  allowed.DenyTree(home / "certs");
  return allowed;
}

std::optional<std::string> ReadAllowedFile(const fs::path& resolved, std::size_t max_bytes) {
  return TryReadFileNofollow(resolved, max_bytes);
}

}  // namespace tessaly
