#pragma once
// The home folder: where a program finds tessaly.dat, xml/, Logs/, lang/ and the rest.

#include <filesystem>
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

}  // namespace tessaly
