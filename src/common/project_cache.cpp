#include "common/project_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

bool IsValidProjectCode(std::string_view code) {
  if (code.empty() || code == "." || code == "..") return false;
  return code.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// File times are taken from a coarse clock: a change within this long of the listing
// may carry the time the folder already had. Until the listing is that much younger
// than the folder's time, it is not trusted.
constexpr std::int64_t kTimeGranularityNs = 1'000'000'000;

}  // namespace

std::size_t TProjectCache::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t TProjectCache::Listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

std::optional<std::filesystem::path> TProjectCache::ProjectFile(std::string_view code) const {
  std::lock_guard lock(mutex_);
  return ProjectFileLocked(code);
}

std::optional<std::filesystem::path> TProjectCache::ProjectFileLocked(std::string_view code) const {
  if (!IsValidProjectCode(code)) return std::nullopt;
  const std::string name = ToUpper(code) + ".xml";
  const std::filesystem::path folder = server_dir_ / "xml";

  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    index_ = TNameIndex{};
    return folder / name;
  }
  const std::int64_t mtime = Nanoseconds(st.st_mtim);
  const bool current = index_.valid && index_.device == st.st_dev && index_.inode == st.st_ino &&
                       index_.mtime_ns == mtime && index_.listed_ns - mtime > kTimeGranularityNs;
  if (!current) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    TNameIndex fresh;
    fresh.valid = true;
    fresh.device = st.st_dev;
    fresh.inode = st.st_ino;
    fresh.mtime_ns = mtime;
    fresh.listed_ns = Nanoseconds(now);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string file = it->path().filename().string();
      fresh.names[ToUpper(file)].push_back(std::move(file));
    }
    index_ = std::move(fresh);
    ++listings_;
  }
  const auto it = index_.names.find(ToUpper(name));
  if (it == index_.names.end()) return folder / name;
  // The name as asked for wins over other spellings of it.
  for (const std::string& file : it->second)
    if (file == name) return folder / file;
  return folder / it->second.front();
}

std::shared_ptr<const THttpProject> TProjectCache::FindProject(std::string_view code_in) {
  std::lock_guard lock(mutex_);
  const std::string code = ToUpper(code_in);
  auto path = ProjectFileLocked(code);
  if (!path) return nullptr;

  // One look at the file gives its time, size and identity. A writer that replaces the
  // file (the editor, the developer interface) makes a new file: a change shows even
  // when time and size come out the same.
  struct stat st {};
  std::optional<std::chrono::system_clock::time_point> age;
  if (::stat(path->c_str(), &st) == 0)
    age = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(Nanoseconds(st.st_mtim))));
  const std::uintmax_t size = age ? static_cast<std::uintmax_t>(st.st_size) : 0;
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  const auto inode = static_cast<std::uint64_t>(st.st_ino);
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
    if (age && (age != it->age || size != it->size || device != it->device || inode != it->inode)) {
      it->age = age;
      it->size = size;
      it->device = device;
      it->inode = inode;
      it->project = load();
    }
    return it->project;
  }
  if (!age) return nullptr;
  entries_.push_back(TMyHttpProject{code, age, size, device, inode, load()});
  return entries_.back().project;
}

}  // namespace tessaly
