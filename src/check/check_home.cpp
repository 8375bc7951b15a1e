/*
 * Runs the settings half of the home-folder check and drives the whole check. TCheckReport writes
 * a heading per file and one line per finding, and counts the problems. CheckSettings reads
 * tessaly.dat and tests each setting against the running system. RunCheck runs the settings check,
 * then the project check, and turns the problem count into the exit code. No check stops at the
 * first problem: each adds its finding and the next one runs, so one pass lists everything. The
 * port and folder checks touch the system for real, binding a socket or creating and removing a
 * temporary file, rather than only parsing text.
 */
#include "check/check_home.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/home_folders.hpp"
#include "common/config_server.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/xml_reader.hpp"
#include "server/http/http_listener.hpp"

namespace tessaly::check {

namespace fs = std::filesystem;

// The leading blank line separates each file's findings from those of the file before it.
void TCheckReport::File(const std::string& title, const fs::path& path) {
  out_ << "\n" << title << " (" << path.string() << ")\n";
}

void TCheckReport::Ok(const std::string& what) { out_ << "  ok       " << what << "\n"; }

void TCheckReport::Note(const std::string& what) { out_ << "  note     " << what << "\n"; }

// The count is the only state the report keeps besides the stream. RunCheck turns it into the exit
// code, and CheckSettings compares it before and after a check to see whether that check failed.
void TCheckReport::Problem(const std::string& what, const std::string& fix) {
  ++problems_;
  out_ << "  PROBLEM  " << what << "\n           fix: " << fix << "\n";
}

namespace {

/** True when the XML text reads to its end without an error. */
bool WellFormed(const std::string& text) {
  XmlPullReader reader(text);
  // The events themselves are dropped: the loop only drives the reader to End so that HadError
  // covers the whole text.
  while (reader.Next() != XmlPullReader::Event::End) {
  }
  return !reader.HadError();
}

/** Whether the server could listen on port: "" when it could, else the reason. */
std::string TryListen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When no socket can be made the result is empty, so the port is reported as usable.
  if (fd < 0) return {};
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  std::string why;
  // Only bind is tried, without listen, and the socket is closed at once so the port is free again
  // for the server.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) why = std::strerror(errno);
  ::close(fd);
  return why;
}

// Sorts a port setting into cases. Text that is not a number in 0..65535 is a problem, and 0 is
// accepted. A port that binds is ok. A bind failure is a note when the port is in use and a
// problem otherwise. For example, "8080 " trims to 8080; if a running server holds it, EADDRINUSE
// makes it a note rather than a problem.
void CheckPort(const std::string& name, const std::string& text, TCheckReport& report) {
  const auto n = ParseInt(Trim(text));
  if (!n || *n < 0 || *n > 65535) {
    report.Problem(name + " \"" + text + "\" is no port number",
                   "set <" + name + "> in tessaly.dat to a number from 1 to 65535 (8080, for example)");
    return;
  }
  if (*n == 0) {
    report.Ok(name + " 0: the system picks a free port at each start");
    return;
  }
  const std::string why = TryListen(static_cast<int>(*n));
  if (why.empty()) {
    report.Ok(name + " " + std::to_string(*n));
  } else if (why == std::strerror(EADDRINUSE)) {
    report.Note(name + " " + std::to_string(*n) + " is in use now (by a server already running?)");
  } else if (why == std::strerror(EACCES)) {
    report.Problem(name + " " + std::to_string(*n) + " cannot be opened by this user: " + why,
                   "use a port above 1023, or give the program the right to open low ports "
                   "(setcap cap_net_bind_service=+ep tessaly_svc, or AmbientCapabilities in the systemd unit)");
  } else {
    report.Problem(name + " " + std::to_string(*n) + " cannot be opened: " + why, "choose another port");
  }
}

// An empty or blank address counts as every interface. Any other value is judged by
// ListenAddressProblem, whose non-empty answer becomes the problem text.
void CheckAddress(const std::string& text, TCheckReport& report) {
  const std::string address(Trim(text));
  if (address.empty()) {
    report.Ok("Address: every interface");
    return;
  }
  if (const std::string why = ListenAddressProblem(address); !why.empty()) {
    report.Problem("Address " + address + " " + why,
                   "set <Address> in tessaly.dat to an address of this machine (127.0.0.1 for this machine "
                   "only), or leave it empty to listen on every interface");
  } else {
    report.Ok("Address " + address);
  }
}

// The tests stop at the first that fails: an unset path, then a path that does not exist, then one
// that is not a directory. Errors of exists and is_directory go into ec and read as false.
void CheckFolder(const std::string& name, const fs::path& folder, const std::string& setting, TCheckReport& report) {
  std::error_code ec;
  if (folder.empty()) {
    report.Problem(name + " is not set", "set " + setting + " in tessaly.dat");
  } else if (!fs::exists(folder, ec)) {
    report.Problem(name + " " + folder.string() + " does not exist",
                   "create it (mkdir -p " + folder.string() + "), or set " + setting + " to a folder that exists");
  } else if (!fs::is_directory(folder, ec)) {
    report.Problem(name + " " + folder.string() + " is not a folder", "set " + setting + " to a folder");
  } else {
    report.Ok(name + " " + folder.string());
  }
}

/** A file can be created in folder: "" when it can, else the reason. */
std::string TryWrite(const fs::path& folder) {
  // mkostemp replaces the trailing XXXXXX with a unique name and creates the file, so two checks
  // running at once cannot collide; the file is removed right after.
  std::string name = (folder / ".tessaly-check-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(name.c_str());
  return {};
}

void CheckReadable(const std::string& name, const fs::path& file, std::string_view pem_mark, const std::string& setting,
                   TCheckReport& report) {
  if (file.empty()) {
    report.Problem(name + " is not set", "set " + setting + " in tessaly.dat (HTTPS is active)");
    return;
  }
  // Reading stops at 1 MiB (1 << 20 bytes), and the PEM mark must appear within what was read.
  const auto text = TryReadFile(file, 1 << 20);
  if (!text) {
    // When errno is 0, the text for ENOENT is shown instead of an empty reason.
    report.Problem(name + " " + file.string() + " cannot be read: " + std::strerror(errno ? errno : ENOENT),
                   "put the PEM file there and let the server's user read it (chmod/chown), or set " + setting);
  } else if (text->find(pem_mark) == std::string::npos) {
    report.Problem(name + " " + file.string() + " holds no \"" + std::string(pem_mark) + "\" block",
                   "use a PEM file (openssl x509 -in cert.der -inform der -out cert.pem converts a DER file)");
  } else {
    report.Ok(name + " " + file.string());
  }
}

}  // namespace

// The settings are still loaded and checked when the file cannot be read or is malformed, so every
// later finding is reported in the same pass.
void CheckSettings(const fs::path& home, TCheckReport& report) {
  const fs::path file = home / "tessaly.dat";
  report.File("tessaly.dat", file);
  const auto text = TryReadFile(file);
  if (!text) {
    report.Problem("tessaly.dat cannot be read: " + std::string(std::strerror(errno ? errno : ENOENT)),
                   "copy the tessaly.dat of the program folder into " + home.string() +
                       " (or start with --home naming the folder that holds it)");
  } else if (!WellFormed(*text)) {
    report.Problem("tessaly.dat is not well-formed XML: the settings after the error are not read",
                   "correct the file (an element closed twice or not at all, a stray \"<\")");
  }
  TConfigServer config;
  config.FileName = file;
  config.Load();
  const auto& g = config.General;

  CheckPort("Port", g.Port, report);
  CheckAddress(g.Address, report);
  // The folders are taken from HomeFoldersOf(home, config) rather than from the raw setting text.
  const THomeFolders folders = HomeFoldersOf(home, config);
  const fs::path& doc = folders.doc_root;
  CheckFolder("DirDoc", doc, "<DirDoc> in <General>", report);

  const fs::path& temp = folders.temp_dir;
  std::error_code ec;
  // The problem count before the TempDir check shows whether CheckFolder found a fault. The write
  // test runs only when it did not, so an unusable folder is not reported twice.
  const std::size_t before = static_cast<std::size_t>(report.Problems());
  CheckFolder("TempDir", temp, "<TempDir> in <General>", report);
  if (static_cast<std::size_t>(report.Problems()) == before && fs::is_directory(temp, ec)) {
    if (const std::string why = TryWrite(temp); !why.empty())
      report.Problem("TempDir " + temp.string() + " is not writable: " + why,
                     "let the server's user write there (chown or chmod), or set <TempDir> to a folder it can write");
  }

  if (g.SaveLog) {
    const fs::path& logs = folders.logs;
    // When the logs folder does not exist, writability of home is tested in its place.
    const fs::path where = fs::is_directory(logs, ec) ? logs : home;
    if (const std::string why = TryWrite(where); !why.empty())
      report.Problem("SaveLog is on, but " + where.string() + " is not writable: " + why,
                     "let the server's user write " + logs.string() + ", or set <SaveLog> to N");
    else
      report.Ok("log files go to " + logs.string());
  }

  // RepDir is checked only when COBCGI is active and RepDir is set; a blank RepDir is skipped.
  if (config.CobCgi.Active && !Trim(config.CobCgi.RepDir).empty()) {
    const fs::path& reports = folders.rep_dir;
    if (!fs::is_directory(reports, ec))
      report.Problem("RepDir " + reports.string() + " does not exist: PDF reports cannot be written",
                     "create it (mkdir -p " + reports.string() + "), or set <RepDir> in <COBCGI>");
    else
      report.Ok("RepDir " + reports.string());
  }
  if (!config.CobCgi.Active) report.Note("COBCGI is not active: no COBOL program is run (<Active>Y</Active> in <COBCGI>)");

  // The HTTPS port and PEM files are checked only when HTTPS is active, and the file paths go
  // through PathBelow with home.
  if (config.Https.Active) {
    CheckPort("HttpsPort", config.Https.HttpsPort, report);
    CheckReadable("CertFile", PathBelow(home, config.Https.CertFile), "CERTIFICATE", "<CertFile> in <HTTPS>", report);
    CheckReadable("KeyFile", PathBelow(home, config.Https.KeyFile), "PRIVATE KEY", "<KeyFile> in <HTTPS>", report);
  }
}

int RunCheck(const fs::path& home, const std::string& project, std::ostream& out) {
  TCheckReport report(out);
  out << "Checking the home folder " << home.string() << "\n";
  CheckSettings(home, report);
  CheckProjects(home, project, report);
  out << "\n";
  // The exit code depends only on the problem count, so notes never make it 1.
  if (report.Problems() == 0) {
    out << "No problems found.\n";
    return 0;
  }
  out << report.Problems() << (report.Problems() == 1 ? " problem" : " problems") << " found.\n";
  return 1;
}

}  // namespace tessaly::check
