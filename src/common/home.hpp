#pragma once
// The home folder: where a program finds tessaly.dat, xml/, Logs/, lang/ and the rest.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessaly {

namespace fs = std::filesystem;

/** Folder of the running executable (from /proc/self/exe). */
fs::path ExecutableFolder();

/** A program's command line with the home folder taken out of it. */
struct CommandLine {
  fs::path home;                   ///< absolute home folder
  std::vector<std::string> args;   ///< the other arguments, in order (argv[0] excluded)
};

/** Resolves the home folder: "--home DIR" or "--home=DIR" on the command line, else the
 *  environment variable TESSALY_HOME, else the executable's folder. The home option is
 *  removed from the returned arguments. */
CommandLine ParseCommandLine(int argc, const char* const* argv);

/** An option with a value at args[i]: "NAME VALUE" (i then moves past the value) or
 *  "NAME=VALUE". False when args[i] is not that option or its value is missing. */
bool OptionValue(const std::string& name, const std::vector<std::string>& args, std::size_t& i, std::string& value);

/** A companion program (TessalyView, tessalyMail, tessaly_svc): in the home folder, else
 *  next to the running executable, so a home can carry its own build of a companion.
 *  Returns the one next to the executable when neither exists. */
fs::path FindCompanion(const fs::path& home, const std::string& name);

/** What a program says of itself: its name as typed and its whole --help text. */
struct TProgramAbout {
  const char* name;
  const char* help;
};

/** The build's version, the one the CMake project declares. */
const char* TessalyVersion();

/** "--help" or "-h" (the help on out) and "--version" (one line "name version" on out):
 *  the exit code 0 when args hold one of them, else nothing. Called first in main, before
 *  any file, setting or window, so both answer on a machine without a display or a home. */
std::optional<int> AnswerAbout(const TProgramAbout& about, int argc, const char* const* argv, std::ostream& out);

/** For a window program, before its Qt application exists: the first "--" argument that
 *  is neither --home nor one of the options Qt itself takes (--platform NAME, --style
 *  NAME, --reverse, ...), else nothing. */
std::optional<std::string> UnknownWindowOption(int argc, const char* const* argv);

/** An option the program does not know: one line and a hint to --help on err; returns
 *  the exit code 2. */
int RejectOption(const TProgramAbout& about, const std::string& arg, std::ostream& err);

}  // namespace tessaly
