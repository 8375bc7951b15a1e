#pragma once
// SMTP authentication (RFC 4954) as a SASL client: PLAIN, LOGIN, CRAM-MD5 and NTLM
// through GNU SASL, CRAM-SHA1 (which it lacks) with OpenSSL's HMAC.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::mail {

/** The mechanism an automatic choice takes among those a server offers (strongest
 *  first), or empty when it offers none this client has. */
std::string ChooseMechanism(const std::vector<std::string>& offered);

/** The SASL name of an authentication type of the settings (1 PLAIN .. 5 NTLM). */
std::string MechanismName(int auth_type);

class TSaslClient {
 public:
  /** Starts the mechanism for user and password (single-byte text is sent as UTF-8;
   *  "DOMAIN\\user" gives NTLM its domain). Throws std::runtime_error when it cannot. */
  TSaslClient(std::string mechanism, std::string user, std::string password);
  ~TSaslClient();
  TSaslClient(const TSaslClient&) = delete;
  TSaslClient& operator=(const TSaslClient&) = delete;

  const std::string& Mechanism() const noexcept { return mechanism_; }
  /** The base64 response sent on the AUTH line itself, when the mechanism has one. */
  std::optional<std::string> Initial();
  /** The base64 answer to a server challenge as it came after "334 ". Throws
   *  std::runtime_error when the challenge cannot be answered. */
  std::string Answer(std::string_view challenge);

 private:
  struct Gsasl;
  std::string mechanism_;
  std::string user_;
  std::string password_;
  std::unique_ptr<Gsasl> gsasl_;
  int steps_ = 0;
};

/** The CRAM-SHA1 answer: user, a blank and the hex HMAC-SHA1 of the challenge keyed by
 *  the password (the CRAM-MD5 rule of RFC 2195 with SHA-1). Not base64. */
std::string CramSha1Response(std::string_view user, std::string_view password, std::string_view challenge);

}  // namespace tessaly::mail
