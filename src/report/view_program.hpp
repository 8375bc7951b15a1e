#pragma once
// The run of TessalyView: its command line, its settings file and one conversion.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::report {

/** What the command line asks for. */
struct TViewOptions {
  std::filesystem::path report;
  std::string output;  // with ".pdf" added when it had no extension
  int from_page = 0;
  int to_page = 0;
  bool log = false;
  bool del = false;
};

/** Reads the command line (argv[0] excluded). The first argument is the report;
 *  switches are compared in upper case: any argument starting with "/PDF" takes the
 *  next as the output name, "/FROMPAGE n", "/TOPAGE n", "/LOG", "/DEL", "/NODEL" (the
 *  last of those two wins); other arguments are ignored. */
TViewOptions ParseViewCommandLine(const std::vector<std::string>& args);

/** The settings of "tessview.dat" in the program folder, created empty when missing,
 *  and the translation file the server's Language setting (tessaly.dat in the same
 *  folder) names, for the month and weekday names of dates. */
struct TViewSettings {
  bool compress = false;
  int fonts = 0;
  std::filesystem::path language_file;
};
TViewSettings LoadViewSettings(const std::filesystem::path& program_dir);

/** Converts the report into the PDF file, logs into program_dir/tessview.log with
 *  /LOG and deletes the report when asked. INCLUDE and IMG read only files of the
 *  allowed folders of program_dir (the home) and the current working directory (the
 *  project's, where the server starts the generator); a refused file is logged with or
 *  without /LOG. Returns what failed, in one line, or nothing when the report became the
 *  PDF. A report that cannot be read still gives a PDF of one empty page (callers judge
 *  by the file); a PDF that cannot be written leaves no file behind, and the report is
 *  then kept even when asked to delete it. Never throws. */
std::optional<std::string> RunTessalyView(const TViewOptions& options, const std::filesystem::path& program_dir);

}  // namespace tessaly::report
