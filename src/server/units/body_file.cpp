/*
 * Create spools a body into an unnamed file, Append adds bytes at offset size_, and View maps the
 * finished file once for reading. Adopt wraps an existing file and removes its name. The
 * destructor unmaps the size_ the mapping was made with, which is why Append must not follow View.
 */
#include "server/units/body_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include "common/home_folders.hpp"
#include <system_error>

namespace tessaly {

namespace {

int OpenUnnamed(const std::filesystem::path& folder) {
  // O_TMPFILE takes the folder rather than a file name, and makes a file with no directory entry.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a fresh name, removed at once.
  std::string pattern = (folder / "body_XXXXXX").string();
  // mkostemp replaces the XXXXXX in pattern in place, so the unlink removes the name actually
  // created.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

std::shared_ptr<TBodyFile> TBodyFile::Create(const std::filesystem::path& folder) {
  const int fd = OpenUnnamed(folder.empty() ? kDefaultTempDir : folder);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a body file in " + folder.string());
  return std::shared_ptr<TBodyFile>(new TBodyFile(fd));
}

std::shared_ptr<TBodyFile> TBodyFile::Adopt(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // A failed fstat reports its own errno; a file that is not regular reports EINVAL. The
    // descriptor is closed here because no object owns it yet.
    const int err = stated ? EINVAL : errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "cannot open " + path.string());
  }
  // The name goes at once: the open descriptor keeps the bytes until the answer is out.
  ::unlink(path.c_str());
  auto file = std::shared_ptr<TBodyFile>(new TBodyFile(fd));
  file->size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

TBodyFile::~TBodyFile() {
  if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(size_));
  if (fd_ >= 0) ::close(fd_);
}

void TBodyFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as ENOSPC.
    if (n <= 0) throw std::system_error(n < 0 ? errno : ENOSPC, std::generic_category(), "cannot write a body file");
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view TBodyFile::View() const {
  // An empty body is never mapped, since mmap refuses a length of zero.
  if (size_ == 0) return {};
  int error = 0;
  std::call_once(mapped_, [this, &error] {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
      error = errno;
      return;
    }
    ::madvise(p, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
    map_ = p;
  });
  // call_once runs the mapping only once. After a failed first call map_ stays null, and later
  // calls, whose error stays 0, throw with EIO.
  if (map_ == nullptr) throw std::system_error(error != 0 ? error : EIO, std::generic_category(), "cannot map a body file");
  return {static_cast<const char*>(map_), static_cast<std::size_t>(size_)};
}

}  // namespace tessaly
