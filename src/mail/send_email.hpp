#pragma once
// Sending one mail job: the effective server settings, the message, the SMTP
// conversation step by step with every command and reply in the process log, and on
// failure the error path with its report mail.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_job.hpp"
#include "mail/mail_settings.hpp"
#include "mail/process_log.hpp"
#include "mail/smtp_client.hpp"
#include "mail/mail_charset.hpp"

namespace tessaly::mail {

inline constexpr const char* kXMailer = "TESSALYEMAIL Ver. 4.00";

struct TSendOptions {
  std::optional<std::string> log_email;  ///< /LOGEMAIL: where the report of a failure goes
  bool show = false;                     ///< /STAT: message boxes tell the outcome
  std::filesystem::path working_folder;  ///< where bare picture names are sought
  TAllowedFolders allowed;               ///< where template pictures may be read
};

/** What a run ended with. */
struct TSendResult {
  bool started = false;          ///< the connection could be started
  bool sent = false;             ///< QUIT completed
  bool error = false;            ///< the error flag
  std::string run_error;         ///< "Error sending Email, Step: n Error: code"
  std::string error_reply;       ///< the last reply of 420 or more, or a failure's text
  std::string first_error_reply;
  std::string last_reply;        ///< the latest reply without its code
};

class TSendEMail {
 public:
  using Translate = std::function<std::string(const std::string&)>;

  TSendEMail(const TMailSettings& settings, TSendOptions options, TProcessLog& log, Translate translate = {});

  /** A message box for the user (only set with /STAT). */
  std::function<void(const std::string&)> ShowMessage;

  /** Sends the job and returns when the conversation has ended. */
  TSendResult Send(TMailJob& job);

 private:
  struct Envelope {
    std::vector<std::string> recipients;
    std::string message;
  };

  /** A text of the language file as UTF-8 (the shipped files are Windows-1252). */
  std::string Tr(const std::string& text) const { return AnyToUtf8(translate_ ? translate_(text) : text); }
  void Log(const std::string& text) { log_.Log(text); }
  void OnReply(const std::string& line);
  TSmtpSettings ClientSettings(const TEffectiveServer& server) const;
  bool Converse(TSmtpClient& client, const TEffectiveServer& server, const std::vector<Envelope>& envelopes,
                bool report, int& failed_step, int& failed_code);
  void ErrorPath(TSmtpClient& client, int step, int code);
  void SendReport();

  TMailSettings settings_;
  TSendOptions options_;
  TProcessLog& log_;
  Translate translate_;
  TSendResult result_;
  TEffectiveServer server_;
  std::string sender_;        // envelope sender (UTF-8)
  std::string header_from_;   // the From header's text (UTF-8)
  std::string from_text_;     // the same as the job gave it, for the report
  std::string to_list_;       // as the job gave them, for the report
  std::string subject_;
};

/** Random letters for boundaries and message ids. */
std::string RandomToken(std::size_t length);

}  // namespace tessaly::mail
