/*
 * Implements the tessaly_cobimport command. CobImportRequest::Parse checks the argument
 * combination, and TCobImport::Run picks one of three modes from it. Without --project it prints
 * the field lines a source publishes. With --project and no source it writes the given project
 * values, and with both it publishes the program's fields into the project file. Each mode reports
 * on err and returns 0 or 1, and Run turns any std::exception thrown below it into exit code 1.
 */
#include "cobol_source/cob_import.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "cobol_source/cob_fields.hpp"
#include "cobol_source/cob_project.hpp"
#include "common/files.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// Sources are read only up to 64 MiB (64 << 20 bytes).
constexpr std::size_t kMaxSourceBytes = 64u << 20;

void PrintWarnings(const CobPublication& publication, std::ostream& err) {
  for (const auto& warning : publication.warnings) err << "tessaly_cobimport: warning: " << warning << "\n";
}

// Why nothing is published, or empty when the group was found.
std::string NothingPublished(const CobImportRequest& request, const CobPublication& publication) {
  // An empty group means no marker was found and no --group was given. A group that was named but
  // is absent gets the separate message below.
  if (publication.group.empty())
    return request.source + " has no " + std::string(kDataMarker) + " comment before a data group; name one with --group";
  if (!publication.group_found)
    return request.source + ": no data group " + publication.group + " in WORKING-STORAGE SECTION or LINKAGE SECTION";
  return {};
}

CobSourceOptions SourceOptions(const CobImportRequest& request) {
  CobSourceOptions source;
  // COPY files are looked up from the source's folder. For a bare name such as pay.cbl,
  // parent_path is empty and "." is used.
  source.copy_base = fs::path(request.source).parent_path();
  if (source.copy_base.empty()) source.copy_base = ".";
  source.copy_path = request.copy_path;
  source.group = request.group;
  source.prefix = request.prefix;
  return source;
}

}  // namespace

bool CobImportRequest::Parse(const std::vector<std::string>& args, CobImportRequest& request) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Emplacing before reading makes the option present even when its value is an empty string, so
    // a given empty value differs from an absent option.
    auto optional_value = [&](std::optional<std::string>& out) {
      out.emplace();
      return value(*out);
    };
    bool ok = true;
    if (arg == "--copy-path") ok = value(request.copy_path);
    else if (arg == "--group") ok = value(request.group);
    else if (arg == "--prefix") ok = optional_value(request.prefix);
    else if (arg == "--project") ok = value(request.project);
    else if (arg == "--program") ok = value(request.program);
    else if (arg == "--description") ok = optional_value(request.description);
    else if (arg == "--directory") ok = optional_value(request.directory);
    else if (arg == "--runtime") ok = optional_value(request.runtime);
    else if (arg.starts_with("-") || !request.source.empty()) ok = false;
    else request.source = arg;
    if (!ok) return false;
  }
  // There are three valid shapes. Without a project, a source is needed and neither --program nor
  // values are allowed. A project without a source allows no --program. A project with a source
  // needs --program and allows no values.
  const bool values = request.description || request.directory || request.runtime;
  if (request.project.empty()) return !request.source.empty() && request.program.empty() && !values;
  if (request.source.empty()) return request.program.empty();
  return !request.program.empty() && !values;
}

TCobImport::TCobImport(fs::path home, CobImportRequest request, std::ostream& out, std::ostream& err)
    : home_(std::move(home)), request_(std::move(request)), out_(out), err_(err) {}

int TCobImport::Run() {
  try {
    if (request_.project.empty()) return PrintFields();
    if (request_.source.empty()) return UpdateProject();
    return UpdateProgram();
  } catch (const std::exception& e) {
    err_ << "tessaly_cobimport: " << e.what() << "\n";
    return 1;
  }
}

int TCobImport::PrintFields() {
  const std::string source = ReadFile(request_.source, kMaxSourceBytes);
  const CobPublication publication = PublishFields(source, SourceOptions(request_));
  PrintWarnings(publication, err_);
  if (!publication.ok) {
    err_ << "tessaly_cobimport: " << request_.source << ": " << publication.error << "\n";
    return 1;
  }
  if (const std::string why = NothingPublished(request_, publication); !why.empty()) {
    err_ << "tessaly_cobimport: " << why << "\n";
    return 1;
  }
  for (const auto& field : publication.fields) out_ << FieldLine(field, true) << "\n";
  return 0;
}

std::optional<fs::path> TCobImport::ProjectFile() {
  auto file = CobProjectFile(home_, request_.project);
  // A project name that maps to no file is reported here, so the callers only return 1.
  if (!file) err_ << "tessaly_cobimport: " << request_.project << " cannot name a project file\n";
  return file;
}

// Writes the program's block as updprogram does.
int TCobImport::UpdateProgram() {
  const auto file = ProjectFile();
  if (!file) return 1;
  // Requests find a program by the name before its first ".", as /cobdev files it.
  const std::string program = request_.program.substr(0, request_.program.find('.'));
  // For example, "PAYROLL.cbl" gives "PAYROLL", while ".cbl" gives an empty name and is refused.
  if (program.empty()) {
    err_ << "tessaly_cobimport: " << request_.program << " names no program\n";
    return 1;
  }
  const std::string source = ReadFile(request_.source, kMaxSourceBytes);
  const CobPublication publication = UpdateProgramFile(*file, home_, program, source, SourceOptions(request_));
  PrintWarnings(publication, err_);
  if (!publication.ok) {
    err_ << "tessaly_cobimport: " << request_.source << ": " << publication.error << "; " << file->string()
         << " is unchanged\n";
    return 1;
  }
  // Unlike in PrintFields, a missing marker or group is only a warning here; whether the file
  // changed is read from written.
  if (const std::string why = NothingPublished(request_, publication); !why.empty())
    err_ << "tessaly_cobimport: warning: " << why << "\n";
  for (const auto& field : publication.fields) out_ << FieldLine(field, true) << "\n";
  // When nothing was written the exit code is still 0, since the program keeps the fields it
  // already had.
  if (!publication.written) {
    err_ << "tessaly_cobimport: " << file->string() << " is unchanged: " << program << " keeps its fields\n";
    return 0;
  }
  err_ << "tessaly_cobimport: " << publication.fields.size() << " fields of " << program << " written to "
       << file->string() << "\n";
  return 0;
}

// Records the project values as updproject does.
int TCobImport::UpdateProject() {
  const auto file = ProjectFile();
  if (!file) return 1;
  CobProjectValues values;
  values.Description = request_.description;
  values.Directory = request_.directory;
  values.Runtime = request_.runtime;
  // Only the options given on the command line are engaged in values; the others stay empty
  // optionals.
  UpdateProjectFile(*file, values);
  err_ << "tessaly_cobimport: project values written to " << file->string() << "\n";
  return 0;
}

}  // namespace tessaly
