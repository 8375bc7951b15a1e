/*
 * Client side of SMTP authentication: choosing a mechanism from the server's offer, mapping
 * setting numbers to names, and answering challenges. CRAM-SHA1 is computed here with OpenSSL's
 * HMAC-SHA1. Every other mechanism runs through a GNU SASL session that the constructor opens and
 * fills with the user and password, and that Answer steps with base64 challenges. The library
 * context is created once and shared by all sessions.
 */
#include "mail/smtp_auth.hpp"

#include <gsasl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>
#include <stdexcept>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "mail/mail_charset.hpp"

namespace tessaly::mail {

namespace {

Gsasl* Library() {
  // Initialised once, on first use; a failed init is kept as null and never retried, so every
  // constructor that needs it throws.
  static Gsasl* ctx = [] {
    Gsasl* c = nullptr;
    if (gsasl_init(&c) != GSASL_OK) c = nullptr;
    return c;
  }();
  return ctx;
}

}  // namespace

struct TSaslClient::Gsasl {
  Gsasl_session* session = nullptr;
  ~Gsasl() {
    if (session != nullptr) gsasl_finish(session);
  }
};

std::string ChooseMechanism(const std::vector<std::string>& offered) {
  // The order of preference is this list's, not the server's; NTLM is never chosen here.
  for (const char* mechanism : {"CRAM-SHA1", "CRAM-MD5", "LOGIN", "PLAIN"})
    for (const std::string& o : offered)
      if (IEquals(o, mechanism)) return mechanism;
  return {};
}

std::string MechanismName(int auth_type) {
  switch (auth_type) {
    case 1: return "PLAIN";
    case 2: return "LOGIN";
    case 3: return "CRAM-MD5";
    case 4: return "CRAM-SHA1";
    case 5: return "NTLM";
    default: return {};
  }
}

std::string CramSha1Response(std::string_view user, std::string_view password, std::string_view challenge) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The password is the HMAC key and the decoded challenge is the data; the answer is the user, a
  // blank and the digest in hex.
  HMAC(EVP_sha1(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &length);
  return std::string(user) + " " + ToHex(digest, length);
}

TSaslClient::TSaslClient(std::string mechanism, std::string user, std::string password)
    : mechanism_(std::move(mechanism)), user_(AnyToUtf8(user)), password_(AnyToUtf8(password)) {
  // CRAM-SHA1 needs no SASL session, so gsasl_ stays null for it.
  if (mechanism_ == "CRAM-SHA1") return;
  ::Gsasl* library = Library();
  if (library == nullptr) throw std::runtime_error("cannot start the SASL library");
  if (gsasl_client_support_p(library, mechanism_.c_str()) == 0)
    throw std::runtime_error("authentication " + mechanism_ + " is not available");
  gsasl_ = std::make_unique<Gsasl>();
  if (int rc = gsasl_client_start(library, mechanism_.c_str(), &gsasl_->session); rc != GSASL_OK)
    throw std::runtime_error(std::string("cannot start authentication: ") + gsasl_strerror(rc));
  std::string authid = user_;
  if (mechanism_ == "NTLM") {
    // A user given as "DOMAIN\name" is split into realm DOMAIN and authid name.
    if (const std::size_t slash = authid.find('\\'); slash != std::string::npos) {
      gsasl_property_set(gsasl_->session, GSASL_REALM, authid.substr(0, slash).c_str());
      authid.erase(0, slash + 1);
    }
  }
  gsasl_property_set(gsasl_->session, GSASL_AUTHID, authid.c_str());
  gsasl_property_set(gsasl_->session, GSASL_PASSWORD, password_.c_str());
}

TSaslClient::~TSaslClient() = default;

std::optional<std::string> TSaslClient::Initial() {
  // Only PLAIN sends an initial response; every other mechanism waits for the server's first
  // challenge.
  if (mechanism_ != "PLAIN") return std::nullopt;
  return Answer("");
}

std::string TSaslClient::Answer(std::string_view challenge) {
  // Counting the calls lets NTLM's first step be told apart from the later ones.
  const int step = steps_++;
  if (mechanism_ == "CRAM-SHA1") {
    const auto decoded = Base64Decode(challenge);
    if (!decoded) throw std::runtime_error("the server's challenge is not base64");
    return Base64Encode(CramSha1Response(user_, password_, *decoded));
  }
  // NTLM's first answer (the negotiation) takes no challenge; servers greet it with text.
  std::string input(mechanism_ == "NTLM" && step == 0 ? std::string_view() : challenge);
  char* output = nullptr;
  // gsasl_step64 takes and returns base64; GSASL_NEEDS_MORE means further round trips follow.
  const int rc = gsasl_step64(gsasl_->session, input.c_str(), &output);
  std::string out = output != nullptr ? output : "";
  // The output is freed before the status is checked, so it is released on failure too.
  gsasl_free(output);
  if (rc != GSASL_OK && rc != GSASL_NEEDS_MORE)
    throw std::runtime_error(std::string("authentication failed: ") + gsasl_strerror(rc));
  return out;
}

}  // namespace tessaly::mail
