#pragma once
// A demo home for one test, laid out by examples/make-demo-home from this build,
// with tessaly_svc serving it, and a small cookie-keeping browser to talk to it.

#include <filesystem>
#include <map>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "server/cobol/session_store.hpp"
#include "server/svc_process.hpp"
#include "common/work_folders.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::test {

namespace fs = std::filesystem;

/** Sends one request on its own connection and reads the answer to its end: cookies
 *  as a browser sends them, a POST's body as a form. */
inline Response Exchange(int port, const std::string& method, const std::string& target,
                         const std::string& cookies = {}, const std::string& body = {},
                         const std::string& headers = {}) {
  std::string more = headers;
  if (!cookies.empty()) more += "Cookie: " + cookies + "\r\n";
  if (method == "POST") more += "Content-Type: application/x-www-form-urlencoded\r\n";
  return Request(port, method, target, more, body);
}

/** Keeps the cookies the server sets, as a browser does, and sends them back. */
class Browser {
 public:
  explicit Browser(int port) : port_(port) {}
  Response Get(const std::string& target) { return Keep(Exchange(port_, "GET", target, CookieHeader())); }
  /** headers: more request header lines, each ending in CR LF. */
  Response Post(const std::string& target, const std::string& body, const std::string& headers = {}) {
    return Keep(Exchange(port_, "POST", target, CookieHeader(), body, headers));
  }
  std::string Cookie(const std::string& name) const {
    const auto it = cookies_.find(name);
    return it == cookies_.end() ? std::string() : it->second;
  }
  void SetCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  std::string CookieHeader() const {
    std::string header;
    for (const auto& [n, v] : cookies_) header += (header.empty() ? "" : "; ") + n + "=" + v;
    return header;
  }

 private:
  Response Keep(Response a) {
    for (const std::string& line : a.SetCookies()) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) cookies_[line.substr(0, eq)] = line.substr(eq + 1, line.find(';') - eq - 1);
    }
    return a;
  }
  int port_;
  std::map<std::string, std::string> cookies_;
};

/** A demo home as scripts/demo lays it out, served by the real tessaly_svc. */
class ShopServer {
 public:
  /** prepare: changes to the laid-out home before the server starts. */
  explicit ShopServer(const std::function<void(const fs::path&)>& prepare = {}) {
    const auto made = RunProcess({std::string(TESSALY_SOURCE_DIR) + "/examples/make-demo-home",
                                   std::string(TESSALY_BINARY_DIR), home_.string(), "0"});
    if (made.exit_code != 0) throw std::runtime_error("cannot lay out the demo home: " + made.output);
    if (prepare) prepare(home_);
    svc_.emplace(home_);
  }
  int Port() const { return svc_->port; }
  const fs::path& Home() const { return home_; }
  fs::path Temp() const { return home_ / "tmp"; }
  fs::path CustomersFile() const { return home_ / "shop/data/customers.dat"; }
  /** The server's private folders under the temporary folder. */
  TWorkFolders Folders() const { return WorkFoldersOf(Temp()); }
  /** The value of a key in a session file, as the server wrote it. */
  std::optional<std::string> SessionValue(const std::string& session_id, const std::string& key) const {
    const auto lines = ReadLines(Folders().sessions / cobol::SessionStorageName(session_id), 1 << 16);
    if (!lines) return std::nullopt;
    for (const std::string& line : *lines)
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return std::nullopt;
  }
  std::vector<std::string> SessionFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folders().sessions, ec))
      if (e.path().filename().string().starts_with("sess_")) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  TempDir dir_;
  fs::path home_ = dir_.Path() / "home";
  std::optional<SvcProcess> svc_;
};

inline std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace tessaly::test
