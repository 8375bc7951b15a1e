#include "server/cobol/cob_dev.hpp"

#include <stdexcept>
#include <system_error>

#include "cobol_source/cob_project.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/cobol/var_file.hpp"

namespace tessaly::cobol {

namespace {

// A source's warnings beyond this many are counted, not logged one by one.
constexpr std::size_t kMaxLoggedWarnings = 20;
// Longest log line, so a huge parameter cannot flood the log.
constexpr std::size_t kMaxLogLine = 1000;

std::string Decoded(std::string_view request, std::string_view name) {
  auto value = UrlDecode(DevVar(request, name), UrlDecoding::ProgramValue);
  if (!value) throw std::invalid_argument("cannot decode /cobdev parameter " + std::string(name) + ": a \"%\" starts no escape");
  return std::move(*value);
}

}  // namespace

std::string DevAnswer(int code) {
  const std::string line = code == kDevOk ? "<code=0>" : "<code=\"" + std::to_string(code) + "\">";
  return "<html>\r\n" + line + "\r\n</html>\r\n";
}

std::string DevVar(std::string_view text, std::string_view name) {
  // Searching "&NAME=" in "&" + text: a parameter begins at the start or after a "&".
  for (std::size_t at = 0;;) {
    const std::string_view rest = text.substr(at);
    if (rest.size() > name.size() && rest[name.size()] == '=' && IEquals(rest.substr(0, name.size()), name)) {
      const std::string_view value = rest.substr(name.size() + 1);
      return std::string(value.substr(0, value.find('&')));
    }
    const std::size_t next = text.find('&', at);
    if (next == std::string_view::npos) return {};
    at = next + 1;
  }
}

void TCobDev::Log(const std::string& line) const {
  if (!log_) return;
  // Lines quote what the client sent: no byte of it may start a line of its own.
  std::string text = "CobDev: " + line.substr(0, kMaxLogLine);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  log_(text);
}

std::string TCobDev::Handle(std::string_view request) {
  const std::string code = DevVar(request, "ProID");
  const std::string func = DevVar(request, "func");
  if (Trim(code).empty() || Trim(func).empty()) return DevAnswer(kDevMissing);
  // The server runs only projects with a plain code; one it could never run, or one
  // that would name a file outside the xml folder, is not written.
  if (!IsPlainName(code)) {
    Log("ProID " + code + " is no plain name (letters, digits, \"_\", \"-\", \".\")");
    return DevAnswer(kDevMissing);
  }
  const std::string f = ToLower(func);
  if (f == "updproject") return UpdateProject(code, request);
  if (f == "updprogram") return UpdateProgram(code, ToLower(Trim(DevVar(request, "prog"))), request);
  Log("unknown func " + func);
  return DevAnswer(kDevMissing);
}

std::string TCobDev::UpdateProject(const std::string& code, std::string_view request) {
  CobProjectValues values;
  values.Description = Decoded(request, "description");
  // The run-time command is run as the server, and the working directory is where the
  // gateway loads a program's module from: either one is a command of the server's
  // user. They are set in the project file (the editor, tessaly_cobimport), never by a
  // request.
  for (const char* name : {"directory", "runtime"})
    if (!DevVar(request, name).empty())
      Log(code + ": " + name + " not changed: a project's " + name + " is set in its project file, not through /cobdev");
  std::lock_guard lock(mutex_);
  try {
    const auto file = CobProjectFile(home_, code);
    if (!file) return DevAnswer(kDevMissing);
    UpdateProjectFile(*file, values);
  } catch (const std::exception& e) {
    Log(code + ": " + e.what());
    return DevAnswer(kDevProjectFile);
  }
  return DevAnswer(kDevOk);
}

std::string TCobDev::UpdateProgram(const std::string& code, const std::string& prog, std::string_view request) {
  if (!IsPlainName(prog)) {
    Log(code + ": prog " + prog + " is no plain name");
    return DevAnswer(kDevMissing);
  }
  // Requests find a program by the name before its first "." ("custlist.cbl" is
  // custlist): the block goes under that name, or no request could reach it.
  const std::string name = ProgramLookupName(prog);  // not empty: a plain name has no leading "."
  const std::string source = Decoded(request, "code");
  std::lock_guard lock(mutex_);
  CobPublication publication;
  try {
    const auto file = CobProjectFile(home_, code);
    if (!file) return DevAnswer(kDevMissing);
    publication = UpdateProgramFile(*file, home_, name, source);
  } catch (const std::exception& e) {
    Log(code + " " + name + ": " + e.what());
    return DevAnswer(kDevProjectFile);
  }
  const std::string where = code + " " + name + ": ";
  for (std::size_t i = 0; i < publication.warnings.size() && i < kMaxLoggedWarnings; ++i)
    Log(where + publication.warnings[i]);
  if (publication.warnings.size() > kMaxLoggedWarnings)
    Log(where + std::to_string(publication.warnings.size() - kMaxLoggedWarnings) + " more warnings");
  if (!publication.ok) {
    Log(where + publication.error + "; the project file is unchanged");
    return DevAnswer(kDevBadSource);
  }
  const std::string kept = publication.written ? "" : "; the program keeps its fields";
  if (publication.group.empty()) Log(where + "no *<TESSALY-DATA comment names a group: no fields published" + kept);
  else if (!publication.group_found) Log(where + "group " + publication.group + " not found: no fields published" + kept);
  else Log(where + std::to_string(publication.fields.size()) + " fields of " + publication.group + " published");
  return DevAnswer(kDevOk);
}

}  // namespace tessaly::cobol
