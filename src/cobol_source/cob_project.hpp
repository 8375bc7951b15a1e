#pragma once
// A program's interface written into its project file from COBOL source, and the
// project values a development tool records: what the developer interface ("/cobdev")
// and tessaly_cobimport do. A rewrite keeps the project block, the other programs with
// their fields in their order, and every program's routeparams.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_project.hpp"

namespace tessaly {

/** The values updproject records in a project's project block; a value not given
 *  stays as it is. */
struct CobProjectValues {
  std::optional<std::string> Description;
  std::optional<std::string> Directory;
  std::optional<std::string> Runtime;
};

/** How a source is read for publishing. */
struct CobSourceOptions {
  /** Folder a relative COPY name is tried in first; empty: the current directory. */
  std::filesystem::path copy_base;
  /** More folders for COPY files, separated by ";". */
  std::string copy_path;
  /** The group to publish instead of the one after the marker comment. */
  std::string group;
  /** The prefix to remove instead of the marker's PREFIX option. */
  std::optional<std::string> prefix;
};

/** What a source publishes. */
struct CobPublication {
  /** False when the source could not be read as a whole (a limit was reached, or a
   *  repeat count is not a number): error says why, and nothing may be written. */
  bool ok = true;
  std::string error;
  /** Copy files that were skipped, a picture error that ended the tables, items whose
   *  sign or repetition cannot travel in the variable file. */
  std::vector<std::string> warnings;
  std::string group;   ///< the group published; empty when the source marks none
  std::string prefix;
  bool group_found = false;  ///< the group is in WORKING-STORAGE (or else LINKAGE)
  THttpParameterList fields;
  /** UpdateProgramFile wrote the program's block. A source that publishes no group
   *  leaves a program the file already lists as it was (its fields are not lost). */
  bool written = false;
};

/** Reads source in marker mode and takes the fields of the group named after its last
 *  *<TESSALY-DATA comment (or options.group): the alphanumeric and numeric entries up
 *  to the next level 01 or 77 entry, looked up in WORKING-STORAGE, then in LINKAGE
 *  (where a module called through the GnuCOBOL gateway declares its record). No marker
 *  or an unknown group publishes no fields. Never throws for bad input. */
CobPublication PublishFields(std::string_view source, const CobSourceOptions& options);

/** The programs of existing other than program (compared ignoring case and blanks), in
 *  their order, with their fields and routeparams; route_params (when given) receives
 *  the routeparams of program's own block. */
THttpProgramList CopyPrograms(const THttpProject& existing, std::string_view program, std::string* route_params = nullptr);

/** The project file text of existing (a project file's text, may be empty) with the
 *  block of program replaced by fields and written last; program keeps its
 *  routeparams, everything else stays as it was. */
std::string ProjectWithProgram(std::string_view existing, std::string_view program, const THttpParameterList& fields);

/** The project file text of existing with the three values set in its project block;
 *  an empty RUNTIMETYPE or PROCESSSHOW gets the GnuCOBOL preset's value. */
std::string ProjectWithValues(std::string_view existing, const CobProjectValues& values);

/** The text a project file holds for project: the project block, then every program;
 *  the block of the program named published (if any) in the lower-cased layout of a
 *  program just published. */
std::string ProjectFileText(const THttpProject& project, std::string_view published = {});

/** The project file of code in home's xml folder: the one the server reads (found
 *  without regard to case), or xml/CODE.xml for a new project. Nothing for a code that
 *  could leave the folder. */
std::optional<std::filesystem::path> CobProjectFile(const std::filesystem::path& home, std::string_view code);

/** The folder a project's programs run in (relative folders under home); where their
 *  COPY files are looked for first. */
std::filesystem::path CobProjectFolder(const std::filesystem::path& home, const THttpProject& project);

/** Records values in the project file (created when missing, with its xml folder).
 *  Throws std::system_error when the file cannot be read or written, or when it is not
 *  well-formed (rewriting it would lose what could not be read); it is then unchanged. */
void UpdateProjectFile(const std::filesystem::path& file, const CobProjectValues& values);

/** Publishes source as program into the project file. COPY files are looked for in
 *  options.copy_base, the project's folder, options.copy_path, then home's cobol/copy and cobol
 *  folders (an empty copy_base: the project's folder first). When the source cannot be read
 *  (result not ok) the file is left unchanged. Throws std::system_error as
 *  UpdateProjectFile does. */
CobPublication UpdateProgramFile(const std::filesystem::path& file, const std::filesystem::path& home,
                                 std::string_view program, std::string_view source, CobSourceOptions options = {});

}  // namespace tessaly
