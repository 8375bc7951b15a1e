// The demo shop through the real server: GnuCOBOL programs compiled by the build,
// the home folder laid out as scripts/demo does, real HTTP.
#include "examples/shop_home.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include "common/url_codec.hpp"

namespace tessaly::test {
namespace {

// Session ids as the server hands them out: "sess_", seventeen letters, then one or more digits.
// Every test that reads COB_SESSION checks it against this pattern.
const std::regex kSessionId("sess_[A-Za-z]{17}[0-9]+");

// Google Test builds a new fixture for each test, so each test gets its own laid-out home and its
// own running server. A save made in one test never shows in another.
class Shop : public testing::Test {
 protected:
  ShopServer shop_;
  int Port() const { return shop_.Port(); }

  /** Loads the captcha picture in the browser's session and returns its code. A
   *  picture's answer carries no cookies, so the browser must have a session. */
  std::string CaptchaCode(Browser& browser) {
    // This is EXPECT, not ASSERT, so a missing session is reported and the lookup still runs; it
    // then yields an empty code that the caller's checks reject.
    EXPECT_FALSE(browser.Cookie("COB_SESSION").empty());
    const Response picture = browser.Get("/cobapp?ProID=SHOP&prog=custedit&tools=imagesec&field=CAPTCHA");
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.Header("content-type"), "image/jpeg");
    // The code is read back from the session file the server wrote, not from the picture. If the
    // key is absent, value_or gives an empty string, so a caller's size or pattern check fails
    // instead of the test dereferencing an empty optional.
    return shop_.SessionValue(browser.Cookie("COB_SESSION"), "CAPTCHA").value_or("");
  }
};

TEST_F(Shop, ListHasOneBlockRowPerCustomerInFileOrder) {
  // The expected rows come straight from the customer file: six records, each starting with its
  // five-character customer code.
  const auto lines = ReadLines(shop_.CustomersFile(), 1 << 20);
  ASSERT_TRUE(lines && lines->size() == 6);
  // The friendly path and the cobapp query must give the same page, so every check runs for both
  // targets.
  for (const char* target : {"/shop/custlist", "/cobapp?ProID=SHOP&prog=custlist"}) {
    const Response a = Exchange(Port(), "GET", target);
    ASSERT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.Header("content-type"), "text/html");
    // The count must equal the number of records, so no header or total row may start with "<tr
    // class=".
    EXPECT_EQ(Count(a.body, "<tr class="), lines->size()) << a.body;
    // Each code must be found after the previous one, so the rows keep the file's order.
    std::size_t previous = 0;
    for (const std::string& line : *lines) {
      const std::string id = line.substr(0, 5);
      const auto at = a.body.find("<td class=\"code\">" + id + "</td>");
      ASSERT_NE(at, std::string::npos) << id;
      EXPECT_GT(at, previous) << id << " out of order";
      previous = at;
    }
    // The row of an inactive customer, the city's name from the city file, the
    // limit edited, and text escaped on its way into the page.
    EXPECT_NE(a.body.find("<tr class=\"inactive\"><td class=\"code\">C0004</td><td>Klaus Becker</td><td>Berlin</td>"
                          "<td>Retail</td><td>No</td><td class=\"num\">0.00</td>"),
              std::string::npos);
    EXPECT_NE(a.body.find("<td>Van Dijk &amp; Zonen</td>"), std::string::npos);
    // Limits are edited with a thousands separator and two decimals; for example, a limit of 15000
    // shows as 15,000.00.
    EXPECT_NE(a.body.find("<td class=\"num\">15,000.00</td>"), std::string::npos);
    // The summary line counts the same six records.
    EXPECT_NE(a.body.find("6 customers"), std::string::npos);
    // Markers are gone and the page header came in through the template's COPY.
    EXPECT_EQ(a.body.find("<!--?"), std::string::npos);
    // Neither the commented nor the bare form of a template marker may survive into the page.
    EXPECT_EQ(a.body.find("<?"), std::string::npos);
    EXPECT_NE(a.body.find("<!--- File included by tessaly -->\r\n<header class=\"top\">"), std::string::npos);
    // A request with no session greets "guest"; the session tests replace this with a stored name.
    EXPECT_NE(a.body.find("Hello, <b>guest</b>"), std::string::npos);
  }
}

TEST_F(Shop, FormPageCarriesDataformValuesAndComboLists) {
  const Response a = Exchange(Port(), "GET", "/shop/custedit/C0002");
  ASSERT_EQ(a.status, 200);
  const std::string& page = a.body;
  EXPECT_NE(page.find("<script language=\"JScript\" src=\"/js/cob_utils.js\" type=\"text/javascript\"></script>"),
            std::string::npos);
  // Each stored field reaches the page as a cobForm call, which the page's script uses to fill the
  // form once iniDatos runs on load.
  for (const char* call : {"cobForm(\"ID\", \"C0002\");", "cobForm(\"NAME\", \"Maria Ortega\");",
                           "cobForm(\"CITY\", \"MAD\");", "cobForm(\"CATEGORY\", \"R\");", "cobForm(\"ACTIVE\", \"Y\");",
                           "cobForm(\"LIMIT\", \"250.00\");", "cobForm(\"NOTES\", \"Prefers e-mail\");"})
    EXPECT_NE(page.find(call), std::string::npos) << call;
  EXPECT_NE(page.find("<body class=\"form-page\" onload=\"iniDatos();\">"), std::string::npos);
  // The option lists follow their select tags, in the order the program wrote them,
  // none selected: choosing is the form script's job.
  EXPECT_NE(page.find("<select id=\"city\" name=\"city\">\r\n<option value=\"AMS\">Amsterdam</option>\r\n"
                      "<option value=\"BCN\">Barcelona</option>\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("<select id=\"category\" name=\"category\">\r\n<option value=\"R\">Retail</option>\r\n"
                      "<option value=\"W\">Wholesale</option>\r\n<option value=\"V\">VIP</option>\r\n</select>"),
            std::string::npos);
  // Eight city options plus the three category options; a duplicated or missing list changes the
  // count.
  EXPECT_EQ(Count(page, "<option "), 8u + 3u);
  // Nothing is marked selected, so the chosen value can only come from the cobForm calls.
  EXPECT_EQ(page.find("selected"), std::string::npos);
  EXPECT_NE(page.find("<h1>Customer C0002</h1>"), std::string::npos);

  struct Row {
    const char* target;
    const char* title;
    const char* message;  // empty: none shown
  };
  // An unknown code falls back to a blank form with an explanation. The other two rows expect the
  // error paragraph to be present but empty.
  const Row rows[] = {
      {"/shop/custedit/NEW", "New customer", ""},
      {"/shop/custedit/C0999", "New customer", "There is no customer C0999; you can add a new one here."},
      {"/cobapp?ProID=SHOP&prog=custedit", "New customer", ""},
  };
  for (const Row& r : rows) {
    const Response n = Exchange(Port(), "GET", r.target);
    EXPECT_NE(n.body.find(std::string("<h1>") + r.title + "</h1>"), std::string::npos) << r.target;
    EXPECT_NE(n.body.find(std::string("<p class=\"message error\">") + r.message + "</p>"), std::string::npos)
        << r.target;
    // New forms carry no ID call, yet the category still starts as R.
    EXPECT_EQ(n.body.find("cobForm(\"ID\""), std::string::npos) << r.target;
    EXPECT_NE(n.body.find("cobForm(\"CATEGORY\", \"R\");"), std::string::npos) << r.target;
  }
}

TEST_F(Shop, SessionValueIsSeenByTheSameBrowserOnly) {
  Browser ann(Port()), other(Port());
  // The form-encoded name decodes to "Ann <i>Lee</i>", and the pages must show it escaped rather
  // than as markup.
  const Response signed_in = ann.Post("/shop/welcome", "newname=Ann+%3Ci%3ELee%3C%2Fi%3E");
  // Signing in answers with a redirect to the list, and the Browser keeps the session cookie set
  // on that answer.
  EXPECT_EQ(signed_in.status, 301);
  EXPECT_EQ(signed_in.Header("location"), "/shop/custlist");
  ASSERT_TRUE(std::regex_match(ann.Cookie("COB_SESSION"), kSessionId)) << ann.Cookie("COB_SESSION");

  EXPECT_NE(ann.Get("/shop/custlist").body.find("Hello, <b>Ann &lt;i&gt;Lee&lt;/i&gt;</b>"), std::string::npos);
  EXPECT_NE(ann.Get("/shop/custedit/C0001").body.find("Hello, <b>Ann &lt;i&gt;Lee&lt;/i&gt;</b>"),
            std::string::npos);
  // Another browser has its own session, twice.
  for (int i = 0; i < 2; ++i) {
    // The first pass gives this browser a session cookie and the second sends it back, so neither
    // a fresh nor a returning session may see Ann's name.
    const Response a = other.Get("/shop/custlist");
    EXPECT_NE(a.body.find("Hello, <b>guest</b>"), std::string::npos);
    EXPECT_EQ(a.body.find("Ann"), std::string::npos);
  }
  EXPECT_TRUE(std::regex_match(other.Cookie("COB_SESSION"), kSessionId));
  EXPECT_NE(other.Cookie("COB_SESSION"), ann.Cookie("COB_SESSION"));
  // Signing in with no name forgets it.
  ann.Post("/shop/welcome", "newname=");
  EXPECT_NE(ann.Get("/shop/custlist").body.find("Hello, <b>guest</b>"), std::string::npos);
}

TEST_F(Shop, BrowsersArrivingTogetherGetDifferentSessions) {
  std::vector<std::future<Response>> answers;
  // Sixteen connections without cookies run at the same time, so ids must stay distinct even when
  // requests overlap.
  for (int i = 0; i < 16; ++i)
    answers.push_back(std::async(std::launch::async, [this] { return Exchange(Port(), "GET", "/shop/custlist"); }));
  std::set<std::string> ids;
  for (auto& f : answers) {
    const auto id = f.get().Cookie("COB_SESSION");
    // Here Cookie returns an optional, which is empty when the answer set no COB_SESSION.
    ASSERT_TRUE(id && std::regex_match(*id, kSessionId));
    ids.insert(*id);
  }
  // The set keeps one copy of each id, so a size of sixteen means no two answers shared an id.
  EXPECT_EQ(ids.size(), 16u);
  // Sessions that hold nothing have no file.
  EXPECT_TRUE(shop_.SessionFiles().empty()) << testing::PrintToString(shop_.SessionFiles());
}

TEST_F(Shop, SessionCookiesThatAreNoSessionIdentifiersStartFreshSessions) {
  Browser ann(Port());
  // Signing in stores a name, so Ann's session has a file, and its real id can be embedded in the
  // values below.
  ann.Post("/shop/welcome", "newname=Ann");
  const std::string real = ann.Cookie("COB_SESSION");
  ASSERT_TRUE(std::regex_match(real, kSessionId));
  // Each value is a path rather than an identifier: climbs out of a folder, absolute paths, and
  // the real id reached through other folders. The server must not take any of them as a session.
  const std::string rows[] = {"../", "/", "../../etc/passwd", "/tmp/" + real, "../tmp/" + real,
                              real + "/../" + real, "sess_../../x"};
  for (const std::string& sent : rows) {
    // The files are counted for each row, so a file created by any single value is caught.
    const auto before = shop_.SessionFiles().size();
    const Response a = Exchange(Port(), "GET", "/shop/custlist", "COB_SESSION=" + sent);
    ASSERT_EQ(a.status, 200) << sent;
    const auto given = a.Cookie("COB_SESSION");
    ASSERT_TRUE(given && std::regex_match(*given, kSessionId)) << sent;
    // No path may lead back to Ann's session.
    EXPECT_NE(*given, real) << sent;
    EXPECT_NE(a.body.find("Hello, <b>guest</b>"), std::string::npos) << sent;
    // The fresh session holds nothing yet: no file.
    EXPECT_EQ(shop_.SessionFiles().size(), before) << sent;
  }
  // Nothing was written outside the temporary folder.
  EXPECT_FALSE(fs::exists(shop_.Home() / "sess_"));
  // These names are what the climbing values would produce if they were joined onto a folder.
  EXPECT_FALSE(fs::exists(shop_.Home() / "x"));
}

TEST_F(Shop, BadFormsComeBackFilledWithWhatWasPosted) {
  Browser browser(Port());
  // The form page gives the browser its session before the picture is requested.
  browser.Get("/shop/custedit/C0002");
  const std::string code = CaptchaCode(browser);
  // A code has five characters; the saving test checks which characters.
  ASSERT_EQ(code.size(), 5u);
  // These are the raw bytes of the customer file; every rejected post must leave them identical.
  const std::string before = *TryReadFile(shop_.CustomersFile());
  const std::string good = "id=C0002&name=Maria+Ortega&email=m%40x.example&city=BCN&category=V&active=Y"
                           "&limit=300.50&notes=Calls+first";
  struct Row {
    const char* name;
    std::string body;
    const char* message;
  };
  // Each row breaks one rule of an otherwise good save of C0002. The first four rows carry the
  // right code, so their message comes from the field check.
  const Row rows[] = {
      {"no name", "id=C0002&name=+&email=m%40x.example&city=BCN&category=V&active=Y&limit=300.50&notes=Calls+first"
                  "&code=" + code,
       "Please type the customer's name."},
      {"unknown city", "id=C0002&name=Maria+Ortega&city=XXX&category=V&notes=Calls+first&code=" + code,
       "Please choose a city from the list."},
      {"unknown category", "id=C0002&name=Maria+Ortega&city=BCN&category=Q&notes=Calls+first&code=" + code,
       "Please choose a category from the list."},
      {"two at signs", "id=C0002&name=Maria+Ortega&email=a%40b%40c&city=BCN&category=V&notes=Calls+first&code=" + code,
       "The e-mail address does not look right."},
      {"wrong code", good + "&code=WRONG", "The code does not match the picture; please type the new code."},
      {"no code", good, "The code does not match the picture; please type the new code."},
      // The code given again next to the session's: the program sees two values.
      {"posted captcha", good + "&code=AAAAA&captcha=AAAAA&captcha=AAAAA",
       "The code does not match the picture; please type the new code."},
  };
  for (const Row& r : rows) {
    const Response a = browser.Post("/shop/custsave", r.body);
    EXPECT_EQ(a.status, 200) << r.name;
    // A rejected save answers with the form itself, status 200, rather than redirecting.
    EXPECT_FALSE(a.HasHeader("location")) << r.name;
    EXPECT_NE(a.body.find(std::string("<p class=\"message error\">") + r.message + "</p>"), std::string::npos)
        << r.name << "\n"
        << a.body.substr(0, 3000);
    // The posted notes and id come back as cobForm calls, so what the user typed is not lost.
    EXPECT_NE(a.body.find("cobForm(\"NOTES\", \"Calls first\");"), std::string::npos) << r.name;
    EXPECT_NE(a.body.find("cobForm(\"ID\", \"C0002\");"), std::string::npos) << r.name;
    EXPECT_EQ(*TryReadFile(shop_.CustomersFile()), before) << r.name;
  }
}

// The captcha's code lives in the session only: whatever a client sends under its name
// (twice, as a header, as a cookie) is not taken for it.
TEST_F(Shop, TheCaptchaCannotBeSkipped) {
  // Every row sends the same made-up code, XXXXX, in the body, and again through a second channel.
  const std::string before = *TryReadFile(shop_.CustomersFile());
  const std::string good = "id=C0002&name=Maria+Ortega&email=m%40x.example&city=BCN&category=V&active=Y"
                           "&limit=300.50&notes=Calls+first&code=XXXXX";
  struct Row {
    const char* name;
    std::string target, body, headers, cookie;
  };
  const Row rows[] = {
      {"posted twice", "/shop/custsave", good + "&captcha=XXXXX&captcha=XXXXX", "", ""},
      {"query and body", "/shop/custsave?captcha=XXXXX", good + "&CAPTCHA=XXXXX", "", ""},
      {"as a header", "/shop/custsave", good, "Captcha: XXXXX\r\n", ""},
      {"as a cookie", "/shop/custsave", good, "", "XXXXX"},
  };
  for (const Row& r : rows) {
    // A browser with a session, but no picture asked for: the session holds no code.
    Browser browser(Port());
    // Opening the form gives a session, but no picture is requested, so the session has no CAPTCHA
    // key to match.
    browser.Get("/shop/custedit/C0002");
    ASSERT_FALSE(browser.Cookie("COB_SESSION").empty()) << r.name;
    // Stored in the cookie map, this value goes out in the Cookie header next to COB_SESSION.
    if (!r.cookie.empty()) browser.SetCookie("CAPTCHA", r.cookie);
    const Response a = browser.Post(r.target, r.body, r.headers);
    EXPECT_EQ(a.status, 200) << r.name;
    EXPECT_FALSE(a.HasHeader("location")) << r.name;
    EXPECT_NE(a.body.find("The code does not match the picture"), std::string::npos) << r.name;
    EXPECT_EQ(*TryReadFile(shop_.CustomersFile()), before) << r.name;
  }
}

TEST_F(Shop, RightCaptchaSavesSetsTheCookieAndRedirects) {
  Browser browser(Port());
  browser.Get("/shop/custedit/C0002");
  const std::string code = CaptchaCode(browser);
  // Five characters drawn from A to Z and 1 to 9, which gives 35 symbols with no zero.
  ASSERT_TRUE(std::regex_match(code, std::regex("[A-Z1-9]{5}"))) << code;

  // The code is sent in lower case and still accepted, so the match ignores case. The limit is
  // posted as "1,234.5", with its comma form-encoded.
  const std::string body = "id=C0002&name=Maria+Ortega+Ruiz&email=maria%40shop.example&city=BCN&category=V"
                           "&active=Y&limit=1%2C234.5&notes=Calls+first&code=" + ToLower(code);
  const Response saved = browser.Post("/shop/custsave", body);
  EXPECT_EQ(saved.status, 301) << saved.raw_head << saved.body;
  EXPECT_EQ(saved.Header("location"), "/shop/custlist?saved=C0002");
  // The redirect carries no body.
  EXPECT_EQ(saved.Header("content-length"), "0");
  const auto cookie_line = [&] {
    for (const std::string& l : saved.SetCookies())
      if (l.starts_with("LASTSAVED=")) return l;
    return std::string();
  }();
  // LASTSAVED holds the saved code, an expiry written as an HTTP date (weekday, day, month, year,
  // time, GMT), and path /.
  EXPECT_TRUE(std::regex_match(cookie_line, std::regex("LASTSAVED=C0002; expires=[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} "
                                                       "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT; path=/")))
      << cookie_line;
  EXPECT_TRUE(saved.Cookie("COB_SESSION").has_value());

  const auto lines = ReadLines(shop_.CustomersFile(), 1 << 20);
  ASSERT_TRUE(lines && lines->size() == 6);
  // Records are fixed-width: code, name padded with spaces, city code, category, active flag, then
  // the limit as nine digits with two implied decimals ("1,234.5" becomes 000123450), then e-mail
  // and notes.
  EXPECT_EQ((*lines)[1], "C0002Maria Ortega Ruiz             BCNVY000123450maria@shop.example"
                         "                      Calls first");
  // After a save, the session's code is replaced with USED, which is why posting the same body
  // again is refused.
  EXPECT_EQ(shop_.SessionValue(browser.Cookie("COB_SESSION"), "CAPTCHA"), "USED");

  // Following the redirection: the list marks the row, and the cookie comes back.
  const Response list = browser.Get(saved.Header("location"));
  EXPECT_NE(list.body.find("<p class=\"message\">Customer C0002 was saved.</p>"), std::string::npos);
  EXPECT_NE(list.body.find("<tr class=\"saved\"><td class=\"code\">C0002</td><td>Maria Ortega Ruiz</td>"
                           "<td>Barcelona</td><td>VIP</td>"),
            std::string::npos);
  // The Browser sends LASTSAVED back, and the list turns it into a link to that customer.
  EXPECT_NE(list.body.find("(a cookie remembers it): <a href=\"/shop/custedit/C0002\">C0002</a>"), std::string::npos);

  // A code serves once.
  const Response again = browser.Post("/shop/custsave", body);
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("The code does not match the picture"), std::string::npos);

  // A new customer gets the next free code, at the end of the file.
  const std::string next = CaptchaCode(browser);
  // An empty id asks for a new customer. The file had six rows, so the new one becomes C0007 and
  // is appended as the last line.
  const Response added = browser.Post("/shop/custsave", "id=&name=Nora+Quist&city=AMS&category=R&code=" + next);
  EXPECT_EQ(added.status, 301);
  EXPECT_EQ(added.Header("location"), "/shop/custlist?saved=C0007");
  EXPECT_EQ(browser.Cookie("LASTSAVED"), "C0007");
  const auto after = ReadLines(shop_.CustomersFile(), 1 << 20);
  ASSERT_TRUE(after && after->size() == 7);
  // With no active flag posted the record stores N. With no e-mail or notes posted, the line ends
  // right after the zero limit.
  EXPECT_EQ(after->back(), "C0007Nora Quist                    AMSRN000000000");
}

TEST_F(Shop, CaptchaPictureIsAJpegAndANewCodeEachTime) {
  Browser browser(Port());
  browser.Get("/shop/custedit/NEW");
  const Response a = browser.Get("/cobapp?ProID=SHOP&prog=custedit&tools=imagesec&field=CAPTCHA");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("content-type"), "image/jpeg");
  ASSERT_GT(a.body.size(), 4u);
  // A JPEG begins with FF D8 FF and ends with the FF D9 marker.
  EXPECT_EQ(a.body.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(a.body.substr(a.body.size() - 2), "\xFF\xD9");
  // Content-Length must match the binary body exactly.
  EXPECT_EQ(a.Header("content-length"), std::to_string(a.body.size()));
  // Pictures carry no cookies.
  EXPECT_TRUE(a.SetCookies().empty());
  // This first code comes from the picture loaded above.
  const auto first = shop_.SessionValue(browser.Cookie("COB_SESSION"), "CAPTCHA");
  std::set<std::string> codes{first.value_or("")};
  for (int i = 0; i < 4; ++i) {
    browser.Get("/cobapp?ProID=SHOP&prog=custedit&tools=imagesec&field=CAPTCHA");
    codes.insert(shop_.SessionValue(browser.Cookie("COB_SESSION"), "CAPTCHA").value_or(""));
  }
  // Five draws come from 35^5 = 52,521,875 codes, and requiring only four distinct codes tolerates
  // one repeat.
  EXPECT_GE(codes.size(), 4u);  // 35^5 codes: a repeat in five draws is next to impossible
}

TEST_F(Shop, StaticSiteLinksToTheShop) {
  const Response index = Exchange(Port(), "GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("href=\"/shop/custlist\""), std::string::npos);
  const Response css = Exchange(Port(), "GET", "/shop/css/shop.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("content-type"), "text/css");
  const Response script = Exchange(Port(), "GET", "/js/cob_utils.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.body.find("cobForm"), std::string::npos);
}

// The home scripts/demo lays out is one `tessaly_svc --check` finds nothing wrong with,
// and, unlike the shipped settings, it shows the server's warnings to its developer.
TEST_F(Shop, TheDemoHomePassesTheCheckAndShowsWarnings) {
  // A second tessaly_svc process is run against the same home only to check it; it must exit with
  // 0 and report no problems.
  const auto r = RunProcess({std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", "--home", shop_.Home().string(), "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("No problems found."), std::string::npos) << r.output;
  // The project does not list this program, and the answer must show the warning text.
  const Response refused = Exchange(Port(), "GET", "/cobapp?ProID=SHOP&prog=nosuchprogram");
  EXPECT_NE(refused.body.find("Warning: Program not Found in this project"), std::string::npos) << refused.body;
}

// The demo turns the developer interface on; it answers the holder of the home's key.
TEST_F(Shop, TheDemoPublishesThroughTheDeveloperInterfaceWithTheKey) {
  // The source declares record R with TOWN PIC X(9), placed below a TESSALY-DATA marker line.
  const std::string source = "LINKAGE SECTION.\n*<TESSALY-DATA\n01 R.\n 05 TOWN PIC X(9).\n";
  const std::string publish = "ProID=SHOP&func=updprogram&prog=towns&code=" + UrlEncode(source, UrlEncoding::Form);
  const fs::path project = shop_.Home() / "xml" / "SHOP.xml";
  const std::string before = ReadFile(project);
  // Without the key, the developer interface answers code 1002 and leaves the project file
  // byte-for-byte unchanged.
  EXPECT_EQ(Exchange(Port(), "POST", "/cobdev", {}, publish).body, "<html>\r\n<code=\"1002\">\r\n</html>\r\n");
  EXPECT_EQ(ReadFile(project), before);
  // KeyHeader supplies the extra header lines that carry the home's key.
  const Response ok = Exchange(Port(), "POST", "/cobdev", {}, publish, KeyHeader(shop_.Home()));
  EXPECT_EQ(ok.body, "<html>\r\n<code=0>\r\n</html>\r\n");
  // PIC X(9) becomes a field of type x and size 9, named in lower case.
  EXPECT_NE(ReadFile(project).find("<field type=\"x\" size=\"9\">town</field>"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::test
