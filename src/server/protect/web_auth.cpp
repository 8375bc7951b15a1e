/*
 * Decides whether a request may read a document in a protected folder. Rebuild fills a folder
 * index (folder -> blank-padded user names) and a user list (name -> password) from the AUTH
 * section. Check picks Basic or Digest, and both ask PasswordFor, which gives a password only when
 * the folder is protected and the user admitted. A failed check returns the challenge to send
 * back. The Digest path issues and consumes nonces, so it is not const.
 */
#include "server/protect/web_auth.hpp"

#include <openssl/crypto.h>

#include <filesystem>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace {

// Longer credentials than any browser sends are refused before they are decoded.
constexpr std::size_t kMaxBasicCredentials = 8192;

/** Compares secrets in a time that does not depend on where they differ. */
bool SameSecret(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so only the length can show through timing; CRYPTO_memcmp
  // compares the bytes themselves.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string QuotedString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // A realm like a"b becomes "a\"b", so it cannot end the quoted string early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

AuthScheme AuthSchemeOf(int type) noexcept {
  if (type == 0) return AuthScheme::Basic;
  if (type == 1) return AuthScheme::Digest;
  return AuthScheme::None;
}

std::string AuthFolderOf(std::string_view document) {
  // "a/../b" and "a//b" name the folder they lead to: a client cannot step past a
  // protected folder's check by spelling its path another way.
  const std::string normal = std::filesystem::path(document).lexically_normal().string();
  // The folder is everything before the last "/": "/docs/a/../b/page.html" gives "/docs/b", and a
  // path with no "/" gives an empty folder.
  const auto slash = normal.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : normal.substr(0, slash);
  return ToLower(folder);
}

std::optional<std::pair<std::string, std::string>> ParseBasicCredentials(std::string_view value) {
  value = Trim(value);
  // A size of at least 7 keeps value[5] in range and leaves at least one character after the
  // blank; the scheme name is compared without regard to case.
  if (value.size() < 7 || !IEquals(value.substr(0, 5), "Basic") || (value[5] != ' ' && value[5] != '\t'))
    return std::nullopt;
  const std::string_view credentials = Trim(value.substr(6));
  if (credentials.empty() || credentials.size() > kMaxBasicCredentials) return std::nullopt;
  const auto decoded = Base64Decode(credentials);
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  // The split is at the first colon, so "ann:pa:ss" gives user "ann" and password "pa:ss"; decoded
  // text with no colon is refused.
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

TWebAuth::TWebAuth(ClockFn clock, RandomSource random) : nonces_(std::move(clock), std::move(random)) {}

void TWebAuth::Rebuild(const TConfigServer::AuthSection& auth) {
  folders_.Clear();
  users_.Clear();
  for (std::size_t i = 0; i < auth.Users.Count(); ++i)
    users_.Add(auth.Users.Name(i), auth.Users.Item(i).Password, 0, {});
  for (std::size_t i = 0; i < auth.Folders.Count(); ++i)
    folders_.Add(ToLower(auth.Folders.Key(i)), " " + std::string(Trim(ReplaceAll(auth.Folders.Value(i), ";", " "))) + " ");
}

bool TWebAuth::IsProtected(std::string_view folder) const { return folders_.Find(folder) != nullptr; }

bool TWebAuth::IsAdmitted(std::string_view folder, std::string_view user) const {
  const std::string* users = folders_.Find(folder);
  // The empty-user test is needed because "ann;;bob" is stored as " ann  bob ", whose double blank
  // an empty name would match.
  if (users == nullptr || user.empty()) return false;
  return users->find(" " + std::string(user) + " ") != std::string::npos;
}

const std::string* TWebAuth::PasswordOf(std::string_view user) const {
  const TWebUser* u = users_.Find(user);
  return u == nullptr ? nullptr : &u->Password;
}

const std::string* TWebAuth::PasswordFor(std::string_view folder, std::string_view user) const {
  if (!IsProtected(folder) || !IsAdmitted(folder, user)) return nullptr;
  return PasswordOf(user);
}

TWebAuth::TResult TWebAuth::Check(AuthScheme scheme, const std::string& realm, std::string_view folder,
                                  const std::string* authorization, std::string_view method, std::string_view target) {
  if (scheme == AuthScheme::Basic) return CheckBasic(realm, folder, authorization);
  if (scheme == AuthScheme::Digest) return CheckDigest(realm, folder, authorization, method, target);
  // Any scheme other than Basic and Digest admits the request with no user.
  TResult ok;
  ok.ok = true;
  return ok;
}

TWebAuth::TResult TWebAuth::CheckBasic(const std::string& realm, std::string_view folder,
                                       const std::string* authorization) const {
  TResult r;
  r.challenge = "Basic realm=" + QuotedString(realm);
  // With no usable Basic credentials, ok and credentials_sent both stay false and only the
  // challenge is returned.
  if (authorization == nullptr) return r;
  const auto credentials = ParseBasicCredentials(*authorization);
  if (!credentials) return r;
  r.credentials_sent = true;
  r.user = credentials->first;
  const std::string* expected = PasswordFor(folder, r.user);
  // An unknown user, an unprotected folder and a user not admitted all give a null password and
  // fail just like a wrong password.
  r.ok = expected != nullptr && SameSecret(*expected, credentials->second);
  return r;
}

TWebAuth::TResult TWebAuth::CheckDigest(const std::string& realm, std::string_view folder,
                                        const std::string* authorization, std::string_view method,
                                        std::string_view target) {
  TResult r;
  // Each call issues and records a fresh nonce, so nonces are created only by failed checks.
  const auto challenge = [&](bool stale) {
    return "Digest realm=" + QuotedString(realm) + ", qop=\"auth\", algorithm=MD5, nonce=" + QuotedString(nonces_.Issue()) +
           (stale ? ", stale=true" : "");
  };
  const auto params = authorization ? ParseDigestParams(*authorization) : std::nullopt;
  if (!params) {
    r.challenge = challenge(false);
    return r;
  }
  r.credentials_sent = true;
  const auto get = [&](const char* name) -> std::string {
    const auto it = params->find(name);
    return it == params->end() ? std::string() : it->second;
  };
  r.user = get("username");
  const std::string nonce = get("nonce"), nc = get("nc"), cnonce = get("cnonce"), uri = get("uri");
  const std::string algorithm = get("algorithm");
  const std::string* password = PasswordFor(folder, r.user);
  // RFC 7616 3.4.6: the uri names this request's target.
  const bool well_formed = get("realm") == realm && IEquals(get("qop"), "auth") && !cnonce.empty() &&
                           !nonce.empty() && uri == target && (algorithm.empty() || IEquals(algorithm, "MD5"));
  // A mismatched realm, qop, uri or algorithm, or an unknown user, gets a fresh challenge without
  // stale, so the client asks its user again.
  if (password == nullptr || !well_formed) {
    r.challenge = challenge(false);
    return r;
  }
  // The response is checked before the nonce is consumed, so a wrong password never uses up a
  // nonce count.
  const std::string expected = DigestResponse(r.user, realm, *password, method, uri, nonce, nc, cnonce);
  if (!SameSecret(expected, ToLower(get("response")))) {
    r.challenge = challenge(false);
    return r;
  }
  // The password was right: a nonce that is old or used is stale, and the client
  // retries with a new one without asking its user again (RFC 7616 3.3).
  switch (nonces_.Accept(nonce, nc)) {
    case TDigestNonces::Use::Accepted:
      r.ok = true;
      return r;
    case TDigestNonces::Use::Unknown:
    case TDigestNonces::Use::Replayed:
      break;
  }
  // The user is still reported in r.user, but ok stays false.
  r.challenge = challenge(true);
  return r;
}

}  // namespace tessaly
