// TessalyView: turns a report file into a PDF file.
//   TessalyView <report file> [/PDF name] [/FROMPAGE n] [/TOPAGE n] [/LOG] [/DEL | /NODEL]
// Exits with 0 when the report became the PDF, else with 1 and one line on standard
// error saying what failed. The server judges by the existence of the PDF file.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/home.hpp"
#include "common/text.hpp"
#include "report/view_program.hpp"

int main(int argc, char** argv) {
  std::optional<std::string> failure;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 0;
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
