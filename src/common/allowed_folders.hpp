#pragma once
// The folders whose files a report or a mail job may open. Report files and mail jobs
// are written by programs that echo what visitors typed, so a file they name (INCLUDE,
// IMG, ATTACHMENT, TEMPLATE, template pictures) is opened only when it lies inside one
// of these folders once every ".", ".." and symbolic link of its path is resolved.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class TAllowedFolders {
 public:
  /** Allows the files below folder. A relative folder starts at the current working
   *  directory; a folder that does not exist (or is no folder) is left out. */
  void Add(const std::filesystem::path& folder);
  /** Refuses the files directly inside folder (not those of its subfolders), even when
   *  an allowed folder holds them: the home folder's settings and keys. */
  void DenyFilesOf(const std::filesystem::path& folder);
  /** Refuses everything below folder, even inside an allowed folder. */
  void DenyTree(const std::filesystem::path& folder);

  /** The file's resolved path (no ".", "..", or links left) when it is a regular file
   *  inside an allowed folder and not refused; nothing otherwise. A relative name
   *  starts at the current working directory. */
  std::optional<std::filesystem::path> Resolve(const std::filesystem::path& file) const;

  /** The allowed folders, resolved. */
  const std::vector<std::filesystem::path>& Folders() const noexcept { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> denied_files_of_;
  std::vector<std::filesystem::path> denied_trees_;
};

/** Whether path lies in folder or below it, compared part by part (so /home/xxy is not
 *  below /home/xx). Both are taken as written: resolve them first. */
bool IsInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

/** The pieces of a folder list separated by ";", blanks trimmed, empty ones dropped. */
std::vector<std::string> SplitFolderList(std::string_view text);

/** The folders the report generator and the mail sender started for a project may read:
 *  the working folder (the project's, where the server starts them), the document
 *  root, the report folder and the temporary folder of tessaly.dat in home, the
 *  template folder of every project file in home/xml, and the COBCGI AllowedFolders.
 *  The files directly in home (settings, keys, logs) and its certs/ folder stay out. */
TAllowedFolders AllowedFoldersOf(const std::filesystem::path& home, const std::filesystem::path& working_folder);

/** Reads a file Resolve accepted, without following a link put in its place since. */
std::optional<std::string> ReadAllowedFile(const std::filesystem::path& resolved, std::size_t max_bytes);

}  // namespace tessaly
