/*
 * Turns a TessalyView command line into options, reads the generator's settings from the program
 * folder, and runs one report-to-PDF conversion. RunTessalyView loads the settings, configures a
 * TViewParser and its page, processes the report and finishes the PDF. It deletes the report only
 * when the whole run succeeded, and returns any failure as one line of text.
 */
#include "report/view_program.hpp"

#include <system_error>

#include "common/allowed_folders.hpp"
#include "common/config_server.hpp"
#include "common/files.hpp"
#include "common/ini_file.hpp"
#include "common/lex_idioma.hpp"
#include "common/text.hpp"
#include "report/view_parser.hpp"

namespace tessaly::report {

namespace fs = std::filesystem;

TViewOptions ParseViewCommandLine(const std::vector<std::string>& args) {
  TViewOptions o;
  // With no arguments the defaults return at once, so the output name stays empty and gets no
  // ".pdf".
  if (args.empty()) return o;
  o.report = args[0];
  // Every argument, values included, is looked at as a possible switch.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string sw = ToUpper(args[i]);
    const std::string next = i + 1 < args.size() ? args[i + 1] : std::string();
    // Because values are tested as switches too, "/PDF /LOG" names the output "/LOG" and also
    // turns logging on. A /PDF at the very end takes an empty name, which then becomes ".pdf".
    if (sw.starts_with("/PDF"))
      o.output = next;
    else if (sw == "/FROMPAGE")
      o.from_page = std::max(0, ReadInteger(next));
    else if (sw == "/TOPAGE")
      o.to_page = std::max(0, ReadInteger(next));
    else if (sw == "/LOG")
      o.log = true;
    else if (sw == "/DEL")
      o.del = true;
    else if (sw == "/NODEL")
      o.del = false;
  }
  // Example: "out" becomes "out.pdf", while "out.txt" keeps its own extension.
  if (!fs::path(o.output).has_extension()) o.output += ".pdf";
  return o;
}

TViewSettings LoadViewSettings(const fs::path& program_dir) {
  const fs::path file = program_dir / "tessview.dat";
  std::error_code ec;
  // A missing settings file is created empty. If that write throws, the reads below fall back to
  // their 0 defaults.
  if (!fs::exists(file, ec)) {
    try {
      WriteFileAtomic(file, "", 0644, Durability::Volatile);
    } catch (const std::exception&) {
      // A read-only program folder: the defaults serve.
    }
  }
  TIniFile ini(file);
  TViewSettings s;
  s.compress = ini.ReadInteger("General", "PDFcompress", 0) != 0;
  s.fonts = static_cast<int>(ini.ReadInteger("General", "PDFfonts", 0));
  // Reports speak the language the server's windows speak: one setting for both.
  TConfigServer server;
  server.FileName = program_dir / "tessaly.dat";
  server.Load();
  s.language_file = LanguageFilePath(program_dir, server.General.Language);
  return s;
}

std::optional<std::string> RunTessalyView(const TViewOptions& o, const fs::path& program_dir) {
  const TViewSettings settings = LoadViewSettings(program_dir);
  const fs::path log_file = program_dir / "tessview.log";
  std::error_code ec;
  // An earlier log is removed only under /LOG, so each logged run starts a fresh file.
  if (o.log) fs::remove(log_file, ec);
  bool auto_delete = o.del;
  bool report_exists = false;
  std::optional<std::string> failure;
  {
    TViewParser parser(settings.fonts, settings.compress);
    parser.ReportFile = o.report;
    parser.ProgramDir = program_dir;
    parser.AutoDelete = o.del;
    parser.Logging = o.log;
    parser.LogFile = log_file;
    // The server starts the generator in the project's working folder.
    parser.Allowed = AllowedFoldersOf(program_dir, fs::current_path(ec));
    parser.OnProcesaLinea = [](int) {};
    parser.SetDateNames(DateNamesOf(settings.language_file));
    try {
      parser.Page().SetFileName(o.output);
      parser.Page().File().stream_pages = true;
      parser.Page().SetOutputRange(o.from_page, o.to_page);
      parser.Page().Start();
      parser.Log("Archivo de reporte: " + o.report.string());
      // A path that exists but is not a regular file, such as a folder, counts as unreadable and
      // is never processed. Finish still runs, so a PDF is written even then.
      report_exists = fs::is_regular_file(o.report, ec);
      if (!fs::exists(o.report, ec))
        failure = "cannot find report file " + o.report.string();
      else if (!report_exists || !LineReader(o.report).IsOpen())
        failure = "cannot read report file " + o.report.string();
      if (failure) parser.Log("Error: " + *failure);
      if (report_exists) parser.Process();
      parser.Finish();
    } catch (const std::exception& e) {
      parser.Log(std::string("Error: ") + e.what());
      failure = e.what();
    }
    // Whether to delete is decided by the parser's AutoDelete as it stands after processing, not
    // by o.del.
    auto_delete = parser.AutoDelete;
  }
  // A report that did not become a PDF stays for another try.
  if (report_exists && auto_delete && !failure) fs::remove(o.report, ec);
  return failure;
}

}  // namespace tessaly::report
