#pragma once
// One execution of a COBOL application request (`TCgiExec`): from the hand-off by the
// dispatcher to the answer on the connection. Run resolves the project and program,
// writes the variable file and starts the program; Finish turns the program's output
// into the answer; SEND_RESULT hands it to the connection.
//
// Threads: Run, Aborta and SEND_RESULT run on the server's loop thread; Finish runs on
// a worker of the engine (or on the loop thread after a failed check). The flags are
// atomic; everything else is touched by one thread at a time, in that order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http_project.hpp"
#include "server/cobol/cookies.hpp"
#include "server/cobol/page_output.hpp"
#include "server/cobol/request_vars.hpp"
#include "server/cobol/run_watcher.hpp"

namespace tessaly::cobol {

class TCobolEngine;

/** Server settings an execution copies at its creation. */
struct TExecSettings {
  std::filesystem::path ServerDir;  ///< the home folder: xml/, cobol/, companions
  std::filesystem::path DocDir;
  std::string RepDir;
  std::filesystem::path TempDir;
  bool ShowWarnings = false;
  long long CookiesTimeout = 30;
  long long TimeoutRuntime = 30;
  bool TrimRightVars = false;
  bool UseLocaleDecimal = false;
  std::string CookieDomain;          ///< always empty
  bool RefreshSessionCookie = true;  ///< always set
};

/** What the connection hands over besides the request snapshot. */
struct THandOff {
  std::uint32_t ClienteID = 0;
  int Mode = 2;  ///< 1 PDF, 2 page
  /** Sends the answer; valid on the loop thread only. */
  std::function<void(int status, std::string reason, std::string content_type,
                     std::vector<std::pair<std::string, std::string>> headers, std::string body)>
      send;
  /** Answers the listener's 404 page. */
  std::function<void()> send_not_found;
  /** Closes the connection without an answer. */
  std::function<void()> close;
  std::vector<std::string> uploaded_files;
};

class TCgiExec : public std::enable_shared_from_this<TCgiExec> {
 public:
  TCgiExec(TCobolEngine& engine, TRequestSnapshot request, TExecSettings settings, THandOff hand_off);
  ~TCgiExec();
  TCgiExec(const TCgiExec&) = delete;
  TCgiExec& operator=(const TCgiExec&) = delete;

  /** Request variable lookup (undecoded, and decoded with a fallback). */
  std::optional<std::string> GetVar(std::string_view name) const;
  std::string GetVarDecoded(std::string_view name, std::string_view fallback = {}) const;

  void Run();
  /** The client is gone: stop the program (at the end of its current wait slice). */
  void Aborta();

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
  void Resolve();
  void Checks();
  void ToolsRequest(const std::string& tool);
  void WriteVarFile();
  void StartRunner();
  void Finish();
  void MakePdf();
  void StartMail(const std::filesystem::path& job);
  void LogErrFile();
  void DeleteFiles();
  void SEND_RESULT();
  void End();
  void DeleteUploads();
  /** An execution that ends without an answer closes its connection, if still there. */
  void CloseUnanswered();
  void ErrorBlock(const std::vector<std::string>& lines);
  /** An execution log line: peer, number, ": 200 : RUN (", the number in hex, ")". */
  void ExecLog(const std::string& message, bool to_file);

  TCobolEngine& engine_;
  TRequestSnapshot request_;
  TExecSettings settings_;
  THandOff hand_off_;
  std::string cliente_text_;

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
  std::shared_ptr<TRunTarea> runner_;
  std::atomic<bool> started_{false};
  std::atomic<bool> client_gone_{false};
};

}  // namespace tessaly::cobol
