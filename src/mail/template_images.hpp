#pragma once
// Pictures of an HTML template sent inside the mail: in the first <img> tag of each line
// whose src names a local file, the src value becomes cid:IMAGEn (the rest of the tag
// stays as written), and the file becomes inline part n.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/allowed_folders.hpp"

namespace tessaly::mail {

/** Rewrites lines in place and returns the picture files (resolved) in cid order. A
 *  source is sought as written, then in the template's folder, then by its bare name in
 *  the working folder; names are matched without regard to case. Sources that begin
 *  with "http" and files not found keep their tag unchanged, and so do files outside
 *  the allowed folders, which are logged. */
std::vector<std::filesystem::path> RewriteTemplateImages(std::vector<std::string>& lines,
                                                         const std::filesystem::path& template_folder,
                                                         const std::filesystem::path& working_folder,
                                                         const TAllowedFolders& allowed,
                                                         const std::function<void(const std::string&)>& log = {});

/** The file at relative (or absolute) path below base with each part matched without
 *  regard to case when the exact name does not exist; nothing when there is none. */
std::optional<std::filesystem::path> FindPathNoCase(const std::filesystem::path& base,
                                                    const std::filesystem::path& path);

}  // namespace tessaly::mail
