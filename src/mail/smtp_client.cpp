/*
 * Carries out SMTP requests over a TSmtpSocket, each returning 0, the server's refusing reply
 * code, or an errno-style code with its text kept in error_. Send checks and logs one command
 * line, ReadReply collects a possibly multi-line reply, and Command joins the two with a check of
 * the reply's first digit. Connect resolves the server on first use through Prepare and reads the
 * greeting, and Ehlo records the offered AUTH mechanisms that Auth needs for its automatic choice.
 * Every socket failure passes through SocketFailure, which closes the connection, so later
 * requests fail at the socket instead of writing into a broken stream.
 */
#include "mail/smtp_client.hpp"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/text.hpp"
#include "mail/smtp_auth.hpp"

namespace tessaly::mail {

namespace {

// Returned whenever a reply line lacks three leading digits, so callers can tell it apart from a
// real reply code.
constexpr int kNoReplyCode = EBADMSG;  // a reply that does not begin with a code

// Builds the code digit by digit, e.g. "250-SIZE" gives 2, 25, 250; a line shorter than three
// characters or with a non-digit such as "25x" gives 0.
int CodeOf(std::string_view line) {
  if (line.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

}  // namespace

std::string LocalHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
  // when gethostname truncates it.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 4);
  bool line_start = true;
  for (char c : message) {
    // A dot at the very start or just after a line feed is doubled, so ".x\r\n.\r\n" becomes
    // "..x\r\n..\r\n" and no body line can read as the end-of-data marker.
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = c == '\n';
  }
  // Makes sure the terminating dot that Data appends lands on its own line.
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

TSmtpClient::TSmtpClient(TSmtpSettings settings) : settings_(std::move(settings)) {
  if (settings_.sign_on.empty()) settings_.sign_on = LocalHostName();
  if (Trim(settings_.port).empty()) settings_.port = "smtp";
}

void TSmtpClient::Prepare() {
  if (Trim(settings_.host).empty()) throw std::invalid_argument("no SMTP server is set");
  // Connect calls Prepare only while this list is empty, so a resolved list is reused by later
  // connections.
  addresses_ = ResolveServer(settings_.host, settings_.port);
}

int TSmtpClient::SocketFailure(int code) {
  error_ = socket_.ErrorText();
  socket_.Close();
  return code;
}

int TSmtpClient::Send(const std::string& line, const std::string& shown) {
  // An address or name holding a line break would smuggle in a command of its own.
  if (line.find_first_of("\r\n") != std::string::npos) {
    error_ = "a command may not hold a line break";
    return EINVAL;
  }
  // The shown form goes to the hook before the write, so the log holds the attempt even when the
  // write fails; Auth uses it to mask credentials.
  if (OnCommand) OnCommand(shown);
  if (int rc = socket_.WriteAll(line + "\r\n", settings_.timeout); rc != 0) return SocketFailure(rc);
  return 0;
}

int TSmtpClient::ReadReply(int& code, std::string& last_text) {
  std::string line;
  for (;;) {
    // Each line gets its own full timeout, so a long multi-line reply may take longer than one
    // timeout in all.
    if (int rc = socket_.ReadLine(line, settings_.timeout); rc != 0) return SocketFailure(rc);
    if (OnResponse) OnResponse(line);
    code = CodeOf(line);
    // Only the last line's text is kept, which is the line that carries a 334 challenge.
    last_text = line.size() > 4 ? line.substr(4) : std::string();
    // "250-" continues a reply; anything else ends it.
    if (code == 0 || line.size() < 4 || line[3] != '-') return 0;
  }
}

int TSmtpClient::Command(const std::string& line, char expected_class) {
  if (int rc = Send(line); rc != 0) return rc;
  int code = 0;
  std::string text;
  if (int rc = ReadReply(code, text); rc != 0) return rc;
  if (code == 0) return kNoReplyCode;
  // expected_class is a digit character: '2' - '0' is 2, so 250 gives 0 and 550 gives 550.
  return code / 100 == expected_class - '0' ? 0 : code;
}

int TSmtpClient::Connect() {
  error_.clear();
  if (addresses_.empty()) {
    try {
      Prepare();
    } catch (const std::exception& e) {
      error_ = e.what();
      return EHOSTUNREACH;
    }
  }
  if (int rc = socket_.Connect(addresses_, settings_.timeout); rc != 0) return SocketFailure(rc);
  // With implicit TLS the handshake comes before the greeting, which then arrives encrypted.
  if (settings_.implicit_tls) {
    if (int rc = socket_.StartTls(settings_.host, settings_.tls, settings_.timeout); rc != 0) return SocketFailure(rc);
  }
  int code = 0;
  std::string text;
  if (int rc = ReadReply(code, text); rc != 0) return rc;
  if (code == 0) return kNoReplyCode;
  return code / 100 == 2 ? 0 : code;
}

int TSmtpClient::Helo() { return Command("HELO " + settings_.sign_on, '2'); }

int TSmtpClient::Ehlo() {
  if (int rc = Send("EHLO " + settings_.sign_on); rc != 0) return rc;
  // Cleared before the reply is read, so a failed EHLO leaves no mechanisms from an earlier one.
  auth_offered_.clear();
  std::string line;
  for (bool first = true;; first = false) {
    if (int rc = socket_.ReadLine(line, settings_.timeout); rc != 0) return SocketFailure(rc);
    if (OnResponse) OnResponse(line);
    const int code = CodeOf(line);
    if (code == 0) return kNoReplyCode;
    if (!first && line.size() > 4) {
      // "AUTH PLAIN LOGIN" (RFC 4954) or the older "AUTH=PLAIN LOGIN".
      const std::string keyword = ToUpper(line.substr(4, 5));
      if (keyword == "AUTH " || keyword == "AUTH=") {
        for (std::string& m : SplitAny(line.substr(9), " "))
          auth_offered_.push_back(ToUpper(m));
      }
    }
    if (line.size() < 4 || line[3] != '-') return code / 100 == 2 ? 0 : code;
  }
}

int TSmtpClient::StartTls() {
  if (int rc = Command("STARTTLS", '2'); rc != 0) return rc;
  if (int rc = socket_.StartTls(settings_.host, settings_.tls, settings_.timeout); rc != 0) return SocketFailure(rc);
  return 0;
}

int TSmtpClient::Auth() {
  std::string mechanism = MechanismName(settings_.auth_type);
  // The automatic choice reads the list of the last Ehlo, so Ehlo has to come before Auth.
  if (settings_.auth_type == 6) {
    mechanism = ChooseMechanism(auth_offered_);
    // The server asks for no authentication this client knows: go on without it.
    if (mechanism.empty()) return 0;
  }
  // A type that names no mechanism, such as 0, means no authentication.
  if (mechanism.empty()) return 0;
  std::unique_ptr<TSaslClient> sasl;
  std::string command = "AUTH " + mechanism;
  std::string shown = command;
  try {
    sasl = std::make_unique<TSaslClient>(mechanism, settings_.user, settings_.password);
    if (auto initial = sasl->Initial()) {
      command += " " + *initial;
      shown += " ****";
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    // Nothing has been sent at this point, so there is no exchange to cancel.
    return EPROTONOSUPPORT;
  }
  if (int rc = Send(command, shown); rc != 0) return rc;
  // LOGIN needs two 334 rounds; the limit of eight only stops a server that keeps asking.
  for (int round = 0; round < 8; ++round) {
    int code = 0;
    std::string text;
    if (int rc = ReadReply(code, text); rc != 0) return rc;
    if (code == 0) return kNoReplyCode;
    if (code / 100 == 2) return 0;
    if (code != 334) return code;
    std::string answer;
    try {
      answer = sasl->Answer(Trim(text));
    } catch (const std::exception& e) {
      error_ = e.what();
      // The cancel's own result is ignored; EPROTO is returned either way.
      Send("*", "*");  // RFC 4954: the client cancels the exchange
      return EPROTO;
    }
    if (int rc = Send(answer, "****"); rc != 0) return rc;
  }
  error_ = "the server asked too many questions during authentication";
  return EPROTO;
}

int TSmtpClient::MailFrom(const std::string& sender) { return Command("MAIL FROM:<" + sender + ">", '2'); }

int TSmtpClient::RcptTo(const std::vector<std::string>& recipients) {
  if (recipients.empty()) {
    error_ = "no recipient";
    return EDESTADDRREQ;
  }
  for (const std::string& r : recipients)
    if (int rc = Command("RCPT TO:<" + r + ">", '2'); rc != 0) return rc;
  return 0;
}

int TSmtpClient::Data(std::string_view message) {
  if (int rc = Send("DATA"); rc != 0) return rc;
  int code = 0;
  std::string text;
  if (int rc = ReadReply(code, text); rc != 0) return rc;
  // Only 354 lets the body go; any other code is returned as it is.
  if (code != 354) return code == 0 ? kNoReplyCode : code;
  std::string stuffed = DotStuff(message);
  stuffed += ".\r\n";
  // The body goes straight to the socket, past Send, because it holds line breaks and is not shown
  // to OnCommand.
  if (int rc = socket_.WriteAll(stuffed, settings_.timeout); rc != 0) return SocketFailure(rc);
  if (int rc = ReadReply(code, text); rc != 0) return rc;
  if (code == 0) return kNoReplyCode;
  return code / 100 == 2 ? 0 : code;
}

int TSmtpClient::Quit() {
  if (int rc = Send("QUIT"); rc != 0) return rc;
  int code = 0;
  std::string text;
  // The message is delivered already: a server that closes without its 221 is no failure.
  if (ReadReply(code, text) != 0) return 0;
  socket_.Close();
  // A reply without a code counts as success here, unlike in the other requests.
  return code == 0 || code / 100 == 2 ? 0 : code;
}

}  // namespace tessaly::mail
