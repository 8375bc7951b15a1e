/*
 * Drives TDispatcher against a TServerState rooted in a temporary home holding a document root and
 * the saved project SHOP. Each fixture request opens a fresh connection, passes it through
 * OnConnect and then OnRequest, and keeps the answer in `last`; tests then read the connection's
 * rewritten Path, Params and kind. The same file also checks routing of project paths to /cobcgi,
 * case-free COBOL path names, the base folder taken from Referer or cookie, the limit on running
 * executions, the request log and the free helpers IsUnder, QueryParam and CookieValue.
 */
#include "server/dispatch.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Answers nullopt for every path, so no reserved path takes a request before normal dispatch does.
class NoReservedPaths : public TReservedPaths {
 public:
  std::optional<TAnswer> ReservedPath(TMyHttpConnection&) override { return std::nullopt; }
};

/** A home with a document root and the project SHOP (program ORDER, base folder /shop). */
class DispatchTest : public ::testing::Test {
 protected:
  // The members are declared in the order this constructor needs: home exists before state reads
  // its path, and state and reserved exist before dispatcher is built on them.
  DispatchTest() : state(home.path()), dispatcher(state, reserved) {
    fs::create_directories(home / "httpdoc/shop/img");
    fs::create_directories(home / "xml");
    write_file_atomic(home / "httpdoc/shop/img/logo.png", "png");
    state.settings.doc_root = home / "httpdoc";
    state.settings.default_doc = "index.html";
    state.settings.cobcgi_active = true;
  }
  // Rewrites xml/SHOP.xml on each call, holding one program, order, under base folder /shop, so
  // each row starts from its own route parameters.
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
  TAnswer last;
};

TEST_F(DispatchTest, RouteBecomesCobolQuery) {
  struct Row {
    const char* route_params;
    const char* target;
    const char* params;
  };
  // Route names map path segments after the program, and extra segments are dropped. Encoded
  // segments stay encoded, with lower-case hex (%3D becomes %3d). Without route parameters, the
  // query comes first, and proid and prog are appended with the program's case as typed.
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
  // An unknown program, an unknown project, a project without a program, and a path climbing out
  // of the root each leave the path alone.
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
  // Names match whole and ignore case, so a trailing slash or an extra letter is no COBOL path.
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
  // The proid in the Referer's query picks the base folder, and the COB_PROJECT cookie does the
  // same. A file missing under the base folder, or no hint at all, leaves the path unchanged.
  EXPECT_EQ(Request("GET", "/img/logo.png", {{"Referer", "http://h/cobcgi?proid=shop&prog=order"}}).Path,
            "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::SendDocument);
  EXPECT_EQ(Request("GET", "/img/logo.png", {{"Cookie", "a=b; COB_PROJECT=SHOP"}}).Path, "/shop/img/logo.png");
  EXPECT_EQ(Request("GET", "/img/missing.png", {{"Cookie", "COB_PROJECT=SHOP"}}).Path, "/img/missing.png");
  EXPECT_EQ(Request("GET", "/img/logo.png").Path, "/img/logo.png");
}

TEST_F(DispatchTest, LimitRefusesOnlyAboveMaxRuntime) {
  // Equal to max_runtime still passes, and only one more is refused. With warnings on, the refusal
  // is the limit page; with them off, it is NotFound. Either way the refusal is logged.
  state.settings.max_runtime = 2;
  state.settings.show_warnings = true;
  state.running_executions = 2;
  Request("GET", "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::SendDocument);
  state.running_executions = 3;
  Request("GET", "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::Text);
  EXPECT_EQ(last.body, LimitPageBody());
  state.settings.show_warnings = false;
  Request("GET", "/shop/img/logo.png");
  EXPECT_EQ(last.kind, TAnswer::Kind::NotFound);
  EXPECT_NE(state.log.ActivityText().find("*** MAX CONNECTION LIMIT CLIENTS **"), std::string::npos);
}

TEST_F(DispatchTest, RequestLinesAreLogged) {
  // Entries are numbered per request. GET and OPTIONS lines carry "200 :" before the method, while
  // the HEAD line has none.
  Request("GET", "/shop/img/logo.png?a=1");
  Request("HEAD", "/shop/img/logo.png");
  Request("OPTIONS", "/x?q");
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
  for (const Row& row : {Row{"/srv/www/a.html", true}, Row{"/srv/www/", true}, Row{"/srv/www/x/../a", true},
                         Row{"/srv/www/../a", false}, Row{"/srv/wwwx/a", false}, Row{"/srv/www/../www2/a", false}})
    EXPECT_EQ(IsUnder(row.doc, "/srv/www"), row.under) << row.doc;
}

TEST(DispatchText, QueryAndCookieValues) {
  // Values are percent-decoded and '+' becomes a space. Cookie names and values are trimmed, but
  // the name must match whole.
  EXPECT_EQ(QueryParam("A=1&PROID=SH%4fP+X", "PROID"), "SHOP X");
  EXPECT_EQ(QueryParam("A=1", "PROID"), std::nullopt);
  EXPECT_EQ(CookieValue("x=1;  COB_PROJECT = shop ", "COB_PROJECT"), "shop");
  EXPECT_EQ(CookieValue("COB_PROJECTX=1", "COB_PROJECT"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
