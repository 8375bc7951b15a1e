#pragma once
// Request dispatch: the pre-processing step, the authentication step (virtual hosts,
// protected folders), the GET handler and its rules (attack protection, reserved paths,
// limit, folder redirect, 304, aliases, cache header, COBOL paths, document root), HEAD,
// and the body-carrying methods POST, PUT, DELETE and OPTIONS. Pure decisions over
// TMyHttpConnection; the listener carries out the TAnswer.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/connection.hpp"
#include "server/protect/protection.hpp"
#include "server/http/server_state.hpp"

namespace tessaly {

/** The reserved local paths, answered by the controller. */
class TReservedPaths {
 public:
  virtual ~TReservedPaths() = default;
  /** The answer for conn's path when it is one of the reserved paths, else nothing.
   *  The caller has checked that the request holds the local control key; those that
   *  change something answer only a POST. */
  virtual std::optional<TAnswer> ReservedPath(TMyHttpConnection& conn) = 0;
};

/** Where the COBOL application engine hooks in. Without one, COBOL requests get 404. */
class TApplicationEngine {
 public:
  virtual ~TApplicationEngine() = default;
  /** A PDF or application request: hand the connection to an execution. */
  virtual TAnswer HandOff(TMyHttpConnection& conn) = 0;
  /** "/cobdev" posted with the local control key while the developer interface is on;
   *  query is the request's query + "&" + body. */
  virtual TAnswer Developer(TMyHttpConnection& conn, const std::string& query) = 0;
};

/** The path and query of a request target; the absolute form a proxy sends loses its
 *  scheme and authority (RFC 9112 3.2.2). Nothing when the target has neither form. */
std::optional<std::string_view> PathAndQuery(std::string_view target);

/** Value of a name=value parameter in a query (exact name), form-decoded. */
std::optional<std::string> QueryParam(std::string_view query, std::string_view name);
/** Value of a cookie in a Cookie header. */
std::optional<std::string> CookieValue(std::string_view cookie_header, std::string_view name);

/** True when document (resolved lexically) lies under root. */
bool IsUnder(const std::filesystem::path& document, const std::filesystem::path& root);

/** The page answered when MaxRuntime executions are running and ShowWarnings is set. */
std::string LimitPageBody();
/** The "/cobdev" answer to a request that may not use it. */
std::string DeveloperRefusedBody();

class TDispatcher {
 public:
  TDispatcher(TServerState& state, TReservedPaths& reserved) : state_(state), reserved_(reserved) {}

  void SetEngine(TApplicationEngine* engine) noexcept { engine_ = engine; }
  /** Where the protection's delayed answers wait. Without one they are not delayed:
   *  the connection is closed at once. */
  void SetDelayTimers(TDelayTimers* timers) noexcept { delay_timers_ = timers; }

  /** A client connected: counts it and gives it its number. */
  void OnConnect(TMyHttpConnection& conn);
  /** The client is gone (closed or destroyed). */
  void OnDisconnect(TMyHttpConnection& conn);

  /** A request's header is in (conn.request filled, body not read yet). */
  TAnswer OnRequest(TMyHttpConnection& conn);
  /** The body of a request answered AcceptBody is in conn.request.body. */
  TAnswer OnBody(TMyHttpConnection& conn);

  /** A request the listener refused before it reached a handler (400, 413, 431): its
   *  log line, with the target as sent. */
  void LogRefused(TMyHttpConnection& conn, int status);
  /** Gives the request under way its number (conn.number, conn.text) unless it has
   *  one: the connection's own for its first request, a new one for each later. */
  void NumberRequest(TMyHttpConnection& conn);

  /** COBOL path test: sets conn.kind; may rewrite a route into "/cobcgi". */
  bool IsCobolPath(TMyHttpConnection& conn);

  /** Content type of a file: the configured MIME map, else the one built-in table
   *  (common/mime_types.hpp), else "application/octet-stream". */
  std::string ContentTypeOf(const std::filesystem::path& file) const;

 private:
  void PreProcess(TMyHttpConnection& conn);
  TAnswer Get(TMyHttpConnection& conn);
  TAnswer Head(TMyHttpConnection& conn);
  TAnswer Post(TMyHttpConnection& conn);
  TAnswer PutDelete(TMyHttpConnection& conn);
  /** The answer to a request with a body, decided before the body is read: AcceptBody
   *  for a COBOL path, else the refusal (405, 404), logged. */
  TAnswer BodyOutcome(TMyHttpConnection& conn);
  /** A failure while deciding on or handing off a body: logged, answered 500. */
  TAnswer PostedDataFailed(const std::exception& e, std::string& status);
  TAnswer Options(TMyHttpConnection& conn);

  std::optional<TAnswer> LimitReached(TMyHttpConnection& conn);
  /** Whether "/cobdev" answers conn: the developer interface is on and the request was
   *  posted with the local control key. */
  bool DeveloperAllowed(const TMyHttpConnection& conn) const;
  /** The authentication-type step (virtual hosts, then the folder's protection): the
   *  401 answer when the request's credentials do not admit it. */
  std::optional<TAnswer> Authenticate(TMyHttpConnection& conn);
  void ApplyVirtualHost(TMyHttpConnection& conn);
  /** The protection step of every request: the delayed answer for an abusive client. */
  std::optional<TAnswer> Protect(TMyHttpConnection& conn);
  bool AliasFolderTest(std::string_view path) const;
  /** Alias translation; returns the outcome it set, if any. */
  std::optional<TAnswer> TranslateAlias(TMyHttpConnection& conn);
  /** What the listener does with Document when no rule answered. */
  TAnswer ComponentAnswer(TMyHttpConnection& conn, const std::filesystem::path& root);
  std::optional<TAnswer> NotModified(TMyHttpConnection& conn);
  TAnswer CobolAnswer(TMyHttpConnection& conn);
  void BaseFolderRules(TMyHttpConnection& conn);
  std::filesystem::path DocumentOf(std::string_view path) const;
  std::string RequestLine(const TMyHttpConnection& conn, std::string_view status) const;
  void LogRequest(TMyHttpConnection& conn, std::string_view status);
  /** A request answered later (a COBOL program runs) is logged when its answer leaves,
   *  with the status actually sent. */
  void LogWhenAnswered(TMyHttpConnection& conn);

  TServerState& state_;
  TReservedPaths& reserved_;
  TApplicationEngine* engine_ = nullptr;
  TDelayTimers* delay_timers_ = nullptr;
  std::filesystem::path alias_root_;  ///< root of the document an alias chose
  /** The request's path and query before any rule rewrote them (a route becomes
   *  "/cobcgi"): the log shows what the client asked for. */
  std::string requested_path_;
  std::string requested_params_;
};

}  // namespace tessaly
