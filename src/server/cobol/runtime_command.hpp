#pragma once
// A project's run-time command: its template with the placeholders the project files
// use. It is started through common/child_process.hpp.

#include <string>
#include <string_view>

namespace tessaly::cobol {

/** Replaces every "%filevar%" and "%httpdir%" (any letter case) of a run-time template;
 *  any other "%" is left as it is. */
std::string SubstitutePlaceholders(std::string_view runtime_template, std::string_view var_file_path,
                                   std::string_view server_dir);

}  // namespace tessaly::cobol
