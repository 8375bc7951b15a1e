#pragma once
// One run of the mail sender from its command line to its end: settings, process
// log, the job, save-only mode or sending. The window of /STAT plugs in through
// TMailRunHooks; without it nothing is shown.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/lex_idioma.hpp"
#include "mail/process_log.hpp"

namespace tessaly::mail {

struct TMailRunHooks {
  /** Called once the translation file is known, to translate and show the window. */
  std::function<void(TLexIdioma& lang)> ShowWindow;
  /** A message box (only with /STAT). */
  std::function<void(const std::string&)> ShowMessage;
  /** Each entry of the process log as it is added. */
  std::function<void(const std::string&)> OnLogEntry;
};

/** Runs the mail sender for args (the job file first, then switches) with the program
 *  folder program_folder. Returns what failed, in one line, when the mail was not sent
 *  (or, with /SAVE, not saved); nothing when it was, or when no job was given. The job
 *  file is deleted only after its mail went out (unless /NODEL); a job whose mail was
 *  not sent stays, and the process log names it. Never throws. */
std::optional<std::string> RunMailProgram(const std::filesystem::path& program_folder, const std::vector<std::string>& args,
                    const TMailRunHooks& hooks = {});

}  // namespace tessaly::mail
