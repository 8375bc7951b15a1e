// TessalyView as its callers run it: the real program, a temporary program folder
// (TESSALY_HOME), real reports and the PDF files it leaves.
#include "report/view_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>

#include "common/files.hpp"
#include "report/pdf_tools.hpp"
#include "report/view_context.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace tessaly::report {
namespace {

namespace fs = std::filesystem;
using test::Q;
using test::RunTool;

// The path of the built program under test, so View and the tests that call RunProcess directly
// all run the real binary as a separate process.
const std::string kProgram = std::string(TESSALY_PROGRAM_DIR) + "/TessalyView";

// Binary mode keeps the "\r\n" line ends of the reports byte for byte, and because the stream is a
// temporary the file is flushed and closed before the statement ends.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The opening <PAGE>/<DETAIL> starts page one and each of the three <NEWPAGE> tags starts another,
// so PageA to PageD land on four pages; the range, delete and failure tests count on those 4
// pages.
const std::string kFourPages =
    "<PAGE>\r\n<DETAIL>\r\nPageA\r\n<NEWPAGE>\r\nPageB\r\n<NEWPAGE>\r\nPageC\r\n<NEWPAGE>\r\nPageD\r\n";

// What one finished run of the program left behind: its exit code, its captured output and its
// standard error read back from a file.
struct Ended {
  // Stays -1 until a run fills it in.
  int exit_code = -1;
  std::string output;
  std::string error;  // standard error alone
};

// Puts the program path in front of the arguments, then runs it with TESSALY_HOME and the working
// folder both set to the home, so relative report and PDF names resolve inside the home. Standard
// error goes to a file in a separate temporary folder, which keeps it out of the home that some
// tests list afterwards.
Ended View(const test::TempDir& home, std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  test::TempDir err;
  const test::ProcessResult r = test::RunProcess(
      args, test::ProcessOptions{{{"TESSALY_HOME", home.Path().string()}}, home.Path(), err / "stderr.txt"});
  return Ended{r.exit_code, r.output, ReadFile(err / "stderr.txt")};
}

// Reads the "Pages:" field that pdfinfo prints, and gives 0 when the output has no such field.
// Example: for "Pages:          4", stoi gets the text after the 6 characters of "Pages:", skips
// the leading blanks and returns 4.
int PageCount(const fs::path& pdf) {
  const std::string info = RunTool("pdfinfo " + Q(pdf)).out;
  const auto at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

// The "-" makes pdftotext write to standard output, and -layout keeps the words of one printed
// line together on one line.
std::string TextOf(const fs::path& pdf) { return RunTool("pdftotext -layout " + Q(pdf) + " -").out; }

TEST(ViewCommandLine, ReadsSwitchesInAnyCase) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    int from, to;
    bool log, del;
  };
  // With no /PDF switch the expected output is ".pdf", an empty name with the extension added. A
  // page number that is not a number, or is negative, is expected to come out as 0.
  const std::vector<Case> cases = {
      {"lower-case switch, extension added", {"r.lis", "/pdf", "out"}, "out.pdf", 0, 0, false, false},
      {"extension kept as written", {"r.lis", "/PDF", "out.PDF"}, "out.PDF", 0, 0, false, false},
      {"any /PDF prefix", {"r.lis", "/PDFFILE", "x"}, "x.pdf", 0, 0, false, false},
      {"range, log and delete", {"r.lis", "/FROMPAGE", "2", "/topage", "3", "/LOG", "/DEL"}, ".pdf", 2, 3, true, true},
      {"the last of DEL and NODEL wins", {"r.lis", "/DEL", "/NODEL"}, ".pdf", 0, 0, false, false},
      {"a bad page number is 0", {"r.lis", "/FROMPAGE", "x", "/TOPAGE", "-4"}, ".pdf", 0, 0, false, false},
      {"the report may look like a switch", {"/LOG", "/DEL"}, ".pdf", 0, 0, false, true},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure, so the failing row can be found.
    SCOPED_TRACE(c.name);
    const TViewOptions o = ParseViewCommandLine(c.args);
    // The first argument is always taken as the report, even when it looks like a switch, as the
    // last row shows with "/LOG".
    EXPECT_EQ(o.report, c.args[0]);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.from_page, c.from);
    EXPECT_EQ(o.to_page, c.to);
    EXPECT_EQ(o.log, c.log);
    EXPECT_EQ(o.del, c.del);
  }
}

// Runs the real program three times in one home: a plain conversion, then an upper-case extension
// kept as written, then a page range.
TEST(TessalyView, WritesTheNamedPdfAndEndsWithZero) {
  test::TempDir home;
  Write(home / "r.lis", kFourPages);
  const Ended run = View(home, {"r.lis", "/pdf", "out"});
  EXPECT_EQ(run.exit_code, 0);
  // Joining the two streams checks that both are empty in a single comparison.
  EXPECT_EQ(run.output + run.error, "");
  EXPECT_EQ(PageCount(home / "out.pdf"), 4);
  // qpdf --check must end with status 0, its check of the PDF's structure.
  EXPECT_EQ(RunTool("qpdf --check " + Q(home / "out.pdf")).status, 0);
  EXPECT_TRUE(fs::exists(home / "r.lis"));  // /NODEL is the default

  EXPECT_EQ(View(home, {"r.lis", "/PDF", "out.PDF"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(home / "out.PDF"));
  EXPECT_FALSE(fs::exists(home / "out.PDF.pdf"));

  // Pages 2 through 3 are inclusive, which gives two pages, PageB and PageC; the texts of the
  // first and the last page must be missing.
  EXPECT_EQ(View(home, {"r.lis", "/PDF", "range", "/FROMPAGE", "2", "/TOPAGE", "3"}).exit_code, 0);
  EXPECT_EQ(PageCount(home / "range.pdf"), 2);
  const std::string text = TextOf(home / "range.pdf");
  EXPECT_EQ(text.find("PageA"), std::string::npos);
  EXPECT_NE(text.find("PageB"), std::string::npos);
  EXPECT_NE(text.find("PageC"), std::string::npos);
  EXPECT_EQ(text.find("PageD"), std::string::npos);
}

// Started as the server starts it, in the project's working folder with the home named
// by TESSALY_HOME: the project's own files are included, files elsewhere are refused
// and logged in tessview.log even without /LOG, and the report goes on without them.
TEST(TessalyView, ReadsFilesOnlyFromTheAllowedFolders) {
  // Save writes the settings to the home. AllowedFolders names "shared", and the project folder
  // "shop" becomes the working folder of the run.
  test::TestHome home;
  test::TempDir other;
  const fs::path project = home / "shop";
  fs::create_directories(project / "parts");
  fs::create_directories(home / "shared");
  home.settings.CobCgi.AllowedFolders = "shared";
  home.Save();
  std::ofstream(project / "parts" / "footer.lis") << "FROM-THE-PROJECT\r\n";
  std::ofstream(home / "shared" / "common.lis") << "FROM-THE-SHARED-FOLDER\r\n";
  std::ofstream(other / "secret.lis") << "SECRET-LINE\r\n";
  std::ofstream(home / "tessalyEmail.dat") << "[SendMail]\r\nPassword=HOME-SECRET\r\n";
  // One include is relative inside the project and one is an absolute path inside the allowed
  // folder. Four reach outside both: a system file, another temporary folder, and the home's email
  // settings file twice, once through "../" and once by its plain name.
  const std::string report = "<PAGE>\r\n<DETAIL>\r\n<INCLUDE 'parts/footer.lis'>\r\n<INCLUDE '" +
                             (home / "shared" / "common.lis").string() + "'>\r\n<INCLUDE '/etc/passwd'>\r\n" +
                             "<INCLUDE '" + (other / "secret.lis").string() + "'>\r\n<INCLUDE '../tessalyEmail.dat'>\r\n" +
                             "<INCLUDE 'tessalyEmail.dat'>\r\n";
  std::ofstream(project / "r.lis") << report;
  // RunProcess is called directly instead of through View so that the working folder is the
  // project, not the home; the PDF is named under the home's tmp folder.
  const test::ProcessResult r = test::RunProcess(
      {std::string(TESSALY_PROGRAM_DIR) + "/TessalyView", (project / "r.lis").string(), "/PDF",
       (home / "tmp" / "out").string()},
      {{"TESSALY_HOME", home.Path().string()}}, project);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string text = RunTool("pdftotext -layout " + Q(home / "tmp" / "out.pdf") + " -").out;
  EXPECT_NE(text.find("FROM-THE-PROJECT"), std::string::npos) << text;
  EXPECT_NE(text.find("FROM-THE-SHARED-FOLDER"), std::string::npos) << text;
  // A marker from each refused file; "root:" would come from the system password file.
  for (const char* never : {"SECRET-LINE", "root:", "HOME-SECRET", "SendMail"})
    EXPECT_EQ(text.find(never), std::string::npos) << never << "\n" << text;
  const std::string log = ReadFile(home / "tessview.log");
  // The log must hold, for each refused include, its path followed by this exact phrase.
  for (const std::string& refused : {std::string("/etc/passwd"), (other / "secret.lis").string(),
                                     std::string("../tessalyEmail.dat"), (home / "tessalyEmail.dat").string()})
    EXPECT_NE(log.find("INCLUDE " + refused + " refused: outside the allowed folders"), std::string::npos)
        << refused << "\n" << log;
}

// $DATE prints month and weekday names in the language the server's Language setting
// names (tessaly.dat in the home), from the shipped language files.
TEST(TessalyView, DatesAreInTheLanguageOfTheLanguageSetting) {
  struct Language {
    const char* file;
    std::array<const char*, 12> months;
    std::array<const char*, 7> days;  // Sunday first; pdftotext writes UTF-8
  };
  const Language languages[] = {
      {"english.lng",
       {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
        "December"},
       {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}},
      {"spanish.lng",
       {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre",
        "diciembre"},
       {"domingo", "lunes", "martes", "mi\xC3\xA9rcoles", "jueves", "viernes", "s\xC3\xA1bado"}},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.file);
    // Each language gets a fresh home, so one run's Language setting cannot reach the next.
    test::TestHome home;
    fs::create_directories(home / "lang");
    // Both language files are copied into every home, so only the setting can decide which one is
    // used.
    for (const char* file : {"english.lng", "spanish.lng"})
      fs::copy_file(fs::path(TESSALY_SOURCE_DIR) / "src/apps/home/lang" / file, home / "lang" / file);
    home.settings.General.Language = l.file;
    home.Save();
    Write(home / "r.lis", "<PAGE>\r\n<DETAIL>\r\nON [$DATE(dddd)] OF [$DATE(mmmm)]\r\n");
    // The local time is taken before and after the run, so the printed date can be checked against
    // either end.
    const std::tm before = LocalNow();
    const test::ProcessResult r = test::RunProcess(
        {kProgram, (home / "r.lis").string(), "/PDF", (home / "tmp" / "dated").string()},
        {{"TESSALY_HOME", home.Path().string()}}, home.Path());
    const std::tm after = LocalNow();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string text = TextOf(home / "tmp" / "dated.pdf");
    // The run may cross midnight: the date of either end will do.
    auto printed = [&](const std::tm& t) {
      // tm_wday counts from 0 for Sunday, which matches the Sunday-first days array, and tm_mon
      // counts from 0 for January. Example: a Wednesday in March gives days[3] and months[2], so
      // the Spanish run should print "ON [miércoles] OF [marzo]".
      return std::string("ON [") + l.days[static_cast<std::size_t>(t.tm_wday)] + "] OF [" +
             l.months[static_cast<std::size_t>(t.tm_mon)] + "]";
    };
    EXPECT_TRUE(text.find(printed(before)) != std::string::npos || text.find(printed(after)) != std::string::npos)
        << text;
  }
}

TEST(TessalyView, SettingsFileIsCreatedAndRead) {
  // The home starts with no tessview.dat, so the first run has to create it.
  test::TempDir home;
  Write(home / "r.lis", kFourPages);
  ASSERT_EQ(View(home, {"r.lis", "/PDF", "plain"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(home / "tessview.dat"));
  // With the default settings the content streams are stored uncompressed, so the text operator
  // "BT" shows in the raw bytes.
  EXPECT_NE(ReadFile(home / "plain.pdf").find("BT"), std::string::npos);  // readable operators

  // Replacing the settings file turns compression on; the streams are then Flate-encoded, and
  // pdftotext must still find the text.
  Write(home / "tessview.dat", "[General]\r\nPDFcompress=1\r\nPDFfonts=0\r\n");
  ASSERT_EQ(View(home, {"r.lis", "/PDF", "packed"}).exit_code, 0);
  EXPECT_NE(ReadFile(home / "packed.pdf").find("/FlateDecode"), std::string::npos);
  EXPECT_NE(TextOf(home / "packed.pdf").find("PageC"), std::string::npos);
}

TEST(TessalyView, StandardFontsStandInForTheirLookAlikes) {
  // With PDFfonts=0 nothing is embedded: a listing set in Courier New must stay fixed
  // width, and Times New Roman keep its serifs, in all four styles.
  struct Row {
    const char* font;
    const char* styles;  // style tags put on before the text
    const char* text;
    const char* drawn_with;
  } rows[] = {
      {"Courier New", "", "cnPlain", "Courier"},
      {"Courier New", "<B>", "cnBold", "Courier-Bold"},
      {"Courier New", "<I>", "cnItalic", "Courier-Oblique"},
      {"Courier New", "<B><I>", "cnBoldItalic", "Courier-BoldOblique"},
      {"courier new", "", "cnLower", "Courier"},
      {"Times New Roman", "", "tnPlain", "Times-Roman"},
      {"Times New Roman", "<B>", "tnBold", "Times-Bold"},
      {"Times New Roman", "<I>", "tnItalic", "Times-Italic"},
      {"Times New Roman", "<B><I>", "tnBoldItalic", "Times-BoldItalic"},
      {"Courier", "<B>", "coBold", "Courier-Bold"},
      {"Verdana", "<I>", "veItalic", "Helvetica-Oblique"},
      {"Arial", "", "arPlain", "Helvetica"},
  };
  test::TempDir home;
  Write(home / "tessview.dat", "[General]\r\nPDFfonts=0\r\n");
  std::string report = "<PAGE>\r\n<DETAIL>\r\n";
  // Each row sets its font and styles, puts its text on a line of its own, and then closes bold
  // and italic so the styles do not carry into the next row.
  for (const Row& r : rows)
    report += std::string("<FONT NAME=\"") + r.font + "\">" + r.styles + "\r\n" + r.text + "\r\n</B></I>\r\n";
  Write(home / "r.lis", report);
  ASSERT_EQ(View(home, {"r.lis", "/PDF", "fonts"}).exit_code, 0);
  // Maps each text in the PDF to the font that draws it; the lower-case "courier new" row expects
  // the same Courier as the usual spelling.
  const std::map<std::string, std::string> fonts = test::FontsOfTexts(home / "fonts.pdf");
  for (const Row& r : rows) {
    const auto it = fonts.find(r.text);
    ASSERT_NE(it, fonts.end()) << r.text;
    EXPECT_EQ(it->second, r.drawn_with) << r.font << " " << r.styles;
  }
}

TEST(TessalyView, DeletesTheReportOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::string report;
    std::vector<std::string> switches;
    bool kept;
  };
  // The report's own <SET AUTODELETE> wins over the switches both ways, while /NODEL given after
  // /DEL keeps the report.
  const std::vector<Case> cases = {
      {"/DEL deletes", kFourPages, {"/DEL"}, false},
      {"/NODEL after /DEL keeps", kFourPages, {"/DEL", "/NODEL"}, true},
      {"the report's AUTODELETE=N overrides /DEL", "<SET AUTODELETE=N>\r\n" + kFourPages, {"/DEL"}, true},
      {"the report's AUTODELETE=Y deletes", "<SET AUTODELETE=Y>\r\n" + kFourPages, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    Write(home / "r.lis", c.report);
    std::vector<std::string> args = {"r.lis", "/PDF", "out"};
    // The case's switches go after the /PDF name.
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(View(home, args).exit_code, 0);
    EXPECT_EQ(fs::exists(home / "r.lis"), c.kept);
    // Whether the report is deleted or kept, the PDF is written with all four pages.
    EXPECT_EQ(PageCount(home / "out.pdf"), 4);
  }
}

TEST(TessalyView, LogStartsFreshWithEachLoggedRun) {
  test::TempDir home;
  Write(home / "r.lis", "<PAGE>\r\n<DETAIL>\r\nhello\r\n");
  // A log from an earlier run; a logged run must replace it, not append to it.
  Write(home / "tessview.log", "old entry\r\n");
  ASSERT_EQ(View(home, {"r.lis", "/PDF", "out", "/LOG"}).exit_code, 0);
  const std::string log = ReadFile(home / "tessview.log");
  EXPECT_EQ(log.find("old entry"), std::string::npos);
  std::size_t at = 0;
  // The Spanish entries must appear in this order. Each search starts where the last entry was
  // found, so an entry out of order is not found.
  for (const char* entry : {"Archivo de reporte: r.lis", "Inicia Procesa_Archivo ...", "Paso Carga_Defaults",
                            "Paso Prepara_Pagina", "Antes de llamar a start", "Paso objPreview.Start",
                            "Procesa linea: hello", "Termino impresion, inicia borrado de objetos",
                            "Termino de liberar objetos "}) {
    const std::size_t next = log.find(entry, at);
    EXPECT_NE(next, std::string::npos) << entry << "\n" << log;
    // On a miss `at` stays where it was, so the remaining entries are still checked in order.
    if (next != std::string::npos) at = next;
  }
  // Without /LOG nothing is appended.
  ASSERT_EQ(View(home, {"r.lis", "/PDF", "out"}).exit_code, 0);
  // The log must be byte for byte the one the logged run left.
  EXPECT_EQ(ReadFile(home / "tessview.log"), log);
}

// With no arguments the program ends with 0, prints nothing on standard error and does not create
// its settings file.
TEST(TessalyView, NoArgumentsDoNothing) {
  test::TempDir home;
  const Ended r = View(home, {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(fs::exists(home / "tessview.dat"));
}

// A failed conversion ends with 1 and one line on standard error that says what failed.
// The PDF is left exactly as before, since the server judges by it: one empty page for a
// report it cannot read, no file (and no temporary one) when the PDF cannot be written.
TEST(TessalyView, FailuresEndWithOneAndSayWhat) {
  struct Case {
    const char* name;
    const char* folder;  // made in the home before the run, when not empty
    std::vector<std::string> args;
    std::string says;
    const char* pdf;  // the PDF the run names
    int pages;        // 0: no PDF file there
    bool report_kept;
  };
  // A report that is missing or cannot be read still gives a one-page PDF. A PDF that cannot be
  // written leaves no regular file at its path, and /DEL is ignored when no PDF came out.
  const std::vector<Case> cases = {
      {"missing report", "", {"missing.lis", "/PDF", "out"}, "cannot find report file missing.lis", "out.pdf", 1, true},
      {"report is a folder", "folder.lis", {"folder.lis", "/PDF", "out"}, "cannot read report file folder.lis",
       "out.pdf", 1, true},
      {"folder of the PDF missing", "", {"r.lis", "/PDF", "nowhere/out"}, "cannot write nowhere/out.pdf",
       "nowhere/out.pdf", 0, true},
      {"a folder has the PDF's name", "taken.pdf", {"r.lis", "/PDF", "taken"}, "cannot write taken.pdf",
       "taken.pdf", 0, true},
      {"a report that did not become a PDF is kept despite /DEL", "", {"r.lis", "/PDF", "nowhere/out", "/DEL"},
       "cannot write nowhere/out.pdf", "nowhere/out.pdf", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    Write(home / "r.lis", kFourPages);
    // An empty folder name means that no folder is made for that case.
    if (*c.folder) fs::create_directory(home / c.folder);
    const Ended r = View(home, c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.error.starts_with("TessalyView: ")) << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    // Exactly one newline, together with the check that it comes last, means the error is a single
    // line.
    EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
    EXPECT_TRUE(r.error.ends_with("\n")) << r.error;
    if (c.pages > 0)
      EXPECT_EQ(PageCount(home / c.pdf), c.pages);
    else
      EXPECT_FALSE(fs::is_regular_file(home / c.pdf));
    EXPECT_EQ(fs::exists(home / "r.lis"), c.report_kept);
    // After a failed run, no file anywhere under the home may have ".tmp" in its name.
    for (const auto& e : fs::recursive_directory_iterator(home.Path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }

  // A read-only folder keeps its old file whole and gets no temporary files (root
  // writes there all the same).
  if (::geteuid() != 0) {
    test::TempDir home;
    Write(home / "r.lis", kFourPages);
    fs::create_directory(home / "locked");
    Write(home / "locked" / "out.pdf", "old");
    // The owner can still list and enter the folder but cannot create or replace files in it.
    fs::permissions(home / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Ended r = View(home, {"r.lis", "/PDF", "locked/out"});
    // The permissions are restored straight after the run, before any expectation, so the
    // temporary folder can be removed.
    fs::permissions(home / "locked", fs::perms::owner_all);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.error.find("locked/out.pdf"), std::string::npos) << r.error;
    EXPECT_EQ(ReadFile(home / "locked" / "out.pdf"), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home / "locked")) ++entries;
    // Only the old out.pdf may be left in the folder.
    EXPECT_EQ(entries, 1);
  }
}

TEST(TessalyView, MemoryDoesNotGrowWithThePageCount) {
  // Pages go to the file as they are finished and the report is read line by line:
  // 3,000 pages of a column report stay within a few megabytes.
  test::TempDir home;
  // A footer with the page number, two defined columns with a sum total on the amounts, and two
  // column colour settings, followed by the detail lines.
  std::string report =
      "<PAGE>\r\n<FOOTER>\r\n$PAGE(Page)\r\n</FOOTER>\r\n<DEFCOL 1 LEFT=0 WIDTH=2 TITLE=\"Name\">\r\n"
      "<DEFCOL 2 LEFT=3 WIDTH=1 ALIGN=RIGHT TOTAL=SUM TITLE=\"Amount\">\r\n<SET COLUMN BGCOLOR=silver>\r\n"
      "<SET COLUMN BGCOLOR=white>\r\n<DETAIL>\r\n";
  // 3000 × 60 = 180,000 detail lines, with amounts going round from 0.25 to 999.25 through i %
  // 1000; only more than 2900 pages are required.
  for (int i = 0; i < 3000 * 60; ++i) report += "<COL 1>customer " + std::to_string(i) + "<COL 2>" + std::to_string(i % 1000) + ".25\r\n";
  Write(home / "big.lis", report);
  // The run goes through sh so that /usr/bin/time can measure the program. Its "peak=%M" format
  // reports the maximum resident set size in kilobytes, which the test looks for in the captured
  // output.
  const test::ToolResult r =
      RunTool("sh -c " + test::ShellQuote("cd " + Q(home.Path()) + " && TESSALY_HOME=" + Q(home.Path()) +
                                            " /usr/bin/time -f peak=%M " + Q(kProgram) + " big.lis /PDF big"));
  const auto at = r.out.find("peak=");
  ASSERT_NE(at, std::string::npos) << r.out;
  const long peak_kb = std::stol(r.out.substr(at + 5));
  EXPECT_GT(PageCount(home / "big.pdf"), 2900);
  // 64 × 1024 KB, a limit of 64 MB on the peak.
  EXPECT_LT(peak_kb, 64 * 1024) << "peak " << peak_kb << " KB";
}

}  // namespace
}  // namespace tessaly::report
