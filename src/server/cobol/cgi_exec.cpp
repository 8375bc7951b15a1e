#include "server/cobol/cgi_exec.hpp"

#include <cstdio>
#include <system_error>

#include "common/files.hpp"
#include "common/home.hpp"
#include "common/text.hpp"
#include "server/captcha.hpp"
#include "server/cobol/child_process.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/cobol/page_response.hpp"
#include "server/cobol/response_header.hpp"
#include "server/cobol/session_store.hpp"
#include "server/cobol/var_file.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLogLine = 255;
constexpr std::size_t kMaxErrFileBytes = 1u << 20;
constexpr std::size_t kMaxPdfBytes = 512u << 20;

PageSettings PageSettingsOf(const TExecSettings& s, const std::string& version, const fs::path& work_dir) {
  PageSettings p;
  p.work_dir = work_dir;
  p.doc_dir = s.DocDir;
  // Files named by the program's commands come from its own folder, the documents or
  // the temporary folder (mail jobs), nowhere else.
  p.allowed_roots = {s.DocDir, s.TempDir};
  if (!work_dir.empty()) p.allowed_roots.insert(p.allowed_roots.begin(), work_dir);
  p.show_warnings = s.ShowWarnings;
  p.trim_right_vars = s.TrimRightVars;
  p.version = version.empty() ? "HTTP/1.1" : version;
  return p;
}

std::string Hex8(std::uint32_t n) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", n);
  return buf;
}

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

TCgiExec::TCgiExec(TCobolEngine& engine, TRequestSnapshot request, TExecSettings settings, THandOff hand_off)
    : engine_(engine),
      request_(std::move(request)),
      settings_(std::move(settings)),
      hand_off_(std::move(hand_off)),
      cliente_text_(std::to_string(hand_off_.ClienteID)) {}

TCgiExec::~TCgiExec() {
  if (runner_ && !runner_->finished()) runner_->Stop();
}

std::optional<std::string> TCgiExec::GetVar(std::string_view name) const { return cobol::GetVar(request_, name); }

std::string TCgiExec::GetVarDecoded(std::string_view name, std::string_view fallback) const {
  return cobol::GetVarDecoded(request_, name, fallback);
}

void TCgiExec::ExecLog(const std::string& message, bool to_file) {
  std::string line = request_.RemoteAddr + " " + cliente_text_ + ": 200 : RUN (" +
                     (hand_off_.ClienteID == 0 ? std::string("0") : Hex8(hand_off_.ClienteID)) + ")" + message;
  if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
  engine_.Log(line, to_file);
}

void TCgiExec::ErrorBlock(const std::vector<std::string>& lines) {
  ErrorFlag = true;
  if (!settings_.ShowWarnings) return;
  for (const std::string& l : lines) body_.append(l).append("\r\n");
}

// ---- Run: the loop thread ---------------------------------------------------------

void TCgiExec::Run() {
  if (Flag_Abort.load()) {
    // The client left before the run began: nobody will read its uploads.
    DeleteUploads();
    Flag_End = true;
    return;
  }
  body_.clear();
  if (request_.Method == "POST") request_.Params += "&" + request_.PostedData;

  Resolve();
  page_.emplace(PageSettingsOf(settings_, request_.Version, WorkDir), &cookie_lines_);
  RemoveProtectedVars(request_.Params, protect_vars_);

  try {
    SessionRequest session{settings_.TempDir, request_.Cookies, settings_.CookiesTimeout, settings_.CookieDomain,
                           Clock::now(), project_ ? project_->ProtectedVariables() : std::vector<std::string>{}};
    SessionStart start = StartSession(session, cookie_lines_);
    SessionId = start.session_id;
    request_.Params += start.params_suffix;
  } catch (const std::exception& e) {
    // Without a session the program still runs; it only sees no session values.
    ExecLog(std::string(" Session: ") + e.what(), true);
  }

  if (auto tools = GetVar("tools")) return ToolsRequest(*tools);

  cookie_lines_.AddCookie("COB_PROJECT", ProjectCode, false, "", "/", Clock::now() + std::chrono::minutes(2));
  page_->SetStdHeader("text/html");
  Checks();
  if (!ErrorFlag) WriteVarFile();
  if (ErrorFlag) return Finish();
  StartRunner();
}

void TCgiExec::Resolve() {
  try {
    auto proid = GetVar("ProID");
    ProjectCode = (!proid || trim(*proid).empty()) ? "Default" : *proid;
    auto file = engine_.State().projects.ProjectFile(ProjectCode);
    std::error_code ec;
    if (file) project_file_ = *file;
    if (file && fs::is_regular_file(*file, ec)) {
      project_ = engine_.State().projects.FindProject(ProjectCode);
      if (project_) {
        WorkDir = project_->Directory;
        if (!WorkDir.empty() && WorkDir.is_relative()) WorkDir = settings_.ServerDir / WorkDir;
        runtime_template_ = project_->Runtime;
        protect_vars_ = project_->ProtectVars;
        runtime_type_ = parse_int(trim(project_->RuntimeType)).value_or(-1);
        process_show_ = parse_int(trim(project_->ProcessShow)).value_or(0);
      }
    }
    ProgramName = GetVar("prog").value_or("");
  } catch (const std::exception&) {
    ErrorFlag = true;
  }
}

void TCgiExec::Checks() {
  const std::string project_line = "Project = " + ProjectCode + "<br>";
  const std::string program_line = "Program = " + ProgramName + "<br>";
  if (ErrorFlag)
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: proid Parameter not have value<br>",
                "Can't find <b>default</b> project<br>", "<br></big>"});
  std::error_code ec;
  if (project_file_.empty() || !fs::is_regular_file(project_file_, ec))
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "XML interface project file not found <br>", "<br></big>"});
  if (WorkDir.empty() || !fs::is_directory(WorkDir, ec))
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: Directory no Exists: " + WorkDir.string() + "<br>",
                project_line, program_line, "<br></big>"});
  if (trim(ProgramName).empty())
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: prog Parameter not have value<br>", project_line,
                program_line, "<br></big>"});
}

void TCgiExec::WriteVarFile() {
  try {
    ReportFile = ReserveWorkFile(settings_.TempDir, ".lis", "RESERVED\r\n");
    ReportBase = ReportFile.stem().string();
  } catch (const std::exception& e) {
    // No work file, no run: the page says why when warnings are on.
    ExecLog(std::string(" ") + e.what(), true);
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: cannot create work files in " +
                                                          settings_.TempDir.string() + "<br>",
                "<br></big>"});
    return;
  }

  const THttpParameterList* fields = nullptr;
  if (project_) {
    const int index = project_->Programs.IndexOfProgram(ProgramLookupName(ProgramName));
    if (index >= 0) fields = &project_->Programs[static_cast<std::size_t>(index)].Parameters;
  }
  if (fields == nullptr)
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: Program not Found in this project<br>",
                "Project = " + ProjectCode + "<br>", "Program = " + ProgramName + "<br>", "<br></big>"});

  VarFileRequest vars;
  vars.project_code = ProjectCode;
  vars.program_name = ProgramName;
  vars.report_file = ReportFile;
  vars.fields = fields;
  vars.value_of = [this](const std::string& name) { return GetVarDecoded(name); };
  vars.decimal_separator = settings_.UseLocaleDecimal ? LocaleDecimalSeparator() : '.';
  // The variable file is written into the name it reserves: nobody reads it before the
  // program starts, and it dies with the request, so a rename or an fsync buys nothing.
  try {
    var_file_ = ReserveWorkFile(settings_.TempDir, ".var", join_lines_crlf(VarFileLines(vars)));
    VarFileName = var_file_.filename().string();
  } catch (const std::exception& e) {
    ExecLog(std::string(" ") + e.what(), true);
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>",
                "Warning: cannot create work files in " + settings_.TempDir.string() + "<br>", "<br></big>"});
  }
}

void TCgiExec::StartRunner() {
  Command = SubstitutePlaceholders(runtime_template_, var_file_.string(), settings_.ServerDir.string());
  if (Flag_Abort.load() || engine_.Stopping()) {
    Flag_End = true;
    return;
  }
  ChildSpec launch;
  launch.command = Command;
  launch.through_shell = runtime_type_ == 0 || runtime_type_ == 1;
  launch.show_output = process_show_ == 0;
  launch.working_directory = WorkDir;
  // COB_VARS names the variable file as always (its name); COB_VARS_PATH gives its
  // full path, since the program runs in its working directory, not the temp folder.
  launch.extra_environment = {{"COB_VARS", VarFileName}, {"COB_VARS_PATH", var_file_.string()}};
  ExecLog("runing cobol program", false);
  started_ = true;
  runner_ = engine_.Watcher().Start(launch, settings_.TimeoutRuntime, [this, self = shared_from_this()](const RunOutcome& o) {
    if (o.aborted) Flag_Abort = true;
    // A program that cannot start reports before Start returns, still on the loop.
    engine_.RunOnWorker([self] { self->Finish(); });
  });
}

void TCgiExec::ToolsRequest(const std::string& tool) {
  page_->SetStdHeader("text/html");
  bool answered = false;
  if (to_lower(tool) == "imagesec") {
    try {
      const std::string field = GetVar("field").value_or("");
      TCaptcha captcha;
      captcha.Generate();
      page_->SetStdHeader(captcha.ContentType());
      body_ = captcha.Picture();
      answered = true;
      if (!SessionId.empty()) SessionSave(settings_.TempDir, SessionId, field, captcha.Text());
    } catch (const std::exception& e) {
      ExecLog(std::string(" Captcha: ") + e.what(), true);
    }
  }
  DeleteFiles();
  // An unknown tool, or a captcha that could not be drawn, is not found.
  if (!answered) ErrorFlag = true;
  const bool show = settings_.ShowWarnings;
  settings_.ShowWarnings = false;
  SEND_RESULT();
  settings_.ShowWarnings = show;
  Flag_End = true;
}

// ---- Finish: a worker (or the loop thread after a failed check) --------------------

void TCgiExec::Finish() {
  if (Flag_Abort.load() || engine_.Stopping() || !page_) {
    // The program is gone: nothing will read the work files and uploads of an
    // abandoned request again.
    DeleteFiles();
    DeleteUploads();
    CloseUnanswered();
    return;
  }
  if (!ErrorFlag) {
    if (hand_off_.Mode == 1) {
      MakePdf();
    } else {
      try {
        page_->ProcessOutput(ReportFile);
        if (!SessionId.empty() && !page_->SessionSaves().empty())
          SessionSave(settings_.TempDir, SessionId, page_->SessionSaves());
        for (const MailJob& job : page_->MailJobs()) StartMail(job.path);
        body_ = FinishPage(*page_, cookie_lines_.Text());
      } catch (const std::exception& e) {
        ExecLog(std::string("CExec.Except:") + e.what(), true);
        if (body_.empty()) body_ = page_->TakeOutput();
      }
    }
  }
  LogErrFile();
  DeleteFiles();
  if (Flag_Abort.load()) {
    DeleteUploads();
    CloseUnanswered();
    return;
  }
  engine_.PostToLoop([self = shared_from_this()] {
    self->SEND_RESULT();
    self->End();
  });
}

void TCgiExec::MakePdf() {
  const fs::path pdf_base = settings_.DocDir / settings_.RepDir / ReportBase;
  ChildSpec launch;
  launch.command = Quoted(find_companion(settings_.ServerDir, "TessalyView")) + " " + Quoted(ReportFile) + " /PDF " +
                 Quoted(pdf_base);
  launch.show_output = process_show_ == 0;
  launch.working_directory = WorkDir;
  ExecLog("Converting report to pdf", false);
  try {
    ChildProcess view = ChildProcess::Start(launch);
    const auto start = std::chrono::steady_clock::now();
    while (!view.WaitFor(std::chrono::milliseconds(20))) {
      const auto whole_seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      if (Flag_Abort.load() || engine_.Stopping() ||
          (settings_.TimeoutRuntime >= 0 && whole_seconds > settings_.TimeoutRuntime)) {
        Flag_Abort = true;
        view.KillGroup();
        return;
      }
    }
  } catch (const std::system_error&) {
    return;  // no generator: the answer stays the empty page
  } catch (const std::exception& e) {
    ExecLog(std::string("Ex on WinExec_VIEW:: ") + e.what(), true);
    return;
  }
  fs::path pdf = pdf_base;
  pdf += ".pdf";
  if (auto bytes = try_read_file(pdf, kMaxPdfBytes)) {
    page_->SetStdHeader("application/pdf");
    body_ = std::move(*bytes);
  }
}

void TCgiExec::StartMail(const fs::path& job) {
  std::error_code ec;
  if (!fs::exists(job, ec)) return;
  ExecLog("Send Email: " + job.string(), true);
  ChildSpec launch;
  launch.command = Quoted(find_companion(settings_.ServerDir, "tessalyMail")) + " " + Quoted(job);
  launch.working_directory = WorkDir;
  engine_.Watcher().StartDetached(launch);
}

void TCgiExec::LogErrFile() {
  if (VarFileName.empty()) return;
  fs::path err = var_file_;
  err.replace_extension(".err");
  if (auto lines = read_lines(err, kMaxErrFileBytes))
    for (const std::string& line : *lines) ExecLog(line, false);
}

void TCgiExec::DeleteFiles() {
  std::error_code ec;
  if (!var_file_.empty()) fs::remove(var_file_, ec);
  if (!ReportFile.empty()) fs::remove(ReportFile, ec);
}

void TCgiExec::DeleteUploads() {
  std::error_code ec;
  for (const std::string& f : hand_off_.uploaded_files) fs::remove(f, ec);
  hand_off_.uploaded_files.clear();
}

// ---- SEND_RESULT and the end: the loop thread --------------------------------------

void TCgiExec::SEND_RESULT() {
  try {
    if (Flag_Abort.load()) {
      ExecLog("Error Conexion destruida A", true);
      DeleteUploads();
      return;
    }
    if (!ErrorFlag || settings_.ShowWarnings) {
      ParsedHeader h = ParseResponseHeader(page_->Header());
      hand_off_.send(h.status, std::move(h.reason), std::move(h.content_type), std::move(h.lines), std::move(body_));
    } else {
      hand_off_.send_not_found();
    }
    DeleteUploads();
  } catch (const std::exception& e) {
    ExecLog(std::string("Error SEND_RESULT(): ") + e.what(), true);
  }
  if (engine_.State().running_executions > 0) --engine_.State().running_executions;
}

void TCgiExec::End() {
  Flag_End = true;
  engine_.State().registry.Remove(cliente_text_);
}

void TCgiExec::CloseUnanswered() {
  if (client_gone_.load() || engine_.Stopping()) {
    Flag_End = true;
    return;
  }
  // Time limit or a program that could not start: the client gets no answer, but it
  // must not wait for one either.
  engine_.PostToLoop([self = shared_from_this()] {
    if (!self->client_gone_.load() && self->hand_off_.close) self->hand_off_.close();
    self->Flag_End = true;
  });
}

void TCgiExec::Aborta() {
  client_gone_ = true;
  if (runner_) {
    runner_->Stop();
  } else if (!started_.load()) {
    Flag_End = true;
  }
  Flag_Abort = true;
}

}  // namespace tessaly::cobol
