/*
 * Finds, creates and reads the mail sender's settings file and merges its server values with a
 * job's overrides. ResolveSettingsPath picks the path, EnsureSettingsFile creates the file empty
 * with owner-only permissions when it is missing, and LoadMailSettings reads each key of the
 * SendMail section, falling back to the struct's defaults. EffectiveServer runs per job: it takes
 * overrides where they are given, clamps unknown authentication and TLS numbers to none, and keeps
 * the stored user and password tied to the stored host, port, TLS mode and authentication type.
 */
#include "mail/mail_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/ini_file.hpp"
#include "common/scramble.hpp"
#include "common/text.hpp"

namespace tessaly::mail {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kSection = "SendMail";
}  // namespace

fs::path ResolveSettingsPath(const fs::path& program_folder, const std::optional<std::string>& cfg) {
  if (!cfg) return program_folder / "tessalyEmail.dat";
  std::string name = *cfg;
  // The test ignores case and looks anywhere in the name: "mail" becomes "mail.dat", while
  // "Mail.DAT" and "a.dat.bak" stay as they are.
  if (ToLower(name).find(".dat") == std::string::npos) name += ".dat";
  // A name without '/' always lies in the program folder, whatever the working folder is.
  if (name.find('/') == std::string::npos) return program_folder / name;
  fs::path path(name);
  std::error_code ec;
  // A relative path with a folder, e.g. "cfg/mail.dat", is taken from the working folder when it
  // exists there or exists in neither place; the program folder is used only when the file exists
  // below it alone. Absolute paths come back unchanged.
  if (path.is_relative() && !fs::exists(path, ec) && fs::exists(program_folder / path, ec))
    return program_folder / path;
  return path;
}

void EnsureSettingsFile(const fs::path& path) {
  // O_EXCL makes the existence check and the creation one step: an existing file is never
  // truncated and keeps its own mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST) return;
  // errno is still the one from open, since nothing has run in between.
  throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
}

TMailSettings LoadMailSettings(const fs::path& path) {
  TIniFile ini(path);
  TMailSettings s;
  // Flags are stored as integers: any nonzero value reads as true, and the bool fallback becomes 0
  // or 1.
  auto flag = [&](std::string_view key, bool fallback) { return ini.ReadInteger(kSection, key, fallback) != 0; };
  auto number = [&](std::string_view key, int fallback) {
    return static_cast<int>(ini.ReadInteger(kSection, key, fallback));
  };
  s.Host = ini.ReadString(kSection, "Host", s.Host);
  s.Port = ini.ReadString(kSection, "Port", s.Port);
  s.From = ini.ReadString(kSection, "From", s.From);
  s.Auth = number("Auth", s.Auth);
  s.Username = ini.ReadString(kSection, "Username", s.Username);
  // Unlike the other keys, the password has no fallback of its own and always passes through
  // UnscrambleText.
  s.Password = UnscrambleText(ini.ReadString(kSection, "Password"));
  s.SaveLog = flag("SaveLog", s.SaveLog);
  s.UseSSL = flag("UseSSL", s.UseSSL);
  s.SSLType = number("SSLType", s.SSLType);
  s.Language = ini.ReadString(kSection, "Language", s.Language);
  s.OemChars = flag("OemChars", s.OemChars);
  s.Timeout = number("Timeout", s.Timeout);
  // A value from the file outside 1..3600 falls back to 60 seconds: 0 or 7200 become 60, while
  // 3600 stays.
  if (s.Timeout < 1 || s.Timeout > 3600) s.Timeout = 60;
  s.VerifyCert = flag("VerifyCert", s.VerifyCert);
  s.CAFile = ini.ReadString(kSection, "CAFile", s.CAFile);
  return s;
}

TEffectiveServer EffectiveServer(const TMailSettings& settings, const TServerOverrides& o,
                                 std::vector<std::string>* notes) {
  auto note = [notes](std::string text) {
    if (notes) notes->push_back(std::move(text));
  };
  TEffectiveServer e;
  e.host = !o.host.empty() ? o.host : settings.Host;
  e.port = !o.port.empty() ? o.port : settings.Port;
  // For authentication and TLS a negative override means "not given"; for host and port an empty
  // one does.
  e.auth_type = o.auth_type >= 0 ? o.auth_type : settings.Auth;
  // use_tls and tls_mode come from the overrides together, and only when a TLS mode was given.
  if (o.tls_mode >= 0) {
    e.use_tls = o.use_tls;
    e.tls_mode = o.tls_mode;
  } else {
    e.use_tls = settings.UseSSL;
    e.tls_mode = settings.SSLType;
  }
  // Numbers the file cannot mean are read as "none", never as a guess at a mechanism.
  if (e.auth_type < kAuthNone || e.auth_type > kAuthAuto) e.auth_type = kAuthNone;
  if (e.tls_mode < kTlsNone || e.tls_mode > kTlsExplicit) e.tls_mode = kTlsNone;

  // Compared without case or surrounding blanks, so " SMTP.Local " matches "smtp.local".
  const bool stored_server = IEquals(TrimCtl(e.host), TrimCtl(settings.Host)) &&
                             IEquals(TrimCtl(e.port), TrimCtl(settings.Port));
  const bool stored_secrets = !settings.Username.empty() || !settings.Password.empty();
  e.user = !o.user.empty() ? o.user : settings.Username;
  e.password = !o.password.empty() ? o.password : settings.Password;
  // With nothing stored to protect, or with both user and password supplied by the job, the merged
  // values stand.
  if (!stored_secrets || (!o.user.empty() && !o.password.empty())) return e;

  // The stored user or password would be used: only with the stored server, as stored.
  if (!stored_server) {
    // Only the job's own values stay; a stored one that filled an empty override is dropped.
    e.user = o.user;
    e.password = o.password;
    note("CFGEMAIL: server " + e.host + ":" + e.port + " is not the stored one; the stored user and password are not sent");
    // With no credentials at all, authentication is turned off rather than tried with empty ones.
    if (e.user.empty() && e.password.empty() && e.auth_type != kAuthNone) {
      e.auth_type = kAuthNone;
      note("CFGEMAIL: no user of its own, the mail goes without authentication");
    }
    return e;
  }
  const int stored_tls = settings.UseSSL ? settings.SSLType : kTlsNone;
  // A job that turned TLS off for the stored server gets the stored mode back; a stored mode
  // outside the known range is not applied.
  if (stored_tls > kTlsNone && stored_tls <= kTlsExplicit && e.ConnectionTls() == kTlsNone) {
    e.use_tls = true;
    e.tls_mode = stored_tls;
    note("CFGEMAIL: TLS stays on for the stored server and its stored user and password");
  }
  int stored_auth = settings.Auth;
  if (stored_auth < kAuthNone || stored_auth > kAuthAuto) stored_auth = kAuthNone;
  // Switching to none is allowed; a change to any other mechanism reverts to the stored type,
  // clamped like the override.
  if (e.auth_type != stored_auth && e.auth_type != kAuthNone) {
    e.auth_type = stored_auth;
    note("CFGEMAIL: the stored user and password keep their stored authentication type");
  }
  return e;
}

}  // namespace tessaly::mail
