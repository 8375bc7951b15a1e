/*
 * Turns each parsed request into a TAnswer, and logs it. OnRequest numbers the request, takes out
 * the local key header, decodes the path and keeps the raw query, maps the path to a document
 * under the document root, then applies keep-alive and project base-folder rules, authentication
 * and abuse protection before choosing Get, Head, Post, PutDelete or Options by method. Get, Post
 * and PutDelete rely on requested_path_, requested_params_ and alias_root_ being set by OnRequest,
 * so they must run after it. Bodies are decided in two steps: BodyOutcome accepts one only for
 * COBOL paths before any byte arrives, and OnBody later gives it to CobolAnswer. Log lines are
 * built with an "@STAT" mark that is replaced by the final status, at once or, for answers handed
 * to the engine, when the answer is sent.
 */
#include "server/http/dispatch.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include "common/dates.hpp"
#include "common/files.hpp"
#include "common/local_key.hpp"
#include "common/mime_types.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/http/client_address.hpp"
#include "server/units/error_page.hpp"
#include "server/http/static_files.hpp"
#include "server/protect/virtual_hosts.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// Through FileFacts: while the listener answers a request, one stat() per file serves
// every rule that asks about it and the sending of the document.
bool IsRegular(const std::string& p) { return FileFacts(p).regular; }
bool IsRegular(const fs::path& p) { return FileFacts(p.native()).regular; }
bool IsFolder(const std::string& p) { return FileFacts(p).folder; }
bool IsFolder(const fs::path& p) { return FileFacts(p.native()).folder; }
bool Exists(const std::string& p) { return FileFacts(p).found; }

/** True when lexically_normal would give p back unchanged: no empty, "." or ".."
 *  component. Most paths are, and normalising one costs more than the whole check. */
bool IsPlainPath(std::string_view p) {
  const std::size_t n = p.size();
  std::size_t start = 0;  // first byte of the current component
  // i runs up to n inclusive, so the last component is checked at the end of the text. For example
  // "/a//b" fails on its inner empty component, "/a/./b" fails on ".", and "/a/b/" passes, because
  // its two empty components are the root and the final slash. Names like "..." or ".x" are plain.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && p[i] != '/') continue;
    const std::size_t len = i - start;
    // An empty component is allowed only as the root's slash or after a final slash.
    if (len == 0 ? (start != 0 && i != n) : (p[start] == '.' && (len == 1 || (len == 2 && p[start + 1] == '.'))))
      return false;
    start = i + 1;
  }
  return true;
}

/** Where "@STAT" first stands in line, case ignored (as ifind finds it). */
std::size_t FindStatMark(std::string_view line) {
  // Each '@' is tried in turn. Near the end, substr gives fewer than five bytes, so a cut-off
  // "@ST" never matches.
  for (std::size_t at = line.find('@'); at != std::string_view::npos; at = line.find('@', at + 1))
    if (IEquals(line.substr(at, 5), "@STAT")) return at;
  return std::string_view::npos;
}

/** line with its "@STAT" mark replaced by status. */
std::string WithStatus(std::string_view line, std::string_view status) {
  const auto at = FindStatMark(line);
  if (at == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size() + status.size());
  // The five bytes of the mark are dropped whatever their case. Only the first mark is replaced.
  out.append(line.substr(0, at)).append(status).append(line.substr(at + 5));
  return out;
}

/** The status a client receives for an answer; "000" when it receives none (the
 *  connection is closed: the client left, or its program ran out of time). */
std::string SentStatus(const TAnswer& answer) {
  // Text answers report their own status code. Every kind not listed here, such as SendDocument or
  // ListFolder, counts as "200".
  switch (answer.kind) {
    case TAnswer::Kind::Text:
      return std::to_string(answer.status);
    case TAnswer::Kind::NotFound:
      return "404";
    case TAnswer::Kind::Forbidden:
      return "403";
    case TAnswer::Kind::Close:
      return "000";
    default:
      return "200";
  }
}

// Trailing slashes of the root are dropped, but a lone "/" is kept. For d to be under r it must
// equal r, or start with r and continue with '/'. So "/docs2" is not under "/docs", while "/docs/"
// and "/docs/a" are. The r == "/" case is needed because "/x" has no '/' after its one-byte
// prefix.
bool IsUnderPlain(std::string_view d, std::string_view r) {
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  if (d == r) return true;
  return d.size() > r.size() && d.compare(0, r.size(), r) == 0 && (d[r.size()] == '/' || r == "/");
}

/** IsUnder over texts, normalising only the paths that need it. */
bool IsUnderText(const std::string& document, const std::string& root) {
  // A path such as "/docs/../etc" is not plain. It is normalised to "/etc" and so is not found
  // under "/docs".
  if (IsPlainPath(document) && IsPlainPath(root)) return IsUnderPlain(document, root);
  return IsUnderPlain(fs::path(document).lexically_normal().native(), fs::path(root).lexically_normal().native());
}

// If-Modified-Since is compared with the file's date as text, ignoring blanks, tabs and letter
// case.
std::string RemoveBlanksUpper(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += ToUpper(c);
  return out;
}

std::string MethodAllowedOnDocuments() { return "GET, HEAD, OPTIONS"; }

/** The Location of a folder's redirect. "//host/" would send the browser to another
 *  host (a network-path reference, RFC 3986 4.2): repeated leading slashes are one. */
std::string FolderLocation(std::string_view path) {
  while (path.starts_with("//")) path.remove_prefix(1);
  return UrlEncode(path, UrlEncoding::Location);
}

/** Whether the request holds the local control key. Its header is taken out whatever
 *  it holds, so no program, log line or later rule ever sees a key. Only the first
 *  such header counts. */
bool TakeLocalKey(HeaderList& headers, std::string_view key) {
  bool seen = false;
  bool holds = false;
  // erase_if removes every header with the key's name. Only the first one is compared with the
  // key; the seen flag keeps later ones from changing the result.
  std::erase_if(headers, [&](const auto& header) {
    if (!IEquals(header.first, kLocalKeyHeader)) return false;
    if (!seen) holds = LocalKeyMatches(key, Trim(header.second));
    seen = true;
    return true;
  });
  return holds;
}

}  // namespace

// The name is the text before the first '=', or the whole piece when there is none. It is compared
// exactly and is not decoded. The first match wins, and a piece without '=' gives an empty value.
// Only the value is form-decoded.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  for (const auto& piece : Split(query, '&')) {
    const auto eq = piece.find('=');
    const std::string_view key = std::string_view(piece).substr(0, eq);
    if (key == name) return *UrlDecode(eq == std::string::npos ? "" : std::string_view(piece).substr(eq + 1), UrlDecoding::Form);
  }
  return std::nullopt;
}

// Pieces without '=' are skipped. Name and value are trimmed, and the value is returned as
// written, not decoded. The first cookie with the name wins.
std::optional<std::string> CookieValue(std::string_view cookie_header, std::string_view name) {
  for (const auto& piece : Split(cookie_header, ';')) {
    const std::string_view p = Trim(piece);
    const auto eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trim(p.substr(0, eq)) == name) return std::string(Trim(p.substr(eq + 1)));
  }
  return std::nullopt;
}

bool IsUnder(const fs::path& document, const fs::path& root) {
  return IsUnderText(document.native(), root.native());
}

std::string LimitPageBody() {
  return std::string("<HTML><HEAD><TITLE>") + kServerTitle + "</TITLE></HEAD>\r\n" +
         "<BODY><H2>Maximum limit of connected clients</H2>\r\n" +
         "<BR><B>your transaction cannot be processed at this time</B>\r\n" + "</BODY></HTML>\r\n";
}

std::string DeveloperRefusedBody() { return "<html>\r\n<code=\"1002\">\r\n</html>\r\n"; }

// --- connection events --------------------------------------------------------------

void TDispatcher::OnConnect(TMyHttpConnection& conn) {
  // total_connections counts connections, while connection_number numbers requests as well (see
  // NumberRequest). conn.text is the decimal form of the number; it appears in log lines and is
  // the key under which the registry finds the connection's execution. number_used is cleared so
  // that the first request keeps this number.
  ++state_.total_connections;
  conn.number = ++state_.connection_number;
  conn.text = std::to_string(conn.number);
  conn.number_used = false;
  conn.status_text = "200";
}

void TDispatcher::OnDisconnect(TMyHttpConnection& conn) {
  // closing makes PreProcess skip the base-folder rules. A still-running execution for this
  // connection is told that its client left. Clearing send_later means no answer is sent to the
  // gone client.
  conn.closing = true;
  if (conn.registered) {
    if (auto* exec = state_.registry.Find(conn.text); exec != nullptr && !exec->Ended()) exec->ClientGone();
  }
  conn.registered = false;
  conn.send_later = nullptr;
  conn.delay_timer.reset();  // a client that left gets no delayed answer
}

// --- helpers ------------------------------------------------------------------------

std::string TDispatcher::ContentTypeOf(const fs::path& file) const {
  // The extension of the last component, read from the text without splitting the path.
  const std::string ext = FileExtension(file.native());
  // The configured extension map comes first; the built-in table is the fallback.
  if (const auto* type = state_.maps.ContentTypeOfExt(ext)) return *type;
  return std::string(ContentTypeOfExtension(ext));
}

// For example, with root "/srv/www", path "/app/" and default document "index.html", the result is
// "/srv/www/app/index.html" when that file is regular, else "/srv/www/app/". A path without a
// leading '/' gets one inserted.
fs::path TDispatcher::DocumentOf(std::string_view path) const {
  std::string doc = state_.settings->doc_root.string();
  if (path.empty() || path.front() != '/') doc += '/';
  doc += path;
  if (!doc.empty() && doc.back() == '/' && !state_.settings->default_doc.empty() &&
      IsRegular(doc + state_.settings->default_doc))
    doc += state_.settings->default_doc;
  return doc;
}

// Gives "peer number: status : METHOD path[?query]". It uses the path and query as OnRequest
// decoded them, before any alias, virtual host or base-folder rewrite, so the log shows what the
// client asked for. The query is added only when it is not blank.
std::string TDispatcher::RequestLine(const TMyHttpConnection& conn, std::string_view status) const {
  const std::string& path = requested_path_;
  const std::string& params = requested_params_;
  const bool query = !Trim(params).empty();
  std::string line;
  line.reserve(conn.peer.size() + conn.text.size() + status.size() + conn.request.method.size() + path.size() +
               (query ? params.size() + 1 : 0) + 8);
  line.append(conn.peer).append(" ").append(conn.text).append(": ").append(status).append(" : ");
  line.append(conn.request.method).append(" ").append(path);
  if (query) line.append("?").append(params);
  return line;
}

void TDispatcher::LogRequest(TMyHttpConnection& conn, std::string_view status) {
  state_.log.Log(WithStatus(conn.log_line, status), true);
}

void TDispatcher::LogWhenAnswered(TMyHttpConnection& conn) {
  if (!conn.send_later) return;
  // The log is thread-safe: the answer may be given on a worker.
  conn.send_later = [log = &state_.log, line = conn.log_line, send = std::move(conn.send_later)](TAnswer answer) {
    log->Log(WithStatus(line, SentStatus(answer)), true);
    send(std::move(answer));
  };
}

void TDispatcher::NumberRequest(TMyHttpConnection& conn) {
  // Example: on a keep-alive connection numbered 7, the first request logs as 7, and the next
  // takes the next counter value, say 12.
  if (conn.numbered) return;  // a refusal of the request under way (its body) keeps its number
  // Every request of a keep-alive connection is a line of its own in the log: each
  // after the first takes a new number.
  if (conn.number_used) {
    conn.number = ++state_.connection_number;
    conn.text = std::to_string(conn.number);
  }
  conn.number_used = true;
  conn.numbered = true;
}

void TDispatcher::LogRefused(TMyHttpConnection& conn, int status) {
  // When no method was parsed the target is unknown too, so the line says "(unreadable request)"
  // instead.
  NumberRequest(conn);
  std::string line = conn.peer + " " + conn.text + ": " + std::to_string(status) + " : ";
  if (conn.request.method.empty()) line += "(unreadable request)";
  else line += conn.request.method + " " + conn.request.target;
  state_.log.Log(line, true);
}

bool TDispatcher::DeveloperAllowed(const TMyHttpConnection& conn) const {
  // All three must hold: DevInterface is on, the request carried the local key, and the method is
  // POST.
  return state_.settings->Config().CobCgi.DevInterface && conn.holds_key && conn.request.method == "POST";
}

std::optional<TAnswer> TDispatcher::LimitReached(TMyHttpConnection& /*conn*/) {
  const TConfigServer& c = state_.settings->Config();
  // A maximum of zero or less means no limit. The test is strict: with a maximum of 10, ten
  // running executions still pass and the eleventh running one refuses. The refusal is the warning
  // page with status 200 when ShowWarnings is set, and otherwise a 404.
  const long long max_runtime = c.CobCgi.MaxRuntimeValue();
  if (max_runtime <= 0 || state_.running_executions <= max_runtime) return std::nullopt;
  state_.log.Log("*** MAX CONNECTION LIMIT CLIENTS **", false);
  if (c.General.ShowWarnings) return TAnswer::Page(200, LimitPageBody(), "text/html");
  return TAnswer::Of(TAnswer::Kind::NotFound);
}

// Gets the redirect test of Get. The path matches if it equals an alias key (case ignored), or if
// a key prefixes it (case kept) and target plus the rest of the path is a folder that stays inside
// the target. The IsUnderText check stops a remainder with ".." from reaching folders outside the
// target.
bool TDispatcher::AliasFolderTest(std::string_view path) const {
  const auto& aliases = state_.settings->Config().Alias.Virtuals;
  for (std::size_t i = 0; i < aliases.Count(); ++i)
    if (IEquals(aliases.Key(i), path)) return true;
  for (std::size_t i = 0; i < aliases.Count(); ++i) {
    const std::string& prefix = aliases.Key(i);
    if (prefix.empty() || !path.starts_with(prefix)) continue;
    const std::string& target = aliases.Value(i);
    const std::string folder = target + std::string(path.substr(prefix.size()));
    if (IsUnderText(folder, target) && IsFolder(folder)) return true;
  }
  return false;
}

// Only the first non-empty alias key that prefixes the path (case kept) is used. Later aliases are
// never tried, even when this one gives nothing. For a folder target it sets Document and
// alias_root_ to the target. Authenticate and BodyOutcome call this only for those side effects
// and ignore the answer it returns.
std::optional<TAnswer> TDispatcher::TranslateAlias(TMyHttpConnection& conn) {
  const auto& aliases = state_.settings->Config().Alias.Virtuals;
  for (std::size_t i = 0; i < aliases.Count(); ++i) {
    const std::string& prefix = aliases.Key(i);
    if (prefix.empty() || !std::string_view(conn.Path).starts_with(prefix)) continue;
    const std::string& target = aliases.Value(i);
    const std::string rest = conn.Path.substr(prefix.size());
    state_.log.Log("Virtual Directory:" + conn.Path + " Translated to: " + target, false);
    if (IsFolder(target)) {
      std::string doc = target + rest;
      const std::string& def = state_.settings->default_doc;
      // A default document is added either after a trailing slash, or after an added '/' when the
      // document names a folder without one. In both cases it is added only if it exists.
      if (!doc.empty() && doc.back() == '/' && !def.empty() && Exists(doc + def)) {
        doc += def;
      } else if (!def.empty() && IsFolder(doc) && Exists(doc + "/" + def)) {
        doc += "/" + def;
      }
      conn.Document = doc;
      alias_root_ = target;
      if (!IsUnder(doc, target)) return TAnswer::Of(TAnswer::Kind::Forbidden);
      if (IsRegular(doc)) {
        TAnswer a = TAnswer::Of(TAnswer::Kind::SendDocument);
        a.document = doc;
        a.content_type = ContentTypeOf(doc);
        return a;
      }
      if (IsFolder(doc) && state_.settings->Config().General.ShowDir) {
        TAnswer a = TAnswer::Of(TAnswer::Kind::ListFolder);
        a.document = doc;
        return a;
      }
      return TAnswer::Of(TAnswer::Kind::NotFound);
    }
    // A non-folder target starting with "/cobcgi" or "/cobapp" turns the request into one for
    // "/cobcgi". The byte at index 7 is skipped. For example "/cobcgi?PROID=X" gives Params
    // "PROID=X", replacing the client's query. nullopt lets the caller go on with the rewritten
    // path.
    if (target.compare(0, 7, "/cobcgi") == 0 || target.compare(0, 7, "/cobapp") == 0) {
      conn.Path = "/cobcgi";
      conn.Params = target.size() > 8 ? target.substr(8) : std::string();
      conn.Document = DocumentOf(conn.Path);
      state_.log.Log("Path: " + conn.Path, false);
      state_.log.Log("Params: " + conn.Params, false);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A folder is listed only when the document text ends in '/' and ShowDir is on; Get sends folder
// paths without a slash to a redirect first. Anything outside root is Forbidden before the file is
// even looked at.
TAnswer TDispatcher::ComponentAnswer(TMyHttpConnection& conn, const fs::path& root) {
  if (!IsUnder(conn.Document, root)) return TAnswer::Of(TAnswer::Kind::Forbidden);
  if (IsRegular(conn.Document)) {
    TAnswer a = TAnswer::Of(TAnswer::Kind::SendDocument);
    a.document = conn.Document;
    a.content_type = ContentTypeOf(conn.Document);
    return a;
  }
  const std::string& doc = conn.Document.native();
  if (!doc.empty() && doc.back() == '/' && IsFolder(conn.Document) && state_.settings->Config().General.ShowDir) {
    TAnswer a = TAnswer::Of(TAnswer::Kind::ListFolder);
    a.document = conn.Document;
    return a;
  }
  return TAnswer::Of(TAnswer::Kind::NotFound);
}

// Answers 304 only when all of these hold: the check is enabled, the header was sent, the
// extension (as FileExtension returns it) is in the list, and the file is a regular file under the
// document root with a known time. The dates must match exactly as text after the blank and case
// folding. An older or newer date is not compared, so it gets the full document.
std::optional<TAnswer> TDispatcher::NotModified(TMyHttpConnection& conn) {
  if (!state_.settings->Config().Cache.IfModifiedActive || conn.if_modified_since.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kExts{"jpg", "jpeg", "gif", "bmp", "css", "pdf", "js"};
  const std::string ext = FileExtension(conn.Path);
  if (std::find(kExts.begin(), kExts.end(), ext) == kExts.end()) return std::nullopt;
  if (!IsUnder(conn.Document, state_.settings->doc_root)) return std::nullopt;
  const auto time = FileTime(conn.Document);
  if (!time || !IsRegular(conn.Document)) return std::nullopt;
  if (RemoveBlanksUpper(HttpDate(*time)) != RemoveBlanksUpper(conn.if_modified_since)) return std::nullopt;
  state_.log.Log(conn.peer + " " + conn.text + ": 304 : GET " + conn.Path, true);
  return TAnswer::Page(304, "", ContentTypeOf(conn.Document));
}

// The NotFound branches set status_text to "404" because Get logs conn.status_text for COBOL
// answers. A refused developer request gets the refusal page with status 200. An allowed one gets
// the query and the body joined by '&'. Only Pdf and Application hand-offs are wrapped to log when
// answered.
TAnswer TDispatcher::CobolAnswer(TMyHttpConnection& conn) {
  switch (conn.kind) {
    case RequestKind::Pdf:
    case RequestKind::Application:
      if (engine_ != nullptr) {
        LogWhenAnswered(conn);
        return engine_->HandOff(conn);
      }
      conn.status_text = "404";
      return TAnswer::Of(TAnswer::Kind::NotFound);
    case RequestKind::Developer: {
      if (!DeveloperAllowed(conn)) return TAnswer::Page(200, DeveloperRefusedBody(), "text/html");
      std::string query = conn.Params + "&" + std::string(conn.request.Body());
      if (engine_ != nullptr) return engine_->Developer(conn, query);
      conn.status_text = "404";
      return TAnswer::Of(TAnswer::Kind::NotFound);
    }
    case RequestKind::None:
      break;
  }
  conn.status_text = "404";
  return TAnswer::Of(TAnswer::Kind::NotFound);
}

void TDispatcher::BaseFolderRules(TMyHttpConnection& conn) {
  // A code is used only if it is valid, names a known project, and that project's BaseDir, trimmed
  // and given one leading and no trailing slash, is neither empty nor "/". It is also used only
  // when doc_root + base + Path exists. For example BaseDir "shop/" and path "/img/a.png" give
  // "/shop/img/a.png".
  const auto try_project = [&](const std::string& code) {
    if (code.empty() || !IsValidProjectCode(code)) return false;
    const auto project = state_.projects.FindProject(code);
    if (!project) return false;
    std::string base(Trim(project->BaseDir));
    if (base.empty() || base == "/") return false;
    if (base.front() != '/') base.insert(base.begin(), '/');
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!Exists(state_.settings->doc_root.string() + base + conn.Path)) return false;
    conn.Path = base + conn.Path;
    conn.Document = DocumentOf(conn.Path);
    return true;
  };
  if (const auto* referer = conn.request.Header("Referer")) {
    const auto q = referer->find('?');
    if (q != std::string::npos) {
      // The Referer's query is upper-cased, so "proid" matches too and the code is looked up in
      // upper case. The COB_PROJECT cookie is tried only when this fails.
      if (const auto proid = QueryParam(ToUpper(std::string_view(*referer).substr(q + 1)), "PROID"))
        if (try_project(*proid)) return;
    }
  }
  if (const auto* cookie = conn.request.Header("Cookie"))
    if (const auto code = CookieValue(*cookie, "COB_PROJECT")) try_project(*code);
}

// --- authentication and protection ----------------------------------------------------

void TDispatcher::ApplyVirtualHost(TMyHttpConnection& conn) {
  // Without a Host header, or when VirtualHostDocument finds nothing, the document and alias root
  // are left as they were.
  const std::string* host = conn.request.Header("Host");
  if (host == nullptr) return;
  auto v = VirtualHostDocument(state_.virtual_hosts, state_.home, *host, conn.Path, state_.settings->default_doc);
  if (!v) return;
  conn.Document = std::move(v->document);
  alias_root_ = std::move(v->root);
}

// The virtual host and alias rewrites run first, only so that the protected folder is chosen from
// the document they give. Success and failure are logged only when credentials were sent. A
// refusal carries the scheme's WWW-Authenticate challenge.
std::optional<TAnswer> TDispatcher::Authenticate(TMyHttpConnection& conn) {
  const TConfigServer& c = state_.settings->Config();
  if (c.Virtuals.Active) ApplyVirtualHost(conn);
  if (c.Alias.Active) TranslateAlias(conn);  // for the Document it chooses
  const AuthScheme scheme = AuthSchemeOf(c.Auth.Type);
  if (scheme == AuthScheme::None) return std::nullopt;
  const std::string folder = AuthFolderOf(conn.Document.native());
  if (!state_.auth.IsProtected(folder)) return std::nullopt;
  const auto result = state_.auth.Check(scheme, c.Auth.Name, folder, conn.request.Header("Authorization"),
                                        conn.request.method, conn.request.target);
  if (result.credentials_sent)
    state_.log.Log(conn.peer + " " + conn.text + ": AUTH " + (result.ok ? "OK" : "FAILED") + conn.Path, false);
  if (result.ok) return std::nullopt;
  return TAnswer::Page(401, ErrorPage(401), "text/html", {{"WWW-Authenticate", result.challenge}});
}

// An abusive request loses keep-alive and its path. If a delayed answer already waits on this
// connection, nothing more is queued. Without delay timers or a sender the connection is simply
// closed (logged as "000"). Otherwise a timer sends a no-cache page after TProtection::kDelay. The
// clock source is captured so the page shows the time when it is sent.
std::optional<TAnswer> TDispatcher::Protect(TMyHttpConnection& conn) {
  TProtection& protection = state_.protection;
  if (!protection.Enabled() || !protection.IsAbusive(conn.client_address, conn.Path, conn.Params)) return std::nullopt;
  conn.keep_alive = false;
  conn.Path.clear();
  if (conn.delay_timer) {
    protection.Log("Hacker Delayed Response Pending");
    return TAnswer::Of(TAnswer::Kind::Deferred);
  }
  protection.Log("Hacker Delayed Response Queued for 60 seconds");
  if (delay_timers_ == nullptr || !conn.send_later) return TAnswer::Of(TAnswer::Kind::Close);
  // The answer is made when it leaves: the page shows the server's time then.
  conn.delay_timer = delay_timers_->Start(TProtection::kDelay, [send = conn.send_later, now = protection.ClockSource()] {
    send(TAnswer::Page(200, TProtection::DelayedPage(now()), "text/html", {{"Pragma", "no-cache"}, {"Expires", "-1"}}));
  });
  return TAnswer::Of(TAnswer::Kind::Deferred);
}

// --- handlers -----------------------------------------------------------------------

void TDispatcher::PreProcess(TMyHttpConnection& conn) {
  // AllowKeepAlive set to 2 turns keep-alive off for every request. COBOL paths always lose it and
  // skip the base-folder rules.
  if (state_.settings->Config().CobCgi.AllowKeepAliveValue() == 2) conn.keep_alive = false;
  if (IsCobolPath(conn)) {
    conn.keep_alive = false;
    return;
  }
  if (conn.closing) return;
  BaseFolderRules(conn);
}

TAnswer TDispatcher::OnRequest(TMyHttpConnection& conn) {
  // Numbering comes first, so even a 400 refusal is logged with its number. The key header is
  // removed before anything else reads the headers.
  NumberRequest(conn);
  conn.holds_key = TakeLocalKey(conn.request.headers, state_.local_key);
  const auto path_part = PathAndQuery(conn.request.target);
  // A target without a usable path gets 400 and keeps the connection. A path whose
  // percent-decoding fails also gets 400 but closes it.
  if (!path_part) {
    LogRefused(conn, 400);
    return TAnswer::Page(400, ErrorPage(400));
  }
  const auto q = path_part->find('?');
  const auto decoded = UrlDecode(path_part->substr(0, q), UrlDecoding::Path);
  if (!decoded) {
    conn.keep_alive = false;
    state_.log.Log(conn.peer + " " + conn.text + ": 400 : " + conn.request.method + " (malformed path)", true);
    return TAnswer::Page(400, ErrorPage(400));
  }
  conn.Path = *decoded;
  // The path is decoded while the query stays raw. requested_path_ and requested_params_ keep
  // these texts for RequestLine after later rewrites.
  conn.Params = q == std::string_view::npos ? std::string() : std::string(path_part->substr(q + 1));
  requested_path_ = conn.Path;
  requested_params_ = conn.Params;
  conn.client_address = ClientAddress(conn, state_.settings->trusted_proxies);
  conn.Document = DocumentOf(conn.Path);
  // Copying a path copies each of its parts: skip it when nothing changed.
  if (alias_root_.native() != state_.settings->doc_root.native()) alias_root_ = state_.settings->doc_root;

  PreProcess(conn);
  if (state_.settings->Config().Auth.Active)
    if (auto refused = Authenticate(conn)) return *refused;
  // Every method, not only GET: a blocked client gets nothing else either.
  try {
    if (auto delayed = Protect(conn)) return *delayed;
  } catch (const std::exception& e) {
    state_.log.Log(std::string("Ex ServerGet: ") + e.what(), true);
    return TAnswer::Page(500, ErrorPage(500));
  }
  const std::string& m = conn.request.method;
  if (m == "GET") return Get(conn);
  if (m == "HEAD") return Head(conn);
  if (m == "POST") return Post(conn);
  // PUT, DELETE and OPTIONS are served only on the main listener; on any other they get 501.
  if (m == "PUT" || m == "DELETE") {
    if (!conn.main_listener) return TAnswer::Page(501, ErrorPage(501));
    return PutDelete(conn);
  }
  if (m == "OPTIONS") {
    if (!conn.main_listener) return TAnswer::Page(501, ErrorPage(501));
    return Options(conn);
  }
  // Any other method is logged and gets 501 with an Allow list.
  state_.log.Log(RequestLine(conn, "501"), true);
  return TAnswer::Page(501, ErrorPage(501), {}, {{"Allow", "HEAD,GET,POST,PUT,DELETE,OPTIONS"}});
}

TAnswer TDispatcher::Get(TMyHttpConnection& conn) {
  TAnswer answer = TAnswer::Of(TAnswer::Kind::NotFound);
  try {
    if (const auto* ims = conn.request.Header("If-Modified-Since")) conn.if_modified_since = *ims;
    if (conn.holds_key)
      if (auto reserved = reserved_.ReservedPath(conn)) return *reserved;
    if (auto limit = LimitReached(conn)) return *limit;

    conn.log_line = RequestLine(conn, "@STAT");
    std::string status = "200";
    const TAppliedSettings& s = *state_.settings;
    const TConfigServer& c = s.Config();

    // A path without a trailing slash that names a folder under the root, or an alias folder, is
    // redirected. For example "/docs" gets a 302 to "/docs/" and the connection is closed. The
    // redirect is logged here as a 302.
    if (!conn.Path.ends_with('/')) {
      const std::string folder = s.doc_root.native() + conn.Path;
      if ((IsUnderText(folder, s.doc_root.native()) && IsFolder(folder)) || AliasFolderTest(conn.Path)) {
        state_.log.Log(conn.peer + " " + conn.text + ": 302 : GET " + conn.Path, true);
        conn.keep_alive = false;
        conn.Path += "/";
        return TAnswer::Page(302, "", {}, {{"Location", FolderLocation(conn.Path)}});
      }
    }
    if (auto not_modified = NotModified(conn)) return *not_modified;

    std::optional<TAnswer> outcome;
    if (c.Alias.Active) outcome = TranslateAlias(conn);

    // A cache rule for the document sends it at once with the extra header. The rule text is split
    // at its first colon, as in "Cache-Control: max-age=60".
    if (c.Cache.BrowserActive && IsUnder(conn.Document, alias_root_)) {
      if (auto header = state_.maps.CacheHeader(conn.Document)) {
        std::string_view line = Trim(*header);
        const auto colon = line.find(':');
        answer = TAnswer::Of(TAnswer::Kind::SendDocument);
        answer.document = conn.Document;
        answer.content_type = ContentTypeOf(conn.Document);
        answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
        LogRequest(conn, status);
        return answer;
      }
    }

    if (c.CobCgi.Active && IsCobolPath(conn)) {
      answer = CobolAnswer(conn);
      // Logged when the program's answer leaves, with its status.
      if (answer.kind == TAnswer::Kind::Deferred) return answer;
      status = conn.status_text;
    } else if (c.CobCgi.Active && !IsUnder(conn.Document, s.doc_root)) {
      answer = TAnswer::Of(TAnswer::Kind::Forbidden);
    } else {
      answer = outcome ? *outcome : ComponentAnswer(conn, alias_root_);
    }
    if (answer.kind == TAnswer::Kind::Forbidden) status = "403";
    else if (answer.kind == TAnswer::Kind::NotFound) status = "404";
    else if (answer.kind == TAnswer::Kind::Text) status = std::to_string(answer.status);
    LogRequest(conn, status);
  } catch (const std::exception& e) {
    state_.log.Log(std::string("Ex ServerGet: ") + e.what(), true);
  }
  return answer;
}

// Serves the same component answer as Get, without aliases, COBOL paths, redirects or
// If-Modified-Since. It logs without a status.
TAnswer TDispatcher::Head(TMyHttpConnection& conn) {
  state_.log.Log(conn.peer + " " + conn.text + ": HEAD " + conn.Path, true);
  return ComponentAnswer(conn, alias_root_);
}

TAnswer TDispatcher::Post(TMyHttpConnection& conn) {
  try {
    if (conn.holds_key)
      if (auto reserved = reserved_.ReservedPath(conn)) return *reserved;
    if (auto limit = LimitReached(conn)) return *limit;
    // Document here is the one OnRequest mapped, before aliases. BodyOutcome applies the alias
    // afterwards.
    if (IsUnder(conn.Document, state_.settings->doc_root)) return BodyOutcome(conn);
    state_.log.Log(RequestLine(conn, "403"), true);
    return TAnswer::Of(TAnswer::Kind::Forbidden);
  } catch (const std::exception& e) {
    state_.log.Log(std::string("Ex ServerPost: ") + e.what(), true);
    return TAnswer::Page(500, ErrorPage(500));
  }
}

TAnswer TDispatcher::PutDelete(TMyHttpConnection& conn) {
  if (const auto* ims = conn.request.Header("If-Modified-Since")) conn.if_modified_since = *ims;
  if (auto limit = LimitReached(conn)) return *limit;
  state_.log.Log(RequestLine(conn, "200"), true);
  return BodyOutcome(conn);
}

// An accepted body returns AcceptBody at once and is not logged here; OnBody logs it. Every other
// outcome is logged here with its status: 200 for a refused developer request, 405 for an existing
// document, 404 otherwise.
TAnswer TDispatcher::BodyOutcome(TMyHttpConnection& conn) {
  // Everything that decides who reads the body depends on the path alone, so it is
  // decided now: a body nobody will read is refused before a byte of it is received.
  TAnswer answer = TAnswer::Of(TAnswer::Kind::NotFound);
  std::string status = "404";
  try {
    conn.log_line = RequestLine(conn, "@STAT");
    const TAppliedSettings& s = *state_.settings;
    const TConfigServer& c = s.Config();
    if (c.Alias.Active) TranslateAlias(conn);
    if (c.CobCgi.Active && IsCobolPath(conn)) {
      if (conn.kind != RequestKind::Developer || DeveloperAllowed(conn)) return TAnswer::Of(TAnswer::Kind::AcceptBody);
      // Refused before a byte of its body (a whole source) is received.
      answer = CobolAnswer(conn);
      status = "200";
    } else if (IsUnder(conn.Document, s.doc_root) && IsRegular(conn.Document)) {
      answer = TAnswer::Page(405, ErrorPage(405), {}, {{"Allow", MethodAllowedOnDocuments()}});
      status = "405";
    }
  } catch (const std::exception& e) {
    answer = PostedDataFailed(e, status);
  }
  LogRequest(conn, status);
  return answer;
}

TAnswer TDispatcher::Options(TMyHttpConnection& conn) {
  try {
    state_.log.Log(RequestLine(conn, "200"), true);
    std::string method, headers, origin;
    // Headers are first filtered by substring on "Name: value". Then only the exact names
    // Access-Control-Request-Method, Access-Control-Request-Headers and Origin are kept, with case
    // kept.
    for (const auto& [name, value] : conn.request.headers) {
      const std::string line = name + ": " + value;
      if (line.find("Access-Control-Request") == std::string::npos && line.find("Origin:") == std::string::npos)
        continue;
      const auto colon = line.find(':');
      const std::string key = line.substr(0, colon);
      const std::string val(Trim(std::string_view(line).substr(colon + 1)));
      if (key == "Access-Control-Request-Method") method = val;
      else if (key == "Access-Control-Request-Headers") headers = val;
      else if (key == "Origin") origin = val;
    }
    TAnswer a = TAnswer::Page(200, "");
    a.headers.emplace_back("Allow", "HEAD,GET,PUT,DELETE,OPTIONS");
    // The Origin is echoed back as sent. Requested headers are echoed too. The Max-Age of 1728000
    // seconds is twenty days.
    if (!origin.empty()) a.headers.emplace_back("Access-Control-Allow-Origin", origin);
    if (!method.empty()) a.headers.emplace_back("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
    if (!headers.empty()) a.headers.emplace_back("Access-Control-Allow-Headers", headers);
    a.headers.emplace_back("Access-Control-Max-Age", "1728000");
    return a;
  } catch (const std::exception& e) {
    state_.log.Log(std::string("Ex ServerOptions: ") + e.what(), false);
    return TAnswer::Page(500, "");
  }
}

// status is set through the reference so the caller's log line shows 500.
TAnswer TDispatcher::PostedDataFailed(const std::exception& e, std::string& status) {
  state_.log.Log(std::string("Ex ServerPostedData B: ") + e.what(), true);
  status = "500";
  return TAnswer::Page(500, ErrorPage(500));
}

TAnswer TDispatcher::OnBody(TMyHttpConnection& conn) {
  // Only COBOL paths accept a body (BodyOutcome): the engine takes it apart (JSON,
  // multipart uploads) for its execution.
  TAnswer answer = TAnswer::Of(TAnswer::Kind::NotFound);
  std::string status = "404";
  try {
    answer = CobolAnswer(conn);
    // A deferred answer was wrapped by LogWhenAnswered in CobolAnswer, so logging it here too
    // would write the line twice.
    if (answer.kind == TAnswer::Kind::Deferred) return answer;  // logged when answered
    status = answer.kind == TAnswer::Kind::NotFound ? "404" : SentStatus(answer);
  } catch (const std::exception& e) {
    answer = PostedDataFailed(e, status);
  }
  LogRequest(conn, status);
  return answer;
}

}  // namespace tessaly
