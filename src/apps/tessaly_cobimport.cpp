// tessaly_cobimport: what a development tool asks of "/cobdev", without a running
// server: prints the fields a COBOL source publishes, writes them into a project file,
// or records a project's values.

#include <iostream>
#include <utility>

#include "cobol_source/cob_import.hpp"
#include "common/home.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const tessaly::CommandLine command_line = tessaly::ParseCommandLine(argc, argv);
  tessaly::CobImportRequest request;
  if (!tessaly::CobImportRequest::Parse(command_line.args, request)) {
    std::cerr << kUsage;
    return 2;
  }
  return tessaly::TCobImport(command_line.home, std::move(request), std::cout, std::cerr).Run();
}
