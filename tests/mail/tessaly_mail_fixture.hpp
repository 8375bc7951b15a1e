#pragma once
// The rig of the tessalyMail end-to-end tests: a home with its settings, job files in a
// work folder, the real program run on them, and its process log read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "mail/smtp_test_server.hpp"
#include "support/digest.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cert.hpp"

namespace tessaly::test {

namespace fs = std::filesystem;

inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/** Index of the first line that begins with prefix, or -1. */
inline int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  return -1;
}

inline SmtpTestServer::Options WithAuth(std::string user_password) {
  SmtpTestServer::Options o;
  o.auth = std::move(user_password);
  return o;
}

inline SmtpTestServer::Options RejectingFirstSender() {
  SmtpTestServer::Options o;
  o.reject_mail_from = 1;
  return o;
}

class TessalyMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(work_);
  }

  void Settings(const std::string& keys) { WriteFileAtomic(home_ / "tessalyEmail.dat", "[SendMail]\r\n" + keys); }
  // Generous: a loaded machine can keep the test SMTP server busy for seconds with a
  // large attachment; the time limit itself is tested with a silent server.
  static std::string Server(int port) {
    return "Host=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\nSaveLog=1\r\nTimeout=30\r\n";
  }
  fs::path Job(const std::string& text, const std::string& name = "mail.job") {
    WriteFileAtomic(work_ / name, text);
    return work_ / name;
  }
  /** Runs the program; its standard error goes apart, to Error(). */
  ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), std::string(TESSALY_PROGRAM_DIR) + "/tessalyMail");
    env["TESSALY_HOME"] = home_.string();
    return RunProcess(args, ProcessOptions{env, work_, tmp_ / "stderr.txt"});
  }
  /** Standard error of the last run. */
  std::string Error() const { return TryReadFile(tmp_ / "stderr.txt").value_or(""); }
  /** The process log's lines without their time stamps. */
  std::vector<std::string> Log(const std::string& name = "tessalyemail.log") const {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(TryReadFile(home_ / name).value_or(""))) {
      const std::size_t end = line.find("] ");
      out.push_back(line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line);
    }
    return out;
  }
  std::string LogText() const { return TryReadFile(home_ / "tessalyemail.log").value_or(""); }
  /** A self-signed certificate for 127.0.0.1, made now. */
  void MakeCertificate() {
    test::MakeCertificate(tmp_ / "cert.pem", tmp_ / "key.pem", "127.0.0.1", "IP:127.0.0.1");
  }
  SmtpTestServer::Options Tls(bool implicit) {
    SmtpTestServer::Options o;
    o.cert = tmp_ / "cert.pem";
    o.key = tmp_ / "key.pem";
    o.implicit_tls = implicit;
    o.starttls = !implicit;
    return o;
  }

  TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path work_ = tmp_ / "work";
};

}  // namespace tessaly::test
