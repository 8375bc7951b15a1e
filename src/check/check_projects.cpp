// The project half of --check: each project file, its working directory, its run-time
// command, and for the GnuCOBOL gateway each program's module.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "check/check_home.hpp"
#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/http_project.hpp"
#include "common/project_cache.hpp"
#include "common/text.hpp"
#include "common/xml_reader.hpp"
#include "server/cobol/runtime_command.hpp"

namespace tessaly::check {

namespace fs = std::filesystem;

namespace {

// How long a run-time command may take to show it starts.
constexpr std::chrono::seconds kRunLimit{5};

bool Executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

/** The program a command's first word names: a path (relative to the working
 *  directory, where the run time starts), else a name looked up in PATH. */
std::optional<fs::path> FindProgram(const std::string& word, const fs::path& work_dir) {
  if (word.find('/') != std::string::npos) {
    fs::path p = word;
    if (p.is_relative()) p = work_dir / p;
    return Executable(p) ? std::optional(p) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "/usr/bin:/bin", ':')) {
    const fs::path p = fs::path(dir.empty() ? "." : dir) / word;
    if (Executable(p)) return p;
  }
  return std::nullopt;
}

/** Runs argv with no input and its output dropped, at most a few seconds (then it is
 *  killed with all it started); the exit code, or nothing when it could not start or
 *  did not end by itself. */
std::optional<int> RunQuietly(const std::vector<std::string>& args, const fs::path& work_dir) {
  ChildSpec launch;
  launch.command = args.at(0);
  launch.words = args;
  launch.working_directory = work_dir;
  try {
    return RunChild(launch, kRunLimit).exit_code;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

/** Loads a module as the gateway does, in a child process (a module's faults must not
 *  end the check): "" when it loads and holds the program, else why not. */
std::string TryLoadModule(const fs::path& module, const std::string& name) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    std::string why;
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      why = ::dlerror();
    } else if (::dlsym(handle, name.c_str()) == nullptr && ::dlsym(handle, ToLower(name).c_str()) == nullptr &&
               ::dlsym(handle, ToUpper(name).c_str()) == nullptr) {
      why = "it holds no program " + name + " (its PROGRAM-ID must be " + name + ")";
    }
    [[maybe_unused]] auto n = ::write(fds[1], why.data(), why.size());
    ::_exit(why.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string why;
  char buf[1024];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (why.empty() && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) why = "loading it ended the process";
  return why;
}

/** The module file of a program, where the gateway looks: the working directory, then
 *  COB_LIBRARY_PATH; the name as written, in lower and in upper case. */
std::optional<fs::path> FindModule(const std::string& name, const fs::path& work_dir) {
  std::vector<fs::path> dirs{work_dir};
  if (const char* lib = std::getenv("COB_LIBRARY_PATH"))
    for (const std::string& d : Split(lib, ':'))
      if (!d.empty()) dirs.emplace_back(fs::path(d).is_relative() ? work_dir / d : fs::path(d));
  for (const auto& dir : dirs)
    for (const std::string& n : {name, ToLower(name), ToUpper(name)}) {
      std::error_code ec;
      if (fs::is_regular_file(dir / (n + ".so"), ec)) return dir / (n + ".so");
    }
  return std::nullopt;
}

void CheckRuntime(const THttpProject& project, const fs::path& home, const fs::path& work_dir, TCheckReport& report) {
  const std::string runtime(Trim(project.Runtime));
  if (runtime.empty()) {
    report.Problem("the project has no run-time command",
                   "set <runtime> in the project file; for GnuCOBOL: %httpdir%/cobol/cgwgnu %filevar% with "
                   "<runtimetype>2</runtimetype>");
    return;
  }
  const std::string type(Trim(project.RuntimeType));
  const bool shell = type == "0" || type == "1";
  const std::string command = cobol::SubstitutePlaceholders(runtime, "/tmp/check.var", home.string());
  const auto words = SplitCommandWords(command);
  if (words.empty()) {
    report.Problem("the run-time command \"" + runtime + "\" names no program", "set <runtime> in the project file");
    return;
  }
  if (shell) {
    // Through /bin/sh: its own commands and PATH's are found as the shell finds them.
    const auto found = RunQuietly({"/bin/sh", "-c", "command -v \"$1\" >/dev/null", "sh", words[0]}, work_dir);
    if (found && *found == 0)
      report.Ok("run-time command (through /bin/sh): " + command);
    else
      report.Problem("the run-time command's program " + words[0] + " cannot be found by /bin/sh",
                     "correct <runtime> in the project file (a full path is safest)");
    return;
  }
  const auto program = FindProgram(words[0], work_dir);
  if (!program) {
    report.Problem("the run-time command's program " + words[0] + " cannot be found or is not executable",
                   words[0].find('/') == std::string::npos
                       ? "give its full path in <runtime>, or put it on the server's PATH"
                       : "correct the path in <runtime> (%httpdir% stands for " + home.string() +
                             "), or make the file executable (chmod +x)");
    return;
  }
  if (program->filename() != "cgwgnu") {
    report.Ok("run-time command: " + command);
    return;
  }
  // The gateway without arguments says how it is used and ends with 2: it starts, and
  // libcob is found.
  const auto code = RunQuietly({program->string()}, work_dir);
  if (!code || *code != 2) {
    report.Problem("the gateway " + program->string() + " does not run" +
                       (code ? " (exit code " + std::to_string(*code) + ")" : std::string()),
                   "install GnuCOBOL's run-time library (libcob) and build the gateway again");
    return;
  }
  report.Ok("run-time command: the GnuCOBOL gateway " + program->string());
  if (project.Programs.empty())
    report.Note("the project defines no program (<program name=\"...\"> elements)");
  for (const THttpProgram& p : project.Programs) {
    const auto module = FindModule(p.Name, work_dir);
    if (!module) {
      report.Problem("program " + p.Name + ": no module " + p.Name + ".so in " + work_dir.string() +
                         " or COB_LIBRARY_PATH",
                     "compile it there: cd " + work_dir.string() + " && cobc -m -I " + (home / "cobol/copy").string() +
                         " " + p.Name + ".cbl (add -free for free-format source)");
      continue;
    }
    if (const std::string why = TryLoadModule(*module, p.Name); !why.empty())
      report.Problem("program " + p.Name + ": " + module->string() + " does not load: " + why,
                     "compile it again with cobc -m; its PROGRAM-ID must be the program's name");
    else
      report.Ok("program " + p.Name + ": " + module->string());
  }
}

void CheckProject(const std::string& code, const fs::path& file, const fs::path& home, TCheckReport& report) {
  report.File("project " + code, file);
  const auto text = TryReadFile(file);
  if (!text) {
    report.Problem("the project file cannot be read: " + std::string(std::strerror(errno ? errno : ENOENT)),
                   "let the server's user read it");
    return;
  }
  {
    XmlPullReader reader(*text);
    while (reader.Next() != XmlPullReader::Event::End) {
    }
    if (reader.HadError())
      report.Problem("the project file is not well-formed XML: what follows the error is not read",
                     "correct the file (a tag closed twice or not at all; in values write & as &amp;)");
  }
  THttpProject project;
  project.FileName = file;
  project.LoadFromFile();
  fs::path work_dir = std::string(Trim(project.Directory));
  if (work_dir.empty()) {
    report.Problem("the project has no working directory", "set <directory> in <project>");
  } else {
    if (work_dir.is_relative()) work_dir = home / work_dir;
    std::error_code ec;
    if (!fs::is_directory(work_dir, ec))
      report.Problem("the working directory " + work_dir.string() + " does not exist",
                     "create it and compile the programs there, or correct <directory>");
    else
      report.Ok("working directory " + work_dir.string());
  }
  CheckRuntime(project, home, work_dir, report);
}

}  // namespace

void CheckProjects(const fs::path& home, const std::string& code, TCheckReport& report) {
  const fs::path folder = home / "xml";
  if (!code.empty()) {
    TProjectCache cache(home);
    const auto file = cache.ProjectFile(code);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
      report.File("project " + code, folder / (ToUpper(code) + ".xml"));
      report.Problem("there is no project file for " + code,
                     "write " + (folder / (ToUpper(code) + ".xml")).string() + " (tessalycfg writes one)");
      return;
    }
    CheckProject(ToUpper(code), *file, home, report);
    return;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (ToLower(it->path().extension().string()) == ".xml") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    report.File("projects", folder);
    report.Note("no project files: COBOL requests will find no project");
  }
  for (const auto& f : files) CheckProject(ToUpper(f.stem().string()), f, home, report);
}

}  // namespace tessaly::check
