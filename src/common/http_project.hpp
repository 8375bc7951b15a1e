#pragma once
// A COBOL application project: where its programs run, how the COBOL run time is
// started, and the ordered field list each program receives from a request.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/** One field a program receives; every value is text as read. */
struct ThttpParameter {
  std::string Name;        ///< lower-cased
  std::string Type = "X";  ///< "X" or "9", upper-cased
  std::string Size = "1";
  std::string Int = "0";
  std::string Dec = "0";
  std::string Sign = "N";

  /** Signed when the trimmed Sign is "Y", "1" or "YES". */
  bool IsSigned() const;
  /** Size, Int, Dec as numbers: 1 when not a number. */
  long long SizeValue() const;
  long long IntValue() const;
  long long DecValue() const;
  bool operator==(const ThttpParameter&) const = default;
};

class THttpParameterList : public std::vector<ThttpParameter> {};

struct THttpProgram {
  std::string Name;         ///< lower-cased
  std::string RouteParams;  ///< "/"-separated names of the extra route segments, trimmed
  THttpParameterList Parameters;
  bool operator==(const THttpProgram&) const = default;
};

class THttpProgramList : public std::vector<THttpProgram> {
 public:
  /** Index of the first program whose name equals name ignoring case, or -1. */
  int IndexOfProgram(std::string_view name) const;
};

class THttpProject {
 public:
  std::string Description;
  std::string Directory;
  std::string TemplateDir;
  std::string BaseDir;
  std::string ProtectVars;
  std::string Runtime;
  std::string RuntimeType;
  std::string ProcessShow;
  /** "Y": the programs run inside a warm gateway without a fork (see IsResident). */
  std::string Resident;
  std::filesystem::path FileName;
  THttpProgramList Programs;

  /** Clears every value and the programs, then reads FileName. Never throws: an
   *  unreadable file leaves the project empty, a malformed one what could be read. */
  void LoadFromFile();
  /** Reads project XML, as LoadFromFile does after clearing. */
  void ReadXml(std::string_view xml);
  /** Writes the file atomically. Throws std::system_error. */
  void SaveToFile() const;
  std::string ToXml() const;
  /** The "<project>" block of ToXml, lines ending CR LF: every writer of a project file
   *  writes its settings through this one function. */
  std::string ProjectBlockXml() const;

  /** RUNTIMETYPE 0 or 1: through the shell; anything else: run directly. */
  bool RunsThroughShell() const;
  /** PROCESSSHOW 0 or not a number: the run time's output is shown. */
  bool ShowsProcess() const;
  /** RESIDENT "Y" (any case, blanks around ignored). */
  bool IsResident() const;
  /** The names of PROTECTVARS, split at commas and not trimmed. */
  std::vector<std::string> ProtectedVariables() const;

  bool operator==(const THttpProject&) const = default;
};

}  // namespace tessaly
