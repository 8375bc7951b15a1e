/*
 * Drives one run of the mail sender: TMailRun parses the arguments, makes sure the settings file
 * exists, loads it, then sets up the language file, the optional window and the log file, and
 * finally reads the job and either saves its filled template or hands it to TSendEMail. Run must
 * come first and calls SendJob only when a job was given. SendJob shares log_, settings_ and lang_
 * with the reader and sender through lambdas that capture this. A JobStamp taken just before the
 * job is read lets DeleteJob remove only the file that was read. RunMailProgram turns any
 * std::exception into the returned one-line error.
 */
#include "mail/mail_run.hpp"

#include <sys/stat.h>

#include <cstdint>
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

// What the job file was when it was read. A program that reuses its job file's name
// may have written its next job there while this one was being sent; that job is not
// this run's to delete.
struct JobStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  // Equal only when device, inode, size and time all match, so a file replaced under the same name
  // (new inode) or rewritten in place (new size or time) compares unequal.
  bool operator==(const JobStamp&) const = default;
};

// Gives nullopt when stat fails, as for a missing file. The time is folded into nanoseconds, so 2
// s and 5 ns give 2000000005, and two writes within one second still differ.
std::optional<JobStamp> StampOf(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return JobStamp{st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class TMailRun {
 public:
  TMailRun(fs::path program_folder, const std::vector<std::string>& args, const TMailRunHooks& hooks)
      : folder_(std::move(program_folder)), options_(ParseMailOptions(args)), hooks_(hooks) {
    // Set before anything is logged, so even the settings failure below reaches the hook.
    log_.OnEntry = hooks_.OnLogEntry;
  }

  std::optional<std::string> Run() {
    const fs::path settings_path = ResolveSettingsPath(folder_, options_.cfg);
    try {
      // Creating an empty file lets a first run go on with the defaults of LoadMailSettings; only
      // a file that is missing and cannot be created stops the run.
      EnsureSettingsFile(settings_path);
    } catch (const std::exception& e) {
      // Without its settings the run cannot start.
      log_.Log(std::string("*** ") + e.what() + " ***");
      log_.Log("End with errors.");
      return e.what();
    }
    settings_ = LoadMailSettings(settings_path);
    lang_.LanguageFile = LanguageFilePath(folder_, settings_.Language);
    if (options_.show && hooks_.ShowWindow) hooks_.ShowWindow(lang_);
    // The log file can only be opened after loading, since SaveLog comes from the settings.
    if (settings_.SaveLog) log_.OpenFile(LogFilePath(folder_, options_.log_file));
    // Without a job the run ends here with no error.
    if (!options_.has_job) return std::nullopt;
    return SendJob();
  }

 private:
  void EndWithErrors() {
    log_.Log("End with errors.");
    log_.CloseFile();
  }

  // The job goes only once its mail went out: a failed one stays for whoever sends it
  // again, and the log says where it is.
  void DeleteJob() {
    std::error_code ec;
    // The file is removed only when /NODEL was not given, a stamp was taken before reading, and
    // the file on disk still has that stamp. A file gone since reading gives nullopt, so nothing
    // is removed. Errors of remove go to ec and are ignored.
    if (options_.delete_job && stamp_ && StampOf(options_.job_file) == stamp_) fs::remove(options_.job_file, ec);
  }
  void KeepJob() {
    std::error_code ec;
    // Logs only when the file still exists, so a job that was never found is not reported as kept.
    if (fs::exists(options_.job_file, ec)) log_.Log("Mail not sent, job file kept: " + options_.job_file.string());
  }

  std::optional<std::string> SendJob() {
    // The server starts the sender in the project's working folder.
    std::error_code ec;
    // On failure ec is set and working is an empty path, which then goes into the allowed folders
    // and the send options as it is.
    const fs::path working = fs::current_path(ec);
    TJobReadOptions read;
    read.allowed = AllowedFoldersOf(folder_, working);
    read.oem_chars = settings_.OemChars;
    read.decimal_separator = DecimalSeparator();
    TMailJob job;
    TMailJobReader reader(read, [this](const std::string& line) { log_.Log(line); });
    // Stamped before Read so the stamp describes the file as read; a nullopt here also picks
    // "cannot find" over "cannot read" below.
    stamp_ = StampOf(options_.job_file);
    reader.Read(options_.job_file, job);

    if (job.error) {
      KeepJob();
      EndWithErrors();
      return (stamp_ ? "cannot read job file " : "cannot find job file ") + options_.job_file.string();
    }

    // /SAVE writes the filled template with CR LF lines instead of sending it, and a successful
    // write deletes the job as a sent mail would.
    if (options_.save) {
      try {
        WriteFileAtomic(*options_.save, JoinLinesCrlf(job.tmpl.Lines()), 0644, Durability::Volatile);
      } catch (const std::exception& e) {
        log_.Log(e.what());
        KeepJob();
        return e.what();
      }
      DeleteJob();
      return std::nullopt;
    }

    TSendOptions send;
    send.log_email = options_.log_email;
    send.show = options_.show;
    send.working_folder = working;
    send.allowed = read.allowed;
    TSendEMail sender(settings_, send, log_, [this](const std::string& text) { return lang_.Message(text); });
    if (options_.show) sender.ShowMessage = hooks_.ShowMessage;
    const TSendResult result = sender.Send(job);
    if (result.sent) {
      DeleteJob();
      return std::nullopt;
    }
    KeepJob();
    // The "End with errors." entry and the closing of the log file happen here only when the send
    // never started.
    if (!result.started) EndWithErrors();
    // The 7 is the length of "Error: ": a reply "Error: 550 mailbox unavailable" becomes "550
    // mailbox unavailable".
    std::string reason = result.error_reply.starts_with("Error: ") ? result.error_reply.substr(7) : result.error_reply;
    // Reply "550 x" with run error "timeout" gives "550 x (timeout)"; with no reply the run error
    // stands alone.
    if (!result.run_error.empty()) reason = reason.empty() ? result.run_error : reason + " (" + result.run_error + ")";
    return "cannot send the mail: " + reason;
  }

  fs::path folder_;
  TMailOptions options_;
  TMailRunHooks hooks_;
  TMailSettings settings_;
  TLexIdioma lang_;
  TProcessLog log_;
  // Empty until SendJob runs, and when the job file could not be stat'ed; DeleteJob then removes
  // nothing.
  std::optional<JobStamp> stamp_;
};

}  // namespace

std::optional<std::string> RunMailProgram(const fs::path& program_folder, const std::vector<std::string>& args,
                                          const TMailRunHooks& hooks) {
  try {
    // The constructor parses the options inside the try, so an exception from parsing is returned
    // as text too.
    TMailRun run(program_folder, args, hooks);
    return run.Run();
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace tessaly::mail
