#pragma once
// A mail job: what a job file asks to send, read line by line from the file a COBOL
// program wrote. Lines are commands between '<' and '>', free text for memos, blank
// lines and '#' comments. The file's texts are in one character set, named by its
// <CHARSET=...> command or else found from its bytes (mail_charset.hpp); the job holds
// them as UTF-8.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/allowed_folders.hpp"
#include "mail/mail_template.hpp"
#include "mail/mail_tokens.hpp"
#include "mail/mail_charset.hpp"

namespace tessaly::mail {

/** Authentication types, numbered as in the settings file. */
enum AuthType : int { kAuthNone = 0, kAuthPlain, kAuthLogin, kAuthCramMd5, kAuthCramSha1, kAuthNtlm, kAuthAuto };
/** TLS modes, numbered as in the settings file. */
enum TlsMode : int { kTlsNone = 0, kTlsImplicit, kTlsExplicit };

/** Server values a job's CFGEMAIL line sets for its own run; empty or -1 when not given. */
struct TServerOverrides {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  int auth_type = -1;
  int tls_mode = -1;
  bool use_tls = false;
};

/** Texts are UTF-8; file paths (attachments, the template) stay the bytes the job
 *  wrote, the names of the files on disk. */
struct TMailJob {
  std::string sender_display;  ///< "name" <address>
  std::string sender_address;
  std::string to_list;         ///< entries separated by ';'
  std::string cc_list;
  std::string bcc_list;
  std::string subject;
  std::vector<std::string> message_lines;
  std::vector<std::filesystem::path> attachments;
  bool html = false;
  bool confirm = false;
  TMailTemplate tmpl;
  TServerOverrides overrides;
  bool error = false;  ///< the run ends without sending
  TextCharset charset = TextCharset::Utf8;  ///< what the job file was read as
};

struct TJobReadOptions {
  bool oem_chars = false;         ///< convert DOS letters of job texts (not of a UTF-8 job)
  char decimal_separator = '.';   ///< continues number tokens
  TemplateLimits template_limits;
  std::size_t max_job_bytes = 64u << 20;  ///< a larger job file is refused as a whole
  TAllowedFolders allowed;                 ///< where ATTACHMENT and TEMPLATE may read; none by default
};

using LogLine = std::function<void(const std::string&)>;

/** Reads job files; logs what the job cannot do through log. */
class TMailJobReader {
 public:
  TMailJobReader(TJobReadOptions options, LogLine log) : options_(options), log_(std::move(log)) {}

  /** Resets job and reads the file into it; sets job.error when the file does not
   *  exist. The template is finished at the end. */
  void Read(const std::filesystem::path& file, TMailJob& job);
  /** The same over lines already split (tests, fuzzing). */
  void ReadLines(const std::vector<std::string>& lines, TMailJob& job);

 private:
  void Reset(TMailJob& job);
  void Begin(const std::vector<std::string>& lines, TMailJob& job);
  void Template(const TMailTokens& tokens, TMailJob& job);
  void Line(std::string_view line, TMailJob& job);
  void Command(const TMailTokens& tokens, TMailJob& job);
  void AddressLine(const TMailTokens& tokens, std::string& list);
  void EndMemo(TMailJob& job);
  void End(TMailJob& job);
  /** A text of the job as UTF-8; oem false for addresses, which have no DOS letters. */
  std::string Text(std::string_view s, bool oem = true) const;

  TJobReadOptions options_;
  LogLine log_;
  bool memo_open_ = false;
  std::string memo_text_;
  std::string memo_var_;
  bool paste_refusal_logged_ = false;
  TextCharset charset_ = TextCharset::Utf8;
};

}  // namespace tessaly::mail
