/*
 * Finds, creates and checks the server's private folders under a temporary folder, and creates
 * work files in them. WorkFoldersOf only computes the paths, and MakeWorkFolders creates or checks
 * each of them with EnsurePrivateFolder, root first. CreateWorkFile makes one file exclusively and
 * writes it whole or removes it. ReserveRandomWorkFile picks random names for CreateWorkFile, and
 * IsRandomWorkName recognises such names by their shape.
 */
#include "common/work_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/home_folders.hpp"
#include "common/random.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {
// 32 hexadecimal digits, 128 bits; IsRandomWorkName relies on this same length.
constexpr std::size_t kRandomNameDigits = 32;
}  // namespace

TWorkFolders WorkFoldersOf(const fs::path& temp_dir) {
  TWorkFolders f;
  // The user's number in the name: two servers of different users may share /tmp.
  f.root = (temp_dir.empty() ? kDefaultTempDir : temp_dir) / ("tessaly-" + std::to_string(::geteuid()));
  // The three subfolders sit directly under root, so root must be checked before any of them is
  // used.
  f.sessions = f.root / "sessions";
  f.work = f.root / "work";
  f.reports = f.root / "reports";
  return f;
}

void EnsurePrivateFolder(const fs::path& dir) {
  const auto refuse = [&dir](int err, const std::string& why) {
    return std::system_error(err, std::generic_category(), "cannot use " + dir.string() + " as a private folder: " + why);
  };
  // An existing name (EEXIST) is not an error here: whatever holds the name is examined below. The
  // process umask can only narrow 0700.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw refuse(errno, "cannot create it");
  // lstat, not stat: a symbolic link planted under the name would lead elsewhere.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw refuse(errno, "cannot examine it");
  if (S_ISLNK(st.st_mode)) throw refuse(ELOOP, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw refuse(ENOTDIR, "it is not a folder");
  // Compared with the effective user id, the same id that WorkFoldersOf puts into the root's name.
  if (st.st_uid != ::geteuid())
    throw refuse(EPERM, "it belongs to user " + std::to_string(st.st_uid) + ", not to this server's user " +
                            std::to_string(::geteuid()) + "; remove it");
  // Not made by this server (mkdir above only narrows 0700): whatever others put in it
  // while they could is not to be trusted.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) throw refuse(EPERM, "other users may enter it; remove it");
}

TWorkFolders MakeWorkFolders(const fs::path& temp_dir) {
  TWorkFolders f = WorkFoldersOf(temp_dir);
  std::error_code ec;
  // Makes a missing temporary folder; a failure here is left to surface when EnsurePrivateFolder
  // cannot create or examine root.
  fs::create_directories(f.root.parent_path(), ec);
  // Root comes first, so a root that fails the checks throws before anything is made inside it.
  for (const fs::path* dir : {&f.root, &f.sessions, &f.work, &f.reports}) EnsurePrivateFolder(*dir);
  return f;
}

bool CreateWorkFile(const fs::path& path, std::string_view content) {
  // O_EXCL fails on any existing name and O_NOFOLLOW on a symbolic link, so the file is always a
  // new one made by this call. 0600 keeps it to this user.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress sets no errno, so ENOSPC is reported in its place.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    // write may take only part of the buffer; the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close can mean the data never reached the disk, so the file is removed as for a
  // failed write.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
  }
  return true;
}

fs::path ReserveRandomWorkFile(const fs::path& folder, std::string_view extension, std::string_view content) {
  // 128 random bits: another try is for a file system gone wrong, not for bad luck.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path path = folder / (RandomHex(kRandomNameDigits) + std::string(extension));
    if (CreateWorkFile(path, content)) return path;
  }
  throw std::system_error(EEXIST, std::generic_category(), "cannot create a work file in " + folder.string());
}

bool IsRandomWorkName(std::string_view file_name, std::string_view extension) {
  // The length must be exact: with extension ".tmp" only a 36-character name ending ".tmp" gets as
  // far as the digit check.
  if (file_name.size() != kRandomNameDigits + extension.size() || !file_name.ends_with(extension)) return false;
  return IsRandomHex(file_name.substr(0, kRandomNameDigits));
}

}  // namespace tessaly
