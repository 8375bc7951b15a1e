/*
 * Drives one mail job from settings to an SMTP result. Send resolves the effective server and
 * sender, rewrites template pictures, composes one message for To and Cc and a second one holding
 * the Bcc line for blind recipients, then runs Converse over a single connection. Every command
 * and reply goes to the process log, and OnReply records replies of 420 and above in result_. On a
 * failed step ErrorPath fills in the run error, aborts the client and, when /LOGEMAIL is set,
 * SendReport mails the failure over a new connection, using the sender and texts that Send stored
 * in members.
 */
#include "mail/send_email.hpp"

#include <cerrno>
#include <system_error>

#include "common/random.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "mail/mime.hpp"
#include "mail/template_images.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

namespace {

// RCPT TO needs only the bare addresses, so display names are dropped here.
std::vector<std::string> Addresses(std::string_view list) {
  std::vector<std::string> out;
  for (const TAddress& a : ParseAddressList(list)) out.push_back(a.address);
  return out;
}

// Bodies go out as UTF-8 whatever set the job and its template were written in: one
// HTML body mixes the template's text with the job's values, which may come from
// files in different sets, and only UTF-8 holds every letter of both (and more than
// Windows-1252 could: a Chinese name). Plain text that is all ASCII says so.
std::string BodyCharset(const TMessageParts& parts) {
  if (parts.html) return "utf-8";
  // A single line that is not pure ASCII turns the whole plain body into UTF-8.
  for (const std::string& line : parts.body_lines)
    if (MimeCharsetOf(line) != "us-ascii") return "utf-8";
  return "us-ascii";
}

std::string DomainOf(const std::string& address) {
  const std::size_t at = address.rfind('@');
  // Takes the text after the last '@'; with no '@', or with nothing after it (as in "user@"), it
  // falls back to LocalHostName().
  return at == std::string::npos || at + 1 == address.size() ? LocalHostName() : address.substr(at + 1);
}

}  // namespace

std::string RandomToken(std::size_t length) {
  // Letters and digits only, so the tokens need no quoting in boundaries or message ids.
  return RandomLetters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", length);
}

TSendEMail::TSendEMail(const TMailSettings& settings, TSendOptions options, TProcessLog& log, Translate translate)
    : settings_(settings), options_(std::move(options)), log_(log), translate_(std::move(translate)) {}

TSmtpSettings TSendEMail::ClientSettings(const TEffectiveServer& server) const {
  TSmtpSettings s;
  s.host = server.host;
  s.port = server.port;
  // Only implicit TLS is set on the client; explicit TLS is carried out step by step in Converse.
  s.implicit_tls = server.ConnectionTls() == kTlsImplicit;
  s.auth_type = server.auth_type;
  s.user = server.user;
  s.password = server.password;
  s.tls.verify_peer = settings_.VerifyCert;
  s.tls.ca_file = settings_.CAFile;
  s.timeout = std::chrono::seconds(settings_.Timeout);
  return s;
}

void TSendEMail::OnReply(const std::string& line) {
  Log(line);
  int code = 0;
  // Reads the first three characters as the reply code; any non-digit among them gives code 0. For
  // example, "550 5.1.1 User unknown" gives 550 and last_reply "5.1.1 User unknown".
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= line.size() || line[i] < '0' || line[i] > '9') {
      code = 0;
      break;
    }
    code = code * 10 + (line[i] - '0');
  }
  // Skips the code and the space or '-' after it; a reply of four characters or fewer leaves
  // last_reply empty.
  result_.last_reply = line.size() > 4 ? line.substr(4) : std::string();
  // Intermediate replies such as 334 or 354 stay below the threshold; 421 and every 5xx reply set
  // the error fields.
  if (code >= 420) {
    result_.error_reply = line;
    result_.error = true;
    if (result_.first_error_reply.empty()) result_.first_error_reply = line;
  }
}

bool TSendEMail::Converse(TSmtpClient& client, const TEffectiveServer& server, const std::vector<Envelope>& envelopes,
                          bool report, int& failed_step, int& failed_code) {
  // step turns each client call's return code into success for 0, and otherwise records which
  // request failed with which code, then stops the conversation.
  auto step = [&](int number, int rc) {
    if (rc == 0) return true;
    failed_step = number;
    failed_code = rc;
    return false;
  };
  const bool explicit_tls = server.ConnectionTls() == kTlsExplicit;
  if (!step(kRequestConnect, client.Connect())) return false;
  // With explicit TLS the connection is upgraded before anything else is said, also
  // where no authentication follows: the settings asked for TLS.
  if (server.auth_type != kAuthNone || explicit_tls) {
    if (!step(kRequestEhlo, client.Ehlo())) return false;
    if (explicit_tls) {
      if (!step(kRequestStartTls, client.StartTls())) return false;
      // EHLO is sent again after STARTTLS because the session starts over on the encrypted channel
      // (RFC 3207).
      if (!step(kRequestEhlo, client.Ehlo())) return false;
    }
    if (server.auth_type != kAuthNone && !step(kRequestAuth, client.Auth())) return false;
  } else if (!step(kRequestHelo, client.Helo())) {
    return false;
  }
  // The report mail goes out with an empty envelope sender after authentication.
  const std::string sender = report && server.auth_type != kAuthNone ? std::string() : sender_;
  // All envelopes share one connection, each with its own MAIL FROM, RCPT TO and DATA.
  for (const Envelope& e : envelopes) {
    if (!step(kRequestMailFrom, client.MailFrom(sender))) return false;
    if (!step(kRequestRcptTo, client.RcptTo(e.recipients))) return false;
    if (!step(kRequestData, client.Data(e.message))) return false;
  }
  // A failed QUIT counts as a failed send, since it decides the return value.
  return step(kRequestQuit, client.Quit());
}

TSendResult TSendEMail::Send(TMailJob& job) {
  // Clears the results of an earlier Send on this object; only the job's own error flag carries
  // over.
  result_ = TSendResult{};
  result_.error = job.error;
  std::vector<std::string> notes;
  server_ = EffectiveServer(settings_, job.overrides, &notes);
  // A non-blank From in the settings takes precedence over the job's sender.
  const std::string sender_address = !TrimCtl(settings_.From).empty() ? settings_.From : job.sender_address;
  std::string display = job.sender_display;
  if (!TrimCtl(display).empty() && display.find('<') == std::string::npos)
    display += " <" + std::string(TrimCtl(sender_address)) + ">";
  const std::string from_text = !TrimCtl(display).empty() ? display : sender_address;

  Log(std::string("TESSALYEMAIL: Ver. 4.00"));
  Log("Host: " + server_.host);
  for (const std::string& note : notes) Log(note);
  Log("From: " + from_text);
  Log("TO: " + job.to_list);
  Log("SUBJECT:" + job.subject);

  // The job's texts are UTF-8 already; the settings file's sender may still be in
  // Windows-1252.
  sender_ = AnyToUtf8(TrimCtl(sender_address));
  header_from_ = AnyToUtf8(from_text);
  from_text_ = from_text;
  to_list_ = job.to_list;
  subject_ = job.subject;

  std::vector<fs::path> images;
  if (job.html && !job.tmpl.Empty()) {
    const fs::path folder = job.tmpl.Path().parent_path();
    // Edits the template lines in place and returns the picture files; this has to run before
    // body_lines copies the template below.
    images = RewriteTemplateImages(
        job.tmpl.MutableLines(), folder, options_.working_folder, options_.allowed,
        [this](const std::string& line) { Log(line); });
  }

  TMessageParts parts;
  parts.from = header_from_;
  parts.to = job.to_list;
  parts.cc = job.cc_list;
  parts.subject = job.subject;
  parts.date = MessageDate();
  parts.message_id = RandomToken(24) + "@" + DomainOf(sender_);
  parts.x_mailer = kXMailer;
  if (job.confirm) parts.confirm_to = header_from_;
  parts.html = job.html;
  // Only HTML with a template sends the rewritten template; plain jobs, and HTML jobs without a
  // template, send message_lines.
  parts.body_lines = job.html && !job.tmpl.Empty() ? job.tmpl.Lines() : job.message_lines;
  parts.body_charset = BodyCharset(parts);
  if (job.html) parts.images = images;
  parts.attachments = job.attachments;

  // Blind copies: To and Cc get the message without the Bcc line; the Bcc recipients
  // get their own copy that holds it (RFC 5322 3.6.3), so no one else learns of them.
  const std::string seed = RandomToken(24);
  auto log_line = [this](const std::string& l) { Log(l); };
  std::vector<Envelope> envelopes;
  // Joined with ';', which ParseAddressList splits on and whose empty items it drops, so an empty
  // Cc adds nothing.
  std::vector<std::string> open = Addresses(parts.to + ";" + parts.cc);
  std::vector<std::string> blind = Addresses(job.bcc_list);
  // The open copy is also queued when there are no recipients at all, so a job with no addresses
  // still yields one envelope, with an empty recipient list.
  if (!open.empty() || blind.empty()) envelopes.push_back({std::move(open), ComposeMessage(parts, seed, log_line)});
  if (!blind.empty()) {
    // Set only after the first copy is composed, so only the blind copy carries the Bcc line.
    parts.bcc = job.bcc_list;
    envelopes.push_back({std::move(blind), ComposeMessage(parts, seed, log_line)});
  }

  TSmtpClient client(ClientSettings(server_));
  client.OnCommand = [this](const std::string& line) { Log(line); };
  client.OnResponse = [this](const std::string& line) { OnReply(line); };
  Log("Connecting to smtp server...");
  try {
    // A Prepare failure ends the run without the error path or a report mail; started stays false.
    client.Prepare();
  } catch (const std::exception& e) {
    result_.error_reply = std::string("Error: ") + e.what();
    result_.error = true;
    Log(result_.error_reply);
    client.Abort();
    return result_;
  }
  result_.started = true;

  int failed_step = 0;
  int failed_code = 0;
  if (!Converse(client, server_, envelopes, false, failed_step, failed_code)) {
    ErrorPath(client, failed_step, failed_code);
    return result_;
  }
  result_.sent = true;
  Log("Email sended!");
  // If a reply of 420 or more came earlier, the box shows the latest reply text instead of the
  // success text, even though the conversation completed.
  if (ShowMessage) ShowMessage(result_.error ? result_.last_reply : Tr("The EMAIL has been Sent"));
  return result_;
}

void TSendEMail::ErrorPath(TSmtpClient& client, int step, int code) {
  result_.run_error = Tr("Error sending Email") + ", Step: " + std::to_string(step) + " Error: " + std::to_string(code);
  result_.error = true;
  // A failure the server did not answer itself (time-out, refusal, TLS) has its own text.
  if (!client.ErrorText().empty()) result_.error_reply = "Error: " + client.ErrorText();
  // When the server gave no error reply, this text becomes the first one, so the report still has
  // a message.
  if (result_.first_error_reply.empty()) result_.first_error_reply = result_.error_reply;
  Log(result_.run_error);
  Log(result_.error_reply);
  if (ShowMessage) ShowMessage(Tr("ERROR No Email Sent"));
  // The report uses a client of its own, so this connection is aborted first.
  client.Abort();
  if (options_.log_email) SendReport();
}

void TSendEMail::SendReport() {
  TMessageParts parts;
  parts.from = header_from_;
  parts.to = AnyToUtf8(*options_.log_email);
  parts.subject = Tr("Error sending Email");
  parts.date = MessageDate();
  parts.message_id = RandomToken(24) + "@" + DomainOf(sender_);
  parts.x_mailer = kXMailer;
  // Lines that end in "\r\n" add a blank line after them, because body lines are joined by CR LF.
  parts.body_lines = {
      Tr("Error on Send Email") + "\r\n",
      Tr("From") + ": " + from_text_,
      Tr("To") + ": " + to_list_,
      Tr("Subject") + ": " + subject_,
      "",
      Tr("Message") + ": " + AnyToUtf8(result_.first_error_reply) + "\r\n",
      "Program: " + result_.run_error + "\r\n",
  };
  parts.body_charset = BodyCharset(parts);
  const std::vector<Envelope> envelopes{{Addresses(parts.to), ComposeMessage(parts, RandomToken(24))}};

  // No OnCommand or OnResponse is set, so the report's commands and replies reach neither the log
  // nor result_.
  TSmtpClient client(ClientSettings(server_));
  try {
    client.Prepare();
  } catch (const std::exception& e) {
    Log(std::string("Error on Send LogEmail: ") + e.what());
    return;
  }
  int failed_step = 0;
  int failed_code = 0;
  // Passing report=true makes Converse use an empty envelope sender when the server authenticates.
  if (Converse(client, server_, envelopes, true, failed_step, failed_code)) {
    Log("LogEmail sended!");
  } else {
    // Overwrites run_error in result_, which Send returns, so the caller sees the report's failure
    // instead of the original step.
    result_.run_error =
        "Error sending Log, Step: " + std::to_string(failed_step) + " Error: " + std::to_string(failed_code);
    client.Abort();
  }
}

}  // namespace tessaly::mail
