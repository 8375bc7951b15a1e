#pragma once
// One client of a listener and the request it is on, as the dispatch code sees them:
// plain data with no networking in it, so dispatch can be tested and fuzzed alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

class TBodyFile;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/** The request as received: method, target split into path and query, headers. */
struct TRequest {
  std::string method;   ///< upper case as sent: "GET", "POST", ...
  std::string version;  ///< "HTTP/1.1"
  std::string target;   ///< the request target as sent
  HeaderList headers;   ///< in the order sent
  std::string body;     ///< the body, when it was small enough to hold in memory
  /** The body spooled to the temporary folder, when it was too big to hold; body is
   *  then empty. */
  std::shared_ptr<TBodyFile> body_file;

  /** The body wherever it is (mapped from body_file when spooled). */
  std::string_view Body() const;
  std::uint64_t BodySize() const noexcept;

  /** Value of the first header of that name (case ignored), or nullptr. */
  const std::string* Header(std::string_view name) const;
  /** The header lines as "Name: value" each ending in CR LF. */
  std::string HeaderLines() const;
};

/** Request kind set by the COBOL path test. */
enum class RequestKind : std::uint8_t { None = 0, Pdf = 1, Application = 2, Developer = 3 };

/** What a handler decided: the listener carries it out. */
struct TAnswer {
  enum class Kind {
    SendDocument,  ///< send the file `document` (ranges and compression by the listener)
    ListFolder,    ///< list the folder `document`
    NotFound,      ///< the listener's own 404 page
    Forbidden,     ///< the listener's own 403 page
    Text,          ///< status, content type, extra headers and body given here
    AcceptBody,    ///< read the request body, then call the body handler
    Deferred,      ///< the handler answers later through TMyHttpConnection::send_later
    Close,         ///< answer nothing and close the connection
  };
  Kind kind = Kind::NotFound;
  int status = 200;          ///< Text: status code
  std::string content_type;  ///< empty: "text/html" (Text) or the file's type (documents)
  HeaderList headers;        ///< extra header lines
  std::string body;          ///< Text
  /** Text: a large body spooled to a file, sent from it instead of body. */
  std::shared_ptr<TBodyFile> body_file;
  std::filesystem::path document;
  std::string reason;        ///< Text: the status line's text when not the usual one

  static TAnswer Page(int status, std::string body, std::string content_type = {},
                      HeaderList headers = {});
  static TAnswer Of(Kind kind) {
    TAnswer a;
    a.kind = kind;
    return a;
  }
};

/** The one answer a Deferred request owes its client. Move-only. Send may be called
 *  once, from any thread (the answer is carried out on the loop thread); later calls do
 *  nothing. A handle dropped without an answer (an exception, a lost callback) closes
 *  the connection, so no client waits forever for an answer that will not come. */
class TAnswerHandle {
 public:
  using SendFn = std::function<void(TAnswer)>;
  TAnswerHandle() = default;
  explicit TAnswerHandle(SendFn send) : send_(std::move(send)) {}
  TAnswerHandle(TAnswerHandle&& other) noexcept : send_(std::exchange(other.send_, nullptr)) {}
  TAnswerHandle& operator=(TAnswerHandle&& other) noexcept;
  TAnswerHandle(const TAnswerHandle&) = delete;
  TAnswerHandle& operator=(const TAnswerHandle&) = delete;
  ~TAnswerHandle();

  void Send(TAnswer answer);
  /** True until the answer was sent (or the handle moved from). */
  bool Pending() const noexcept { return static_cast<bool>(send_); }

 private:
  SendFn send_;
};

/** Per-client state that survives from request to request (`TMyHttpConnection`). */
struct TMyHttpConnection {
  /** The number of the request under way, unique while the server runs: the first
   *  request takes the one given at connect, each later one a new one. */
  std::uint32_t number = 0;
  std::string text;              ///< the number in decimal
  bool number_used = false;      ///< number was given to a request already
  bool numbered = false;         ///< the request under way has its number
  std::string status_text = "200";
  RequestKind kind = RequestKind::None;
  std::string peer;              ///< peer address ("127.0.0.1"; IPv4-mapped shown as IPv4)
  std::string local;             ///< local address
  /** The request's client: the peer, or the address a trusted proxy forwarded for. */
  std::string client_address;
  bool tls = false;
  bool main_listener = true;

  // The request in progress.
  TRequest request;
  std::string Path;              ///< decoded path
  std::string Params;            ///< query without "?"
  std::filesystem::path Document;
  std::string if_modified_since;
  bool keep_alive = true;
  std::string log_line;          ///< the request's log line with "@STAT" still in it
  /** The request carried the local control key (its header is taken out of request). */
  bool holds_key = false;
  std::vector<std::string> uploaded_files;
  bool registered = false;
  bool closing = false;
  /** The protection's delayed answer while it waits; dropping it cancels the answer. */
  std::shared_ptr<void> delay_timer;

  /** Set by the listener for a Deferred answer; callable once, on the loop thread. */
  std::function<void(TAnswer)> send_later;

  /** Clears what belongs to one request. */
  void BeginRequest();
};

}  // namespace tessaly
