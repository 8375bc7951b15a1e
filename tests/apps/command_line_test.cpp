// --help, --version and an unknown --option, asked of every built program: each
// answers at once, without a display, and leaves the program folder and its home as
// they were (no settings file made, no PDF written, no lock taken).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Name, size and modification time of everything under a folder.
using Snapshot = std::map<std::string, std::tuple<bool, std::uintmax_t, fs::file_time_type>>;

// Records every entry under root, keyed by its path relative to root, as whether it is a
// directory, its size (0 for directories) and its last write time. Two equal snapshots therefore
// mean nothing was added, removed, resized or rewritten.
Snapshot Take(const fs::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const bool dir = entry.is_directory();
    snapshot[fs::relative(entry.path(), root).string()] = {dir, dir ? 0 : entry.file_size(), entry.last_write_time()};
  }
  return snapshot;
}

// Reads the whole file as text. A file that cannot be opened gives an empty string, because the
// failed stream yields no characters.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct ProgramRow {
  std::string name;
  // Each string only has to appear somewhere in the help output, in any place.
  std::vector<std::string> options;  ///< what its help must name
};

// Programs that are not built are skipped. Built programs missing from this table make the final
// count fail.
const std::vector<ProgramRow> kPrograms = {
    {"tessaly", {"--home", "--platform", "tessaly.dat", "TESSALY_HOME", "Exit codes"}},
    {"tessaly_int", {"--home", "tessaly.dat", "TESSALY_HOME", "Exit codes"}},
    {"tessaly_svc",
     {"--home", "--max-body", "--request-timeout", "--check", "/INSTALL", "/UNINSTALL", "--unit-dir", "--systemctl",
      "tessaly.dat", "Logs/", "TESSALY_HOME", "Exit codes"}},
    {"TessalyView",
     {"/PDF", "/FROMPAGE", "/TOPAGE", "/LOG", "/DEL", "/NODEL", "tessview.dat", "tessview.log", "TESSALY_HOME",
      "Exit codes"}},
    {"tessalyMail",
     {"--home", "/NODEL", "/LOG", "/LOGEMAIL", "/CFG", "/SAVE", "/STAT", "tessalyEmail.dat", "tessalyemail.log",
      "TESSALY_HOME", "Exit codes"}},
    {"tessaly_cobimport",
     {"--home", "--copy-path", "--group", "--prefix", "--project", "--program", "--description", "--directory",
      "--runtime", "xml/CODE.xml", "TESSALY_HOME", "Exit codes"}},
};

TEST(ProgramCommandLine, HelpVersionAndUnknownOptionsTouchNothing) {
  // Without a display a Qt application would end the program: none may be created.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  // A comma-separated list of the program names that were built.
  const std::string built = TESSALY_PROGRAMS;
  test::TempDir home;
  test::TempDir errors;
  const fs::path error_file = errors.Path() / "stderr";
  const fs::path program_dir = TESSALY_PROGRAM_DIR;

  struct Ask {
    std::vector<std::string> args;
    int exit_code;
  };
  // Help and version must succeed. An unknown option must exit with 2, even when an ordinary
  // argument follows it.
  const std::vector<Ask> asks = {
      {{"--help"}, 0}, {{"-h"}, 0}, {{"--version"}, 0}, {{"--bogus"}, 2}, {{"--bogus", "report.txt"}, 2}};
  int ran = 0;
  for (const ProgramRow& program : kPrograms) {
    // Both sides are wrapped in commas so only whole names match. For example, ",tessaly," is not
    // found in ",tessaly_svc,".
    if (("," + built + ",").find("," + program.name + ",") == std::string::npos) continue;
    ++ran;
    for (const Ask& ask : asks) {
      // The snapshots are taken again before every run, so each ask is judged on its own.
      const Snapshot folder_before = Take(program_dir);
      const Snapshot home_before = Take(home.Path());
      std::vector<std::string> argv = {(program_dir / program.name).string()};
      argv.insert(argv.end(), ask.args.begin(), ask.args.end());
      test::ProcessOptions options;
      // The home is given both through TESSALY_HOME and as the working folder. A file written
      // relative to either one would then show up in the home snapshot.
      options.env["TESSALY_HOME"] = home.Path().string();
      options.cwd = home.Path();
      options.error_file = error_file;
      const auto result = test::RunProcess(argv, options);
      const std::string errors_text = ReadAll(error_file);
      const std::string label = program.name + " " + ask.args.front();
      EXPECT_EQ(result.exit_code, ask.exit_code) << label << "\n" << result.output << errors_text;
      // The version answer must be exactly the name, one space, the version and a newline, with
      // nothing more.
      if (ask.args.front() == "--version") {
        EXPECT_EQ(result.output, program.name + " " + TESSALY_VERSION + "\n") << label;
      } else if (ask.exit_code == 0) {
        EXPECT_TRUE(result.output.starts_with("usage: " + program.name)) << label << "\n" << result.output;
        for (const std::string& option : program.options)
          EXPECT_NE(result.output.find(option), std::string::npos) << label << " does not name " << option;
        EXPECT_EQ(errors_text, "") << label;
      } else {
        EXPECT_EQ(result.output, "") << label;
        // One line naming the way to help, or the usage itself.
        EXPECT_TRUE(errors_text.find("--help") != std::string::npos || errors_text.starts_with("usage: "))
            << label << "\n" << errors_text;
      }
      EXPECT_EQ(Take(program_dir), folder_before) << label << " changed the program folder";
      EXPECT_EQ(Take(home.Path()), home_before) << label << " changed the home folder";
    }
  }
  // The number of names in the list is the comma count plus one. For example,
  // "tessaly,tessaly_svc" has one comma, so 2 programs must have run.
  EXPECT_EQ(ran, static_cast<int>(std::count(built.begin(), built.end(), ',') + 1));
}

}  // namespace
}  // namespace tessaly
