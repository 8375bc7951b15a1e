#pragma once
// The page branch of an execution: a COBOL program's output lines (plain page lines
// and "<@ ... @>" commands) turned into the page, with the chosen template filled in.
// TPageOutput holds the template state of one execution; what a command asks of the
// rest of the execution (session values, mail jobs) is collected for the caller, and
// cookies go to the execution's cookie lines.
//
// Program output is outside input as far as the server is concerned: every list here
// is bounded (PageLimits), files named by commands must lie inside the allowed roots,
// and nothing in the output can make processing fail.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dates.hpp"
#include "server/cobol/cookies.hpp"
#include "server/cobol/page_template.hpp"
#include "server/cobol/page_tokenizer.hpp"

namespace tessaly::cobol {

struct PageSettings {
  /** The project's working directory: relative COPY, TEMPLATE and SENDMAIL paths
   *  start here. */
  std::filesystem::path work_dir;
  /** DIRDOC: COPY markers of templates name files as DocDir + name. */
  std::filesystem::path doc_dir;
  /** Folders that COPY and TEMPLATE may read from (the working, template and
   *  document folders). */
  std::vector<std::filesystem::path> allowed_roots;
  /** Folders whose own files no command reads, even inside an allowed root: the
   *  temporary folder, where the variable, report, error, session and upload files of
   *  every request lie. */
  std::vector<std::filesystem::path> closed_folders;
  /** Folders SENDMAIL job files may come from (the allowed roots when empty). */
  std::vector<std::filesystem::path> mail_roots;
  bool trim_right_vars = false;  ///< TRIMRIGHTCOBVARS: values keep their leading blanks
  std::string version = "HTTP/1.1";  ///< the request's HTTP version (STATUS lines)
  std::function<Clock::time_point()> clock;  ///< "now" for cookie expiry; system clock when empty
  PageLimits limits;
};

/** A SENDMAIL command whose job file exists: the name as written and the file. */
struct MailJob {
  std::string name;
  std::filesystem::path path;
};

class TPageOutput {
 public:
  explicit TPageOutput(PageSettings settings, TCookieLines* cookie_lines = nullptr);

  /** Empties every list (the start of a run); the header too. */
  void Reset();

  // ---- the response header (lines ending in CR LF) ----
  /** Version 200 OK, the content type (text/html when empty), a past Expires date and
   *  Cache-Control that forbids storing. */
  void SetStdHeader(std::string_view content_type);
  std::string& Header() noexcept { return header_; }
  const std::string& Header() const noexcept { return header_; }
  /** The lines HEADER commands added to the header (any name but CONTENT-TYPE and
   *  LOCATION) since the last HEADER LOCATION, each ending in CR LF: a first line
   *  that rebuilds the header keeps them. */
  const std::string& AddedHeaderLines() const noexcept { return added_header_; }

  // ---- output processing ----
  /** Processes the output file line by line (any size). Throws std::system_error when
   *  it cannot be opened; the page then holds nothing. */
  void ProcessOutput(const std::filesystem::path& report_file);
  /** The same for lines already in memory. */
  void ProcessOutput(const std::vector<std::string>& lines);
  /** The streaming form: ProcessLine for each line, then EndOutput once. */
  void ProcessLine(std::string_view line);
  void EndOutput();

  /** The page: each line followed by CR LF. */
  const std::string& Output() const noexcept { return output_; }
  std::string TakeOutput() { return std::move(output_); }
  /** True when a limit dropped part of the page or of the template. */
  bool Truncated() const noexcept { return truncated_; }
  /** Where the last TEMPLATE command looked for a file it did not find (or may not
   *  read); empty when the template in force was loaded. The page cannot be made
   *  without it: the execution answers an error and logs this path. */
  const std::filesystem::path& MissingTemplate() const noexcept { return missing_template_; }

  // ---- what the commands asked for ----
  const std::vector<std::pair<std::string, std::string>>& SessionSaves() const noexcept { return session_saves_; }
  const std::vector<MailJob>& MailJobs() const noexcept { return mail_jobs_; }

  // ---- the template state (also for tests and the developer interface) ----
  const TNamedValues& Vars() const noexcept { return vars_; }
  const TNamedValues& FormData() const noexcept { return form_data_; }
  const TNamedLines& Blocks() const noexcept { return blocks_; }
  const TNamedLines& Combos() const noexcept { return combos_; }
  const Lines& Template() const noexcept { return template_; }

  // ---- the steps behind the commands ----
  void RunCommand(std::string_view command_text);
  void LoadTemplate(std::string_view file);
  void SetVar(std::string_view command_text, const TTokens& tokens);
  void EndMemo();
  void PasteBlock(std::string_view name, std::string_view point);
  void AddOption(std::string_view name, std::string_view text, std::string_view value, std::string_view selected);
  /** HEADER name = value. */
  void ChangeHeader(std::string_view name, std::string_view value);
  /** HEADER CONTENT-TYPE: replaces the line of that name, or appends it. */
  void ModHeader(std::string_view name, std::string_view value);
  /** STATUS code text: replaces the first header line. */
  void SetStatus(std::string_view code, std::string_view text);

 private:
  void AppendOutput(std::string_view line);
  void CopyFile(std::string_view file);
  void StoreVar(std::string_view name, std::string_view value);
  std::string TrimValue(std::string_view value) const;
  bool SpendValues(std::size_t bytes);
  Clock::time_point Now() const;

  PageSettings settings_;
  TPathGuard guard_;      // files named by COPY and TEMPLATE
  TPathGuard mail_guard_;  // job files named by SENDMAIL
  TPathGuard doc_guard_;  // files named by template markers
  TCookieLines* cookie_lines_;

  std::string header_;
  std::string added_header_;
  std::string output_;
  bool truncated_ = false;

  TNamedValues vars_;
  TNamedValues form_data_;
  TNamedLines blocks_;
  TNamedLines combos_;
  Lines template_;
  std::size_t template_bytes_ = 0;
  std::filesystem::path missing_template_;
  std::size_t values_bytes_ = 0;
  /** Index of the paste line of a point (or npos); cleared whenever lines move other
   *  than by a paste before that line. */
  std::vector<std::pair<std::string, std::size_t>> paste_points_;

  bool memo_mode_ = false;
  std::string memo_name_;
  std::string memo_text_;

  std::vector<std::pair<std::string, std::string>> session_saves_;
  std::vector<MailJob> mail_jobs_;
};

/** The Expires value of every page answer: 1 January 1900, 00:00 local time, in GMT. */
std::string PastExpiresDate();

}  // namespace tessaly::cobol
