#include "server/cobol/session_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/files.hpp"
#include "common/ini_file.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"

namespace tessaly::cobol {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "sess_";
constexpr std::size_t kLetters = 17;
constexpr std::size_t kMaxSuffixDigits = 9;
// Three groups of ten letters; any 30 letters would do.
constexpr std::string_view kAlphabet = "KbQxRmTfWz" "hNcVjPsLdY" "gAtEuHkBnM";
constexpr std::string_view kSection = "General";
constexpr unsigned kSessionFileMode = 0600;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMinKeyBytes = 16;

// Writes to one session file are read-modify-write: two requests of one browser at
// once would each write back what they read, and one value would be lost. They are
// serialised per identifier (striped: ids that share a stripe just wait for each
// other).
std::mutex& SessionLock(std::string_view session_id) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string_view>{}(session_id) % stripes.size()];
}

bool IsAsciiLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string CleanValue(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool AcceptableKey(std::string_view key) noexcept {
  return !key.empty() && key.find_first_of("=[\r\n") == std::string_view::npos;
}

// Session values are plain text: form-encoded, a lookup decodes them back exactly.
void AppendParam(std::string& params, std::string_view name, std::string_view value) {
  params.append("&").append(UrlEncode(name, UrlEncoding::Form)).append("=").append(UrlEncode(value, UrlEncoding::Form));
}

// Cookie values arrive URL-encoded already: they go in as sent, so a lookup decodes
// them once (J%C3%B6rg reads as Jörg). Only what could end the value ("&", "=") and a
// "%" that starts no escape (which would make the value undecodable) are encoded.
void AppendCookie(std::string& params, std::string_view name, std::string_view value) {
  params.append("&").append(UrlEncode(name, UrlEncoding::Form)).append("=").append(UrlEncode(value, UrlEncoding::PreEncoded));
}

// The number of an identifier: the first 8 bytes of HMAC-SHA256(key, letters), below
// 10^9 so that it keeps the form of 1 to 9 digits. A guess is right once in 10^9.
std::string CheckNumber(std::string_view letters, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(letters.data());
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, letters.size(), mac, &size) == nullptr ||
      size < 8)
    throw std::runtime_error("cannot sign a session identifier");
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | mac[i];
  return std::to_string(n % 1000000000u);
}

}  // namespace

std::string LoadSessionKey(const fs::path& file) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      unsigned char key[kKeyBytes];
      RandomBytes(key, sizeof key);
      const bool written = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
      const int err = errno;
      ::close(fd);
      if (!written) {
        ::unlink(file.c_str());
        throw std::system_error(err, std::generic_category(), "cannot write " + file.string());
      }
      return std::string(reinterpret_cast<const char*>(key), sizeof key);
    }
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    auto key = TryReadFile(file, 4096);
    if (key && key->size() >= kMinKeyBytes) return *key;
    // A key file cut short (a crash while it was made): an empty one is made anew.
    if (key && key->empty() && ::unlink(file.c_str()) == 0) continue;
    break;
  }
  throw std::system_error(EINVAL, std::generic_category(), "cannot read the session key " + file.string());
}

bool IsSessionId(std::string_view text) noexcept {
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  if (text.size() <= kLetters || text.size() > kLetters + kMaxSuffixDigits) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i < kLetters ? !IsAsciiLetter(c) : !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string NewSessionId(std::string_view key) {
  // 17 letters of 30: 30^17 identifiers, so two sessions never meet by chance.
  const std::string letters = RandomLetters(kAlphabet, kLetters);
  return std::string(kPrefix) + letters + CheckNumber(letters, key);
}

bool IsOwnSessionId(std::string_view text, std::string_view key) noexcept {
  if (key.empty() || !IsSessionId(text)) return false;
  const std::string_view letters = text.substr(kPrefix.size(), kLetters);
  const std::string_view number = text.substr(kPrefix.size() + kLetters);
  try {
    const std::string expected = CheckNumber(letters, key);
    return expected.size() == number.size() && CRYPTO_memcmp(expected.data(), number.data(), number.size()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string SessionStorageName(std::string_view session_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(session_id.data(), session_id.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32)
    throw std::runtime_error("cannot hash a session identifier");
  return std::string(kPrefix) + ToHex(digest, size);
}

std::vector<std::pair<std::string, std::string>> SessionValues(const fs::path& folder,
                                                               std::string_view session_id) {
  if (!IsSessionId(session_id)) return {};
  TIniFile ini(folder / SessionStorageName(session_id));
  return ini.SectionValues(kSection);
}

void SessionSave(const fs::path& folder, std::string_view session_id,
                 const std::vector<std::pair<std::string, std::string>>& values) {
  if (!IsSessionId(session_id)) throw std::invalid_argument("cannot save a session without a valid identifier");
  const fs::path path = folder / SessionStorageName(session_id);
  std::lock_guard lock(SessionLock(session_id));
  TIniFile ini(path);
  // A session's first value makes its file, which starts with its identifier as the
  // program saw it.
  if (ini.ReadString(kSection, "SessID").empty()) ini.WriteString(kSection, "SessID", session_id);
  for (const auto& [name, value] : values) {
    const std::string_view key = Trim(name);
    if (AcceptableKey(key)) ini.WriteString(kSection, key, Trim(CleanValue(value)));
  }
  ini.SaveToFile(path, kSessionFileMode, Durability::Volatile);
}

SessionStart StartSession(const SessionRequest& request, TCookieLines& cookie_lines) {
  SessionStart out;
  const auto sent = GetCookie(request.cookies, "COB_SESSION");
  // Only a session this server started is resumed: an identifier the browser made up
  // (or one whose file is gone) gets a fresh one, so nobody can fix a victim's session
  // to a name of their choosing.
  if (request.key.empty()) throw std::invalid_argument("cannot start a session without the session key");
  out.resumed = sent && IsOwnSessionId(*sent, request.key);
  out.session_id = out.resumed ? *sent : NewSessionId(request.key);

  // A session of ours with a file: SessID is rewritten on every request (the file's
  // time is the session's last use), and its values come along. Without a file it
  // holds SessID alone. A new session shows the program nothing yet.
  if (out.resumed) {
    const fs::path path = request.folder / SessionStorageName(out.session_id);
    std::lock_guard lock(SessionLock(out.session_id));
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      TIniFile ini(path);
      ini.WriteString(kSection, "SessID", out.session_id);
      ini.SaveToFile(path, kSessionFileMode, Durability::Volatile);
      for (const auto& [key, value] : ini.SectionValues(kSection)) {
        const std::string_view name = Trim(key);
        if (!value.empty()) AppendParam(out.params_suffix, name, value);
      }
    } else {
      AppendParam(out.params_suffix, "SessID", out.session_id);
    }
  }

  cookie_lines.clear();
  // The identifier is the browser's key to its session: no page script needs it
  // (HttpOnly keeps it from an injected one), and one that came over TLS never travels
  // in clear text (RFC 6265, 4.1.2.5 and 4.1.2.6).
  cookie_lines.AddCookie("COB_SESSION", out.session_id, request.https, request.cookie_domain, "/",
                         SessionCookieExpiry(request.now, request.cookies_timeout_minutes), true);

  for (const std::string& piece : Split(request.cookies, ';')) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = Trim(std::string_view(piece).substr(0, eq));
    const bool is_protected = std::any_of(request.protected_names.begin(), request.protected_names.end(),
                                          [&](const std::string& p) { return IEquals(p, name); });
    if (is_protected) continue;
    if (auto value = GetCookie(request.cookies, name)) AppendCookie(out.params_suffix, name, *value);
  }
  return out;
}

}  // namespace tessaly::cobol
