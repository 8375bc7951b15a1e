// TessalyView: turns a report file into a PDF file.
//   TessalyView <report file> [/PDF name] [/FROMPAGE n] [/TOPAGE n] [/LOG] [/DEL | /NODEL]
// The exit code is always 0: callers judge by the existence of the PDF file.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/home.hpp"
#include "report/view_program.hpp"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 0;
    const char* home = std::getenv("TESSALY_HOME");
    const std::filesystem::path dir = home && *home ? std::filesystem::path(home) : tessaly::ExecutableFolder();
    tessaly::report::RunTessalyView(tessaly::report::ParseViewCommandLine(args), dir);
  } catch (...) {
  }
  return 0;
}
