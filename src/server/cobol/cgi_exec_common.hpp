#pragma once
// What the two halves of an execution (cgi_exec.cpp: Run; cgi_exec_finish.cpp: Finish
// and the answer) share. Not for other users.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "server/cobol/cgi_exec.hpp"

namespace tessaly::cobol {

namespace detail {

inline PageSettings PageSettingsOf(const TExecSettings& s, const std::string& version,
                                   const std::filesystem::path& work_dir, const std::filesystem::path& template_dir) {
  PageSettings p;
  p.work_dir = work_dir;
  const TAppliedSettings& server = *s.server;
  const std::filesystem::path temp_dir = server.TempFolder();
  p.doc_dir = server.doc_root;
  // Pages are made of the project's own files and the documents, never of a request's
  // work files (another client's variables, session or uploads); mail jobs are written
  // to the temporary folder, so SENDMAIL alone may name a file there.
  p.allowed_roots = {server.doc_root};
  p.mail_roots = {server.doc_root, temp_dir};
  p.closed_folders = {temp_dir};
  if (!template_dir.empty()) p.allowed_roots.insert(p.allowed_roots.begin(), template_dir);
  if (!work_dir.empty()) {
    p.allowed_roots.insert(p.allowed_roots.begin(), work_dir);
    p.mail_roots.insert(p.mail_roots.begin(), work_dir);
  }
  p.trim_right_vars = server.Config().CobCgi.TrimRightCobVars;
  p.version = version.empty() ? "HTTP/1.1" : version;
  return p;
}

/** An execution log line: peer, number, ": 200 : RUN (", the number in hex, ")",
 *  message; cut to 255 characters. */
inline std::string ExecLogLine(const std::string& remote, const std::string& number_text, std::uint32_t number,
                               const std::string& message) {
  char hex[12];
  std::snprintf(hex, sizeof hex, "%08X", number);
  std::string line = remote + " " + number_text + ": 200 : RUN (" + (number == 0 ? std::string("0") : hex) + ")" + message;
  if (line.size() > 255) line.resize(255);
  return line;
}

inline std::string Quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

/** A path as an error names it: relative to the home folder when it lies below it
 *  ("xml/LEDGR.xml"), so a page shows no more of the machine than needed; else whole. */
inline std::string ShownPath(const std::filesystem::path& home, const std::filesystem::path& path) {
  const std::filesystem::path rel = path.lexically_normal().lexically_relative(home.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return path.lexically_normal().string();
  return rel.string();
}

}  // namespace detail

template <class Fn>
void TCgiExec::Guarded(const char* step, Fn&& fn) noexcept {
  try {
    if (fault_hook_for_tests) fault_hook_for_tests(step);
    fn();
  } catch (const std::exception& e) {
    Fail(std::string(step) + ": " + e.what());
  } catch (...) {
    Fail(std::string(step) + ": unknown error");
  }
}

}  // namespace tessaly::cobol
