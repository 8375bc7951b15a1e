#include "server/http/dispatch.hpp"

#include <vector>

#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/http/static_files.hpp"

// The COBOL path test: the fixed entry paths, and the routes /PROJECT/program/value/...
// whose values become the program's parameters.

namespace tessaly {

namespace {

/** The segments of path, each decoded once; a "%2F" stays inside its segment. When
 *  the decoded path is no longer the request's (a rule rewrote it), its own segments. */
std::vector<std::string> PathSegments(const TMyHttpConnection& conn, std::string_view path) {
  if (const auto raw = PathAndQuery(conn.request.target)) {
    const std::string_view raw_path = raw->substr(0, raw->find('?'));
    if (UrlDecode(raw_path, UrlDecoding::Path) == path) {
      std::vector<std::string> segments;
      for (const auto& piece : Split(raw_path.substr(raw_path.starts_with('/') ? 1 : 0), '/'))
        segments.push_back(UrlDecode(piece, UrlDecoding::Path).value_or(std::string()));
      return segments;
    }
  }
  return Split(path.substr(path.starts_with('/') ? 1 : 0), '/');
}

}  // namespace

std::optional<std::string_view> PathAndQuery(std::string_view target) {
  if (target.starts_with('/')) return target;
  const auto scheme = target.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const auto slash = target.find_first_of("/?", scheme + 3);
  if (slash == std::string_view::npos) return std::string_view("/");
  if (target[slash] == '?') return std::nullopt;
  return target.substr(slash);
}

bool TDispatcher::IsCobolPath(TMyHttpConnection& conn) {
  conn.kind = RequestKind::None;
  const std::string& path = conn.Path;
  if (IEquals(path, "/cobpdf")) {
    conn.kind = RequestKind::Pdf;
    return true;
  }
  if (IEquals(path, "/cobcgi") || IEquals(path, "/cobapp")) {
    conn.kind = RequestKind::Application;
    return true;
  }
  if (IEquals(path, "/cobdev")) {
    conn.kind = RequestKind::Developer;
    return true;
  }
  std::string_view rest = conn.Path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  const auto first_slash = rest.find('/');
  if (first_slash == std::string_view::npos || first_slash == 0) return false;
  const std::vector<std::string> segments = PathSegments(conn, conn.Path);
  if (segments.size() < 2 || !IsValidProjectCode(segments[0])) return false;
  const auto file = state_.projects.ProjectFile(segments[0]);
  if (!file || !FileFacts(file->native()).regular) return false;
  const auto project = state_.projects.FindProject(segments[0]);
  if (!project || project->Programs.IndexOfProgram(segments[1]) < 0) return false;
  const auto& program = project->Programs[static_cast<std::size_t>(project->Programs.IndexOfProgram(segments[1]))];

  // Each segment is one value: encoded, no "&", "=" or "%" in it can reach the query.
  conn.Path = "/cobcgi";
  if (!conn.Params.empty()) conn.Params += "&";
  conn.Params += "proid=" + UrlEncode(segments[0], UrlEncoding::Form) +
                 "&prog=" + UrlEncode(segments[1], UrlEncoding::Form);
  std::string_view names_text = Trim(program.RouteParams);
  if (names_text.starts_with('/')) names_text.remove_prefix(1);
  if (!names_text.empty()) {
    const std::vector<std::string> names = Split(names_text, '/');
    // Segments past the named parameters have no name to go under: they are dropped.
    for (std::size_t i = 2; i < segments.size() && i - 2 < names.size(); ++i)
      conn.Params += "&" + names[i - 2] + "=" + UrlEncode(segments[i], UrlEncoding::Form);
  }
  conn.Document = DocumentOf(conn.Path);
  return false;
}

}  // namespace tessaly
