#pragma once
// The server's private folders under its temporary folder (TempDir): one folder of its
// own, "tessaly-<uid>", holding
//   sessions/  session files, named by a hash of their identifier
//   work/      variable, report and error files, uploads, spooled bodies and answers
//   reports/   PDFs on their way to a client (when RepDir is not set)
// TempDir may be a shared /tmp: every folder is 0700 and is used only when it is a real
// directory of the server's user that nobody else can enter, so no other local user
// can list, plant or swap a file in it. Uploads and work files never share the
// sessions folder, so no upload can stand in for a session.

#include <filesystem>
#include <string_view>

namespace tessaly {

struct TWorkFolders {
  std::filesystem::path root;
  std::filesystem::path sessions;
  std::filesystem::path work;
  std::filesystem::path reports;
};

/** The folders' paths for a temporary folder ("/tmp" when empty); nothing is made. */
TWorkFolders WorkFoldersOf(const std::filesystem::path& temp_dir);

/** Makes dir (mode 0700) when it does not exist; an existing dir is accepted only when
 *  lstat shows a directory (not a symbolic link) owned by this process's user with no
 *  group or other access. Throws std::system_error "cannot use <dir> as a private
 *  folder: <why>" otherwise. */
void EnsurePrivateFolder(const std::filesystem::path& dir);

/** WorkFoldersOf(temp_dir) with each folder made or checked by EnsurePrivateFolder
 *  (the temporary folder itself is made when missing). Throws as EnsurePrivateFolder. */
TWorkFolders MakeWorkFolders(const std::filesystem::path& temp_dir);

/** Creates path exclusively (O_EXCL, never through a symbolic link, mode 0600) and
 *  writes content into it. False when the name is taken; throws std::system_error
 *  "cannot create <path>" or "cannot write <path>" on any other failure (a file cut
 *  short is removed again). */
bool CreateWorkFile(const std::filesystem::path& path, std::string_view content);

/** Creates a new work file in folder under a random name: 32 lower-case hexadecimal
 *  digits (128 bits) plus extension, so nobody can guess it from the time of a
 *  request. content is written into it. Throws std::system_error when the folder
 *  cannot take a new file. */
std::filesystem::path ReserveRandomWorkFile(const std::filesystem::path& folder, std::string_view extension,
                                            std::string_view content = {});

/** True for a name ReserveRandomWorkFile makes with that extension. */
bool IsRandomWorkName(std::string_view file_name, std::string_view extension);

}  // namespace tessaly
