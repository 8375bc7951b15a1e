#include "mail/mail_run.hpp"

#include <system_error>

#include "common/decimal_separator.hpp"
#include "common/files.hpp"
#include "mail/mail_job.hpp"
#include "mail/mail_options.hpp"
#include "mail/mail_settings.hpp"
#include "mail/send_email.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

namespace {

class TMailRun {
 public:
  TMailRun(fs::path program_folder, const std::vector<std::string>& args, const TMailRunHooks& hooks)
      : folder_(std::move(program_folder)), options_(ParseMailOptions(args)), hooks_(hooks) {
    log_.OnEntry = hooks_.OnLogEntry;
  }

  void Run() {
    const fs::path settings_path = ResolveSettingsPath(folder_, options_.cfg);
    try {
      EnsureSettingsFile(settings_path);
    } catch (const std::exception& e) {
      // Without its settings the run cannot start.
      log_.Log(std::string("*** ") + e.what() + " ***");
      log_.Log("End with errors.");
      return;
    }
    settings_ = LoadMailSettings(settings_path);
    lang_.LanguageFile = folder_ / settings_.Language;
    if (options_.show && hooks_.ShowWindow) hooks_.ShowWindow(lang_);
    if (settings_.SaveLog) log_.OpenFile(LogFilePath(folder_, options_.log_file));
    if (!options_.has_job) return;
    SendJob();
  }

 private:
  void EndWithErrors() {
    log_.Log("End with errors.");
    log_.CloseFile();
  }

  void SendJob() {
    // The server starts the sender in the project's working folder.
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    TJobReadOptions read;
    read.allowed = AllowedFoldersOf(folder_, working);
    read.oem_chars = settings_.OemChars;
    read.decimal_separator = DecimalSeparator();
    TMailJob job;
    TMailJobReader reader(read, [this](const std::string& line) { log_.Log(line); });
    reader.Read(options_.job_file, job);

    if (options_.delete_job && fs::exists(options_.job_file, ec)) fs::remove(options_.job_file, ec);
    if (job.error) return EndWithErrors();

    if (options_.save) {
      try {
        WriteFileAtomic(*options_.save, JoinLinesCrlf(job.tmpl.Lines()), 0644, Durability::Volatile);
      } catch (const std::exception& e) {
        log_.Log(e.what());
      }
      log_.CloseFile();
      return;
    }

    TSendOptions send;
    send.log_email = options_.log_email;
    send.show = options_.show;
    send.working_folder = working;
    send.allowed = read.allowed;
    TSendEMail sender(settings_, send, log_, [this](const std::string& text) { return lang_.Message(text); });
    if (options_.show) sender.ShowMessage = hooks_.ShowMessage;
    const TSendResult result = sender.Send(job);
    if (!result.started) EndWithErrors();
  }

  fs::path folder_;
  TMailOptions options_;
  TMailRunHooks hooks_;
  TMailSettings settings_;
  TLexIdioma lang_;
  TProcessLog log_;
};

}  // namespace

void RunMailProgram(const fs::path& program_folder, const std::vector<std::string>& args,
                    const TMailRunHooks& hooks) {
  try {
    TMailRun run(program_folder, args, hooks);
    run.Run();
  } catch (const std::exception&) {
    // The exit status tells nothing either way; what could be logged was logged.
  }
}

}  // namespace tessaly::mail
