#pragma once
// One execution of a COBOL application request (`TCgiExec`): from the hand-off by the
// dispatcher to the answer on the connection. Run takes the body apart, resolves the
// project and program, writes the variable file and starts the program; Finish turns
// the program's output into the answer; SEND_RESULT hands it to the connection.
//
// Threads: Run runs on the server's loop thread for small requests and on a worker of
// the engine for large ones (a big body or uploads), so that the loop never does work
// that grows with a request. Finish runs on a worker (or where Run ran, after a failed
// check). SEND_RESULT and the end of the execution run on the loop thread. Aborta runs
// on the loop thread at any time; it and the steps share the runner under a lock. The
// steps themselves follow one another, never overlapping.
//
// Every execution ends exactly once: with its answer (a 500 when the program failed or
// ran out of time), with the connection closed (the client left, the server stops), or,
// when a step throws, with a 500 answer;
// in every case its work files and uploads are deleted and its registry entry freed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/http_project.hpp"
#include "server/units/body_file.hpp"
#include "server/http/connection.hpp"
#include "server/http/server_state.hpp"
#include "common/work_folders.hpp"
#include "server/cobol/cookies.hpp"
#include "server/cobol/page_output.hpp"
#include "server/cobol/request_vars.hpp"
#include "server/cobol/run_watcher.hpp"

namespace tessaly::cobol {

class TCobolEngine;

/** What an execution is made with: the server's settings in force at its creation (a
 *  reload while it runs leaves it these), and what comes with its request. */
struct TExecSettings {
  std::shared_ptr<const TAppliedSettings> server;  ///< never null
  bool Https = false;                ///< the request came over TLS
  std::string SessionKey;            ///< signs session identifiers
};

/** A request body as the listener received it: in memory, or spooled to a file that
 *  is read through a mapping. Never copied whole. */
struct TPostedBody {
  std::shared_ptr<TBodyFile> file;
  std::string text;
  std::string content_type;  ///< the request's Content-Type

  std::string_view View() const;
  std::uint64_t Size() const noexcept;
};

/** What the connection hands over besides the request snapshot. */
struct THandOff {
  std::uint32_t ClienteID = 0;
  int Mode = 2;  ///< 1 PDF, 2 page
  /** The one answer the request is owed; dropped unanswered it closes the connection. */
  TAnswerHandle answer;
  TPostedBody body;
  bool allow_uploads = false;  ///< AllowUploads: multipart bodies are taken apart
  /** Files stored from the body (full paths); deleted when the execution ends. */
  std::vector<std::string> uploaded_files;
};

/** Bodies above this size (or carrying uploads) are prepared on a worker. */
inline constexpr std::uint64_t kLargeBody = 64 * 1024;

class TCgiExec : public std::enable_shared_from_this<TCgiExec> {
 public:
  TCgiExec(TCobolEngine& engine, TRequestSnapshot request, TExecSettings settings, THandOff hand_off);
  ~TCgiExec();
  TCgiExec(const TCgiExec&) = delete;
  TCgiExec& operator=(const TCgiExec&) = delete;

  /** Request variable lookup (undecoded, and decoded with a fallback). */
  std::optional<std::string> GetVar(std::string_view name) const;
  std::string GetVarDecoded(std::string_view name, std::string_view fallback = {}) const;

  /** Begins the execution; called once, on the loop thread, after the hand-off. */
  void Start();
  /** The client is gone: stop the program (at the end of its current wait slice). */
  void Aborta();

  /** True when Run goes to a worker: a large body or one with uploads. */
  bool RunsOnWorker() const noexcept;

  /** For tests: called with the name of each step ("Run", "Finish", "SEND_RESULT") as
   *  it begins; a hook that throws makes that step fail as a real fault would. */
  static inline std::function<void(std::string_view step)> fault_hook_for_tests;

  bool Ended() const noexcept { return Flag_End.load(); }
  const std::string& ClienteText() const noexcept { return cliente_text_; }

  // Resolution results, for tests and the status text.
  std::string ProjectCode;
  std::string ProgramName;
  std::filesystem::path WorkDir;
  std::string VarFileName;
  std::filesystem::path ReportFile;
  std::string ReportBase;
  std::string Command;
  std::string SessionId;

  std::atomic<bool> ErrorFlag{false};
  std::atomic<bool> Flag_Abort{false};
  std::atomic<bool> Flag_End{false};

 private:
  /** Runs one step; an exception ends the execution through Fail. */
  template <class Fn>
  void Guarded(const char* step, Fn&& fn) noexcept;
  void Run();
  void PrepareBody();
  void Resolve();
  /** Makes or checks the private folders; false (and a log line) when they cannot be
   *  used: no upload is stored, no session kept and no program run then. */
  bool OpenFolders();
  /** Starts or resumes the browser's session and adds its values to the variables. */
  void BeginSession();
  /** Where the report generator writes the PDF: RepDir under the documents when it is
   *  set, else the private reports folder. */
  std::filesystem::path PdfFolder() const;
  /** Takes the PDF over for the answer: opened, then its name removed, so it is gone
   *  from the disk whether or not the client takes it. */
  void TakePdf(const std::filesystem::path& pdf);
  /** The project's template folder (relative names start at the home folder). */
  std::filesystem::path TemplateDir() const;
  void Checks();
  void ToolsRequest(const std::string& tool);
  void WriteVarFile();
  void StartRunner();
  /** The run in a warm gateway when the command is the GnuCOBOL gateway on the
   *  variable file and one can take it; else nullptr (the command is spawned). */
  std::unique_ptr<TRunChild> WarmRunner(const ChildSpec& launch);
  void Finish();
  /** Starts the PDF generator, watched like a program; false when it cannot start. */
  bool StartPdf();
  void PdfDone(const RunOutcome& outcome);
  /** After Finish (and the PDF): the error lines, the work files, then the answer. */
  void Complete();
  /** A page above kSpoolAnswer waits for its client in an unnamed file, not in memory. */
  void SpoolAnswer();
  void StartMail(const std::filesystem::path& job);
  /** The report file still holds only the placeholder (or is gone): the program wrote
   *  no page. */
  bool ReportUntouched() const;
  /** Why a run that wrote its page failed all the same ("failed", "failed on a
   *  run-time error"): it ended by a signal, or the gateway marked a libcob run-time
   *  error (or a signal libcob caught) in the error file. Empty when it answered, as
   *  with an exit code the program set itself; an exit code 0 costs nothing. */
  std::string RunFailure();
  /** The page asked for a template that is missing: logged, and answered as a failed
   *  program (500) whose error page says where the file was looked for. */
  void TemplateMissing();
  /** The program failed (failure says how: "wrote no page", "ran out of time"...): the
   *  error block (ShowWarnings) or a plain page, sent with status 500 whatever the
   *  program wrote, and, when log, a log line that says why. */
  void FailedRun(const std::string& failure, bool log);
  /** The report generator ended without a PDF: the same failure answer as FailedRun. */
  void NoPdf(const RunOutcome& outcome);
  /** Logs how the program ended when that was not plainly well: a non-zero exit code,
   *  a signal, the time limit. */
  void LogProgramEnd();
  /** The lines of the request's error file (read once). */
  const std::vector<std::string>& ErrLines();
  void LogErrFile();
  void DeleteFiles();
  void SEND_RESULT();
  void DeleteUploads();
  /** The program was aborted (the client left, the server stops): delete everything,
   *  close the connection when the client still waits, and end. */
  void Abandon();
  /** A step threw: delete everything, answer 500 when the client still waits, end. */
  void Fail(const std::string& what) noexcept;
  /** Loop thread: the execution is over; count it off and free its registry entry. */
  void Conclude();
  void PostConclude();
  void StopRunner();
  void ErrorBlock(const std::vector<std::string>& lines);
  /** An execution log line: peer, number, ": 200 : RUN (", the number in hex, ")". */
  void ExecLog(const std::string& message, bool to_file);

  TCobolEngine& engine_;
  TRequestSnapshot request_;
  TParamIndex params_index_;
  TExecSettings settings_;
  const TAppliedSettings& Server() const noexcept { return *settings_.server; }
  const TConfigServer& Config() const noexcept { return settings_.server->Config(); }
  THandOff hand_off_;
  std::string cliente_text_;
  bool session_resumed_ = false;  ///< the browser presented a session of ours
  bool quiet_errors_ = false;  ///< the tools request answers 404 even with warnings on
  std::shared_ptr<TBodyFile> pdf_;  ///< the PDF to answer with, once made (no name on disk)
  TWorkFolders folders_;            ///< empty paths until OpenFolders succeeded

  std::shared_ptr<const THttpProject> project_;
  std::filesystem::path project_file_;
  std::string runtime_template_;
  long long runtime_type_ = -1;
  long long process_show_ = 0;
  std::string protect_vars_;
  std::filesystem::path var_file_;

  TCookieLines cookie_lines_;
  std::optional<TPageOutput> page_;  ///< made by Run, once the working directory is known
  std::string body_;
  std::shared_ptr<TBodyFile> answer_file_;  ///< body_ spooled (SpoolAnswer)
  std::mutex runner_mutex_;  ///< guards runner_ between the steps and Aborta
  std::shared_ptr<TRunTarea> runner_;
  RunOutcome run_outcome_;  ///< how the program's run ended (set before Finish)
  bool program_failed_ = false;  ///< answered 500: the program (or the report generator) failed
  /** The status of the error block a failed check answers with warnings on (404: no
   *  such project or program); 0 keeps the page header's. */
  int check_status_ = 0;
  std::optional<std::vector<std::string>> err_lines_;
  std::atomic<bool> client_gone_{false};
  std::atomic<bool> concluded_{false};
  bool files_deleted_ = false;
};

}  // namespace tessaly::cobol
