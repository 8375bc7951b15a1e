#pragma once
// HTTP authentication of protected folders: the lists of the AUTH section (TWebAuth)
// and the check of a request's credentials, Basic (RFC 7617) or Digest (RFC 7616, MD5,
// qop=auth, with server nonces that expire and nonce counts that are never accepted
// twice).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/config_lists.hpp"
#include "common/config_server.hpp"
#include "common/dates.hpp"
#include "common/random.hpp"
#include "server/protect/web_auth_digest.hpp"

namespace tessaly {

/** The kind of authentication the AUTH Type asks for. */
enum class AuthScheme { None, Basic, Digest };

/** Type 0 is Basic, 1 Digest; any other value asks for none. */
AuthScheme AuthSchemeOf(int type) noexcept;

/** The folder part of a document path, lower-cased, without its trailing "/" (the
 *  path is normalised first: "a/../b" is "b"). */
std::string AuthFolderOf(std::string_view document);

/** User and password of a "Basic" Authorization value; nothing when it is no Basic
 *  credential or does not decode. */
std::optional<std::pair<std::string, std::string>> ParseBasicCredentials(std::string_view authorization);

class TWebAuth {
 public:
  using ClockFn = std::function<Clock::time_point()>;

  explicit TWebAuth(ClockFn clock = nullptr, RandomSource random = {});

  /** Clears both lists and fills them from the AUTH section: every user (name ->
   *  password), every folder (lower-cased -> " user1 user2 "). */
  void Rebuild(const TConfigServer::AuthSection& auth);

  bool IsProtected(std::string_view folder) const;
  /** True when user is a whole, blank-delimited name of the folder's users. */
  bool IsAdmitted(std::string_view folder, std::string_view user) const;
  /** The password of user, or nothing. */
  const std::string* PasswordOf(std::string_view user) const;
  /** The expected password of user for a document in folder: nothing unless the
   *  folder is protected and the user admitted to it. */
  const std::string* PasswordFor(std::string_view folder, std::string_view user) const;

  const TStringIndex& Folders() const noexcept { return folders_; }

  /** The outcome of checking one request. */
  struct TResult {
    bool ok = false;
    bool credentials_sent = false;  ///< the request carried credentials of the scheme
    std::string user;
    std::string challenge;          ///< the WWW-Authenticate value when !ok
  };
  /** Checks the Authorization value (null: none sent) of a request for a document in
   *  folder, method and target as sent. */
  TResult Check(AuthScheme scheme, const std::string& realm, std::string_view folder, const std::string* authorization,
                std::string_view method, std::string_view target);

  TDigestNonces& Nonces() noexcept { return nonces_; }

 private:
  TResult CheckBasic(const std::string& realm, std::string_view folder, const std::string* authorization) const;
  TResult CheckDigest(const std::string& realm, std::string_view folder, const std::string* authorization,
                      std::string_view method, std::string_view target);

  TStringIndex folders_;
  TWebUserList users_;
  TDigestNonces nonces_;
};

}  // namespace tessaly
