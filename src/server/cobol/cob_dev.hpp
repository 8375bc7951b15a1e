#pragma once
// The developer interface behind "/cobdev" (only for requests posted with the local
// control key while DevInterface is on; the dispatcher checks): a development tool
// records a project's description or publishes a program's fields from its COBOL
// source into the project file.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaly::cobol {

/** Answer codes of the developer interface. */
enum TCobDevCode : int {
  kDevOk = 0,
  kDevMissing = 1001,       ///< ProID, func or (updprogram) prog missing, blank or unusable
  kDevRefused = 1002,       ///< off, not posted, or without the key (answered by the dispatcher)
  kDevBadSource = 1003,     ///< the source cannot be read as a whole; nothing written
  kDevProjectFile = 1004,   ///< the project file cannot be read or written; unchanged
};

/** The answer body of one code: "<html>", "<code=0>" or <code="N">, "</html>", each
 *  line ending in CR LF. */
std::string DevAnswer(int code);

/** A parameter of a developer request: "&" + name + "=" looked up in "&" + text,
 *  ignoring case; the first one; its value runs to the next "&". Not decoded. */
std::string DevVar(std::string_view text, std::string_view name);

class TCobDev {
 public:
  using LogFn = std::function<void(const std::string&)>;

  /** home holds the xml folder of project files; log takes one line per failure. */
  TCobDev(std::filesystem::path home, LogFn log) : home_(std::move(home)), log_(std::move(log)) {}

  /** The answer body for a request's text (the query; for POST the query, "&" and the
   *  body). func updproject records description in the project block of
   *  xml/PROID.xml (directory and runtime are logged and left as they are); func
   *  updprogram publishes the fields of the
   *  source in code as program prog. Updates are made one at a time. Throws
   *  std::invalid_argument when a decoded value holds a "%" that starts no escape. */
  std::string Handle(std::string_view request);

 private:
  std::string UpdateProject(const std::string& code, std::string_view request);
  std::string UpdateProgram(const std::string& code, const std::string& prog, std::string_view request);
  void Log(const std::string& line) const;

  std::filesystem::path home_;
  LogFn log_;
  std::mutex mutex_;  // one read-modify-write of a project file at a time
};

}  // namespace tessaly::cobol
