#pragma once
// A request body too big to hold in memory, spooled to an unnamed file in the
// temporary folder while it arrives. The file has no name (O_TMPFILE, or a name removed
// at once), so it disappears with its last descriptor: a crash or a lost request
// leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace tessaly {

class TBodyFile {
 public:
  /** Creates an empty body file in folder. Throws std::system_error "cannot create a
   *  body file in <folder>" on failure. */
  static std::shared_ptr<TBodyFile> Create(const std::filesystem::path& folder);

  /** Takes an existing file over (a report on its way to a client): opens it without
   *  following a symbolic link, then removes its name, so it lives only as long as this
   *  object. Throws std::system_error "cannot open <path>" when it is not a regular
   *  file that can be read. */
  static std::shared_ptr<TBodyFile> Adopt(const std::filesystem::path& path);

  ~TBodyFile();
  TBodyFile(const TBodyFile&) = delete;
  TBodyFile& operator=(const TBodyFile&) = delete;

  /** Appends bytes at the end. Throws std::system_error "cannot write a body file"
   *  (a full disk) on failure. Not to be called once View() was. */
  void Append(std::string_view bytes);
  std::uint64_t Size() const noexcept { return size_; }
  int Fd() const noexcept { return fd_; }

  /** The whole body, mapped read-only; valid while this object lives. The first call
   *  maps it; later calls, from any thread, return the same view. Throws
   *  std::system_error "cannot map a body file" on failure. */
  std::string_view View() const;

 private:
  explicit TBodyFile(int fd) noexcept : fd_(fd) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
  mutable std::once_flag mapped_;
  mutable void* map_ = nullptr;
};

}  // namespace tessaly
