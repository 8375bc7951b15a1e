#pragma once
// The real SMTP server of the mail tests: aiosmtpd run by smtp_server.py on a free
// loopback port, stopped when the object goes. Received messages are read back from
// the summaries the script writes with Python's own MIME parser.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "support/run_process.hpp"

namespace tessaly::test {

struct ReceivedPart {
  std::string content_type;
  std::string content_id;
  std::string disposition;
  std::string filename;
  std::size_t size = 0;
  std::string sha256;
  std::string charset;
  std::string text;  ///< decoded text of text parts (UTF-8)
};

/** One address of an address header as the parser read it. */
struct ReceivedAddress {
  std::string name;     ///< the display name, decoded
  std::string address;
  bool operator==(const ReceivedAddress&) const = default;
};

struct ReceivedMail {
  std::string mail_from;
  std::vector<std::string> rcpt;
  bool tls = false;
  std::string login;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::vector<ReceivedAddress>> addresses;  ///< From, To, Cc, Bcc
  std::vector<ReceivedPart> parts;
  std::vector<std::string> defects;
  std::string raw;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  /** The addresses of From, To, Cc or Bcc; none when the header is absent. */
  std::vector<ReceivedAddress> Addresses(const std::string& name) const {
    auto it = addresses.find(name);
    return it == addresses.end() ? std::vector<ReceivedAddress>{} : it->second;
  }
  const ReceivedPart* Part(const std::string& content_type) const {
    for (const ReceivedPart& p : parts)
      if (p.content_type == content_type) return &p;
    return nullptr;
  }
  bool HasPart(const std::string& content_type) const { return Part(content_type) != nullptr; }
};

class SmtpTestServer {
 public:
  struct Options {
    bool implicit_tls = false;
    bool starttls = false;
    std::string auth;  ///< "user:password": AUTH required
    int reject_mail_from = 0;
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  SmtpTestServer(const std::filesystem::path& dir, const Options& options) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::vector<std::string> args{"/usr/bin/python3", std::string(TESSALY_SOURCE_DIR) + "/tests/mail/smtp_server.py",
                                  "--dir", dir_.string()};
    if (!options.cert.empty()) args.insert(args.end(), {"--cert", options.cert.string(), "--key", options.key.string()});
    if (options.implicit_tls) args.push_back("--implicit");
    if (options.starttls) args.push_back("--starttls");
    if (!options.auth.empty()) args.insert(args.end(), {"--auth", options.auth});
    if (options.reject_mail_from > 0) args.insert(args.end(), {"--reject-mail-from", std::to_string(options.reject_mail_from)});
    process_.emplace(args, test::ProcessOptions{{}, {}, dir_ / "server-stderr.txt"});
    const std::string text = process_->ReadLine(std::chrono::seconds(30)).value_or("");
    if (!text.starts_with("PORT ")) {
      Stop();
      throw std::runtime_error("the SMTP server did not start: " + text + " " +
                               TryReadFile(dir_ / "server-stderr.txt").value_or(""));
    }
    port = std::stoi(text.substr(5));
  }
  ~SmtpTestServer() { Stop(); }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  /** Every message received so far, in order. */
  std::vector<ReceivedMail> Messages() const {
    std::vector<ReceivedMail> out;
    for (int i = 1;; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d", i);
      auto summary = TryReadFile(dir_ / (std::string(name) + ".txt"));
      if (!summary) break;
      out.push_back(Parse(*summary));
      out.back().raw = TryReadFile(dir_ / (std::string(name) + ".eml")).value_or("");
    }
    return out;
  }

  /** Every PLAIN or LOGIN attempt so far, right or wrong: "MECHANISM\tlogin\tpassword". */
  std::vector<std::string> AuthAttempts() const { return SplitLines(TryReadFile(dir_ / "auth.txt").value_or("")); }

  int port = 0;

 private:
  static ReceivedMail Parse(const std::string& summary) {
    ReceivedMail m;
    for (const std::string& line : SplitLines(summary)) {
      const std::vector<std::string> f = Split(line, '\t');
      if (f.empty()) continue;
      if (f[0] == "mail_from" && f.size() > 1) m.mail_from = f[1];
      else if (f[0] == "rcpt" && f.size() > 1) m.rcpt.push_back(f[1]);
      else if (f[0] == "tls" && f.size() > 1) m.tls = f[1] == "1";
      else if (f[0] == "login" && f.size() > 1) m.login = f[1];
      else if (f[0] == "header" && f.size() > 2) m.headers[f[1]] = f[2];
      else if (f[0] == "address" && f.size() > 3) m.addresses[f[1]].push_back({f[2], f[3]});
      else if (f[0] == "defect" && f.size() > 1) m.defects.push_back(f[1]);
      else if (f[0] == "part" && f.size() >= 3) {
        ReceivedPart p;
        p.content_type = f[2];
        if (f.size() >= 9) {
          p.content_id = f[3];
          p.disposition = f[4];
          p.filename = f[5];
          p.size = std::stoul(f[6]);
          p.sha256 = f[7];
          p.charset = f[8];
        }
        m.parts.push_back(std::move(p));
      } else if (f[0] == "text" && f.size() > 2 && !m.parts.empty()) {
        m.parts.back().text = Base64Decode(f[2]).value_or("");
      }
    }
    return m;
  }

  void Stop() { process_.reset(); }  // SIGTERM, then SIGKILL after a while

  std::filesystem::path dir_;
  std::optional<test::TestProcess> process_;
};

}  // namespace tessaly::test
