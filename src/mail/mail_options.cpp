/*
 * Turns the mail sender's argument list into TMailOptions and chooses the log file path.
 */
#include "mail/mail_options.hpp"

#include "common/text.hpp"

namespace tessaly::mail {

TMailOptions ParseMailOptions(const std::vector<std::string>& args) {
  TMailOptions o;
  if (args.empty()) return o;
  o.has_job = true;
  o.job_file = args.front();
  // A switch given as the last argument gets an empty value: "job.txt /LOG" sets log_file to ""
  // rather than leaving it unset.
  auto value = [&](std::size_t i) { return i + 1 < args.size() ? args[i + 1] : std::string(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string word = ToUpper(args[i]);
    if (word == "/NODEL") o.delete_job = false;
    else if (word == "/NOERROR" || word == "/NOERRORS" || word == "/NOERRORES") continue;
    else if (word == "/STAT") o.show = true;
    else if (word == "/LOG") o.log_file = value(i);
    else if (word == "/LOGEMAIL") o.log_email = value(i);
    else if (word == "/CFG") o.cfg = value(i);
    else if (word == "/SAVE") o.save = value(i);
  }
  return o;
}

std::filesystem::path LogFilePath(const std::filesystem::path& program_folder,
                                  const std::optional<std::string>& log_file) {
  if (!log_file) return program_folder / "tessalyemail.log";
  // A value without '/' is taken as a name in the program folder, so "run.log" gives
  // program_folder/run.log; a value containing '/' is used as given.
  if (log_file->find('/') == std::string::npos) return program_folder / *log_file;
  return *log_file;
}

}  // namespace tessaly::mail
