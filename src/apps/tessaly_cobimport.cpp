// tessaly_cobimport: what a development tool asks of "/cobdev", without a running
// server: prints the fields a COBOL source publishes, writes them into a project file,
// or records a project's values.

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cobol_source/cob_fields.hpp"
#include "cobol_source/cob_project.hpp"
#include "common/files.hpp"
#include "common/home.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tessaly_cobimport [--copy-path DIRS] [--group NAME] [--prefix TEXT] SOURCE\n"
    "       tessaly_cobimport [--home DIR] --project CODE --program NAME [--copy-path DIRS]\n"
    "                         [--group NAME] [--prefix TEXT] SOURCE\n"
    "       tessaly_cobimport [--home DIR] --project CODE [--description TEXT] [--directory DIR]\n"
    "                         [--runtime COMMAND]\n"
    "Prints the field lines of the data group named after the *<TESSALY-DATA marker\n"
    "comment of SOURCE (\"*> *<TESSALY-DATA\" in free-form sources), or of --group; the\n"
    "group is looked up in WORKING-STORAGE, then LINKAGE. Quoted COPY files are found next\n"
    "to SOURCE, then in DIRS (separated by ';').\n"
    "With --program the fields become that program's block in the project file\n"
    "xml/CODE.xml of the home folder; without SOURCE the three values are recorded in the\n"
    "project block. Either keeps the rest of the file.\n";

struct Options {
  std::string source;
  std::string copy_path;
  std::string group;
  std::optional<std::string> prefix;
  std::string project;
  std::string program;
  std::optional<std::string> description, directory, runtime;
};

bool parse_arguments(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto optional_value = [&](std::optional<std::string>& out) {
      out.emplace();
      return value(*out);
    };
    bool ok = true;
    if (arg == "--copy-path") ok = value(options.copy_path);
    else if (arg == "--group") ok = value(options.group);
    else if (arg == "--prefix") ok = optional_value(options.prefix);
    else if (arg == "--project") ok = value(options.project);
    else if (arg == "--program") ok = value(options.program);
    else if (arg == "--description") ok = optional_value(options.description);
    else if (arg == "--directory") ok = optional_value(options.directory);
    else if (arg == "--runtime") ok = optional_value(options.runtime);
    else if (arg.starts_with("-") || !options.source.empty()) ok = false;
    else options.source = arg;
    if (!ok) return false;
  }
  const bool values = options.description || options.directory || options.runtime;
  if (options.project.empty()) return !options.source.empty() && options.program.empty() && !values;
  if (options.source.empty()) return options.program.empty();
  return !options.program.empty() && !values;
}

void print_warnings(const tessaly::CobPublication& publication) {
  for (const auto& warning : publication.warnings) std::cerr << "tessaly_cobimport: warning: " << warning << "\n";
}

// Why nothing is published, or empty when the group was found.
std::string nothing_published(const Options& options, const tessaly::CobPublication& publication) {
  if (publication.group.empty())
    return options.source + " has no " + std::string(tessaly::kDataMarker) +
           " comment before a data group; name one with --group";
  if (!publication.group_found)
    return options.source + ": no data group " + publication.group + " in WORKING-STORAGE SECTION or LINKAGE SECTION";
  return {};
}

tessaly::CobSourceOptions source_options(const Options& options) {
  tessaly::CobSourceOptions source;
  source.copy_base = fs::path(options.source).parent_path();
  if (source.copy_base.empty()) source.copy_base = ".";
  source.copy_path = options.copy_path;
  source.group = options.group;
  source.prefix = options.prefix;
  return source;
}

// Prints the fields; returns the exit code.
int print_fields(const Options& options) {
  const std::string source = tessaly::read_file(options.source, 64u << 20);
  const tessaly::CobPublication publication = tessaly::PublishFields(source, source_options(options));
  print_warnings(publication);
  if (!publication.ok) {
    std::cerr << "tessaly_cobimport: " << options.source << ": " << publication.error << "\n";
    return 1;
  }
  if (const std::string why = nothing_published(options, publication); !why.empty()) {
    std::cerr << "tessaly_cobimport: " << why << "\n";
    return 1;
  }
  for (const auto& field : publication.fields) std::cout << tessaly::FieldLine(field, true) << "\n";
  return 0;
}

std::optional<fs::path> project_file(const fs::path& home, const Options& options) {
  auto file = tessaly::CobProjectFile(home, options.project);
  if (!file) std::cerr << "tessaly_cobimport: " << options.project << " cannot name a project file\n";
  return file;
}

// Writes the program's block as updprogram does; returns the exit code.
int update_program(const fs::path& home, const Options& options) {
  const auto file = project_file(home, options);
  if (!file) return 1;
  // Requests find a program by the name before its first ".", as /cobdev files it.
  const std::string program = options.program.substr(0, options.program.find('.'));
  if (program.empty()) {
    std::cerr << "tessaly_cobimport: " << options.program << " names no program\n";
    return 1;
  }
  const std::string source = tessaly::read_file(options.source, 64u << 20);
  const tessaly::CobPublication publication =
      tessaly::UpdateProgramFile(*file, home, program, source, source_options(options));
  print_warnings(publication);
  if (!publication.ok) {
    std::cerr << "tessaly_cobimport: " << options.source << ": " << publication.error << "; " << file->string()
              << " is unchanged\n";
    return 1;
  }
  if (const std::string why = nothing_published(options, publication); !why.empty())
    std::cerr << "tessaly_cobimport: warning: " << why << "\n";
  for (const auto& field : publication.fields) std::cout << tessaly::FieldLine(field, true) << "\n";
  if (!publication.written) {
    std::cerr << "tessaly_cobimport: " << file->string() << " is unchanged: " << program << " keeps its fields\n";
    return 0;
  }
  std::cerr << "tessaly_cobimport: " << publication.fields.size() << " fields of " << program << " written to "
            << file->string() << "\n";
  return 0;
}

// Records the project values as updproject does; returns the exit code.
int update_project(const fs::path& home, const Options& options) {
  const auto file = project_file(home, options);
  if (!file) return 1;
  tessaly::CobProjectValues values;
  values.Description = options.description;
  values.Directory = options.directory;
  values.Runtime = options.runtime;
  tessaly::UpdateProjectFile(*file, values);
  std::cerr << "tessaly_cobimport: project values written to " << file->string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const tessaly::CommandLine command_line = tessaly::parse_command_line(argc, argv);
  Options options;
  if (!parse_arguments(command_line.args, options)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    if (options.project.empty()) return print_fields(options);
    if (options.source.empty()) return update_project(command_line.home, options);
    return update_program(command_line.home, options);
  } catch (const std::exception& e) {
    std::cerr << "tessaly_cobimport: " << e.what() << "\n";
    return 1;
  }
}
