#include "common/home.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tessaly {

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  fs::path home;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg.starts_with("--home=")) {
      home = std::string(arg.substr(7));
    } else {
      cl.args.emplace_back(arg);
    }
  }
  if (home.empty()) {
    if (const char* env = std::getenv("TESSALY_HOME"); env != nullptr && *env != '\0') home = env;
  }
  if (home.empty()) home = ExecutableFolder();
  std::error_code ec;
  fs::path absolute = fs::absolute(home, ec);
  cl.home = (ec ? home : absolute).lexically_normal();
  // "dir/" normalises to "dir/" with an empty last part; keep the folder itself.
  if (cl.home.has_relative_path() && cl.home.filename().empty()) cl.home = cl.home.parent_path();
  return cl;
}

bool OptionValue(const std::string& name, const std::vector<std::string>& args, std::size_t& i, std::string& value) {
  const std::string& arg = args[i];
  if (arg == name && i + 1 < args.size()) {
    value = args[++i];
    return true;
  }
  if (arg.starts_with(name + "=")) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

fs::path FindCompanion(const fs::path& home, const std::string& name) {
  std::error_code ec;
  fs::path in_home = home / name;
  if (fs::exists(in_home, ec)) return in_home;
  return ExecutableFolder() / name;
}

}  // namespace tessaly
