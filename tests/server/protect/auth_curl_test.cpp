// Authentication and virtual hosts of the real tessaly_svc, asked by curl with Basic and
// Digest credentials.

#include "server/protect/web_auth.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/scramble.hpp"
#include "server/svc_process.hpp"
#include "support/run_process.hpp"
#include "support/test_home.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::SvcProcess;

/** Folders of the document root and of a virtual host protected for some of three
 *  users, with the scheme type; an alias onto one of them. */
struct Home : test::TestHome {
  // The AUTH section names root + "/Private" while the document folder is "private", and the cases
  // expect 401 there, so folder names are compared without case. "/trailing/" is written with a
  // separator at its end, and the Virtuals/shop/members folder admits only carl. auth_active only
  // sets the Active flag, and type goes into Type unchanged.
  explicit Home(int type, bool auth_active = true) {
    Document("index.html", "root index");
    Document("private/a.html", "private a");
    Document("private/sub/b.html", "sub b");
    Document("trailing/t.html", "trailing t");
    File("Virtuals/shop/index.html", "shop index");
    File("Virtuals/shop/members/m.html", "shop members");
    const std::string root = (Path() / "httpdoc").string();
    // The config holds the ScrambleText form of each password while curl sends the plain one, so
    // the 200 cases depend on the server reading it back.
    const auto user = [](const char* name, const char* password) {
      return "<User Username=\"" + std::string(name) + "\" Password=\"" + ScrambleText(password) + "\">" + name +
             "</User>";
    };
    // The alias /staff/ points into the private folder. ThroughAnAlias expects the protection to
    // follow the resolved folder and not the URL.
    Sections("<AUTH><Active>" + std::string(auth_active ? "Y" : "N") + "</Active><Type>" + std::to_string(type) +
             "</Type><Name>Staff Area</Name>" + user("ann", "ann-pw") + user("bob", "b0b") + user("carl", "carl-pw") +
             "<Folder Directory=\"" + root + "/Private\">ann;bob</Folder>"
             "<Folder Directory=\"" + root + "/trailing/\">ann</Folder>"
             "<Folder Directory=\"" + (Path() / "Virtuals" / "shop" / "members").string() + "\">carl</Folder>"
             "</AUTH>"
             "<ALIAS><Active>Y</Active><Virtual Alias=\"/staff/\">" + root + "/private/</Virtual></ALIAS>");
    // shop.example.com maps to the folder name shop, which the server resolves under Virtuals in
    // the home.
    SectionsAsGiven("<VIRTUALS><Active>Y</Active><Virtual Host=\"shop.example.com\">shop</Virtual></VIRTUALS>\r\n");
  }
};

// Every field stays empty or 0 when curl fails or prints no status code.
struct Answer {
  int status = 0;
  std::string body;
  std::string headers;
};

/** curl with the given options against the server; the status, headers and body. */
Answer Curl(int port, const std::string& path, std::vector<std::string> options) {
  // -D - writes the headers to stdout ahead of the body, and -w appends a newline and the status
  // code. --noproxy "*" keeps any proxy set in the environment out of the way.
  std::vector<std::string> argv{"curl", "-s", "--noproxy", "*", "-D", "-", "-w", "\n%{http_code}"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const auto r = test::RunProcess(argv);
  Answer a;
  // "...\r\n\r\nprivate a\n200" gives the status 200, and everything before that last newline is
  // the headers and the body.
  const auto nl = r.output.rfind('\n');
  if (r.exit_code != 0 || nl == std::string::npos) return a;
  a.status = std::atoi(r.output.c_str() + nl + 1);
  const std::string all = r.output.substr(0, nl);
  // With --digest curl shows the headers of both answers; the last block is the one.
  const auto end = all.rfind("\r\n\r\n");
  a.headers = all.substr(0, end);
  // If no blank line is found, end is npos, so headers receive the whole text and the body stays
  // empty.
  a.body = end == std::string::npos ? std::string() : all.substr(end + 4);
  return a;
}

/** The server's activity list, asked as the service window asks it: with the key. */
std::string Activity(const SvcProcess& svc) {
  std::string header = svc.KeyHeader();
  header.resize(header.size() - 2);  // curl takes the line without its CR LF
  return Curl(svc.port, "/GuiInterface", {"-H", header}).body;
}

// body is compared only for 200 answers, and user is split by curl at its colon.
struct AuthCase {
  const char* name;
  const char* path;
  const char* user;  // "" sends no credentials
  int status;
  const char* body;
};

// Each case runs under both schemes. --path-as-is lets "/sub/../" reach the server unresolved, and
// the case expects the server to resolve it before the folder check. Only the named folder itself
// is protected, not its sub-folders.
const AuthCase kCases[] = {
    {"Ann", "/private/a.html", "ann:ann-pw", 200, "private a"},
    {"Bob", "/private/a.html", "bob:b0b", 200, "private a"},
    {"CarlListedButNotAdmitted", "/private/a.html", "carl:carl-pw", 401, ""},
    {"UnknownUser", "/private/a.html", "eve:eve", 401, ""},
    {"WrongPassword", "/private/a.html", "ann:bob", 401, ""},
    {"NoCredentials", "/private/a.html", "", 401, ""},
    {"StepsBackIntoTheFolder", "/sub/../private/a.html", "", 401, ""},
    {"SubFolderIsNotProtected", "/private/sub/b.html", "", 200, "sub b"},
    {"TrailingSeparatorProtectsNothing", "/trailing/t.html", "", 200, "trailing t"},
    {"OtherDocuments", "/index.html", "", 200, "root index"},
    {"ThroughAnAlias", "/staff/a.html", "", 401, ""},
    {"AnnThroughAnAlias", "/staff/a.html", "ann:ann-pw", 200, "private a"},
};

class AuthCurlTest : public ::testing::TestWithParam<int> {};

// With --digest curl first asks without credentials and retries after the challenge. Curl keeps
// only the last header block, so a 401 means the answer to the retry.
TEST_P(AuthCurlTest, UsersAndFolders) {
  const int type = GetParam();
  const std::string scheme = type == 0 ? "--basic" : "--digest";
  Home home(type);
  SvcProcess svc(home.Path());
  for (const AuthCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options{"--path-as-is"};
    // A non-empty user adds the scheme and -u. With no -u, curl never sends credentials.
    if (*c.user) options.insert(options.end(), {scheme, "-u", c.user});
    const Answer a = Curl(svc.port, c.path, options);
    EXPECT_EQ(a.status, c.status) << a.headers;
    if (c.status == 200) EXPECT_EQ(a.body, c.body);
    if (c.status == 401) {
      const std::string expected = type == 0 ? "WWW-Authenticate: Basic realm=\"Staff Area\""
                                             : "WWW-Authenticate: Digest realm=\"Staff Area\", qop=\"auth\"";
      EXPECT_NE(a.headers.find(expected), std::string::npos) << a.headers;
    }
  }
  // Both a success and a failure on /private/a.html must appear in the activity list for each
  // scheme.
  const std::string log = Activity(svc);
  EXPECT_NE(log.find(": AUTH OK/private/a.html"), std::string::npos) << log;
  EXPECT_NE(log.find(": AUTH FAILED/private/a.html"), std::string::npos) << log;
}

// The name generator turns the parameters 0 and 1 into the suffixes Basic and Digest.
INSTANTIATE_TEST_SUITE_P(Schemes, AuthCurlTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Basic" : "Digest"; });

TEST(AuthCurl, DigestTwiceOnOneKeptConnection) {
  Home home(1);
  SvcProcess svc(home.Path());
  // curl keeps its connection for the second URL: each challenge and answer on it.
  const auto r = test::RunProcess({"curl", "-s", "--noproxy", "*", "--digest", "-u", "ann:ann-pw", "-w", " %{http_code}",
                                    "http://127.0.0.1:" + std::to_string(svc.port) + "/private/a.html",
                                    "http://127.0.0.1:" + std::to_string(svc.port) + "/private/a.html"});
  // -w is applied to each URL, and the body has no newline, so the two answers run together as
  // "private a 200private a 200".
  EXPECT_EQ(r.output, "private a 200private a 200");
}

// Type 2 maps to no scheme, so the listed folder is served to anyone.
TEST(AuthCurl, TypeTwoProtectsNothing) {
  Home home(2);
  SvcProcess svc(home.Path());
  const Answer a = Curl(svc.port, "/private/a.html", {});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "private a");
}

TEST(AuthCurl, VirtualHosts) {
  Home home(0);
  SvcProcess svc(home.Path());
  EXPECT_EQ(Curl(svc.port, "/", {"-H", "Host: shop.example.com"}).body, "shop index");
  // Host names are matched without case and with the port stripped, and an unknown host falls back
  // to the document root.
  EXPECT_EQ(Curl(svc.port, "/", {"-H", "Host: SHOP.example.com:8080"}).body, "shop index");
  EXPECT_EQ(Curl(svc.port, "/", {"-H", "Host: www.example.com"}).body, "root index");
  // A virtual host's folder is protected like any other.
  EXPECT_EQ(Curl(svc.port, "/members/m.html", {"-H", "Host: shop.example.com"}).status, 401);
  const Answer carl = Curl(svc.port, "/members/m.html", {"-H", "Host: shop.example.com", "--basic", "-u", "carl:carl-pw"});
  EXPECT_EQ(carl.status, 200);
  EXPECT_EQ(carl.body, "shop members");
  // No way out of the host's folder.
  EXPECT_EQ(Curl(svc.port, "/../../tessaly.dat", {"--path-as-is", "-H", "Host: shop.example.com"}).status, 403);
}

// With AUTH inactive the virtual host mapping is off as well: shop.example.com gets the root's
// index.
TEST(AuthCurl, VirtualHostsNeedAuthActive) {
  Home home(0, false);
  SvcProcess svc(home.Path());
  EXPECT_EQ(Curl(svc.port, "/", {"-H", "Host: shop.example.com"}).body, "root index");
  EXPECT_EQ(Curl(svc.port, "/private/a.html", {}).status, 200);
}

}  // namespace
}  // namespace tessaly
