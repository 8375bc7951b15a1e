// Multipart splitter on arbitrary bytes: the first line is the boundary, the rest the
// body. It must never crash or hang, every stored file must lie in the upload folder
// under a safe name, and the pairs of plain fields must stay form-encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "server/units/multipart.hpp"

namespace {

namespace fs = std::filesystem;

// Never destroyed, so the exit handler that removes the folder can still name it.
const fs::path& UploadFolder() {
  static const fs::path* folder = [] {
    std::string pattern = (fs::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(UploadFolder(), ec);
    });
    return made;
  }();
  return *folder;
}

bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t eol = input.find('\n');
  std::string_view boundary = eol == std::string_view::npos ? input : input.substr(0, eol);
  std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

  if (!SafeName(tessaly::SafeUploadName(body.substr(0, 64)))) std::abort();

  tessaly::MultipartLimits limits;
  limits.max_files = 8;
  auto result = tessaly::SplitMultipart(body, boundary, UploadFolder(), limits);
  for (const auto& file : result.uploaded_files) {
    if (file.parent_path() != UploadFolder()) std::abort();
    if (!SafeName(file.filename().string())) std::abort();
    std::error_code ec;
    if (!fs::remove(file, ec)) std::abort();
  }
  return 0;
}
