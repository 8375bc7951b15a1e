#include "cobol_source/cob_project.hpp"

#include <sys/stat.h>

#include <system_error>

#include "cobol_source/cob_fields.hpp"
#include "cobol_source/runtime_presets.hpp"
#include "common/files.hpp"
#include "common/project_cache.hpp"
#include "common/text.hpp"
#include "common/xml_reader.hpp"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxProjectBytes = 64u << 20;

std::string ItemText(const TcobVariable& v, const std::vector<std::string>& sources) {
  std::string text = v.Name + " (line " + std::to_string(v.Line);
  if (v.Source > 0 && static_cast<std::size_t>(v.Source) < sources.size()) text += " of " + sources[static_cast<std::size_t>(v.Source)];
  return text + ")";
}

// Why an item's value may not reach the program as the program declares it.
void CheckTransport(const TcobVariable& v, const std::vector<std::string>& sources, std::vector<std::string>& warnings) {
  if (v.Type == TcobVariable::Numeric && v.Sign != 0 && !HasTrailingSeparateSign(v))
    warnings.push_back(ItemText(v, sources) +
                       ": its sign does not reach the program (the variable file writes a trailing separate "
                       "sign; declare it SIGN TRAILING SEPARATE): it is published unsigned");
  if (v.Occurs > 0)
    warnings.push_back(ItemText(v, sources) + ": OCCURS " + std::to_string(v.Occurs) + " is published as one field");
}

// The entries of group in list, as GroupFields takes them, with the warnings about them.
THttpParameterList FieldsOf(const TCobVarList& list, const std::string& group, const std::string& prefix,
                             const std::vector<std::string>& sources, std::vector<std::string>& warnings) {
  THttpParameterList fields;
  const std::ptrdiff_t at = list.IndexOf(group);
  if (at < 0) return fields;
  // An OCCURS on an enclosing group repeats every item under it too.
  for (auto i = static_cast<std::size_t>(at) + 1; i < list.Count(); ++i) {
    const TcobVariable& entry = list.Items(i);
    if (entry.Level == "01" || entry.Level == "77") break;
    if (entry.Type == TcobVariable::NoPicture && entry.Occurs > 0) CheckTransport(entry, sources, warnings);
  }
  for (const TcobVariable& field : GroupFields(list, group)) {
    CheckTransport(field, sources, warnings);
    fields.push_back(PublishedField(field, prefix));
  }
  return fields;
}

// The existing project, refused when rewriting it would drop what could not be read.
THttpProject ExistingProject(std::string_view existing) {
  THttpProject project;
  if (Trim(existing).empty()) return project;
  if (XmlPullReader(existing).HadError())
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            "cannot rewrite the project file: it is not well-formed XML");
  project.ReadXml(existing);
  return project;
}

// The file's text; empty when it does not exist yet.
std::string ReadExisting(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  return ReadFile(file, kMaxProjectBytes);
}

void WriteProject(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw std::system_error(ec, "cannot create folder " + file.parent_path().string());
  // Permissions the owner gave the file stay.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
  WriteFileAtomic(file, text, mode, Durability::Synced);
}

}  // namespace

CobPublication PublishFields(std::string_view source, const CobSourceOptions& options) {
  CobPublication out;
  TCobParser parser;
  RegisterDataKeywords(parser);
  parser.MarkerMode = true;
  parser.BaseDir = options.copy_base;
  parser.CopyPath = options.copy_path;
  parser.Parse(source);
  out.warnings = parser.Warnings();
  if (!parser.Complete()) {
    out.ok = false;
    out.error = "the source was not read to its end: " + (out.warnings.empty() ? std::string() : out.warnings.back());
    return out;
  }
  TCobTables tables(parser);
  if (!tables.BuildTables()) {
    if (tables.ErrorCode() == TCobTables::BadRepeatCount) {
      out.ok = false;
      out.error = tables.ErrorText();
      return out;
    }
    // A picture error ends the tables; what was read before it is published.
    out.warnings.push_back(tables.ErrorText() + ": the entries after it are not read");
  }
  const CobDataMarker marker = FindDataMarker(parser);
  out.group = options.group.empty() ? marker.group : options.group;
  out.prefix = options.prefix ? *options.prefix : marker.prefix;
  if (out.group.empty()) return out;
  for (const TCobVarList* list : {&tables.WorkingStorage, &tables.Linkage}) {
    if (list->IndexOf(out.group) < 0) continue;
    out.group_found = true;
    out.fields = FieldsOf(*list, out.group, out.prefix, parser.Sources(), out.warnings);
    break;
  }
  return out;
}

std::string ProjectFileText(const THttpProject& project, std::string_view published) {
  std::string out;
  auto line = [&out](std::string_view indent, std::string_view text) { out.append(indent).append(text).append("\r\n"); };
  line("", "<tesSALY>");
  out += project.ProjectBlockXml();
  for (const THttpProgram& program : project.Programs) {
    std::string head = "<program name=\"" + XmlEscape(Trim(program.Name), true) + "\"";
    if (!Trim(program.RouteParams).empty())
      head += " routeparams=\"" + XmlEscape(Trim(program.RouteParams), true) + "\"";
    line("   ", head + ">");
    const bool lower = !published.empty() && IEquals(Trim(program.Name), Trim(published));
    for (const ThttpParameter& field : program.Parameters) line("      ", FieldLine(field, lower));
    line("   ", "</program>");
  }
  line("", "</tesSALY>");
  return out;
}

THttpProgramList CopyPrograms(const THttpProject& existing, std::string_view program, std::string* route_params) {
  THttpProgramList others;
  bool first = true;
  for (const THttpProgram& p : existing.Programs) {
    if (!IEquals(Trim(p.Name), Trim(program))) {
      others.push_back(p);
    } else if (first && route_params != nullptr) {
      // Every block of that name goes; the first one's routes stay the program's.
      *route_params = p.RouteParams;
      first = false;
    }
  }
  return others;
}

std::string ProjectWithProgram(std::string_view existing, std::string_view program, const THttpParameterList& fields) {
  THttpProject project = ExistingProject(existing);
  THttpProgram published;
  published.Name = ToLower(Trim(program));
  published.Parameters = fields;
  project.Programs = CopyPrograms(project, published.Name, &published.RouteParams);
  project.Programs.push_back(std::move(published));
  return ProjectFileText(project, project.Programs.back().Name);
}

std::string ProjectWithValues(std::string_view existing, const CobProjectValues& values) {
  THttpProject project = ExistingProject(existing);
  if (values.Description) project.Description = *values.Description;
  if (values.Directory) project.Directory = *values.Directory;
  if (values.Runtime) project.Runtime = *values.Runtime;
  // A new project left empty would not tell the server how to start its programs (no
  // RUNTIMETYPE) and would send their console output to the server's own: GnuCOBOL's
  // values, as the configuration editor's first preset has them. An existing project
  // keeps what it says, empty or not.
  if (Trim(existing).empty()) {
    const RuntimePreset& gnucobol = RuntimePresets().front();
    if (Trim(project.RuntimeType).empty()) project.RuntimeType = std::to_string(gnucobol.runtime_type);
    if (Trim(project.ProcessShow).empty()) project.ProcessShow = std::to_string(gnucobol.process_show);
  }
  return ProjectFileText(project);
}

std::optional<fs::path> CobProjectFile(const fs::path& home, std::string_view code) {
  if (!IsValidProjectCode(code)) return std::nullopt;
  return TProjectCache(home).ProjectFile(code);
}

fs::path CobProjectFolder(const fs::path& home, const THttpProject& project) {
  fs::path dir = std::string(Trim(project.Directory));
  if (dir.empty()) return home;
  return dir.is_relative() ? home / dir : dir;
}

void UpdateProjectFile(const fs::path& file, const CobProjectValues& values) {
  WriteProject(file, ProjectWithValues(ReadExisting(file), values));
}

CobPublication UpdateProgramFile(const fs::path& file, const fs::path& home, std::string_view program,
                                 std::string_view source, CobSourceOptions options) {
  const std::string existing = ReadExisting(file);
  const THttpProject project = ExistingProject(existing);
  const fs::path folder = CobProjectFolder(home, project);
  std::string path = options.copy_path;
  if (options.copy_base.empty()) options.copy_base = folder;
  else path = folder.string() + (path.empty() ? "" : ";" + path);
  // Then the server's copybooks (cobol/copy), then cobol/ itself, where older homes kept them.
  options.copy_path =
      path + (path.empty() ? "" : ";") + (home / "cobol" / "copy").string() + ";" + (home / "cobol").string();
  CobPublication publication = PublishFields(source, options);
  // No marked (or named) group found: nothing is known of the program's fields, so a
  // program already listed keeps the ones it has; a new one is listed without any.
  const bool nothing = publication.group.empty() || !publication.group_found;
  if (!publication.ok || (nothing && project.Programs.IndexOfProgram(program) >= 0)) return publication;
  WriteProject(file, ProjectWithProgram(existing, program, publication.fields));
  publication.written = true;
  return publication;
}

}  // namespace tessaly
