#pragma once
// tessaly_cobimport's work, without a running server: prints the fields a COBOL source
// publishes, writes them into a project file as a program's block, or records a
// project's values. Messages go to an error stream, field lines to an output stream.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessaly {

/** What one run is asked. */
struct CobImportRequest {
  std::string source;     ///< the COBOL source; empty: record project values
  std::string copy_path;  ///< folders of quoted COPY files, separated by ';'
  std::string group;      ///< the data group; empty: the marker comment's
  std::optional<std::string> prefix;
  std::string project;    ///< a project code; empty: only print the fields
  std::string program;    ///< the program whose block is written
  std::optional<std::string> description, directory, runtime;

  /** Reads the arguments (the home folder's already taken out). False when they make
   *  no valid request: an unknown option, an option without its value, two sources,
   *  or a combination no use allows. */
  static bool Parse(const std::vector<std::string>& args, CobImportRequest& request);
};

class TCobImport {
 public:
  TCobImport(std::filesystem::path home, CobImportRequest request, std::ostream& out, std::ostream& err);
  /** Carries the request out; the exit code: 0 done, 1 failed (said on err). */
  int Run();

 private:
  int PrintFields();
  int UpdateProgram();
  int UpdateProject();
  std::optional<std::filesystem::path> ProjectFile();

  std::filesystem::path home_;
  CobImportRequest request_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace tessaly
