#pragma once
// A home folder for one test: a temporary folder with tessaly.dat, the document root,
// the temporary folder, project files and whatever else the test lays in it. The
// settings file is written by the server's own settings class (TConfigServer), as the
// editor writes it, from settings the test changes; the few sections that class reads
// but never writes, and text that is no settings file at all, are written as given.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/config_server.hpp"
#include "common/files.hpp"
#include "common/local_key.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::test {

/** The header line that carries home's local control key, as the window programs send
 *  it; empty while home has no key (the server makes one when it starts). */
inline std::string KeyHeader(const std::filesystem::path& home) {
  const auto key = ReadLocalKey(home);
  return key ? std::string(kLocalKeyHeader) + ": " + *key + "\r\n" : std::string();
}

/** Changes the settings of a home laid out by something else (the demo script): its
 *  tessaly.dat read and written again by TConfigServer, with change made between. */
template <class Change>
void EditSettings(const std::filesystem::path& home, Change&& change) {
  TConfigServer settings;
  settings.FileName = home / "tessaly.dat";
  settings.Load();
  change(settings);
  settings.Save();
}

/** The fields of the test programs' echo program (webecho.cbl), in their declared
    order, then the one request variable the test has it print last. */
inline std::string WebechoFields(std::string_view last_variable) {
  return std::string("<field type=\"X\" size=\"20\">name</field>"
                     "<field type=\"9\" int=\"5\" dec=\"2\" sign=\"Y\">qty</field>"
                     "<field type=\"X\" size=\"3000\">note</field>"
                     "<field type=\"X\" size=\"10\">id</field>"
                     "<field type=\"X\" size=\"10\">secret</field>"
                     "<field type=\"X\" size=\"200\">upload</field>"
                     "<field type=\"X\" size=\"40\">") +
         std::string(last_variable) + "</field>";
}

class TestHome {
 public:
  /** httpdoc/ and tmp/ made; tessaly.dat with Port 0 (the system picks a free port,
   *  which the server prints), TempDir tmp/, and for everything else the values the
   *  server takes when the file does not name them. */
  TestHome() : own_(std::in_place), path_(own_->Path()) { Lay(); }
  /** The same in folder, which the test owns (made when missing, left at the end). */
  explicit TestHome(std::filesystem::path folder) : path_(std::move(folder)) { Lay(); }

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return Path() / name; }

  /** What tessaly.dat says once saved: change it, then Save(). */
  TConfigServer settings;

  /** Back to the settings of a new home, saved. */
  TestHome& ResetSettings() {
    settings = TConfigServer{};
    settings.FileName = Path() / "tessaly.dat";
    std::error_code ec;
    std::filesystem::remove(settings.FileName, ec);
    settings.Load();  // no file: the load defaults
    settings.General.Port = "0";
    settings.General.TempDir = (Path() / "tmp").string();
    as_given_.clear();
    return Save();
  }
  /** Writes tessaly.dat from settings (and the sections kept as given). */
  TestHome& Save() {
    std::string xml = settings.ToXml();
    if (!as_given_.empty()) xml.insert(xml.rfind("</WebServer>"), as_given_);
    WriteFileAtomic(settings.FileName, xml, 0600, Durability::Volatile);
    return *this;
  }
  /** Takes settings from XML sections ("<COBCGI><Active>Y</Active></COBCGI>"), read as
   *  the server reads its file, and saves. */
  TestHome& Sections(std::string_view xml) {
    settings.ReadXml(xml);
    return Save();
  }
  /** Sections kept in the file exactly as given, after the ones the settings class
   *  writes: VIRTUALS, CGI and ISAPI (which it reads but never writes), and values a
   *  test wants the server itself to read (an empty element, a second one). */
  TestHome& SectionsAsGiven(std::string xml) {
    as_given_ += std::move(xml);
    return Save();
  }
  /** tessaly.dat holds text, whatever it is (a broken file, another root element). */
  void WriteSettingsText(std::string_view text) const {
    WriteFileAtomic(settings.FileName, text, 0600, Durability::Volatile);
  }

  /** The COBOL gateway of this build as cobol/ (projects run
   *  "%httpdir%/cobol/cgwgnu %filevar%"), and COBCGI on. */
  TestHome& WithCobol() {
    std::error_code ec;
    if (!std::filesystem::is_symlink(Path() / "cobol", ec))
      std::filesystem::create_symlink(std::filesystem::path(TESSALY_PROGRAM_DIR) / "cobol", Path() / "cobol");
    settings.CobCgi.Active = true;
    return Save();
  }
  /** Requests from this machine pass the attack protection whatever their number: for
   *  tests that ask fast, as no visitor would (the protection has tests of its own). */
  TestHome& TrustThisMachine() { return File("whiteiplist.txt", "127.0.0.1\r\n"); }

  /** A file below the home, its folders made. */
  TestHome& File(const std::string& name, std::string_view content) {
    std::filesystem::create_directories((Path() / name).parent_path());
    WriteFileAtomic(Path() / name, content, 0644, Durability::Volatile);
    return *this;
  }
  /** A document below httpdoc/. */
  TestHome& Document(const std::string& name, std::string_view content) { return File("httpdoc/" + name, content); }
  /** xml/CODE.xml: project holds the elements of <project>, programs the <program>
   *  elements after it. */
  TestHome& Project(const std::string& code, const std::string& project, const std::string& programs = {}) {
    return File("xml/" + code + ".xml", "<tesSALY><project>" + project + "</project>" + programs + "</tesSALY>");
  }

  /** The header line with the key of this home (made by the server at start). */
  std::string KeyHeader() const { return test::KeyHeader(Path()); }
  /** The activity log files' text so far (SaveLog on), not the blacklists beside them. */
  std::string LogText() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Path() / "Logs", ec))
      if (e.path().filename().string().ends_with("-log.txt")) all += TryReadFile(e.path()).value_or("");
    return all;
  }
  /** Every file of Logs/: the activity logs and the lists the attack protection keeps. */
  std::string LogsFolderText() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Path() / "Logs", ec))
      all += TryReadFile(e.path()).value_or("");
    return all;
  }

 private:
  void Lay() {
    std::filesystem::create_directories(Path() / "httpdoc");
    std::filesystem::create_directories(Path() / "tmp");
    ResetSettings();
  }

  std::optional<TempDir> own_;
  std::filesystem::path path_;
  std::string as_given_;
};

}  // namespace tessaly::test
