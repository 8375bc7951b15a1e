#include "server/units/multipart.hpp"

#include "common/url_codec.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <system_error>
#include <unistd.h>

#include "common/random.hpp"
#include "common/text.hpp"
#include "common/work_folders.hpp"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

// RFC 2046 allows 70 characters; anything much longer is not a boundary but an attempt
// to make the searches slow.
constexpr std::size_t kMaxBoundary = 200;
constexpr std::size_t kMaxStem = 100;
constexpr std::size_t kMaxExtension = 16;  // with its dot

// Linear-time search (glibc's memmem is a two-way search), from position from.
std::size_t FindBytes(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size() || needle.empty()) return std::string_view::npos;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
}

bool IsSafeNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string Sanitize(std::string_view s, std::size_t max) {
  std::string out;
  for (char c : s.substr(0, max)) out.push_back(IsSafeNameChar(c) ? c : '_');
  return out;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The value of a disposition parameter such as name="x": found where key= is not the
// tail of a longer word (so name= does not match inside filename=), up to the closing
// double quote (or, unquoted, up to ";" or the end of the line).
std::string DispositionParam(std::string_view line, std::string_view key) {
  std::string pattern = std::string(key) + "=";
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = Ifind(line.substr(pos), pattern);
    if (hit == std::string_view::npos) return {};
    pos += hit;
    if (pos == 0 || !IsNameChar(line[pos - 1])) break;
    pos += pattern.size();
  }
  std::string_view rest = line.substr(pos + pattern.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(Trim(rest.substr(0, rest.find(';'))));
}

}  // namespace

bool IsMultipartFormData(std::string_view content_type) {
  return Ifind(content_type, "multipart/form-data") != std::string_view::npos;
}

std::string MultipartBoundary(std::string_view content_type) {
  std::size_t pos = Ifind(content_type, "boundary=");
  if (pos == std::string_view::npos) return {};
  std::string_view b = Trim(content_type.substr(pos + 9));
  if (!b.empty() && b.front() == '"') {
    b.remove_prefix(1);
    b = b.substr(0, b.find('"'));
  }
  return std::string(b);
}

std::string SafeUploadName(std::string_view sent_name) {
  std::size_t slash = sent_name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? sent_name : sent_name.substr(slash + 1);
  std::size_t first_dot = base.find('.');
  std::size_t last_dot = base.rfind('.');
  std::string stem = Sanitize(base.substr(0, first_dot), kMaxStem);
  if (stem.empty()) stem = "upload";
  std::string ext;
  if (last_dot != std::string_view::npos) {
    ext = Sanitize(base.substr(last_dot + 1), kMaxExtension - 1);
    if (!ext.empty()) ext.insert(0, ".");
  }
  return stem + ext;
}

fs::path StoreUpload(const fs::path& folder, std::string_view sent_name, std::string_view data) {
  // The visitor's name is kept only after 128 random bits: it never names a file the
  // server looks for (a session, a work file), and nobody can guess where it lies.
  const std::string name = SafeUploadName(sent_name);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path path = folder / (RandomHex(32) + "-" + name);
    try {
      if (CreateWorkFile(path, data)) return path;
    } catch (const std::system_error& e) {
      throw std::system_error(e.code(), "cannot write " + path.string());
    }
  }
  throw std::system_error(EEXIST, std::generic_category(), "cannot write " + (folder / name).string());
}

MultipartResult SplitMultipart(std::string_view body, std::string_view boundary,
                               const fs::path& folder, const MultipartLimits& limits,
                               UploadPolicy uploads) {
  MultipartResult result;
  if (boundary.empty() || boundary.size() > kMaxBoundary) {
    result.truncated = !boundary.empty();
    return result;
  }
  const std::string delimiter = "\r\n--" + std::string(boundary);

  auto add_pair = [&](std::string_view name, std::string_view value) {
    if (!result.query.empty()) result.query.push_back('&');
    result.query.append(name).push_back('=');
    result.query.append(value);
  };

  try {
    std::string_view work = body;
    for (std::size_t parts = 0;; ++parts) {
      std::size_t b = FindBytes(work, boundary, 0);
      if (b == std::string_view::npos || b == 0) break;
      std::size_t h = FindBytes(work, "\r\n\r\n", b);
      if (h == std::string_view::npos) break;
      if (parts >= limits.max_parts || h - b > limits.max_part_header) {
        result.truncated = true;
        break;
      }
      std::string_view header = work.substr(b, h + 4 - b);
      std::string field, file_name;
      std::size_t eol = header.find("\r\n");
      std::string_view second = header.substr(eol + 2);
      second = second.substr(0, second.find("\r\n"));
      if (Ifind(second, "Content-Disposition:") != std::string_view::npos) {
        field = DispositionParam(second, "name");
        file_name = DispositionParam(second, "filename");
      }

      std::size_t content_start = h + 4;
      std::size_t end = FindBytes(work, delimiter, content_start);
      if (end == std::string_view::npos) {
        // The body ends inside this part: a cut-off upload is not stored.
        result.truncated = true;
        break;
      }
      std::string_view content = work.substr(content_start, end - content_start);

      if (!file_name.empty() && uploads == UploadPolicy::Drop) {
        ++result.dropped_files;
      } else if (!file_name.empty()) {
        if (result.uploaded_files.size() >= limits.max_files) {
          result.truncated = true;
          break;
        }
        fs::path stored = StoreUpload(folder, file_name, content);
        result.uploaded_files.push_back(stored);
        add_pair(field, stored.string());
      } else {
        add_pair(field, UrlEncode(content, UrlEncoding::Form));
      }
      work = work.substr(end);
    }
  } catch (...) {
    std::error_code ec;
    for (const auto& f : result.uploaded_files) fs::remove(f, ec);
    throw;
  }
  return result;
}

}  // namespace tessaly
