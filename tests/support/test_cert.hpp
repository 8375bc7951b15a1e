#pragma once
// Self-signed certificates for tests of TLS (the HTTPS listener, SMTP over TLS, client
// certificates), made by the openssl tool when the test runs.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_process.hpp"

namespace tessaly::test {

/** Writes a self-signed certificate for common_name, valid for two days, and its P-256
 *  key in PEM. alt_name: a subjectAltName ("IP:127.0.0.1" for a client that checks the
 *  address), none when empty; pass_phrase: the key is stored encrypted with it, plain
 *  when empty. Throws std::runtime_error with openssl's words when it cannot. */
inline void MakeCertificate(const std::filesystem::path& cert, const std::filesystem::path& key,
                            const std::string& common_name = "localhost", const std::string& alt_name = {},
                            const std::string& pass_phrase = {}) {
  std::vector<std::string> argv{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-days", "2", "-subj", "/CN=" + common_name, "-keyout", key.string(),
                                "-out", cert.string()};
  if (pass_phrase.empty()) argv.push_back("-nodes");
  else argv.insert(argv.end(), {"-passout", "pass:" + pass_phrase});
  if (!alt_name.empty()) argv.insert(argv.end(), {"-addext", "subjectAltName=" + alt_name});
  const ProcessResult made = RunProcess(argv);
  if (made.exit_code != 0) throw std::runtime_error("cannot make a certificate: " + made.output);
}

}  // namespace tessaly::test
