#pragma once
// Sessions: one INI file per browser in the server's private sessions folder (see
// common/work_folders.hpp), named by a hash of the session identifier that the
// COB_SESSION cookie carries (SessionStorageName), so a listing of the folder gives
// nobody a cookie. Its [General] keys come back to every later program of that
// browser as request variables.
//
// Identifiers are "sess_" + 17 random letters + a number: a keyed check of the letters
// (HMAC-SHA256 under the server's session key, RFC 2104), so the server knows its own
// identifiers without a file. A session gets its file only once it holds a value
// besides SessID: a client that sends no cookie costs no file. A cookie value that is
// not an identifier this server signed is never used as a file name: it starts a new
// session instead.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dates.hpp"
#include "server/cobol/cookies.hpp"

namespace tessaly::cobol {

/** True for identifiers this server makes: "sess_", 17 ASCII letters, 1 to 9 digits. */
bool IsSessionId(std::string_view text) noexcept;

/** The key that signs identifiers: the contents of file, which is made (32 random
 *  bytes, mode 0600) when it does not exist yet. Throws std::system_error when it can
 *  be neither read nor made, or holds fewer than 16 bytes. */
std::string LoadSessionKey(const std::filesystem::path& file);

/** A new identifier signed with key (17 fresh random letters: no two requests share
 *  one). No file is made. */
std::string NewSessionId(std::string_view key);

/** The name a session is stored under: "sess_" + the SHA-256 of the identifier in
 *  lower-case hexadecimal. The one place that maps identifiers to storage: files now,
 *  any other store's keys later. */
std::string SessionStorageName(std::string_view session_id);

/** True for an identifier signed with key. */
bool IsOwnSessionId(std::string_view text, std::string_view key) noexcept;

/** The [General] values of a session file (in folder, the sessions folder) in file
 *  order; empty when the identifier is not one of ours or the file is missing. */
std::vector<std::pair<std::string, std::string>> SessionValues(const std::filesystem::path& folder,
                                                               std::string_view session_id);

/** Writes name = value pairs into [General] of the session file (created when
 *  missing, with SessID first). Names are trimmed; pairs whose name is empty or holds
 *  "=", "[", CR or LF are skipped, and CR and LF in values become blanks, so a value
 *  can never add a key. Throws std::system_error when the file cannot be written,
 *  std::invalid_argument for an identifier that is not one of ours. */
void SessionSave(const std::filesystem::path& folder, std::string_view session_id,
                 const std::vector<std::pair<std::string, std::string>>& values);
inline void SessionSave(const std::filesystem::path& folder, std::string_view session_id, std::string name,
                        std::string value) {
  SessionSave(folder, session_id, {{std::move(name), std::move(value)}});
}

struct SessionRequest {
  std::filesystem::path folder;  ///< the sessions folder
  std::string cookies;                  ///< the Cookie request header
  long long cookies_timeout_minutes = 30;  ///< COOKIESTO
  std::string cookie_domain;            ///< empty: no domain part
  Clock::time_point now;
  /** Variables a client may not supply (the project's PROTECTVARS): cookies of these
   *  names do not become request variables, so a cookie cannot stand in for a value
   *  the session should hold. */
  std::vector<std::string> protected_names = {};
  bool https = false;  ///< the request came over TLS: the cookie is Secure
  std::string key;     ///< the session key (LoadSessionKey)
};

struct SessionStart {
  std::string session_id;
  /** True when the browser's COB_SESSION cookie named a session of ours. */
  bool resumed = false;
  /** Text to append to Params: "&" + name + "=" + value for each session value and
   *  each cookie. Session values are form-encoded; cookie values are passed as sent
   *  (they are URL-encoded already, and a lookup decodes them once) with "&", "=" and
   *  a "%" that starts no escape encoded. Either way no value can add a variable. */
  std::string params_suffix;
};

/** Starts or resumes the session of a request: chooses the identifier (the browser's
 *  when this server signed it, else a new one), rewrites SessID into its file when it
 *  has one (the file's time is the session's last use), empties cookie_lines and adds
 *  the COB_SESSION cookie to it, and collects the session values (SessID and the
 *  file's values) and cookies for the request's variables. */
SessionStart StartSession(const SessionRequest& request, TCookieLines& cookie_lines);

}  // namespace tessaly::cobol
