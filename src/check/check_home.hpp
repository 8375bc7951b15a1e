#pragma once
// `tessaly_svc --check [PROJECT]`: reads a home folder's tessaly.dat and its project
// files the way the server would, without starting it, and says what would go wrong:
// every problem with the file it is in and how to fix it.

#include <filesystem>
#include <ostream>
#include <string>

namespace tessaly::check {

/** What the check writes: a heading per file, one line per finding. */
class TCheckReport {
 public:
  explicit TCheckReport(std::ostream& out) : out_(out) {}

  /** Starts the findings of one file. */
  void File(const std::string& title, const std::filesystem::path& path);
  void Ok(const std::string& what);
  /** A note that is no problem (a port in use by a running server, say). */
  void Note(const std::string& what);
  void Problem(const std::string& what, const std::string& fix);

  int Problems() const noexcept { return problems_; }

 private:
  std::ostream& out_;
  int problems_ = 0;
};

/** Checks tessaly.dat of home. */
void CheckSettings(const std::filesystem::path& home, TCheckReport& report);

/** Checks the project files of home (the .xml files of xml/), or only the project
 *  code names. */
void CheckProjects(const std::filesystem::path& home, const std::string& code, TCheckReport& report);

/** The whole check, written to out; the exit code: 0 when nothing is wrong, else 1. */
int RunCheck(const std::filesystem::path& home, const std::string& project, std::ostream& out);

}  // namespace tessaly::check
