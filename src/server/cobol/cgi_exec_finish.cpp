// The second half of an execution: the program's output becomes the answer (or the
// report a PDF), the work files go, the answer leaves, and the execution ends.
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "server/cobol/cgi_exec.hpp"
#include "server/cobol/cgi_exec_common.hpp"
#include "server/cobol/child_process.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/cobol/page_response.hpp"
#include "server/cobol/response_header.hpp"
#include "server/cobol/session_store.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxErrFileBytes = 1u << 20;
}  // namespace

// ---- Finish: a worker (or where Run ran, after a failed check) --------------------

void TCgiExec::Finish() {
  // The program is gone: nothing will read the work files and uploads of an abandoned
  // request again.
  if (Flag_Abort.load() || engine_.Stopping() || !page_) return Abandon();
  if (!ErrorFlag) {
    if (hand_off_.Mode == 1) {
      if (StartPdf()) return;  // PdfDone goes on once the generator has ended
    } else {
      try {
        page_->ProcessOutput(ReportFile);
        if (!SessionId.empty() && !page_->SessionSaves().empty())
          SessionSave(settings_.TempDir, SessionId, page_->SessionSaves());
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
    auto file = TBodyFile::Create(settings_.TempDir);
    file->Append(body_);
    answer_file_ = std::move(file);
    std::string().swap(body_);
  } catch (const std::exception& e) {
    ExecLog(std::string(" ") + e.what(), true);  // the page goes from memory then
  }
}

bool TCgiExec::StartPdf() {
  const fs::path pdf_base = settings_.DocDir / settings_.RepDir / ReportBase;
  ChildSpec launch;
  launch.command = detail::Quoted(find_companion(settings_.ServerDir, "TessalyView")) + " " +
                   detail::Quoted(ReportFile) + " /PDF " + detail::Quoted(pdf_base);
  launch.show_output = process_show_ == 0;
  launch.working_directory = WorkDir;
  std::lock_guard lock(runner_mutex_);
  if (Flag_Abort.load() || engine_.Stopping()) return false;
  ExecLog("Converting report to pdf", false);
  // The generator is watched like a program: the same time limit, the same abort, and
  // no worker waits for it.
  runner_ = engine_.Watcher().Start(launch, settings_.TimeoutRuntime, [self = shared_from_this()](const RunOutcome& o) {
    self->engine_.RunOnWorker([self, o] { self->Guarded("Finish", [&] { self->PdfDone(o); }); });
  });
  return true;
}

void TCgiExec::PdfDone(const RunOutcome& outcome) {
  if (outcome.aborted && outcome.started) {
    // Killed for the time limit or because the client left: nothing is sent.
    Flag_Abort = true;
  } else if (!outcome.aborted) {
    fs::path pdf = settings_.DocDir / settings_.RepDir / ReportBase;
    pdf += ".pdf";
    std::error_code ec;
    if (fs::is_regular_file(pdf, ec)) {
      page_->SetStdHeader("application/pdf");
      pdf_ = pdf;
    }
  }
  // A generator that could not start leaves the answer the empty page.
  Complete();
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
  launch.command = detail::Quoted(find_companion(settings_.ServerDir, "tessalyMail")) + " " + detail::Quoted(job);
  launch.working_directory = WorkDir;
  // The sender reads its settings and writes its log in the server's home folder.
  launch.extra_environment = {{"TESSALY_HOME", settings_.ServerDir.string()}};
  engine_.Watcher().StartDetached(launch);
}

void TCgiExec::LogErrFile() {
  if (VarFileName.empty() || files_deleted_) return;
  fs::path err = var_file_;
  err.replace_extension(".err");
  if (auto lines = read_lines(err, kMaxErrFileBytes))
    for (const std::string& line : *lines) ExecLog(line, false);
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
  if (!ErrorFlag || (settings_.ShowWarnings && !quiet_errors_)) {
    ParsedHeader h = ParseResponseHeader(page_->Header());
    TAnswer answer;
    if (!pdf_.empty()) {
      // Sent from its file, however large, never read into memory.
      answer = TAnswer::Of(TAnswer::Kind::SendDocument);
      answer.document = pdf_;
      answer.content_type = "application/pdf";
      answer.headers = std::move(h.lines);
    } else {
      answer = TAnswer::Page(h.status, std::move(body_), std::move(h.content_type), std::move(h.lines));
      answer.reason = std::move(h.reason);
      answer.body_file = std::move(answer_file_);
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
  // Time limit, an abort or a program that could not start: the client gets no
  // answer, but must not wait for one either.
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
