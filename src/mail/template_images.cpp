/*
 * Rewrites the src of the first complete img tag on each template line to a cid reference and
 * collects the picture files in the same order. RewriteTemplateImages passes each line to
 * FindImgTag, which scans the attributes for the offset and length of the src value. FindImage
 * then looks for that source in the working folder, the template folder and finally by its bare
 * name; each attempt goes through FindPathNoCase. A found file must also pass the allowed folders'
 * Resolve, and Resolve's result is what the vector holds. The number n in cid:IMAGEn is the file's
 * position in the returned vector, counting from one.
 */
#include "mail/template_images.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

// The joined path is tried first. Only when it is not a regular file is the path rebuilt part by
// part, from the root for an absolute path or from base otherwise, with FindFileNocase asked for
// each name. Empty and "." parts are skipped, and ".." is appended without matching. Filesystem
// errors land in ec and read as "not a regular file".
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
    // One part without a match ends the search with nothing.
    if (!next) return std::nullopt;
    found = *next;
  }
  // The last part may have matched a folder; only a regular file is a result.
  if (!fs::is_regular_file(found, ec)) return std::nullopt;
  return found;
}

namespace {

// An empty source gives nothing. The template folder gets src.relative_path(), so an absolute
// "/img/a.png" is also tried as "img/a.png" below that folder. The last attempt keeps only the
// file name.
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

// The first complete <img> tag of a line, read as HTML reads attributes (a quoted value
// may hold blanks and ">"), so that the src value can be replaced where it stands and
// every other byte of the tag stays as the template's author wrote it.
struct ImgTag {
  std::size_t close = 0;                   // the tag's ">"
  std::size_t src_at = std::string::npos;  // the first src value, quotes excluded
  std::size_t src_size = 0;
};

std::optional<ImgTag> FindImgTag(std::string_view line) {
  std::size_t open = Ifind(line, "<img");
  while (open != std::string_view::npos) {
    const std::size_t after = open + 4;
    // A match such as "<imgx" is not a tag; the name must end at a blank, '>', '/' or the line's
    // end, else the search goes on after it.
    if (after == line.size() || IsBlank(line[after]) || line[after] == '>' || line[after] == '/') break;
    const std::size_t next = Ifind(line.substr(after), "<img");
    // next counts from after, so it is shifted back to a position in line.
    open = next == std::string_view::npos ? next : after + next;
  }
  if (open == std::string_view::npos) return std::nullopt;
  ImgTag tag;
  std::size_t i = open + 4;
  auto skip_blanks = [&] {
    while (i < line.size() && IsBlank(line[i])) ++i;
  };
  // The tag ends at the first '>' outside a quoted value. A line ending before that gives nothing,
  // so a tag spread over several lines is left unchanged.
  while (i < line.size()) {
    if (line[i] == '>') {
      tag.close = i;
      return tag;
    }
    if (IsBlank(line[i]) || line[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t name_at = i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '=' && line[i] != '>' && line[i] != '/') ++i;
    const std::string_view name = line.substr(name_at, i - name_at);
    skip_blanks();
    // An attribute without "=" has no value, and scanning resumes at the character after its name
    // and blanks.
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    skip_blanks();
    std::size_t value_at = i;
    std::size_t value_end = i;
    // For <img src="a.png">: the name src spans 5..8, the quote is at 9, so value_at is 10, the
    // closing quote is found at 15, src_size is 5 and close is 16.
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
      value_at = i + 1;
      value_end = line.find(line[i], value_at);
      if (value_end == std::string_view::npos) return std::nullopt;  // the tag goes on past the line
      i = value_end + 1;
    } else {
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '>') ++i;
      value_end = i;
    }
    // Only the first src counts; later ones are parsed and dropped.
    if (tag.src_at == std::string::npos && IEquals(name, "src")) {
      tag.src_at = value_at;
      tag.src_size = value_end - value_at;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> RewriteTemplateImages(std::vector<std::string>& lines, const fs::path& template_folder,
                                            const fs::path& working_folder, const TAllowedFolders& allowed,
                                            const std::function<void(const std::string&)>& log) {
  std::vector<fs::path> images;
  for (std::string& line : lines) {
    const std::optional<ImgTag> tag = FindImgTag(line);
    // Lines without a complete tag, or whose tag has no src, stay as they are.
    if (!tag || tag->src_at == std::string::npos) continue;
    const std::string source = line.substr(tag->src_at, tag->src_size);
    // Sources beginning with "http" (so "https" too) keep their tag and add no part.
    if (IStartsWith(source, "http")) continue;
    auto file = FindImage(source, template_folder, working_folder);
    // Resolve both judges the file and yields the path that is kept. A refused file is logged when
    // a log is given and is then handled as not found.
    if (file && !allowed.Resolve(*file)) {
      if (log) log("Picture: " + file->string() + " refused: outside the allowed folders");
      file.reset();
    }
    if (!file) continue;
    images.push_back(*allowed.Resolve(*file));
    // The number is taken after the push, so the first picture becomes cid:IMAGE1. Only the src
    // span is replaced, and since each line has one tag the offsets are still valid.
    line.replace(tag->src_at, tag->src_size, "cid:IMAGE" + std::to_string(images.size()));
  }
  return images;
}

}  // namespace tessaly::mail
