/*
 * Tests how the dispatcher routes, classifies, limits, types and logs requests, and how the
 * X-Tessaly-Key header alone opens local control and the developer interface. Each fixture builds
 * a TServerState in a temporary home and changes its settings only through Configure. It then
 * drives the dispatcher the way a connection would: OnConnect on a fresh connection, then
 * OnRequest, then OnBody only when the first answer asks for the body. The local-control fixture
 * installs a recording set of reserved paths and a recording engine, so the tests can see which
 * requests reached them and with what.
 */
#include "server/http/dispatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

/** Puts the settings in force, changed by edit, in their place, as a reload does. */
void Configure(TServerState& state, const std::function<void(TConfigServer&)>& edit) {
  // Starts from a copy of the settings now in force, so edit changes only the fields it touches
  // and every other field keeps its current value; ApplySettings then installs the copy.
  auto config = std::make_shared<TConfigServer>(state.settings->Config());
  edit(*config);
  state.ApplySettings(config);
}

// Never claims a path, so every request falls through to the dispatcher's own routing.
class NoReservedPaths : public TReservedPaths {
 public:
  std::optional<TAnswer> ReservedPath(TMyHttpConnection&) override { return std::nullopt; }
};

/** A home with a document root and the project SHOP (program ORDER, base folder /shop). */
class DispatchTest : public ::testing::Test {
 protected:
  // state needs home's path and dispatcher needs state and reserved; the members are declared in
  // the order home, state, reserved, dispatcher, which is what makes these references valid here.
  DispatchTest() : state(home.Path()), dispatcher(state, reserved) {
    // logo.png exists only under the shop folder, so a rewritten path and an unrewritten one lead
    // to different results.
    fs::create_directories(home / "httpdoc/shop/img");
    fs::create_directories(home / "xml");
    WriteFileAtomic(home / "httpdoc/shop/img/logo.png", "png");
    Configure(state, [](TConfigServer& c) {
      c.General.DirDoc = "httpdoc";
      c.General.DefaultDoc = "index.html";
      c.General.TrustedProxies.clear();
      c.CobCgi.Active = true;
    });
  }

  // Writes SHOP.xml with the single program "order"; route_params names the path segments after
  // the program that become parameters, e.g. "/id/color" turns /shop/order/12/blue into
  // id=12&color=blue.
  void SaveProject(const std::string& route_params) {
    THttpProject p;
    p.FileName = home / "xml/SHOP.xml";
    p.BaseDir = "/shop";
    THttpProgram order;
    order.Name = "order";
    order.RouteParams = route_params;
    p.Programs.push_back(order);
    p.SaveToFile();
  }
  // Each call is a new connection from 127.0.0.1. OnConnect runs before the request fields are
  // set, the answer is kept in last, and the connection is returned so a test can read Path,
  // Params and kind.
  TMyHttpConnection Request(const std::string& method, const std::string& target, HeaderList headers = {}) {
    TMyHttpConnection c;
    c.peer = "127.0.0.1";
    dispatcher.OnConnect(c);
    c.request.method = method;
    c.request.target = target;
    c.request.headers = std::move(headers);
    last = dispatcher.OnRequest(c);
    return c;
  }

  test::TempDir home;
  TServerState state;
  NoReservedPaths reserved;
  TDispatcher dispatcher;
  // Answer to the latest Request call, overwritten by each call.
  TAnswer last;
};

TEST_F(DispatchTest, RouteBecomesCobolQuery) {
  struct Row {
    const char* route_params;
    const char* target;
    const char* params;
  };
  // Row 2 drops segments with no route parameter. Row 3 keeps percent escapes escaped but
  // lower-cases their hex. Row 4 has no route parameters: the existing query comes first, proid is
  // lower-cased and the program name keeps its case.
  for (const Row& row : {Row{"/id/color", "/shop/order/12/blue", "proid=shop&prog=order&id=12&color=blue"},
                         Row{"/id", "/shop/order/12/blue", "proid=shop&prog=order&id=12"},
                         Row{"/id/color", "/shop/order/a%26b%3Dc/x%2Fy", "proid=shop&prog=order&id=a%26b%3dc&color=x%2fy"},
                         Row{"", "/shop/ORDER?x=1", "x=1&proid=shop&prog=ORDER"}}) {
    SaveProject(row.route_params);
    const TMyHttpConnection c = Request("GET", row.target);
    EXPECT_EQ(c.Path, "/cobcgi") << row.target;
    EXPECT_EQ(c.Params, row.params) << row.target;
    // The rewrite answers false in pre-processing; the GET handler's test sees /cobcgi.
    EXPECT_TRUE(c.keep_alive) << row.target;
    EXPECT_EQ(c.kind, RequestKind::Application) << row.target;
  }
}

TEST_F(DispatchTest, UnknownProgramOrProjectIsNoRoute) {
  SaveProject("");
  // An unknown program, an unknown project, a project folder without a program, and a dot-dot path
  // all leave Path alone and kind at None.
  for (const char* target : {"/shop/cart/1", "/nope/order", "/shop", "/../xml/order"}) {
    const TMyHttpConnection c = Request("GET", target);
    EXPECT_NE(c.Path, "/cobcgi") << target;
    EXPECT_EQ(c.kind, RequestKind::None) << target;
  }
}

TEST_F(DispatchTest, CobolPathNamesAreExactButCaseFree) {
  struct Row {
    const char* path;
    RequestKind kind;
  };
  // Letter case is ignored but the name must match exactly: a trailing slash or an extra letter
  // gives false and None.
  for (const Row& row : {Row{"/cobpdf", RequestKind::Pdf}, Row{"/COBAPP", RequestKind::Application},
                         Row{"/Cobcgi", RequestKind::Application}, Row{"/cobdev", RequestKind::Developer},
                         Row{"/cobcgi/", RequestKind::None}, Row{"/cobcgix", RequestKind::None}}) {
    TMyHttpConnection c;
    c.Path = row.path;
    EXPECT_EQ(dispatcher.IsCobolPath(c), row.kind != RequestKind::None) << row.path;
    EXPECT_EQ(c.kind, row.kind) << row.path;
  }
}

TEST_F(DispatchTest, BaseFolderFromRefererThenCookie) {
  SaveProject("");
  // The Referer's proid=shop picks base folder /shop, so /img/logo.png is served as
  // /shop/img/logo.png.
  EXPECT_EQ(Request("GET", "/img/logo.png", {{"Referer", "http://h/cobcgi?proid=shop&prog=order"}}).Path,
            "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::SendDocument);
  EXPECT_EQ(Request("GET", "/img/logo.png", {{"Cookie", "a=b; COB_PROJECT=SHOP"}}).Path, "/shop/img/logo.png");
  // The cookie names a project, but missing.png does not exist under /shop, so the path is left
  // unrewritten.
  EXPECT_EQ(Request("GET", "/img/missing.png", {{"Cookie", "COB_PROJECT=SHOP"}}).Path, "/img/missing.png");
  // With neither Referer nor cookie, no base folder is applied.
  EXPECT_EQ(Request("GET", "/img/logo.png").Path, "/img/logo.png");
}

// MaxRuntime "2" lets 2 running executions through and refuses at 3. With ShowWarnings the refusal
// is a text page holding LimitPageBody; without it the answer is NotFound. The limit line is
// logged in both cases.
TEST_F(DispatchTest, LimitRefusesOnlyAboveMaxRuntime) {
  Configure(state, [](TConfigServer& c) {
    c.CobCgi.MaxRuntime = "2";
    c.General.ShowWarnings = true;
  });
  state.running_executions = 2;
  Request("GET", "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::SendDocument);
  state.running_executions = 3;
  Request("GET", "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::Text);
  EXPECT_EQ(last.body, LimitPageBody());
  Configure(state, [](TConfigServer& c) { c.General.ShowWarnings = false; });
  Request("GET", "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::NotFound);
  EXPECT_NE(state.log.ActivityText().find("*** MAX CONNECTION LIMIT CLIENTS **"), std::string::npos);
}

TEST_F(DispatchTest, ContentTypesComeFromTheSettingsThenTheOneTable) {
  TConfigServer config;
  config.MimeTypes.Add("text/xml", "xml");
  config.MimeTypes.Add("text/x-cobol", "cbl");
  // Only the extensions in config are mapped; "a.XML" still matches "xml", so the extension match
  // ignores case.
  state.maps.Rebuild(config);
  const std::pair<const char*, const char*> rows[] = {
      {"a.XML", "text/xml"},                 // the settings are in charge
      {"prog.cbl", "text/x-cobol"},
      {"feed.json", "application/json"},    // not set: the table the mail sender uses too
      {"style.css", "text/css"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"README", "application/octet-stream"},
  };
  for (const auto& [file, type] : rows) EXPECT_EQ(dispatcher.ContentTypeOf(home / file), type) << file;
  // With empty settings, .xml falls back to the shared table and gets application/xml.
  state.maps.Rebuild(TConfigServer{});
  EXPECT_EQ(dispatcher.ContentTypeOf(home / "a.xml"), "application/xml");
}

TEST_F(DispatchTest, RequestLinesAreLogged) {
  Request("GET", "/shop/img/logo.png?a=1");
  Request("HEAD", "/shop/img/logo.png");
  Request("OPTIONS", "/x?q");
  // Requests are numbered 1, 2, 3 across the three connections; the GET and OPTIONS lines carry
  // "200 :" and the HEAD line carries no status.
  const std::string log = state.log.ActivityText();
  EXPECT_NE(log.find("] 127.0.0.1 1: 200 : GET /shop/img/logo.png?a=1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 127.0.0.1 2: HEAD /shop/img/logo.png\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 127.0.0.1 3: 200 : OPTIONS /x?q\r\n"), std::string::npos) << log;
}

TEST(DispatchText, IsUnder) {
  struct Row {
    const char* doc;
    bool under;
  };
  // Dot segments are resolved before the comparison, and only whole path components match:
  // /srv/www/x/../a is inside, /srv/wwwx is not, and the root with a trailing slash counts as
  // inside.
  for (const Row& row : {Row{"/srv/www/a.html", true}, Row{"/srv/www/", true}, Row{"/srv/www/x/../a", true},
                         Row{"/srv/www/../a", false}, Row{"/srv/wwwx/a", false}, Row{"/srv/www/../www2/a", false}})
    EXPECT_EQ(IsUnder(row.doc, "/srv/www"), row.under) << row.doc;
}

TEST(DispatchText, QueryAndCookieValues) {
  // The value is percent-decoded (%4f) and + becomes a space; a missing name gives nullopt.
  EXPECT_EQ(QueryParam("A=1&PROID=SH%4fP+X", "PROID"), "SHOP X");
  EXPECT_EQ(QueryParam("A=1", "PROID"), std::nullopt);
  // Spaces around the cookie name and value are trimmed, but the name itself must match exactly.
  EXPECT_EQ(CookieValue("x=1;  COB_PROJECT = shop ", "COB_PROJECT"), "shop");
  EXPECT_EQ(CookieValue("COB_PROJECTX=1", "COB_PROJECT"), std::nullopt);
}

// --- local control ----------------------------------------------------------------------

/** Remembers the paths it is asked about; answers "/LoadVars730215". */
class RecordingReservedPaths : public TReservedPaths {
 public:
  // Records method and Path for every request it is asked about, and answers only the one path it
  // knows.
  std::optional<TAnswer> ReservedPath(TMyHttpConnection& conn) override {
    asked.push_back(conn.request.method + " " + conn.Path);
    if (conn.Path != "/LoadVars730215") return std::nullopt;
    return TAnswer::Page(200, "reserved");
  }
  std::vector<std::string> asked;
};

/** Counts the developer requests handed to it and what they carried. */
class RecordingEngine : public TApplicationEngine {
 public:
  // Every program hand-off answers "program", so a test can tell a hand-off from a refusal.
  TAnswer HandOff(TMyHttpConnection&) override { return TAnswer::Page(200, "program"); }
  TAnswer Developer(TMyHttpConnection&, const std::string& query) override {
    queries.push_back(query);
    return TAnswer::Page(200, "developer");
  }
  std::vector<std::string> queries;
};

class LocalControlTest : public ::testing::Test {
 protected:
  // 64 hex characters; a test replaces the last one to get a wrong key of the same length.
  static constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  // The engine is installed after the settings, and state.local_key is set directly rather than
  // through Configure.
  LocalControlTest() : state(home.Path()), dispatcher(state, reserved) {
    fs::create_directories(home / "httpdoc");
    Configure(state, [](TConfigServer& c) {
      c.General.DirDoc = "httpdoc";
      c.General.TrustedProxies.clear();
      c.CobCgi.Active = true;
    });
    state.local_key = kKey;
    dispatcher.SetEngine(&engine);
  }
  /** The answer to a request, its body taken when asked for. */
  TAnswer Send(const std::string& method, const std::string& target, HeaderList headers, const std::string& peer,
               const std::string& body = {}) {
    // Reset on each call so conn shows only the latest request, which the tests inspect for
    // stripped headers.
    conn = TMyHttpConnection{};
    conn.peer = peer;
    dispatcher.OnConnect(conn);
    conn.request.method = method;
    conn.request.target = target;
    conn.request.headers = std::move(headers);
    TAnswer a = dispatcher.OnRequest(conn);
    if (a.kind != TAnswer::Kind::AcceptBody) return a;
    conn.request.body = body;
    return dispatcher.OnBody(conn);
  }

  test::TempDir home;
  TServerState state;
  RecordingReservedPaths reserved;
  RecordingEngine engine;
  TDispatcher dispatcher;
  TMyHttpConnection conn;
};

TEST_F(LocalControlTest, OnlyTheKeyOpensLocalControlWhateverTheAddress) {
  const HeaderList right{{"X-Tessaly-Key", kKey}};
  const HeaderList lower_name{{"x-tessaly-key", std::string(" ") + kKey + " "}};
  const HeaderList wrong{{"X-Tessaly-Key", std::string(kKey).replace(63, 1, "0")}};
  const HeaderList empty{{"X-Tessaly-Key", ""}};
  const HeaderList second_only{{"X-Tessaly-Key", "guess"}, {"X-Tessaly-Key", kKey}};
  const HeaderList forwarded{{"X-Forwarded-For", "203.0.113.9"}, {"X-Tessaly-Key", kKey}};
  struct Row {
    const char* name;
    const char* method;
    HeaderList headers;
    const char* peer;
    bool reserved;  // the reserved paths are asked
  };
  // Reserved paths are asked only when the first X-Tessaly-Key header holds the exact key and the
  // method is GET or POST. Header-name case and surrounding spaces do not matter, and neither do
  // the peer address or X-Forwarded-For. A later correct header after a guess is not enough.
  const std::vector<Row> rows = {
      {"this machine without the key", "GET", {}, "127.0.0.1", false},
      {"this machine posting without the key", "POST", {}, "127.0.0.1", false},
      {"a wrong key", "GET", wrong, "127.0.0.1", false},
      {"an empty key", "GET", empty, "127.0.0.1", false},
      {"the key second after a guess", "GET", second_only, "127.0.0.1", false},
      {"the key", "GET", right, "127.0.0.1", true},
      {"the key posted", "POST", right, "127.0.0.1", true},
      {"the key, header name in lower case", "GET", lower_name, "127.0.0.1", true},
      {"the key from another address", "GET", right, "192.0.2.7", true},
      {"the key through a proxy", "GET", forwarded, "127.0.0.1", true},
      {"the key with HEAD", "HEAD", right, "127.0.0.1", false},
      {"the key with PUT", "PUT", right, "127.0.0.1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reserved.asked.clear();
    Send(row.method, "/LoadVars730215", row.headers, row.peer);
    EXPECT_EQ(reserved.asked.size(), row.reserved ? 1u : 0u);
    // The key never goes further than this decision.
    EXPECT_EQ(conn.request.Header("X-Tessaly-Key"), nullptr);
  }
}

TEST_F(LocalControlTest, DeveloperInterfaceNeedsItsSettingTheKeyAndAPost) {
  const HeaderList right{{"X-Tessaly-Key", kKey}};
  const HeaderList wrong{{"X-Tessaly-Key", "00"}};
  struct Row {
    const char* name;
    bool on;
    const char* method;
    HeaderList headers;
    bool handled;
  };
  const std::vector<Row> rows = {
      {"on, posted with the key", true, "POST", right, true},
      {"on, posted without the key", true, "POST", {}, false},
      {"on, posted with a wrong key", true, "POST", wrong, false},
      {"on, the key in a GET", true, "GET", right, false},
      {"on, the key in a PUT", true, "PUT", right, false},
      {"off, posted with the key", false, "POST", right, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // DevInterface is switched per row, so the off row runs after the on rows without rebuilding
    // the fixture.
    Configure(state, [&](TConfigServer& c) { c.CobCgi.DevInterface = row.on; });
    engine.queries.clear();
    // The POST body "description=x" only reaches the engine when OnRequest accepts a body.
    const TAnswer a = Send(row.method, "/cobdev?ProID=SHOP&func=updproject", row.headers, "127.0.0.1", "description=x");
    if (row.handled) {
      EXPECT_EQ(a.body, "developer");
      // The engine receives the URL query and the posted body joined with &.
      EXPECT_EQ(engine.queries, std::vector<std::string>{"ProID=SHOP&func=updproject&description=x"});
    } else {
      EXPECT_EQ(a.status, 200);
      // A refusal is still status 200, carrying DeveloperRefusedBody.
      EXPECT_EQ(a.body, DeveloperRefusedBody());
      EXPECT_TRUE(engine.queries.empty());
    }
  }
}

TEST_F(LocalControlTest, NoKeyHeldOpensNothing) {
  // With no key held, no header value matches, an empty one included, even with the developer
  // interface on.
  state.local_key.clear();
  Configure(state, [](TConfigServer& c) { c.CobCgi.DevInterface = true; });
  for (const HeaderList& headers : {HeaderList{}, HeaderList{{"X-Tessaly-Key", ""}}}) {
    Send("GET", "/GuiInterface", headers, "127.0.0.1");
    EXPECT_TRUE(reserved.asked.empty());
    EXPECT_EQ(Send("POST", "/cobdev", headers, "127.0.0.1", "ProID=A&func=updproject").body, DeveloperRefusedBody());
  }
}

TEST_F(LocalControlTest, ProgramsNeverSeeTheKey) {
  // A program request that carries the key is still handed off; the key header is removed and the
  // other headers are kept in order.
  const TAnswer a = Send("GET", "/cobcgi?ProID=SHOP&prog=x", {{"X-Tessaly-Key", kKey}, {"Accept", "*/*"}}, "127.0.0.1");
  EXPECT_EQ(a.body, "program");
  EXPECT_EQ(conn.request.Header("X-Tessaly-Key"), nullptr);
  EXPECT_EQ(conn.request.HeaderLines(), "Accept: */*\r\n");
}

}  // namespace
}  // namespace tessaly
