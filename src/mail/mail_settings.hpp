#pragma once
// The mail sender's settings file (tessalyEmail.dat): one INI section, SendMail,
// written by the configuration editor and read at the start of every run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_job.hpp"

namespace tessaly::mail {

struct TMailSettings {
  std::string Host;
  std::string Port = "smtp";
  std::string From;
  int Auth = kAuthNone;
  std::string Username;
  std::string Password;  ///< plain text (the file holds it scrambled)
  bool SaveLog = false;
  bool UseSSL = false;
  int SSLType = kTlsNone;
  std::string Language = "english.lng";
  bool OemChars = false;
  // Read by the mail sender only and set by hand, like Language and OemChars.
  int Timeout = 60;         ///< seconds each SMTP step may wait for the server
  bool VerifyCert = true;   ///< check the server's TLS certificate and name
  std::string CAFile;       ///< extra trusted certificates (PEM), e.g. a server's own
};

/** The settings file: program folder/tessalyEmail.dat, or the /CFG value given with
 *  ".dat" added when it holds none and placed in the program folder when it names no
 *  folder. A relative path with a folder part that names no file from the working
 *  folder but does name one below the program folder is taken from there. */
std::filesystem::path ResolveSettingsPath(const std::filesystem::path& program_folder,
                                          const std::optional<std::string>& cfg);

/** Creates the file empty (mode 0600: it will hold a password) when it is missing.
 *  Throws std::system_error "cannot create <path>" when it cannot be created. */
void EnsureSettingsFile(const std::filesystem::path& path);

/** Reads the settings; a missing or unreadable file gives the defaults. */
TMailSettings LoadMailSettings(const std::filesystem::path& path);

/** The server values of one run: the settings, then the job's CFGEMAIL overrides. */
struct TEffectiveServer {
  std::string host;
  std::string port;
  int auth_type = kAuthNone;
  std::string user;
  std::string password;
  bool use_tls = false;
  int tls_mode = kTlsNone;
  /** The TLS mode the connection uses: none unless TLS is switched on. */
  int ConnectionTls() const noexcept { return use_tls ? tls_mode : kTlsNone; }
};

/** The server values of the run. A job writes what visitors typed, so its overrides
 *  never carry the stored user and password anywhere else: a host or port other than
 *  the stored ones goes without them (only the job's own AUTHUSER and AUTHPASS; no
 *  authentication when it gives none), and while the stored ones are used, the job
 *  cannot switch TLS off or change the authentication type to another mechanism.
 *  What was dropped is added to notes, one line each, for the process log. */
TEffectiveServer EffectiveServer(const TMailSettings& settings, const TServerOverrides& overrides,
                                 std::vector<std::string>* notes = nullptr);

}  // namespace tessaly::mail
