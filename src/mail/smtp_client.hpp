#pragma once
// An SMTP client (RFC 5321) driven one request at a time: connect, HELO, EHLO,
// STARTTLS (RFC 3207), AUTH (RFC 4954), MAIL FROM, RCPT TO, DATA, QUIT. Each request
// returns 0 or an error code: the server's reply code when it refused, an errno code
// when the connection failed (ETIMEDOUT when the server kept silent too long).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtp_socket.hpp"

namespace tessaly::mail {

/** Request numbers, as the step numbers of error texts show them. */
enum SmtpRequest : int {
  kRequestConnect = 0,
  kRequestHelo = 1,
  kRequestMailFrom = 2,
  kRequestRcptTo = 4,
  kRequestData = 5,
  kRequestQuit = 6,
  kRequestEhlo = 10,
  kRequestAuth = 11,
  kRequestStartTls = 12,
};

struct TSmtpSettings {
  std::string host;
  std::string port = "smtp";
  std::string sign_on;        ///< the name HELO and EHLO give; empty: this computer's name
  bool implicit_tls = false;  ///< TLS from the connection's start
  int auth_type = 0;          ///< 0 none .. 5 NTLM, 6 automatic choice
  std::string user;
  std::string password;
  TTlsOptions tls;
  std::chrono::seconds timeout{60};  ///< each step's wait for the server
};

class TSmtpClient {
 public:
  explicit TSmtpClient(TSmtpSettings settings);

  /** Each command line sent (credentials replaced by "****"). */
  std::function<void(const std::string&)> OnCommand;
  /** Each reply line, without its line end. */
  std::function<void(const std::string&)> OnResponse;

  /** Resolves the server. Throws std::system_error when that is impossible, so a
   *  connection cannot even be started. */
  void Prepare();

  int Connect();
  int Helo();
  int Ehlo();
  int StartTls();
  int Auth();
  int MailFrom(const std::string& sender);
  /** RCPT TO for every recipient in turn; the first refusal ends the request.
   *  EDESTADDRREQ when there is none. */
  int RcptTo(const std::vector<std::string>& recipients);
  /** DATA, then the message (lines ended by CR LF) with dot-stuffing. */
  int Data(std::string_view message);
  int Quit();
  void Abort() noexcept { socket_.Close(); }

  /** The text of the last failure that was not a reply of the server. */
  const std::string& ErrorText() const noexcept { return error_; }
  /** The AUTH mechanisms the last EHLO reply offered. */
  const std::vector<std::string>& AuthMechanisms() const noexcept { return auth_offered_; }
  bool Secure() const noexcept { return socket_.Secure(); }

 private:
  int Send(const std::string& line, const std::string& shown);
  int Send(const std::string& line) { return Send(line, line); }
  /** Reads one reply, every line of it; code is its code (0 when it has none). */
  int ReadReply(int& code, std::string& last_text);
  /** Sends a command and expects a reply of the given first digit. */
  int Command(const std::string& line, char expected_class);
  int SocketFailure(int code);

  TSmtpSettings settings_;
  std::vector<struct sockaddr_storage> addresses_;
  TSmtpSocket socket_;
  std::string error_;
  std::vector<std::string> auth_offered_;
};

/** This computer's host name ("localhost" when it has none). */
std::string LocalHostName();

/** Message lines with a leading '.' doubled (RFC 5321 4.5.2) and a final CR LF. */
std::string DotStuff(std::string_view message);

}  // namespace tessaly::mail
