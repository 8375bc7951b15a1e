#pragma once
// The mail sender's command line: the job file first, then switches.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::mail {

struct TMailOptions {
  bool has_job = false;                 ///< at least one argument
  std::filesystem::path job_file;       ///< the first argument, whatever it looks like
  bool delete_job = true;               ///< /NODEL turns it off
  bool show = false;                    ///< /STAT
  std::optional<std::string> log_email; ///< /LOGEMAIL address
  std::optional<std::string> log_file;  ///< /LOG name
  std::optional<std::string> cfg;       ///< /CFG name
  std::optional<std::string> save;      ///< /SAVE file
};

/** Every argument, the first included, is compared upper-cased with the switches; a
 *  switch with a value takes the next argument verbatim (which is compared too). */
TMailOptions ParseMailOptions(const std::vector<std::string>& args);

/** The process log file: program folder/tessalyemail.log without /LOG, the /LOG value
 *  in the program folder when it names no folder, else the value. */
std::filesystem::path LogFilePath(const std::filesystem::path& program_folder,
                                  const std::optional<std::string>& log_file);

}  // namespace tessaly::mail
