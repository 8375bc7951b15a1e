// tessaly_cobimport: prints the fields a COBOL program would publish to its project
// file, one field line per line, without a running server and without writing any file.

#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "common/cob_fields.hpp"
#include "common/files.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tessaly_cobimport [--copy-path DIRS] [--group NAME] [--prefix TEXT] SOURCE\n"
    "Prints the field lines of the data group named after the *<TESSALY-DATA marker\n"
    "comment of SOURCE (or of --group, looked up in WORKING-STORAGE, then LINKAGE).\n"
    "Quoted COPY files are found next to SOURCE, then in DIRS (separated by ';').\n";

struct Options {
  std::string source;
  std::string copy_path;
  std::string group;
  std::string prefix;
  bool has_prefix = false;
};

bool parse_arguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--copy-path") {
      if (!value(options.copy_path)) return false;
    } else if (arg == "--group") {
      if (!value(options.group)) return false;
    } else if (arg == "--prefix") {
      if (!value(options.prefix)) return false;
      options.has_prefix = true;
    } else if (arg.starts_with("-") || !options.source.empty()) {
      return false;
    } else {
      options.source = arg;
    }
  }
  return !options.source.empty();
}

// Prints the fields; returns the exit code.
int import_fields(const Options& options) {
  const std::string source = tessaly::read_file(options.source, 64u << 20);
  tessaly::TCobParser parser;
  tessaly::RegisterDataKeywords(parser);
  parser.MarkerMode = true;
  parser.BaseDir = std::filesystem::path(options.source).parent_path();
  parser.CopyPath = options.copy_path;
  parser.Parse(source);
  for (const auto& warning : parser.warnings()) std::cerr << "tessaly_cobimport: warning: " << warning << "\n";
  if (!parser.complete()) {
    std::cerr << "tessaly_cobimport: " << options.source << " was not read to its end\n";
    return 1;
  }
  tessaly::TCobTables tables(parser);
  if (!tables.BuildTables()) {
    std::cerr << "tessaly_cobimport: " << options.source << ": " << tables.ErrorText() << "\n";
    return 1;
  }
  const tessaly::CobDataMarker marker = tessaly::FindDataMarker(parser);
  const std::string group = options.group.empty() ? marker.group : options.group;
  const std::string prefix = options.has_prefix ? options.prefix : marker.prefix;
  if (group.empty()) {
    std::cerr << "tessaly_cobimport: " << options.source << " has no " << tessaly::kDataMarker
              << " comment before a data group; name one with --group\n";
    return 1;
  }
  const tessaly::TCobVarList* list = &tables.WorkingStorage;
  if (list->IndexOf(group) < 0 && !options.group.empty()) list = &tables.Linkage;
  if (list->IndexOf(group) < 0) {
    std::cerr << "tessaly_cobimport: " << options.source << ": no data group " << group << " in WORKING-STORAGE SECTION"
              << (options.group.empty() ? "" : " or LINKAGE SECTION") << "\n";
    return 1;
  }
  for (const auto& field : tessaly::GroupFields(*list, group)) std::cout << tessaly::FieldLine(field, prefix) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_arguments(argc, argv, options)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return import_fields(options);
  } catch (const std::exception& e) {
    std::cerr << "tessaly_cobimport: " << e.what() << "\n";
    return 1;
  }
}
