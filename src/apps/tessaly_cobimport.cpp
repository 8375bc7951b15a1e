// tessaly_cobimport: what a development tool asks of "/cobdev", without a running
// server: prints the fields a COBOL source publishes, writes them into a project file,
// or records a project's values.

#include <iostream>
#include <string>
#include <utility>

#include "cobol_source/cob_import.hpp"
#include "common/home.hpp"

namespace {

// The short usage, printed alone to standard error when the arguments do not parse; its three
// forms print the fields, write a program block, or record the project's values.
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

// The option list, shown only after kUsage in the full help.
constexpr const char* kHelp =
    "Options:\n"
    "  --home DIR, --home=DIR  home folder (else $TESSALY_HOME, else this program's folder)\n"
    "  --copy-path DIRS        folders of COPY files, separated by ';'\n"
    "  --group NAME            the data group to publish instead of the marked one\n"
    "  --prefix TEXT           prefix taken off the field names\n"
    "  --project CODE          the project file xml/CODE.xml of the home folder to write\n"
    "  --program NAME          the program block written from SOURCE\n"
    "  --description TEXT, --directory DIR, --runtime COMMAND\n"
    "                          the project's values, recorded without SOURCE\n"
    "  -h, --help              this help;  --version  the version\n"
    "Files: reads SOURCE and its COPY files; writes only xml/CODE.xml in the home folder.\n"
    "Exit codes: 0 done; 1 the source or the project file could not be read or written;\n"
    "2 wrong arguments.\n";

// Joins the usage and the options into the full help that AnswerAbout prints.
std::string Help() { return std::string(kUsage) + kHelp; }

}  // namespace

int main(int argc, char** argv) {
  // Static, so the pointer from help.c_str() handed to AnswerAbout stays valid for the whole run.
  static const std::string help = Help();
  // When the arguments ask for help or the version, AnswerAbout's exit code is returned before
  // anything else is parsed.
  if (const auto answered = tessaly::AnswerAbout({"tessaly_cobimport", help.c_str()}, argc, argv, std::cout))
    return *answered;
  const tessaly::CommandLine command_line = tessaly::ParseCommandLine(argc, argv);
  tessaly::CobImportRequest request;
  // A request that does not parse counts as wrong arguments: the usage goes to standard error and
  // the exit code is 2, as the help text states.
  if (!tessaly::CobImportRequest::Parse(command_line.args, request)) {
    std::cerr << kUsage;
    return 2;
  }
  // Run's result becomes the process exit code, which the help gives as 0 when done and 1 when the
  // source or project file could not be read or written.
  return tessaly::TCobImport(command_line.home, std::move(request), std::cout, std::cerr).Run();
}
