// Dispatch of a raw request: the bytes are parsed as an HTTP request with the limits
// the listener uses, then run through the pre-processing step and the method's
// handler (and the body handler when the handler accepts the body), against a home
// folder with a document root, an alias, a project with routes and a base folder.

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/files.hpp"
#include "common/http_project.hpp"
#include "common/random.hpp"
#include "server/http/dispatch.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace tessaly;

// No input holds the server's key: it is drawn afresh each run, so no seed and no
// mutation of one can name it, and the reserved paths are never asked, from whatever
// address, whatever headers.
class NoReserved : public TReservedPaths {
 public:
  std::optional<TAnswer> ReservedPath(TMyHttpConnection&) override { std::abort(); }
};

struct World {
  World() {
    std::string pattern = (fs::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    home = pattern;
    fs::create_directories(home / "httpdoc/shop/img");
    fs::create_directories(home / "xml");
    fs::create_directories(home / "alias");
    fs::create_directories(home / "tmp");
    WriteFileAtomic(home / "httpdoc/index.html", "<html></html>");
    WriteFileAtomic(home / "httpdoc/shop/img/a.css", "x");
    WriteFileAtomic(home / "alias/b.txt", "y");
    THttpProject p;
    p.FileName = home / "xml/SHOP.xml";
    p.BaseDir = "/shop";
    THttpProgram prog;
    prog.Name = "order";
    prog.RouteParams = "/id/color";
    p.Programs.push_back(prog);
    p.SaveToFile();
    state = std::make_unique<TServerState>(home);
    auto config = std::make_shared<TConfigServer>();
    config->General.DirDoc = (home / "httpdoc").string();
    config->General.DefaultDoc = "index.html";
    config->General.TempDir = (home / "tmp").string();
    config->General.ShowDir = true;
    config->General.TrustedProxies.clear();
    config->CobCgi.Active = true;
    config->CobCgi.DevInterface = true;
    config->CobCgi.AllowUploads = true;
    config->Cache.IfModifiedActive = true;
    config->Alias.Active = true;
    config->Alias.Virtuals.Add("/al/", (home / "alias").string() + "/");
    config->Alias.Virtuals.Add("/app", "/cobcgi?proid=shop&prog=order");
    state->ApplySettings(config);
    state->local_key = RandomLetters("0123456789abcdef", 64);
    dispatcher = std::make_unique<TDispatcher>(*state, reserved);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path home;
  NoReserved reserved;
  std::unique_ptr<TServerState> state;
  std::unique_ptr<TDispatcher> dispatcher;
};

World& TheWorld() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& req = parser.get();
  TMyHttpConnection conn;
  conn.peer = size % 2 ? "127.0.0.1" : "10.0.0.1";
  w.dispatcher->OnConnect(conn);
  conn.request.method = std::string(req.method_string());
  conn.request.target = std::string(req.target());
  for (const auto& f : req) conn.request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  conn.request.body = req.body();
  TAnswer answer = w.dispatcher->OnRequest(conn);
  // The key's header, whatever it held, is gone before any rule or program sees it.
  if (conn.request.Header("X-Tessaly-Key") != nullptr) std::abort();
  if (answer.kind == TAnswer::Kind::AcceptBody) answer = w.dispatcher->OnBody(conn);
  // Whatever was decided, a document sent must lie under the root or the alias target.
  if (answer.kind == TAnswer::Kind::SendDocument || answer.kind == TAnswer::Kind::ListFolder) {
    if (!IsUnder(answer.document, w.state->settings->doc_root) && !IsUnder(answer.document, w.home / "alias"))
      std::abort();
  }
  w.dispatcher->OnDisconnect(conn);
  return 0;
}
