#include "mail/template_images.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "mail/mail_tokens.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

std::optional<fs::path> FindPathNoCase(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  const fs::path direct = path.is_absolute() ? path : base / path;
  if (fs::is_regular_file(direct, ec)) return direct;
  fs::path found = path.is_absolute() ? path.root_path() : base;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      found /= part;
      continue;
    }
    auto next = FindFileNocase(found, part.string());
    if (!next) return std::nullopt;
    found = *next;
  }
  if (!fs::is_regular_file(found, ec)) return std::nullopt;
  return found;
}

namespace {

std::optional<fs::path> FindImage(const std::string& source, const fs::path& template_folder,
                                  const fs::path& working_folder) {
  if (source.empty()) return std::nullopt;
  const fs::path src(source);
  if (auto f = FindPathNoCase(working_folder, src)) return f;
  if (!template_folder.empty())
    if (auto f = FindPathNoCase(template_folder, src.relative_path())) return f;
  if (src.has_filename())
    if (auto f = FindPathNoCase(working_folder, src.filename())) return f;
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> RewriteTemplateImages(std::vector<std::string>& lines, const fs::path& template_folder,
                                            const fs::path& working_folder, const TAllowedFolders& allowed,
                                            const std::function<void(const std::string&)>& log,
                                            char decimal_separator) {
  std::vector<fs::path> images;
  for (std::string& line : lines) {
    const std::string upper = ToUpper(line);
    const std::size_t open = upper.find("<IMG");
    if (open == std::string::npos) continue;
    const std::size_t close = upper.find('>', open);
    if (close == std::string::npos) continue;
    const TMailTokens tokens = Tokenize(std::string_view(upper).substr(open, close - open + 1), decimal_separator);
    if (tokens.Count() == 0) continue;

    std::string tag = "<IMG";
    bool rewritten = false;
    for (std::size_t i = 2; i <= tokens.Count() && !tokens.At(i).empty();) {
      const std::string& token = tokens.At(i++);
      if (token != "SRC") {
        tag += " " + token;
        continue;
      }
      if (tokens.At(i) == "=") ++i;
      const std::string source = tokens.At(i++);
      if (!IStartsWith(source, "http")) {
        auto file = FindImage(source, template_folder, working_folder);
        if (file && !allowed.Resolve(*file)) {
          if (log) log("Picture: " + file->string() + " refused: outside the allowed folders");
          file.reset();
        }
        if (file) {
          images.push_back(*allowed.Resolve(*file));
          tag += " SRC=\"cid:IMAGE" + std::to_string(images.size()) + "\"";
          rewritten = true;
          continue;
        }
      }
      tag += " SRC=\"" + source + "\"";
    }
    if (rewritten) line = line.substr(0, open) + tag + ">" + line.substr(close + 1);
  }
  return images;
}

}  // namespace tessaly::mail
