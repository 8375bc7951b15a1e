/*
 * Expands a run-time template by copying the text between '%' signs and splicing in the variables
 * file path or server folder for each placeholder.
 */
#include "server/cobol/runtime_command.hpp"

#include "common/text.hpp"

namespace tessaly::cobol {

std::string SubstitutePlaceholders(std::string_view tmpl, std::string_view var_file_path, std::string_view server_dir) {
  std::string out;
  out.reserve(tmpl.size() + var_file_path.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t pct = tmpl.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, pct - i));
    std::string_view rest = tmpl.substr(pct);
    if (IStartsWith(rest, "%filevar%")) {
      out.append(var_file_path);
      // Both placeholders are nine characters long, so the scan resumes just past the match.
      i = pct + 9;
    } else if (IStartsWith(rest, "%httpdir%")) {
      out.append(server_dir);
      i = pct + 9;
    } else {
      // A '%' that starts no placeholder is copied alone, so "%%filevar%" yields "%" followed by
      // the path.
      out.push_back('%');
      i = pct + 1;
    }
  }
  return out;
}

}  // namespace tessaly::cobol
