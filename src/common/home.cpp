/*
 * Works out a program's home folder and handles the command-line options every program shares.
 * ParseCommandLine takes --home out of the arguments, then falls back to TESSALY_HOME and then to
 * the executable's folder; FindCompanion likewise looks in the home first and then next to the
 * executable. AnswerAbout, UnknownWindowOption and RejectOption only read argv and write to the
 * stream they are given, so main can call them before any file or window exists.
 */
#include "common/home.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>

namespace tessaly {

fs::path ExecutableFolder() {
  std::error_code ec;
  // On Linux, /proc/self/exe is a link to the running binary. When it cannot be read, the working
  // directory is used instead, and if that also fails fs::current_path returns an empty path.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  fs::path home;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A "--home" with nothing after it fails this test and does not start with "--home=", so it
    // stays in cl.args as an ordinary argument. When --home is given more than once, the last one
    // wins.
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg.starts_with("--home=")) {
      // 7 is the length of "--home=". "--home=" with no value leaves home empty, so the
      // environment and executable fallbacks below still apply.
      home = std::string(arg.substr(7));
    } else {
      cl.args.emplace_back(arg);
    }
  }
  if (home.empty()) {
    // An empty TESSALY_HOME counts the same as an unset one.
    if (const char* env = std::getenv("TESSALY_HOME"); env != nullptr && *env != '\0') home = env;
  }
  if (home.empty()) home = ExecutableFolder();
  std::error_code ec;
  fs::path absolute = fs::absolute(home, ec);
  // If fs::absolute fails, the path as given is normalised instead, so the result can then be
  // relative.
  cl.home = (ec ? home : absolute).lexically_normal();
  // "dir/" normalises to "dir/" with an empty last part; keep the folder itself.
  if (cl.home.has_relative_path() && cl.home.filename().empty()) cl.home = cl.home.parent_path();
  return cl;
}

bool OptionValue(const std::string& name, const std::vector<std::string>& args, std::size_t& i, std::string& value) {
  const std::string& arg = args[i];
  // A name that is the last argument does not match, and i is left unchanged. For example, with
  // name "--port" and args {"--port", "80"} at i 0, value becomes "80" and i becomes 1, so the
  // caller's own increment then steps past the value.
  if (arg == name && i + 1 < args.size()) {
    value = args[++i];
    return true;
  }
  // "--port=" matches and sets value to an empty string.
  if (arg.starts_with(name + "=")) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

fs::path FindCompanion(const fs::path& home, const std::string& name) {
  std::error_code ec;
  fs::path in_home = home / name;
  // An error while checking the home copy counts as not found.
  if (fs::exists(in_home, ec)) return in_home;
  return ExecutableFolder() / name;
}

const char* TessalyVersion() { return TESSALY_VERSION; }

std::optional<int> AnswerAbout(const TProgramAbout& about, int argc, const char* const* argv, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The arguments are scanned in order and the first match wins, so "--version --help" prints
    // the version.
    if (arg == "--help" || arg == "-h") {
      out << about.help;
      return 0;
    }
    if (arg == "--version") {
      out << about.name << ' ' << TessalyVersion() << '\n';
      return 0;
    }
  }
  return std::nullopt;
}

std::optional<std::string> UnknownWindowOption(int argc, const char* const* argv) {
  // Qt reads "--name" as "-name"; those with a value take the next argument unless "=".
  static constexpr std::string_view kWithValue[] = {
      "home",     "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
      "qwindowicon", "qwindowtitle", "style", "stylesheet", "session", "display", "geometry",
      "title",    "name",     "qmljsdebugger"};
  static constexpr std::string_view kAlone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) continue;
    // For "--style=fusion", find('=') returns 7 and the length is 5, giving "style". A bare "--"
    // gives an empty name, which is in neither list and so is reported as unknown.
    const std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
    const bool has_value = std::ranges::find(kWithValue, name) != std::end(kWithValue);
    if (!has_value && std::ranges::find(kAlone, name) == std::end(kAlone)) return std::string(arg);
    // Only the "--style fusion" form consumes the next argument. If such an option comes last, i
    // moves past argc and the loop ends.
    if (has_value && name.size() + 2 == arg.size()) ++i;
  }
  return std::nullopt;
}

int RejectOption(const TProgramAbout& about, const std::string& arg, std::ostream& err) {
  err << about.name << ": unknown option " << arg << " (try '" << about.name << " --help')\n";
  return 2;
}

}  // namespace tessaly
