/*
 * Tests the protection pieces directly, without a running server: folder lists and admission in
 * TWebAuth, parsing of Basic and Digest Authorization headers, the Digest response hash and the
 * nonce store, and virtual host resolution. AuthSectionOf builds a config section of four users
 * and some folders, and Rebuild loads it into a TWebAuth before any query. Check takes the scheme,
 * realm, folder, an optional header, the method and the target, and returns ok, credentials_sent
 * and a challenge. The Digest tests give TWebAuth and TDigestNonces the function of a TestClock,
 * so a nonce can age by advancing the clock instead of waiting.
 */
#include "server/protect/web_auth.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "server/protect/protection_test_clock.hpp"
#include "server/protect/virtual_hosts.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Folders are pairs of a directory and its users separated by ';'. "bo" is a prefix of "bob", so
// tests can show that admission matches whole names.
TConfigServer::AuthSection AuthSectionOf(std::initializer_list<std::pair<const char*, const char*>> folders) {
  TConfigServer::AuthSection a;
  a.Active = true;
  a.Name = "Staff";
  a.Users.Add("ann", "ann-pw", 0, "Ann A.");
  a.Users.Add("bob", "b0b", 0, "");
  a.Users.Add("carl", "carl-pw", 0, "");
  a.Users.Add("bo", "bo-pw", 0, "");
  for (const auto& [dir, users] : folders) a.Folders.Add(dir, users);
  return a;
}

// --- lists ----------------------------------------------------------------------------

TEST(WebAuth, Lists) {
  TWebAuth auth;
  // The stored list is keyed by the lower-cased folder and holds the names between single spaces.
  // IsAdmitted for "bo" on the folder given as "  bob  " is false, so the list is matched by whole
  // name and not by substring.
  auth.Rebuild(AuthSectionOf({{"/Web/Private", "ann;bob"}, {"/web/trailing/", "ann"}, {"/web/one", "  bob  "}}));
  EXPECT_EQ(*auth.Folders().Find("/web/private"), " ann bob ");
  EXPECT_TRUE(auth.IsProtected("/web/private"));
  EXPECT_FALSE(auth.IsProtected("/web/private/sub"));
  // A folder written with a trailing separator never matches a document's folder.
  EXPECT_FALSE(auth.IsProtected("/web/trailing"));
  EXPECT_TRUE(auth.IsAdmitted("/web/private", "ann"));
  EXPECT_TRUE(auth.IsAdmitted("/web/private", "bob"));
  EXPECT_FALSE(auth.IsAdmitted("/web/private", "carl"));
  EXPECT_FALSE(auth.IsAdmitted("/web/one", "bo"));  // a part of a name is no name
  EXPECT_FALSE(auth.IsAdmitted("/web/one", ""));
  // PasswordFor returns a pointer, which is null both for a known user who is not listed for the
  // folder (carl) and for a folder that is not protected.
  EXPECT_EQ(*auth.PasswordFor("/web/private", "ann"), "ann-pw");
  EXPECT_EQ(auth.PasswordFor("/web/private", "carl"), nullptr);
  EXPECT_EQ(auth.PasswordFor("/web/elsewhere", "ann"), nullptr);
  // Rebuilding replaces everything.
  auth.Rebuild(AuthSectionOf({}));
  EXPECT_FALSE(auth.IsProtected("/web/private"));
}

// The folder is lower-cased, '.', '..' and doubled separators are resolved, and the last part is
// dropped. A trailing separator leaves an empty last part, so "/srv/web/private/" keeps its own
// folder.
TEST(WebAuth, FolderOfADocument) {
  EXPECT_EQ(AuthFolderOf("/srv/Web/Private/a.html"), "/srv/web/private");
  EXPECT_EQ(AuthFolderOf("/srv/web/private/"), "/srv/web/private");
  EXPECT_EQ(AuthFolderOf("/srv/web/open/../private/a.html"), "/srv/web/private");
  EXPECT_EQ(AuthFolderOf("/srv/web//private/./a.html"), "/srv/web/private");
  EXPECT_EQ(AuthFolderOf("/srv/web/private/sub/b.html"), "/srv/web/private/sub");
}

// Only 0 and 1 name a scheme. Every other value, negative ones included, means no protection.
TEST(WebAuth, SchemeOfType) {
  EXPECT_EQ(AuthSchemeOf(0), AuthScheme::Basic);
  EXPECT_EQ(AuthSchemeOf(1), AuthScheme::Digest);
  EXPECT_EQ(AuthSchemeOf(2), AuthScheme::None);
  EXPECT_EQ(AuthSchemeOf(-1), AuthScheme::None);
}

// --- Basic --------------------------------------------------------------------------------

TEST(BasicCredentials, Parse) {
  using Pair = std::pair<std::string, std::string>;
  // The "Basic" prefix matches in any case and may be followed by several spaces, but it must be
  // separated from the token. The password may contain colons and may be empty.
  EXPECT_EQ(ParseBasicCredentials("Basic YW5uOmFubi1wdw=="), (Pair{"ann", "ann-pw"}));
  EXPECT_EQ(ParseBasicCredentials("basic   YW5uOmE6Yg=="), (Pair{"ann", "a:b"}));  // the first colon splits
  EXPECT_EQ(ParseBasicCredentials("Basic Ym9iOg=="), (Pair{"bob", ""}));
  EXPECT_FALSE(ParseBasicCredentials("Basic"));
  EXPECT_FALSE(ParseBasicCredentials("Basic YW5u"));          // no colon ("ann")
  EXPECT_FALSE(ParseBasicCredentials("Basic !!!!"));
  EXPECT_FALSE(ParseBasicCredentials("Basic YW5uOmFubi1wdw"));  // not a multiple of four
  EXPECT_FALSE(ParseBasicCredentials("Digest username=\"ann\""));
  EXPECT_FALSE(ParseBasicCredentials("BasicYW5uOmFubi1wdw=="));
  // Only canonical base64 names a user: '=' before the end would read as zero bytes
  // ("u\0\0u" here), and stray bits after the last byte would be dropped.
  EXPECT_FALSE(ParseBasicCredentials("Basic dT==dTpw"));
  EXPECT_FALSE(ParseBasicCredentials("Basic Ym9iOh=="));
  // Longer than any browser sends: refused before it is decoded.
  EXPECT_FALSE(ParseBasicCredentials("Basic " + Base64Encode("u:" + std::string(6200, 'x'))));
  // The size limit lies between these two cases: 6002 decoded bytes (8004 base64 characters) are
  // accepted and 6202 (8272) are refused.
  EXPECT_EQ(ParseBasicCredentials("Basic " + Base64Encode("u:" + std::string(6000, 'x'))),
            (Pair{"u", std::string(6000, 'x')}));
}

// sent is the expected credentials_sent. It is true only when a Basic header was actually given.
struct Check {
  const char* name;
  const char* folder;
  const char* authorization;  // nullptr: none sent
  bool ok;
  bool sent;
};

class BasicCheckTest : public ::testing::TestWithParam<Check> {};

TEST_P(BasicCheckTest, Answers) {
  const Check& c = GetParam();
  TWebAuth auth;
  auth.Rebuild(AuthSectionOf({{"/web/private", "ann;bob"}}));
  const std::string header = c.authorization ? c.authorization : "";
  // A null header pointer stands for a request with no Authorization header at all, which differs
  // from an empty one.
  const auto r = auth.Check(AuthScheme::Basic, "Staff", c.folder, c.authorization ? &header : nullptr, "GET", "/a");
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.credentials_sent, c.sent);
  // Every refusal, whether or not credentials were sent, carries the Basic challenge with the
  // realm passed to Check.
  if (!r.ok) EXPECT_EQ(r.challenge, "Basic realm=\"Staff\"");
}

// A header of another scheme counts as nothing sent, so credentials_sent is false and the client
// is challenged as if it had sent none.
INSTANTIATE_TEST_SUITE_P(
    Basic, BasicCheckTest,
    ::testing::Values(Check{"Ann", "/web/private", "Basic YW5uOmFubi1wdw==", true, true},
                      Check{"Bob", "/web/private", "Basic Ym9iOmIwYg==", true, true},
                      Check{"WrongPassword", "/web/private", "Basic Ym9iOmJvYg==", false, true},
                      Check{"CarlNotAdmitted", "/web/private", "Basic Y2FybDpjYXJsLXB3", false, true},
                      Check{"UnknownUser", "/web/private", "Basic ZXZlOmV2ZQ==", false, true},
                      Check{"NothingSent", "/web/private", nullptr, false, false},
                      Check{"OtherScheme", "/web/private", "Bearer abc", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Digest -------------------------------------------------------------------------------

TEST(Digest, ResponseOfTheRfcExample) {
  // RFC 2617 section 3.5: the MD5, qop=auth example.
  EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b"),
            "6629fae49393a05397450978507c4ef1");
}

// Keys are lower-cased (CNONCE becomes cnonce), backslash escapes in quoted values are undone, and
// commas inside quotes stay in the value. Tokens may be unquoted. A missing comma, a duplicate
// key, an empty key, a key without a value, an unclosed quote or another scheme makes the parse
// fail.
TEST(Digest, ParseParams) {
  const auto p = ParseDigestParams(
      "Digest username=\"Mufasa\", realm=\"a \\\"quoted\\\" realm\",nonce=\"n1\", uri=\"/dir/index.html?x=1,2\", "
      "qop=auth, nc=00000001, CNONCE=\"0a4f113b\", response=\"6629fae4\"");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->at("username"), "Mufasa");
  EXPECT_EQ(p->at("realm"), "a \"quoted\" realm");
  EXPECT_EQ(p->at("uri"), "/dir/index.html?x=1,2");
  EXPECT_EQ(p->at("qop"), "auth");
  EXPECT_EQ(p->at("cnonce"), "0a4f113b");
  for (const char* bad : {"Digest", "Basic abc", "Digest username=\"open", "Digest =x", "Digest a=1 b=2",
                          "Digest a=1, a=2", "Digest a"})
    EXPECT_FALSE(ParseDigestParams(bad)) << bad;
}

/** A client that answers challenges as a browser would. */
struct DigestClient {
  // The default realm, method and uri match what DigestFixture::Ask checks, so only user and
  // password need setting.
  std::string user, password, realm = "Staff", method = "GET", uri = "/private/a.html";
  std::string Authorization(const std::string& nonce, const std::string& nc, const std::string& cnonce = "c1") const {
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", algorithm=MD5, qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
           DigestResponse(user, realm, password, method, uri, nonce, nc, cnonce) + "\"";
  }
};

std::string NonceOf(const std::string& challenge) {
  // Adding 7 skips the characters of nonce=" and the value runs to the next quote.
  const auto at = challenge.find("nonce=\"");
  return challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
}

struct DigestFixture {
  test::TestClock clock;
  // The clock's function drives nonce ages inside TWebAuth. It must be declared before auth so
  // that it exists when auth is built.
  TWebAuth auth{clock.Fn()};
  DigestFixture() { auth.Rebuild(AuthSectionOf({{"/web/private", "ann;bob"}})); }
  TWebAuth::TResult Ask(const std::string* header, const std::string& target = "/private/a.html",
                        const std::string& method = "GET") {
    return auth.Check(AuthScheme::Digest, "Staff", "/web/private", header, method, target);
  }
  // Each call asks without credentials, so each one issues a fresh nonce from the store.
  std::string Nonce() { return NonceOf(Ask(nullptr).challenge); }
};

TEST(Digest, ChallengeNamesRealmQopAndAlgorithm) {
  DigestFixture f;
  const auto r = f.Ask(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.credentials_sent);
  EXPECT_TRUE(r.challenge.starts_with("Digest realm=\"Staff\", qop=\"auth\", algorithm=MD5, nonce=\"")) << r.challenge;
  // A nonce is 32 characters long, and two challenges never share one here.
  EXPECT_EQ(NonceOf(r.challenge).size(), 32u);
  EXPECT_NE(f.Nonce(), NonceOf(r.challenge));
}

TEST(Digest, AdmittedRefusedAndReplayed) {
  DigestFixture f;
  const DigestClient ann{"ann", "ann-pw"};
  const std::string nonce = f.Nonce();
  // nc is an eight-digit hexadecimal count. A nonce accepts each count once in any order: 1, 3 and
  // 2 pass, and a second 2 is refused.
  std::string h = ann.Authorization(nonce, "00000001");
  EXPECT_TRUE(f.Ask(&h).ok);
  // The same count again is a replay: refused, and the client is told to take a new
  // nonce without asking its user.
  auto again = f.Ask(&h);
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.challenge.find("stale=true"), std::string::npos);
  // Later counts, also out of order.
  h = ann.Authorization(nonce, "00000003");
  EXPECT_TRUE(f.Ask(&h).ok);
  h = ann.Authorization(nonce, "00000002");
  EXPECT_TRUE(f.Ask(&h).ok);
  h = ann.Authorization(nonce, "00000002");
  EXPECT_FALSE(f.Ask(&h).ok);

  const DigestClient carl{"carl", "carl-pw"};
  h = carl.Authorization(f.Nonce(), "00000001");
  // Carl has a valid account but is not listed for the folder. The refusal has no stale flag,
  // because a new nonce would not help, so the client must ask its user again.
  auto refused = f.Ask(&h);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.credentials_sent);
  EXPECT_EQ(refused.challenge.find("stale"), std::string::npos);

  const DigestClient wrong{"bob", "not-it"};
  h = wrong.Authorization(f.Nonce(), "00000001");
  EXPECT_FALSE(f.Ask(&h).ok);
}

TEST(Digest, NoncesExpire) {
  DigestFixture f;
  const DigestClient bob{"bob", "b0b"};
  const std::string nonce = f.Nonce();
  // One second past kLifetime the nonce is stale. The challenge carries a new nonce, and a count
  // of 1 starts again on it.
  f.clock.Advance(TDigestNonces::kLifetime + 1s);
  std::string h = bob.Authorization(nonce, "00000001");
  const auto r = f.Ask(&h);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.challenge.find("stale=true"), std::string::npos);
  h = bob.Authorization(NonceOf(r.challenge), "00000001");
  EXPECT_TRUE(f.Ask(&h).ok);
}

TEST(Digest, MadeUpNonceIsRefused) {
  DigestFixture f;
  // A well-formed nonce that the store never issued is refused even with correct credentials.
  std::string h = DigestClient{"ann", "ann-pw"}.Authorization("00112233445566778899aabbccddeeff", "00000001");
  EXPECT_FALSE(f.Ask(&h).ok);
}

TEST(Digest, CredentialsForAnotherRequestAreRefused) {
  DigestFixture f;
  const DigestClient ann{"ann", "ann-pw"};
  std::string h = ann.Authorization(f.Nonce(), "00000001");
  // The uri, method and realm are all part of the signed response, so a header signed for another
  // of them fails. An otherwise valid header whose qop is changed to auth-int or whose algorithm
  // is changed to SHA-256 fails too.
  EXPECT_FALSE(f.Ask(&h, "/private/other.html").ok);  // uri is not this request's
  h = ann.Authorization(f.Nonce(), "00000001");
  EXPECT_FALSE(f.Ask(&h, "/private/a.html", "POST").ok);  // signed for GET
  DigestClient other_realm = ann;
  other_realm.realm = "Elsewhere";
  h = other_realm.Authorization(f.Nonce(), "00000001");
  EXPECT_FALSE(f.Ask(&h).ok);
  h = ReplaceAll(ann.Authorization(f.Nonce(), "00000001"), "qop=auth", "qop=auth-int");
  EXPECT_FALSE(f.Ask(&h).ok);
  h = ReplaceAll(ann.Authorization(f.Nonce(), "00000001"), "algorithm=MD5", "algorithm=SHA-256");
  EXPECT_FALSE(f.Ask(&h).ok);
}

// The store holds at most kMaxNonces. Issuing kMaxNonces more after the first one pushes the first
// out, so Accept reports it as Unknown rather than stale.
TEST(Digest, NonceStoreHasACap) {
  test::TestClock clock;
  TDigestNonces nonces(clock.Fn());
  const std::string first = nonces.Issue();
  for (std::size_t i = 0; i < TDigestNonces::kMaxNonces; ++i) nonces.Issue();
  EXPECT_EQ(nonces.Count(), TDigestNonces::kMaxNonces);
  EXPECT_FALSE(nonces.Live(first));
  EXPECT_EQ(nonces.Accept(first, "00000001"), TDigestNonces::Use::Unknown);
}

// --- virtual hosts --------------------------------------------------------------------

TEST(VirtualHosts, HostNames) {
  // The name is trimmed and any port is dropped. The brackets of an IPv6 literal stay, so the
  // colons inside them are not taken as a port.
  EXPECT_EQ(HostNameOf("www.example.com:8080"), "www.example.com");
  EXPECT_EQ(HostNameOf(" www.example.com "), "www.example.com");
  EXPECT_EQ(HostNameOf("[::1]:8080"), "[::1]");
  EXPECT_EQ(HostNameOf("[::1]"), "[::1]");
}

// The host is matched case-insensitively after its port is stripped, and its folder is found under
// home/Virtuals. "/" and a folder such as "/docs" get the index document appended, while a file
// path is joined as it is. A mapping written as "/other/" still lands in Virtuals/other. An
// unknown host or an empty one yields no value.
TEST(VirtualHosts, DocumentUnderVirtuals) {
  test::TempDir home;
  std::filesystem::create_directories(home / "Virtuals" / "shop" / "docs");
  WriteFileAtomic(home / "Virtuals" / "shop" / "index.html", "shop");
  WriteFileAtomic(home / "Virtuals" / "shop" / "docs" / "index.html", "docs");
  TStringIndex hosts;
  hosts.Add("shop.example.com", "shop");
  hosts.Add("other.example.com", "/other/");
  const auto root = home.Path().string() + "/Virtuals/shop";
  auto v = VirtualHostDocument(hosts, home.Path(), "SHOP.example.com:8080", "/", "index.html");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->root.string(), root);
  EXPECT_EQ(v->document.string(), root + "/index.html");
  v = VirtualHostDocument(hosts, home.Path(), "shop.example.com", "/docs", "index.html");
  EXPECT_EQ(v->document.string(), root + "/docs/index.html");
  v = VirtualHostDocument(hosts, home.Path(), "shop.example.com", "/a.css", "index.html");
  EXPECT_EQ(v->document.string(), root + "/a.css");
  v = VirtualHostDocument(hosts, home.Path(), "other.example.com", "/x.html", "index.html");
  EXPECT_EQ(v->document.string(), home.Path().string() + "/Virtuals/other/x.html");
  EXPECT_FALSE(VirtualHostDocument(hosts, home.Path(), "www.example.com", "/", "index.html"));
  EXPECT_FALSE(VirtualHostDocument(hosts, home.Path(), "", "/", "index.html"));
}

}  // namespace
}  // namespace tessaly
