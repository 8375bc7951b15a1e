// The second half of an execution: the program's output becomes the answer (or the
// report a PDF), the work files go, the answer leaves, and the execution ends.
#include <sys/wait.h>

#include <cstring>
#include <system_error>

#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/home.hpp"
#include "common/home_folders.hpp"
#include "server/cobol/cgi_exec.hpp"
#include "server/cobol/cgi_exec_common.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/cobol/page_response.hpp"
#include "server/cobol/response_header.hpp"
#include "server/cobol/session_store.hpp"
#include "server/units/error_page.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxErrFileBytes = 1u << 20;
/** Lines of an error file that reach the log (each cut to a log line); the rest are
 *  counted. A program that prints a trace in a loop must not flood the log. */
constexpr std::size_t kMaxErrLinesLogged = 50;
/** Lines of an error file shown in the error block. */
constexpr std::size_t kMaxErrLinesShown = 20;
constexpr std::string_view kPlaceholder = "RESERVED";

/** The gateway's line in the error file for a run that libcob stopped on a run-time
 *  error or a signal it caught (cobol/cgwgnu.h). */
constexpr std::string_view kRuntimeErrorMark = "cgwgnu: run-time error: ";

/** "killed after 60 seconds: it ran past its time limit of 30 seconds": the time it
 *  really ran, since the limit is looked at only when a wait slice ends. */
std::string TimeLimitText(const RunOutcome& o, long long limit) {
  return "killed after " + std::to_string(o.seconds_run) + " seconds: it ran past its time limit of " +
         std::to_string(limit) + " seconds";
}

/** How a run ended, as a programmer reads it: "ended with exit code 2". */
std::string EndText(const RunOutcome& o, bool through_shell, long long limit) {
  if (!o.started) return "could not be started (no such program, or not executable)";
  if (o.timed_out) return "was " + TimeLimitText(o, limit);
  if (o.aborted) return "was stopped: " + o.message;
  const int st = o.wait_status;
  if (WIFSIGNALED(st)) {
    const int sig = WTERMSIG(st);
    return "ended by signal " + std::to_string(sig) + " (" + std::string(::strsignal(sig)) + ")";
  }
  const int code = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
  std::string text = "ended with exit code " + std::to_string(code);
  // The shell's own codes (POSIX sh, "Command Search and Execution").
  if (through_shell && code == 127) text += " (the shell found no such command)";
  if (through_shell && code == 126) text += " (the shell could not run the command)";
  return text;
}

bool EndedWell(const RunOutcome& o) {
  return o.started && !o.aborted && WIFEXITED(o.wait_status) && WEXITSTATUS(o.wait_status) == 0;
}
}  // namespace

// ---- Finish: a worker (or where Run ran, after a failed check) --------------------

void TCgiExec::Finish() {
  // The program is gone: nothing will read the work files and uploads of an abandoned
  // request again.
  if (Flag_Abort.load() || engine_.Stopping() || !page_) {
    LogProgramEnd();
    return Abandon();
  }
  if (!ErrorFlag) {
    LogProgramEnd();
    // A program that wrote nothing has failed, whatever its exit code says; so has one
    // that ran out of time, crashed or stopped on a run-time error, whatever it wrote.
    // One that wrote its page and then ended with a code of its own has answered.
    if (run_outcome_.timed_out) {
      FailedRun("ran out of time", false);
    } else if (ReportUntouched()) {
      FailedRun("wrote no page", true);
    } else if (const std::string failure = RunFailure(); !failure.empty()) {
      FailedRun(failure, true);
    } else if (hand_off_.Mode == 1) {
      if (StartPdf()) return;  // PdfDone goes on once the generator has ended
    } else {
      try {
        page_->ProcessOutput(ReportFile);
        if (!page_->MissingTemplate().empty()) return TemplateMissing();
        if (!SessionId.empty() && !page_->SessionSaves().empty())
          SessionSave(folders_.sessions, SessionId, page_->SessionSaves());
        for (const MailJob& job : page_->MailJobs()) StartMail(job.path);
        body_ = FinishPage(*page_, cookie_lines_.Text());
        SpoolAnswer();
      } catch (const std::exception& e) {
        ExecLog(std::string("CExec.Except:") + e.what(), true);
        if (body_.empty()) body_ = page_->TakeOutput();
      }
    }
  }
  Complete();
}

void TCgiExec::SpoolAnswer() {
  constexpr std::size_t kSpoolAnswer = 1u << 20;
  if (body_.size() <= kSpoolAnswer) return;
  try {
    auto file = TBodyFile::Create(folders_.work);
    file->Append(body_);
    answer_file_ = std::move(file);
    std::string().swap(body_);
  } catch (const std::exception& e) {
    ExecLog(std::string(" ") + e.what(), true);  // the page goes from memory then
  }
}

fs::path TCgiExec::PdfFolder() const {
  // A RepDir of existing settings keeps its place; without one the PDF never touches
  // the documents. Either way it is streamed and deleted (TakePdf).
  if (!Trim(Config().CobCgi.RepDir).empty()) return PathBelow(Server().doc_root, Config().CobCgi.RepDir);
  return folders_.reports;
}

bool TCgiExec::StartPdf() {
  // The PDF is named after the report file: 128 random bits, never the time.
  const fs::path pdf_base = PdfFolder() / ReportBase;
  ChildSpec launch;
  launch.command = detail::Quoted(FindCompanion(Server().home, "TessalyView")) + " " +
                   detail::Quoted(ReportFile) + " /PDF " + detail::Quoted(pdf_base);
  launch.output = process_show_ == 0 ? ChildOutput::Inherit : ChildOutput::Discard;
  launch.working_directory = WorkDir;
  // The generator reads its settings and writes its log in the server's home folder.
  launch.extra_environment = {{"TESSALY_HOME", Server().home.string()}};
  std::lock_guard lock(runner_mutex_);
  if (Flag_Abort.load() || engine_.Stopping()) return false;
  ExecLog("Converting report to pdf", false);
  // The generator is watched like a program: the same time limit, the same abort, and
  // no worker waits for it.
  runner_ = engine_.Watcher().Start(launch, Config().CobCgi.TimeoutRuntimeValue(), [self = shared_from_this()](const RunOutcome& o) {
    self->engine_.RunOnWorker([self, o] { self->Guarded("Finish", [&] { self->PdfDone(o); }); });
  });
  return true;
}

void TCgiExec::PdfDone(const RunOutcome& outcome) {
  fs::path pdf = PdfFolder() / ReportBase;
  pdf += ".pdf";
  // Killed for the time limit or because the client left: nothing is sent.
  if (outcome.aborted && outcome.started) Flag_Abort = true;
  else if (!outcome.aborted) TakePdf(pdf);
  // Whatever the generator left (cut short, or not taken) goes now, not at the sweep.
  std::error_code ec;
  fs::remove(pdf, ec);
  // A generator that could not start or wrote no file has failed: never an empty 200.
  if (!Flag_Abort.load() && !pdf_) NoPdf(outcome);
  Complete();
}

void TCgiExec::TakePdf(const fs::path& pdf) {
  std::error_code ec;
  if (!fs::exists(pdf, ec)) return;
  try {
    pdf_ = TBodyFile::Adopt(pdf);
    page_->SetStdHeader("application/pdf");
  } catch (const std::exception& e) {
    ExecLog(std::string(" ") + e.what(), true);
  }
}

void TCgiExec::Complete() {
  LogErrFile();
  DeleteFiles();
  if (Flag_Abort.load()) return Abandon();
  engine_.PostToLoop([self = shared_from_this()] {
    self->Guarded("SEND_RESULT", [&] { self->SEND_RESULT(); });
    self->Conclude();
  });
}

void TCgiExec::StartMail(const fs::path& job) {
  std::error_code ec;
  if (!fs::exists(job, ec)) return;
  ExecLog("Send Email: " + job.string(), true);
  ChildSpec launch;
  launch.command = detail::Quoted(FindCompanion(Server().home, "tessalyMail")) + " " + detail::Quoted(job);
  launch.working_directory = WorkDir;
  // The sender reads its settings and writes its log in the server's home folder.
  launch.extra_environment = {{"TESSALY_HOME", Server().home.string()}};
  engine_.SendMail(launch, job.string());  // held to MaxPrograms with the programs
}

bool TCgiExec::ReportUntouched() const {
  if (ReportFile.empty()) return false;
  std::error_code ec;
  const auto size = fs::file_size(ReportFile, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory;  // the program deleted it
  // The placeholder is one short line: anything longer is a page.
  if (size > 64) return false;
  const auto text = TryReadFile(ReportFile, 64);
  return text && Trim(*text) == kPlaceholder;
}

std::string TCgiExec::RunFailure() {
  const RunOutcome& o = run_outcome_;
  if (EndedWell(o) || !o.started || o.aborted) return {};
  if (WIFSIGNALED(o.wait_status)) return "failed";
  for (const std::string& line : ErrLines())
    if (std::string_view(line).starts_with(kRuntimeErrorMark)) return "failed on a run-time error";
  return {};
}

void TCgiExec::FailedRun(const std::string& failure, bool log) {
  const bool shell = runtime_type_ == 0 || runtime_type_ == 1;
  const std::string end = EndText(run_outcome_, shell, Config().CobCgi.TimeoutRuntimeValue());
  if (log)
    ExecLog(" Program " + ProgramName + " " + failure + ": it " + end +
                (run_outcome_.started ? std::string() : "; run-time command: " + Command),
            true);
  std::vector<std::string> block{"<big><b>TESSALY Error</b><br><br>", "The program " + HtmlEscape(failure) + "<br>",
                                 "Project = " + HtmlEscape(ProjectCode) + "<br>", "Program = " + HtmlEscape(ProgramName) + "<br>",
                                 "The program " + HtmlEscape(end) + "<br>"};
  if (!run_outcome_.started) block.push_back("Run-time command: " + HtmlEscape(Command) + "<br>");
  const auto& errors = ErrLines();
  for (std::size_t i = 0; i < errors.size() && i < kMaxErrLinesShown; ++i) block.push_back(HtmlEscape(errors[i]) + "<br>");
  block.push_back("<br></big>");
  body_.clear();
  ErrorBlock(block);
  program_failed_ = true;
}

void TCgiExec::TemplateMissing() {
  const std::string looked_for = detail::ShownPath(Server().home, page_->MissingTemplate());
  // A file that is there lies where no page may read (a request's work files, say).
  std::error_code ec;
  const bool refused = fs::exists(page_->MissingTemplate(), ec);
  const std::string why = refused ? looked_for + " is outside the folders pages are made of" : "there is no file " + looked_for;
  ExecLog(" Program " + ProgramName + " asked for a template that " + (refused ? "it may not read: " : "is missing: ") +
              looked_for,
          true);
  body_ = ErrorPage(500, "The template of program " + HtmlEscape(ProgramName) + " (project " + HtmlEscape(ProjectCode) +
                             ") cannot be used: " + HtmlEscape(why) + ".");
  program_failed_ = true;
  Complete();
}

void TCgiExec::NoPdf(const RunOutcome& outcome) {
  const std::string end =
      outcome.started ? EndText(outcome, false, Config().CobCgi.TimeoutRuntimeValue()) : "could not be started";
  // The generator ends well when it has no folder to write into; only the folder
  // tells the administrator what to fix.
  const fs::path folder = PdfFolder();
  std::error_code ec;
  const std::string missing =
      fs::is_directory(folder, ec) ? std::string() : "The report folder " + folder.string() + " does not exist";
  ExecLog(" The report generator wrote no PDF for " + ProgramName + ": it " + end + (missing.empty() ? "" : "; " + missing),
          true);
  body_.clear();
  std::vector<std::string> block{"<big><b>TESSALY Error</b><br><br>", "The report generator wrote no PDF<br>",
                                 "Project = " + HtmlEscape(ProjectCode) + "<br>", "Program = " + HtmlEscape(ProgramName) + "<br>",
                                 "The report generator " + HtmlEscape(end) + "<br>"};
  if (!missing.empty()) block.push_back(HtmlEscape(missing) + "<br>");
  block.push_back("<br></big>");
  ErrorBlock(block);
  program_failed_ = true;
}

void TCgiExec::LogProgramEnd() {
  // A command that could not start is told by FailedRun; a run that ended well, by
  // nothing.
  if (EndedWell(run_outcome_) || !run_outcome_.started) return;
  const long long limit = Config().CobCgi.TimeoutRuntimeValue();
  if (run_outcome_.timed_out) ExecLog(" Program " + ProgramName + " " + TimeLimitText(run_outcome_, limit), true);
  if (run_outcome_.aborted) return;
  ExecLog(" Program " + ProgramName + " " + EndText(run_outcome_, runtime_type_ == 0 || runtime_type_ == 1, limit), true);
}

const std::vector<std::string>& TCgiExec::ErrLines() {
  if (!err_lines_) {
    err_lines_.emplace();
    if (!VarFileName.empty() && !files_deleted_) {
      fs::path err = var_file_;
      err.replace_extension(".err");
      if (auto lines = ReadLines(err, kMaxErrFileBytes)) {
        for (std::string& line : *lines)
          if (!Trim(line).empty()) err_lines_->push_back(std::move(line));
      }
    }
  }
  return *err_lines_;
}

void TCgiExec::LogErrFile() {
  if (files_deleted_) return;
  // The error lines go to the log file with the request's number: a programmer finds
  // them in Logs/ after the fact.
  const auto& lines = ErrLines();
  for (std::size_t i = 0; i < lines.size() && i < kMaxErrLinesLogged; ++i) ExecLog(" " + lines[i], true);
  if (lines.size() > kMaxErrLinesLogged)
    ExecLog(" ... " + std::to_string(lines.size() - kMaxErrLinesLogged) + " more lines in the error file", true);
}

void TCgiExec::DeleteFiles() {
  // Once only: the names are reused by later requests as soon as they are free.
  if (files_deleted_) return;
  files_deleted_ = true;
  std::error_code ec;
  if (!var_file_.empty()) {
    fs::remove(var_file_, ec);
    // The gateway's error file, once its lines are logged: left behind, a later
    // request that gets the same name would append to it and log old lines.
    fs::path err = var_file_;
    err.replace_extension(".err");
    fs::remove(err, ec);
  }
  if (!ReportFile.empty()) fs::remove(ReportFile, ec);
}

void TCgiExec::DeleteUploads() {
  std::error_code ec;
  for (const std::string& f : hand_off_.uploaded_files) fs::remove(f, ec);
  hand_off_.uploaded_files.clear();
}

// ---- SEND_RESULT and the end --------------------------------------------------------

void TCgiExec::SEND_RESULT() {
  if (Flag_Abort.load()) {
    ExecLog("Error Conexion destruida A", true);
    DeleteUploads();
    return;
  }
  if (program_failed_) {
    // Never a success: the error block with warnings on, else a plain page.
    TAnswer answer = TAnswer::Page(500, Config().General.ShowWarnings ? std::move(body_)
                                                               : std::string("<html><body><h1>500 Internal Server Error</h1>"
                                                                             "<p>The application could not answer this "
                                                                             "request.</p></body></html>\r\n"));
    answer.reason = "Internal Server Error";
    hand_off_.answer.Send(std::move(answer));
  } else if (!ErrorFlag || (Config().General.ShowWarnings && !quiet_errors_)) {
    ParsedHeader h = ParseResponseHeader(page_->Header());
    TAnswer answer;
    if (pdf_) {
      // Sent from its file, however large, never read into memory; the file has no
      // name any more, so it is gone once the answer is, sent or not.
      answer = TAnswer::Page(h.status, {}, "application/pdf", std::move(h.lines));
      answer.reason = std::move(h.reason);
      answer.body_file = std::move(pdf_);
    } else {
      answer = TAnswer::Page(h.status, std::move(body_), std::move(h.content_type), std::move(h.lines));
      answer.reason = std::move(h.reason);
      answer.body_file = std::move(answer_file_);
      if (ErrorFlag && check_status_ != 0) {
        // The block of a failed check: nothing was found to run, and the status says so.
        answer.status = check_status_;
        answer.reason = std::string(StatusReason(check_status_));
      }
    }
    hand_off_.answer.Send(std::move(answer));
  } else {
    hand_off_.answer.Send(TAnswer::Of(TAnswer::Kind::NotFound));
  }
  DeleteUploads();
}

void TCgiExec::Abandon() {
  StopRunner();
  DeleteFiles();
  DeleteUploads();
  // An abort (the client left, the server stops): nobody gets an answer, but a
  // client still there must not wait for one either.
  hand_off_.answer.Send(TAnswer::Of(TAnswer::Kind::Close));
  PostConclude();
}

void TCgiExec::Fail(const std::string& what) noexcept {
  Flag_Abort = true;
  try {
    ExecLog("CExec.Except: " + what, true);
  } catch (...) {
  }
  try {
    StopRunner();
    DeleteFiles();
    DeleteUploads();
    if (!client_gone_.load()) {
      TAnswer answer = TAnswer::Page(500,
                                     "<html><body><h1>500 Internal Server Error</h1>"
                                     "<p>The application could not answer this request.</p></body></html>\r\n");
      answer.reason = "Internal Server Error";
      hand_off_.answer.Send(std::move(answer));
    }
    PostConclude();
  } catch (...) {
    // Out of memory at worst: the handle still closes the connection when the
    // execution goes, and the registry's purge frees it once it reports ended.
    Flag_End = true;
  }
}

void TCgiExec::PostConclude() {
  engine_.PostToLoop([self = shared_from_this()] { self->Conclude(); });
}

void TCgiExec::Conclude() {
  if (concluded_.exchange(true)) return;
  TServerState& state = engine_.State();
  if (state.running_executions > 0) --state.running_executions;
  Flag_End = true;
  // Frees the entry; this execution lives on until the task that called it returns.
  state.registry.Remove(cliente_text_);
}

}  // namespace tessaly::cobol
