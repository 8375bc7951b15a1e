/*
 * Tests the cookie-based session store. Session identifiers are "sess_" plus letters and a number,
 * and carry a check keyed by a secret loaded from a private key file. Each session's storage file
 * is named by a SHA-256 hash of its identifier. StartSession reads the request's cookies and
 * either resumes a session whose identifier passes the keyed check or issues a new one through a
 * Set-Cookie line. It also builds the form-encoded parameter suffix handed to the program, while
 * SessionSave and SessionValues write and read the per-session file.
 */
#include "server/cobol/session_store.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "common/files.hpp"
#include "common/ini_file.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::cobol {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;
const Clock::time_point kNow = Clock::from_time_t(1709646310);  // Tue, 05 Mar 2024 13:45:10 GMT
const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(SessionStore, IsSessionId) {
  struct Row { const char* text; bool ok; };
  // From these rows, a valid identifier is lower-case "sess_", exactly seventeen letters of either
  // case, then one to nine digits. Any other prefix, length or path character is refused.
  const Row rows[] = {
      {"sess_abcdefghijklmnopq1", true},
      {"sess_ABCDEFGHIJKLMNOPQ123456789", true},
      {"sess_abcdefghijklmnopq", false},           // no number
      {"sess_abcdefghijklmnop12", false},          // 16 letters
      {"sess_abcdefghijklmnopq1234567890", false},  // 10 digits
      {"sess_abcdefghijklmnopq1/", false},
      {"sess_../../etc/passwd1", false},
      {"../sess_abcdefghijklmnopq1", false},
      {"SESS_abcdefghijklmnopq1", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(IsSessionId(r.text), r.ok) << r.text;
}

TEST(SessionStore, NewIdentifiersDifferAndCarryTheirKeyedCheck) {
  std::vector<std::string> ids(64);
  std::vector<std::thread> threads;
  // Four threads fill interleaved slots, so identifiers are made concurrently; the set size then
  // requires all 64 to differ.
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < ids.size(); i += 4) ids[i] = NewSessionId(kKey);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  const std::string other_key = "fedcba9876543210fedcba9876543210";
  for (const std::string& id : ids) {
    EXPECT_TRUE(IsSessionId(id)) << id;
    EXPECT_TRUE(IsOwnSessionId(id, kKey)) << id;
    EXPECT_FALSE(IsOwnSessionId(id, other_key)) << id;
    EXPECT_FALSE(IsOwnSessionId(id, "")) << id;
    // Another letter, or another number, and the check fails.
    std::string letter = id;
    // Index 5 is the first letter after "sess_". Swapping it for another letter keeps the
    // identifier well formed, so only the keyed check can reject it.
    letter[5] = letter[5] == 'K' ? 'b' : 'K';
    EXPECT_FALSE(IsOwnSessionId(letter, kKey)) << letter;
    std::string number = id;
    // The last digit is changed the same way, so the form stays valid and only the keyed check
    // differs.
    number.back() = number.back() == '7' ? '8' : '7';
    EXPECT_FALSE(IsOwnSessionId(number, kKey)) << number;
  }
}

TEST(SessionStore, TheKeyIsMadeOnceAndKeptPrivate) {
  test::TempDir dir;
  const fs::path file = dir / "session.key";
  const std::string key = LoadSessionKey(file);
  EXPECT_EQ(key.size(), 32u);
  // The key file is created on first load with owner read and write only. A second load returns
  // the same key, and another folder gets a different one. A file too short to be a key, or a
  // missing folder, makes loading throw std::system_error.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(LoadSessionKey(file), key);
  test::TempDir other;
  EXPECT_NE(LoadSessionKey(other / "session.key"), key);
  WriteFileAtomic(dir / "short.key", "too short");
  EXPECT_THROW(LoadSessionKey(dir / "short.key"), std::system_error);
  EXPECT_THROW(LoadSessionKey(dir / "missing" / "session.key"), std::system_error);
}

class SessionTest : public ::testing::Test {
 protected:
  SessionStart Start(const std::string& cookies, long long timeout = 30) {
    // The fields are positional: the session folder, the cookie header and the timeout in minutes
    // (30 gives an expiry thirty minutes after kNow). These are followed by an empty string, the
    // fixed time, the protected names (none here), false, and the key.
    SessionRequest req{dir_.Path(), cookies, timeout, "", kNow, {}, false, kKey};
    return StartSession(req, lines_);
  }
  test::TempDir dir_;
  TCookieLines lines_;
};

TEST_F(SessionTest, FirstRequestStartsASessionWithoutAFile) {
  const SessionStart s = Start("");
  EXPECT_FALSE(s.resumed);
  EXPECT_TRUE(IsOwnSessionId(s.session_id, kKey));
  EXPECT_EQ(lines_.Text(), "Set-Cookie: COB_SESSION=" + s.session_id +
                               "; expires=Tue, 05 Mar 2024 14:15:10 GMT; path=/; HttpOnly");
  EXPECT_EQ(s.params_suffix, "");
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
  // Back again, it is known without a file: the program sees its SessID, and still no
  // file is made.
  const SessionStart again = Start("COB_SESSION=" + s.session_id);
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.session_id, s.session_id);
  // A resumed session with nothing saved still gets SessID first, followed by the cookies, each
  // behind "&".
  EXPECT_EQ(again.params_suffix, "&SessID=" + s.session_id + "&COB_SESSION=" + s.session_id);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(SessionTest, ValuesReachTheNextRequestOfTheSameBrowserOnly) {
  const std::string first = Start("").session_id;
  // The blanks around " CART " are trimmed and the empty value is left out, as the suffix below
  // shows. "a&b=c%" is encoded so it cannot split into extra variables.
  SessionSave(dir_.Path(), first, Pairs{{"USER", "Ann Lee"}, {" CART ", "a&b=c%"}, {"EMPTY", ""}});
  const std::string other = Start("").session_id;

  const SessionStart again = Start("COB_SESSION=" + first + "; COB_PROJECT=CRM");
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.session_id, first);
  // Session values in file order (empty ones left out), then the cookies; names and
  // values form-encoded so that no value adds a variable.
  EXPECT_EQ(again.params_suffix, "&SessID=" + first + "&USER=Ann+Lee&CART=a%26b%3dc%25&COB_SESSION=" + first +
                                     "&COB_PROJECT=CRM");

  const SessionStart theirs = Start("COB_SESSION=" + other);
  // The other browser's identifier resumes its own session and sees none of the first session's
  // values.
  EXPECT_EQ(theirs.params_suffix, "&SessID=" + other + "&COB_SESSION=" + other);
}

TEST_F(SessionTest, ForeignCookieValuesStartAFreshSession) {
  WriteFileAtomic(dir_.Path() / "victim", "[General]\r\nSecret=1\r\n");
  fs::create_directories(dir_.Path() / "sub");
  struct Row { const char* name; std::string cookie; };
  const Row rows[] = {
      {"parent folder", "../victim"},
      {"absolute path", (dir_.Path() / "victim").string()},
      {"slash inside", "sub/victim"},
      {"plain file name", "victim"},
      {"empty", ""},
  };
  // No row resumes or leaks the Secret value. Afterwards the victim file is unchanged and nothing
  // has been created under sub.
  for (const auto& r : rows) {
    const SessionStart s = Start("COB_SESSION=" + r.cookie);
    EXPECT_FALSE(s.resumed) << r.name;
    EXPECT_TRUE(IsSessionId(s.session_id)) << r.name;
    EXPECT_EQ(s.params_suffix.find("Secret"), std::string::npos) << r.name;
  }
  EXPECT_EQ(ReadFile(dir_.Path() / "victim"), "[General]\r\nSecret=1\r\n");
  EXPECT_FALSE(fs::exists(dir_.Path() / "sub" / "victim"));
}

TEST_F(SessionTest, AForgedIdentifierStartsAFreshSession) {
  // Made up by the browser: it cannot choose its session's name.
  const std::string id = "sess_KbQxRmTfWzhNcVjPs7";
  const SessionStart s = Start("COB_SESSION=" + id);
  EXPECT_FALSE(s.resumed);
  EXPECT_NE(s.session_id, id);
  EXPECT_TRUE(IsSessionId(s.session_id));
  EXPECT_FALSE(fs::exists(dir_.Path() / id));
  // The forged value still reaches the program as an ordinary COB_SESSION cookie, but no SessID is
  // added and no file is made for it.
  EXPECT_EQ(s.params_suffix, "&COB_SESSION=" + id);
}

TEST_F(SessionTest, CookiesCannotSupplyProtectedVariables) {
  // "Captcha" is protected, so both cookies whose names match it in any case are dropped, leaving
  // only other=1.
  SessionRequest r{dir_.Path(), "CAPTCHA=AAAAA; captcha=BBBBB; other=1", 30, "", kNow, {"Captcha"}, false, kKey};
  const SessionStart s = StartSession(r, lines_);
  EXPECT_EQ(s.params_suffix, "&other=1");
}

// Cookie values are URL-encoded by whoever set them: they reach the program decoded
// once, and none can add a variable.
TEST_F(SessionTest, CookieValuesArePassedAsSentAndCannotAddVariables) {
  struct Row { const char* cookie; const char* suffix; };
  // Valid escapes such as %C3 pass unchanged. A trailing "%" and the "%" of "%zz" become %25, and
  // "&" and "=" are escaped so they stay inside one value.
  const Row rows[] = {
      {"name=J%C3%B6rg", "&name=J%C3%B6rg"},
      {"name=x&id=EVIL", "&name=x%26id%3DEVIL"},
      {"pct=100%; ok=50%%; hex=%4a%zz", "&pct=100%25&ok=50%%&hex=%4a%25zz"},
      {"plus=a+b; sp=a%2Bb", "&plus=a+b&sp=a%2Bb"},
  };
  for (const Row& r : rows) {
    const SessionStart s = Start(r.cookie);
    EXPECT_EQ(s.params_suffix, r.suffix) << r.cookie;
  }
}

TEST_F(SessionTest, CookiesWithoutBlankAfterSemicolonAreNotPassed) {
  // Only "; " separates cookies here; the text after the bare ";" does not reach the suffix.
  const SessionStart s = Start("a=1;b=2");
  EXPECT_EQ(s.params_suffix, "&a=1");
}

TEST_F(SessionTest, LongTimeoutIsCutToTwentyDays) {
  // 30 × 1440 + 90 minutes is thirty days and ninety minutes, yet the expected expiry is twenty
  // days and ninety minutes after kNow.
  Start("", 30 * 1440 + 90);
  EXPECT_NE(lines_.Text().find("expires=Mon, 25 Mar 2024 15:15:10 GMT"), std::string::npos) << lines_.Text();
}

TEST_F(SessionTest, SaveRejectsKeysThatWouldBreakTheFile) {
  const std::string id = Start("").session_id;
  // Names containing "=" or brackets, and empty names, are refused. A CR LF in a value is written
  // as two blanks, so it cannot start a new line. An identifier not in session form makes
  // SessionSave throw and SessionValues return nothing.
  SessionSave(dir_.Path(), id, Pairs{{"a=b", "1"}, {"[x]", "2"}, {"", "3"}, {"ok", "line\r\nEvil=1"}});
  TIniFile ini(dir_.Path() / SessionStorageName(id));
  EXPECT_EQ(ini.SectionValues("General"), (Pairs{{"SessID", id}, {"ok", "line  Evil=1"}}));
  EXPECT_THROW(SessionSave(dir_.Path(), "../x", "a", "b"), std::invalid_argument);
  EXPECT_TRUE(SessionValues(dir_.Path(), "../victim").empty());
  EXPECT_EQ(SessionValues(dir_.Path(), id).size(), 2u);
}

// The file of a session is named by a hash of its identifier: a listing of the folder
// gives nobody a cookie, and a file named like the identifier is not the session.
TEST_F(SessionTest, FilesAreNamedByAHashOfTheIdentifier) {
  const std::string id = Start("").session_id;
  // A file named exactly like the identifier and holding a CAPTCHA is ignored on resume, because
  // storage uses the hashed name.
  WriteFileAtomic(dir_.Path() / id, "[General]\r\nSessID=" + id + "\r\nCAPTCHA=ZZZZZ\r\n");
  EXPECT_EQ(Start("COB_SESSION=" + id).params_suffix, "&SessID=" + id + "&COB_SESSION=" + id);
  SessionSave(dir_.Path(), id, "CAPTCHA", "ABCDE");
  const std::string name = SessionStorageName(id);
  // A storage name is "sess_" followed by 64 lower-case hex digits, and the file is made with
  // owner-only permissions.
  EXPECT_TRUE(std::regex_match(name, std::regex("sess_[0-9a-f]{64}"))) << name;
  EXPECT_TRUE(fs::exists(dir_.Path() / name));
  EXPECT_EQ(fs::status(dir_.Path() / name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(SessionValues(dir_.Path(), id), (Pairs{{"SessID", id}, {"CAPTCHA", "ABCDE"}}));
  EXPECT_NE(Start("COB_SESSION=" + id).params_suffix.find("CAPTCHA=ABCDE"), std::string::npos);
  // SHA-256 of the identifier (FIPS 180-4), known values.
  EXPECT_EQ(SessionStorageName(""), "sess_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SessionStorageName("abc"), "sess_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two different identifiers give two different file names.
  EXPECT_NE(SessionStorageName(id), SessionStorageName(NewSessionId(kKey)));
}

}  // namespace
}  // namespace tessaly::cobol
