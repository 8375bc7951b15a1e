#include "server/cobol/cgi_exec.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/child_process.hpp"
#include "common/decimal_separator.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "server/units/body_file.hpp"
#include "server/captcha/captcha.hpp"
#include "server/cobol/cgi_exec_common.hpp"
#include "server/cobol/runtime_command.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/cobol/session_store.hpp"
#include "server/cobol/var_file.hpp"
#include "server/units/json_flatten.hpp"
#include "server/units/multipart.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

std::string_view TPostedBody::View() const { return file ? file->View() : std::string_view(text); }

std::uint64_t TPostedBody::Size() const noexcept { return file ? file->Size() : text.size(); }

TCgiExec::TCgiExec(TCobolEngine& engine, TRequestSnapshot request, TExecSettings settings, THandOff hand_off)
    : engine_(engine),
      request_(std::move(request)),
      settings_(std::move(settings)),
      hand_off_(std::move(hand_off)),
      cliente_text_(std::to_string(hand_off_.ClienteID)) {}

TCgiExec::~TCgiExec() {
  if (runner_ && !runner_->Finished()) runner_->Stop();
  // Whatever path ended the execution, nothing it stored outlives it.
  DeleteFiles();
  DeleteUploads();
}

std::optional<std::string> TCgiExec::GetVar(std::string_view name) const {
  return cobol::GetVar(request_, name, &params_index_);
}

std::string TCgiExec::GetVarDecoded(std::string_view name, std::string_view fallback) const {
  return cobol::GetVarDecoded(request_, name, fallback, &params_index_);
}

void TCgiExec::ExecLog(const std::string& message, bool to_file) {
  engine_.Log(detail::ExecLogLine(request_.RemoteAddr, cliente_text_, hand_off_.ClienteID, message), to_file);
}

void TCgiExec::ErrorBlock(const std::vector<std::string>& lines) {
  ErrorFlag = true;
  if (!Config().General.ShowWarnings) return;
  for (const std::string& l : lines) body_.append(l).append("\r\n");
}

bool TCgiExec::RunsOnWorker() const noexcept {
  if (hand_off_.body.Size() > kLargeBody) return true;
  return hand_off_.allow_uploads && IsMultipartFormData(hand_off_.body.content_type);
}

// ---- Start and Run: the loop thread, or a worker for large requests ---------------

void TCgiExec::Start() {
  if (RunsOnWorker()) {
    engine_.RunOnWorker([self = shared_from_this()] { self->Guarded("Run", [&] { self->Run(); }); });
  } else {
    Guarded("Run", [this] { Run(); });
  }
}

void TCgiExec::Run() {
  if (Flag_Abort.load()) return Abandon();  // the client left before the run began
  body_.clear();
  OpenFolders();
  PrepareBody();
  params_index_ = TParamIndex(request_.Params);

  Resolve();
  page_.emplace(detail::PageSettingsOf(settings_, request_.Version, WorkDir, TemplateDir()), &cookie_lines_);
  params_index_.RemoveProtected(request_.Params, protect_vars_);

  BeginSession();

  if (auto tools = GetVar("tools")) return ToolsRequest(*tools);

  cookie_lines_.AddCookie("COB_PROJECT", ProjectCode, false, "", "/", Clock::now() + std::chrono::minutes(2));
  page_->SetStdHeader("text/html");
  Checks();
  if (!ErrorFlag) WriteVarFile();
  if (ErrorFlag) return Finish();
  StartRunner();
}

void TCgiExec::PrepareBody() {
  // Only a POST's body becomes variables; other methods' bodies are not looked at.
  if (request_.Method != "POST") {
    hand_off_.body = {};
    return;
  }
  const std::string_view body = hand_off_.body.View();
  const std::string& type = hand_off_.body.content_type;
  request_.Params.push_back('&');
  if (IsJsonContentType(type)) {
    request_.Params += FlattenJson(body);
  } else if (IsMultipartFormData(type)) {
    // Without AllowUploads the text fields still reach the program; only the files
    // are left out, and the log says so.
    // Uploads go to the private work folder; without it they are dropped like uploads
    // that are not allowed.
    const bool store = hand_off_.allow_uploads && !folders_.work.empty();
    MultipartResult parts = SplitMultipart(body, MultipartBoundary(type), folders_.work, {},
                                           store ? UploadPolicy::Store : UploadPolicy::Drop);
    for (const auto& f : parts.uploaded_files) hand_off_.uploaded_files.push_back(f.string());
    request_.Params += parts.query;
    if (parts.dropped_files > 0)
      ExecLog(" " + std::to_string(parts.dropped_files) + " uploaded file(s) dropped: AllowUploads is off", true);
  } else {
    request_.Params.append(body);
  }
  // The body has become variables: its memory (or mapping) goes now, not with the
  // execution.
  hand_off_.body = {};
}

void TCgiExec::BeginSession() {
  // Without its folder a request has no session: the log already says why.
  if (folders_.sessions.empty()) return;
  try {
    SessionRequest session{folders_.sessions,
                           request_.Cookies,
                           Config().CobCgi.CookiesTOValue(),
                           std::string(),  // no Domain: the cookie stays with the host that set it
                           Clock::now(),
                           project_ ? project_->ProtectedVariables() : std::vector<std::string>{},
                           settings_.Https,
                           settings_.SessionKey};
    SessionStart start = StartSession(session, cookie_lines_);
    SessionId = start.session_id;
    session_resumed_ = start.resumed;
    const std::size_t from = request_.Params.size();
    request_.Params += start.params_suffix;
    params_index_.Append(request_.Params, from);
  } catch (const std::exception& e) {
    // Without a session the program still runs; it only sees no session values.
    ExecLog(std::string(" Session: ") + e.what(), true);
  }
}

bool TCgiExec::OpenFolders() {
  try {
    folders_ = MakeWorkFolders(Server().TempFolder());
    return true;
  } catch (const std::exception& e) {
    folders_ = {};
    ExecLog(std::string(" ") + e.what(), true);
    return false;
  }
}

void TCgiExec::Resolve() {
  try {
    auto proid = GetVar("ProID");
    ProjectCode = (!proid || Trim(*proid).empty()) ? "Default" : *proid;
    ProgramName = GetVar("prog").value_or("");
    // A code that is no plain name names no project: it is never looked up, so it
    // reaches neither a file name nor the program's variable file.
    if (!IsPlainName(ProjectCode)) return;
    auto file = engine_.State().projects.ProjectFile(ProjectCode);
    std::error_code ec;
    if (file) project_file_ = *file;
    if (file && fs::is_regular_file(*file, ec)) {
      project_ = engine_.State().projects.FindProject(ProjectCode);
      if (project_) {
        WorkDir = project_->Directory;
        if (!WorkDir.empty() && WorkDir.is_relative()) WorkDir = Server().home / WorkDir;
        runtime_template_ = project_->Runtime;
        protect_vars_ = project_->ProtectVars;
        runtime_type_ = ParseInt(Trim(project_->RuntimeType)).value_or(-1);
        process_show_ = ParseInt(Trim(project_->ProcessShow)).value_or(0);
      }
    }
  } catch (const std::exception&) {
    ErrorFlag = true;
  }
}

std::filesystem::path TCgiExec::TemplateDir() const {
  if (!project_ || Trim(project_->TemplateDir).empty()) return {};
  fs::path dir = std::string(Trim(project_->TemplateDir));
  return dir.is_relative() ? Server().home / dir : dir;
}

void TCgiExec::Checks() {
  const std::string project_line = "Project = " + HtmlEscape(ProjectCode) + "<br>";
  const std::string program_line = "Program = " + HtmlEscape(ProgramName) + "<br>";
  if (ErrorFlag)
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: proid Parameter not have value<br>",
                "Can't find <b>default</b> project<br>", "<br></big>"});
  std::error_code ec;
  const bool no_project = project_file_.empty() || !fs::is_regular_file(project_file_, ec);
  if (no_project) {
    // Logged whatever the page shows: the administrator learns which file to write.
    const std::string looked_for =
        project_file_.empty() ? std::string() : detail::ShownPath(Server().home, project_file_);
    if (looked_for.empty())
      ExecLog(" Project not found: ProID is no project code (letters, digits, \"_\", \"-\" and \".\")", true);
    else
      ExecLog(" Project " + ProjectCode + " not found: there is no file " + looked_for + " below the home folder", true);
    check_status_ = 404;
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "XML interface project file not found <br>",
                looked_for.empty() ? "ProID is no project code<br>"
                                   : "Looked for " + HtmlEscape(looked_for) + " below the home folder<br>",
                project_line, "<br></big>"});
  }
  if (!no_project && !project_) {
    const std::string file = detail::ShownPath(Server().home, project_file_);
    ExecLog(" Project " + ProjectCode + ": " + file + " cannot be read as a project file", true);
    check_status_ = 500;
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", HtmlEscape(file) + " cannot be read as a project file<br>",
                project_line, "<br></big>"});
  }
  // Without a project there is no working directory to speak of.
  if (!no_project && (WorkDir.empty() || !fs::is_directory(WorkDir, ec))) {
    // The project names a folder its programs cannot run in: the server's fault, not
    // the visitor's, and the administrator learns it from the log.
    ExecLog(" Project " + ProjectCode + ": its working folder " + WorkDir.string() + " does not exist", true);
    if (check_status_ == 0) check_status_ = 500;
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: Directory no Exists: " + HtmlEscape(WorkDir.string()) + "<br>",
                project_line, program_line, "<br></big>"});
  }
  if (Trim(ProgramName).empty()) {
    if (check_status_ == 0) check_status_ = 404;
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: prog Parameter not have value<br>", project_line,
                program_line, "<br></big>"});
  }
}

void TCgiExec::WriteVarFile() {
  try {
    if (folders_.work.empty()) throw std::system_error(ENOENT, std::generic_category(), "no private work folder");
    // A random name: the PDF made from this report is named after it, and nobody may
    // find another client's report by guessing the time it was made.
    ReportFile = ReserveRandomWorkFile(folders_.work, ".lis", "RESERVED\r\n");
    ReportBase = ReportFile.stem().string();
  } catch (const std::exception& e) {
    // No work file, no run: the page says why when warnings are on.
    ExecLog(std::string(" ") + e.what(), true);
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>",
                "Warning: cannot create work files in " + HtmlEscape(Server().TempFolder().string()) + "<br>", "<br></big>"});
    return;
  }

  const THttpParameterList* fields = nullptr;
  // Only a plain name is looked up: anything else is a program this project lacks.
  if (project_ && IsPlainName(ProgramName)) {
    const int index = project_->Programs.IndexOfProgram(ProgramLookupName(ProgramName));
    if (index >= 0) fields = &project_->Programs[static_cast<std::size_t>(index)].Parameters;
  }
  if (fields == nullptr) {
    // The fix is the one command that lists a program in its project file.
    const std::string project_file = detail::ShownPath(Server().home, project_file_);
    const auto publish = [&](const std::string& home) {
      const std::string name = ProgramLookupName(ProgramName);
      return "publish it with tessaly_cobimport --home " + home + " --project " + ProjectCode + " --program " + name +
             " " + name + ".cbl";
    };
    if (IsPlainName(ProgramName))
      ExecLog(" Program " + ProgramName + " not found in project " + ProjectCode + " (" + project_file + "): " +
                  publish(Server().home.string()),
              true);
    else
      ExecLog(" Program not found in project " + ProjectCode + ": prog is no program name", true);
    check_status_ = 404;
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>", "Warning: Program not Found in this project<br>",
                "Project = " + HtmlEscape(ProjectCode) + "<br>", "Program = " + HtmlEscape(ProgramName) + "<br>",
                IsPlainName(ProgramName) ? HtmlEscape(project_file) + " does not list it: " + HtmlEscape(publish("HOME")) + "<br>"
                                         : std::string("prog is no program name<br>"),
                "<br></big>"});
    return;
  }

  VarFileRequest vars;
  vars.project_code = ProjectCode;
  vars.program_name = ProgramName;
  vars.report_file = ReportFile;
  vars.fields = fields;
  // No value the client sent, nor any join or cut of such values, may become a page
  // command when a program writes it out (ClientValue says which "<" change, and why).
  vars.value_of = [this](const std::string& name) { return ClientValue(GetVarDecoded(name)); };
  vars.decimal_separator = Config().CobCgi.UsePointFromLocale ? DecimalSeparator() : '.';
  vars.note = [this](const std::string& note) { ExecLog(" " + note, true); };
  // The variable file is written into the name it reserves: nobody reads it before the
  // program starts, and it dies with the request, so a rename or an fsync buys nothing.
  try {
    var_file_ = ReserveWorkFile(folders_.work, ".var", JoinLinesCrlf(VarFileLines(vars)));
    VarFileName = var_file_.filename().string();
  } catch (const std::exception& e) {
    ExecLog(std::string(" ") + e.what(), true);
    ErrorBlock({"<big><b>TESSALY Error</b><br><br>",
                "Warning: cannot create work files in " + HtmlEscape(Server().TempFolder().string()) + "<br>", "<br></big>"});
  }
}

void TCgiExec::StartRunner() {
  Command = SubstitutePlaceholders(runtime_template_, var_file_.string(), Server().home.string());
  ChildSpec launch;
  launch.command = Command;
  launch.through_shell = runtime_type_ == 0 || runtime_type_ == 1;
  launch.output = process_show_ == 0 ? ChildOutput::Inherit : ChildOutput::Discard;
  launch.working_directory = WorkDir;
  // COB_VARS names the variable file as always (its name); COB_VARS_PATH gives its
  // full path, since the program runs in its working directory, not the temp folder.
  launch.extra_environment = {{"COB_VARS", VarFileName}, {"COB_VARS_PATH", var_file_.string()}};
  {
    std::lock_guard lock(runner_mutex_);
    // Under the lock: an abort either came before (nothing starts) or finds the runner.
    if (!Flag_Abort.load() && !engine_.Stopping()) {
      ExecLog("runing cobol program", false);
      auto on_end = [self = shared_from_this()](const RunOutcome& o) {
        self->run_outcome_ = o;
        // A run-time command that cannot start and a program killed for its time limit
        // are failures Finish answers (500); the client left (or the server stops):
        // nothing is sent.
        if (o.aborted) {
          if ((o.started && !o.timed_out) || self->client_gone_.load()) self->Flag_Abort = true;
          // Why the run ended early: the client left, the time limit, or a runtime
          // that could not start.
          self->ExecLog(" " + o.message, true);
        }
        self->engine_.RunOnWorker([self] { self->Guarded("Finish", [&] { self->Finish(); }); });
      };
      if (auto warm = WarmRunner(launch))
        runner_ = engine_.Watcher().Adopt(std::move(warm), Config().CobCgi.TimeoutRuntimeValue(), std::move(on_end));
      else
        runner_ = engine_.Watcher().Start(launch, Config().CobCgi.TimeoutRuntimeValue(), std::move(on_end));
      return;
    }
  }
  Abandon();
}

std::unique_ptr<TRunChild> TCgiExec::WarmRunner(const ChildSpec& launch) {
  if (runtime_type_ != 2) return nullptr;
  const std::vector<std::string> words = SplitCommandWords(Command);
  if (words.size() != 2 || words[1] != var_file_.string()) return nullptr;
  if (fs::path(words[0]).lexically_normal() != engine_.Pool().Gateway().lexically_normal()) return nullptr;
  TWarmFacts facts;
  facts.var_file = var_file_;
  std::error_code ec;
  facts.working_directory = fs::absolute(WorkDir, ec);
  if (ec) return nullptr;
  facts.environment = launch.extra_environment;
  facts.show_output = launch.output == ChildOutput::Inherit;
  facts.resident = project_ && project_->IsResident();
  facts.spawn = launch;
  return engine_.Pool().Start(facts);
}

void TCgiExec::ToolsRequest(const std::string& tool) {
  page_->SetStdHeader("text/html");
  bool answered = false;
  // Only a project that exists has pictures to check: for any other nothing is drawn.
  if (ToLower(tool) == "imagesec" && project_) {
    try {
      const std::string field = GetVar("field").value_or("");
      TCaptcha captcha;
      captcha.Generate();
      page_->SetStdHeader(captcha.ContentType());
      body_ = captcha.Picture();
      answered = true;
      // The code is kept only in a session the browser already holds (a picture's
      // answer sets no cookie, so a new session could never be presented) and for a
      // project that exists: a flood of pictures costs no files.
      if (session_resumed_) SessionSave(folders_.sessions, SessionId, field, captcha.Text());
    } catch (const std::exception& e) {
      ExecLog(std::string(" Captcha: ") + e.what(), true);
    }
  }
  // An unknown tool, or a captcha that could not be drawn, is not found.
  if (!answered) ErrorFlag = true;
  quiet_errors_ = true;
  Complete();
}

void TCgiExec::Aborta() {
  client_gone_ = true;
  Flag_Abort = true;
  StopRunner();
}

void TCgiExec::StopRunner() {
  std::lock_guard lock(runner_mutex_);
  if (runner_) runner_->Stop();
}

}  // namespace tessaly::cobol
