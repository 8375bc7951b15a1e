// TessalyView: turns a report file into a PDF file.
//   TessalyView <report file> [/PDF name] [/FROMPAGE n] [/TOPAGE n] [/LOG] [/DEL | /NODEL]
// Exits with 0 when the report became the PDF, else with 1 and one line on standard
// error saying what failed. The server judges by the existence of the PDF file.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/home.hpp"
#include "common/text.hpp"
#include "report/view_program.hpp"

namespace {

constexpr tessaly::TProgramAbout kAbout{
    "TessalyView",
    "usage: TessalyView REPORT [/PDF NAME] [/FROMPAGE N] [/TOPAGE N] [/LOG] [/DEL | /NODEL]\n"
    "       TessalyView --help | --version\n"
    "Turns the report file REPORT into a PDF file (REPORT with .pdf unless /PDF names it).\n"
    "Options (upper or lower case):\n"
    "  /PDF NAME      the PDF file to write (.pdf is added when NAME has no extension)\n"
    "  /FROMPAGE N    first page to convert;  /TOPAGE N  last page to convert\n"
    "  /LOG           log the conversion to tessview.log (started afresh)\n"
    "  /DEL, /NODEL   delete the report file once it became the PDF, or keep it (default)\n"
    "  -h, --help     this help;  --version  the version\n"
    "Files (in $TESSALY_HOME, else this program's folder): tessview.dat (PDF settings,\n"
    "created empty when missing), TESSVIEW.DEF, tessaly.dat (the language), tessview.log\n"
    "(with /LOG).\n"
    "Exit codes: 0 the PDF was written (or no REPORT given); 1 it was not, with one line\n"
    "on standard error; 2 an unknown --option.\n"};

// The slash switches that take the next argument as their value, which may be anything.
bool TakesValue(const std::string& arg) {
  const std::string sw = tessaly::ToUpper(arg);
  return sw.starts_with("/PDF") || sw == "/FROMPAGE" || sw == "/TOPAGE";
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = tessaly::AnswerAbout(kAbout, argc, argv, std::cout)) return *answered;
  std::optional<std::string> failure;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 0;
    // A "--" word is no report name nor a switch: a mistyped option must not become a PDF.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].starts_with("--")) return tessaly::RejectOption(kAbout, args[i], std::cerr);
      if (i > 0 && TakesValue(args[i])) ++i;
    }
    const char* home = std::getenv("TESSALY_HOME");
    const std::filesystem::path dir = home && *home ? std::filesystem::path(home) : tessaly::ExecutableFolder();
    failure = tessaly::report::RunTessalyView(tessaly::report::ParseViewCommandLine(args), dir);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "cannot convert the report: unknown failure";
  }
  if (!failure) return 0;
  std::fprintf(stderr, "TessalyView: %s\n", tessaly::CollapseBlanks(*failure).c_str());
  return 1;
}
