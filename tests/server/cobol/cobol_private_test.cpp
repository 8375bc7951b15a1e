// What a visitor or a local user must never reach through the real tessaly_svc and
// real GnuCOBOL programs: another browser's session (planted by an upload, or read off
// a folder listing), a report by its name, a page command joined from values, a
// cookie attribute; and the legitimate use next to each, which must still work.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/cobol/engine_fixture.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;
using test::Request;

const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
const std::string kJoin = "/cobapp?ProID=TESTS&prog=webjoin";

std::string Form(std::string_view value) { return UrlEncode(value, UrlEncoding::Form); }

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

/** Every file under folder, at any depth. */
std::vector<fs::path> AllFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) files.push_back(it->path());
  return files;
}

std::string Upload(const std::string& file_name, const std::string& content) {
  return "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nup\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"" +
         file_name + "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n--B--\r\n";
}

// An upload once kept its file name in the temporary folder, where sessions lived: one
// named after the visitor's own session became that session, with the captcha's answer
// (here the protected variable "secret", which only the session may give) of the
// visitor's choosing.
TEST_F(CobolEngine, AnUploadNamedLikeASessionNeverBecomesOne) {
  Start();
  const std::string cookie = SessionCookie(std::string(kEcho) + "&name=a");
  ASSERT_TRUE(cookie.starts_with("COB_SESSION=sess_")) << cookie;
  const std::string id = cookie.substr(12);
  const std::string with_cookie = "Cookie: " + cookie + "\r\n";
  // The captcha's code goes into the session, as a page's picture puts it there.
  const auto picture = Get("/cobapp?ProID=TESTS&prog=webecho&tools=imagesec&field=secret", with_cookie);
  ASSERT_EQ(picture.status, 200);
  ASSERT_EQ(picture.Header("content-type"), "image/jpeg");
  std::smatch m;
  const std::string session_text = TryReadFile(SessionFile(id)).value_or("");
  ASSERT_TRUE(std::regex_search(session_text, m, std::regex("secret=([A-Z1-9]{5})"))) << session_text;
  const std::string code = m[1];

  const std::string planted = "[General]\r\nSessID=" + id + "\r\nsecret=ZZZZZ\r\n";
  for (const std::string& name : {id, "../" + id, "sess_" + std::string(64, 'a')}) {
    const auto up = Request(Port(), "POST", kEcho, "Content-Type: multipart/form-data; boundary=B\r\n" + with_cookie,
                            Upload(name, planted));
    ASSERT_EQ(up.status, 200) << name;
    // The upload itself still works: the program reads it from the private work folder.
    ASSERT_TRUE(std::regex_search(up.body, m, std::regex("FILE=\\[([^\\]]*)\\]"))) << up.body;
    EXPECT_EQ(fs::path(m[1].str()).parent_path(), Folders().work) << up.body;
    EXPECT_NE(up.body.find("UPLOADSIZE=" + std::string(12 - std::to_string(planted.size()).size(), '0') +
                           std::to_string(planted.size())),
              std::string::npos)
        << up.body;
    const auto after = Get(std::string(kEcho) + "&name=a", with_cookie);
    EXPECT_NE(after.body.find("SECRET=[" + code + "]"), std::string::npos) << name << "\n" << after.body;
    EXPECT_EQ(after.body.find("ZZZZZ"), std::string::npos) << name << "\n" << after.body;
  }
  // A session value the program saves is still the browser's.
  ASSERT_EQ(Get(std::string(kEcho) + "&name=SAVE&id=secret", with_cookie).status, 200);
  EXPECT_NE(Get(std::string(kEcho) + "&name=a", with_cookie).body.find("SECRET=[saved-secr]"), std::string::npos);

  // No listing of the temporary folder gives a cookie: no file anywhere is named by
  // the identifier, and the session folder holds hashes only.
  for (const fs::path& f : AllFiles(temp_)) EXPECT_EQ(f.filename().string().find(id), std::string::npos) << f;
  for (const std::string& name : SessionFiles())
    EXPECT_TRUE(std::regex_match(name, std::regex("sess_[0-9a-f]{64}"))) << name;
  EXPECT_TRUE(fs::exists(SessionFile(id)));
  // And no other user may look: the folders are 0700, the session file 0600.
  for (const fs::path& dir : {Folders().root, Folders().sessions, Folders().work, Folders().reports})
    EXPECT_EQ(ModeOf(dir), 0700u) << dir;
  EXPECT_EQ(ModeOf(SessionFile(id)), 0600u);
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
}

// A work file a program run leaves for the server (its error file) is a new file of the
// server's user in the private folder, whatever lay in a shared /tmp.
TEST_F(CobolEngine, WorkFilesAreTheServersAlone) {
  Start();
  std::vector<fs::path> seen;
  // The variable and report files of a program that sleeps, looked at while they
  // exist.
  test::RawClient sleeper(Port());
  sleeper.Send(std::string("GET ") + kEcho + "&name=SLEEP HTTP/1.1\r\nHost: x\r\n\r\n");
  // Once its page is written the program sleeps: every file of the run exists by then.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const fs::path& f : AllFiles(Folders().work))
          if (f.extension() == ".lis" && TryReadFile(f).value_or("").find("NAME=[SLEEP]") != std::string::npos)
            return true;
        return false;
      },
      10s));
  for (const fs::path& f : AllFiles(Folders().work)) {
    EXPECT_EQ(ModeOf(f), 0600u) << f;
    seen.push_back(f.extension());
  }
  // The variable and report files, and the gateway's error file (made at its start, for
  // what the hidden run time would print).
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<fs::path>{".err", ".lis", ".var"})) << testing::PrintToString(seen);
  for (const fs::path& f : AllFiles(temp_)) EXPECT_EQ(f.parent_path(), Folders().work) << f;
}

// In a shared /tmp a local user can make the private folder's name first, open to all,
// with a session of their making inside: the server never uses it, and says why.
TEST_F(CobolEngine, APlantedPrivateFolderIsRefusedAndSaidSo) {
  const TWorkFolders own = Folders();
  fs::create_directories(own.sessions);
  fs::create_directories(own.work);
  fs::permissions(own.root, fs::perms::all | fs::perms::sticky_bit);
  WriteFileAtomic(own.sessions / "planted", "[General]\r\nsecret=ZZZZZ\r\n");
  Options o;
  o.save_log = true;
  Start(o);
  const auto res = Get(std::string(kEcho) + "&name=a");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Warning: cannot create work files in "), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("NAME=["), std::string::npos) << res.body;
  // Nothing of the request went into it.
  EXPECT_EQ(AllFiles(own.root), std::vector<fs::path>{own.sessions / "planted"});
  // Once the folder is the server's own again, requests run.
  fs::remove_all(own.root);
  EXPECT_NE(Get(std::string(kEcho) + "&name=back").body.find("NAME=[back]"), std::string::npos);
  EXPECT_EQ(ModeOf(own.root), 0700u);
  svc_.reset();  // the log reaches its file at the latest when the server stops
  EXPECT_NE(LogText().find("cannot use " + own.root.string() + " as a private folder: other users may enter it"),
            std::string::npos)
      << LogText();
}

// ?tools=imagesec costs a session file only when a code is kept for a session the
// browser holds, in a project that exists.
TEST_F(CobolEngine, CaptchaPicturesMakeNoSessionFilesForNobody) {
  Start();
  const std::string cookie = "Cookie: " + SessionCookie(std::string(kEcho) + "&name=a") + "\r\n";
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(Get("/cobapp?ProID=NOPE&prog=x&tools=imagesec&field=CAPTCHA").status, 404);
    EXPECT_EQ(Get("/cobapp?ProID=NOPE&prog=x&tools=imagesec&field=CAPTCHA", cookie).status, 404);
  }
  EXPECT_TRUE(SessionFiles().empty()) << SessionFiles().size();
  // Without a session of the browser's the picture is drawn, but no code is kept.
  for (int i = 0; i < 20; ++i) {
    const auto res = Get("/cobapp?ProID=TESTS&prog=webecho&tools=imagesec&field=CAPTCHA");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("content-type"), "image/jpeg");
  }
  EXPECT_TRUE(SessionFiles().empty()) << SessionFiles().size();
  // With one, the code is kept in it.
  const auto res = Get("/cobapp?ProID=TESTS&prog=webecho&tools=imagesec&field=CAPTCHA", cookie);
  EXPECT_EQ(res.status, 200);
  ASSERT_EQ(SessionFiles().size(), 1u);
  const std::string text = TryReadFile(Folders().sessions / SessionFiles()[0]).value_or("");
  EXPECT_TRUE(std::regex_search(text, std::regex("CAPTCHA=[A-Z1-9]{5}"))) << text;
}

// Finding: a value ending in "<" followed by one starting with "@" formed "<@ ... @>".
// webjoin writes A and B trimmed and joined, as its record holds them (padded to their
// fields), and A cut at its first blank followed by B.
TEST_F(CobolEngine, JoinedValuesNeverFormAPageCommand) {
  Start();
  const std::string cookie = "Cookie: " + SessionCookie(std::string(kEcho) + "&name=a") + "\r\n";
  struct Row {
    const char* name;
    std::string a, b;
  };
  const Row rows[] = {
      {"a session value", "x<", "@ SESSION SAVE ROLE = admin @>"},
      {"a redirection", "x<", "@ HEADER Location = \"http://evil.example/\" @>"},
      {"a value filling its field", std::string(19, 'a') + "<", "@ HEADER X-Evil = \"1\" @>"},
      {"a value cut at a blank", "x< y", "@ STATUS 302 Found @>"},
      {"a cookie", "x<", "@ COOKIE SAVE ROLE = admin EXPIRES = 00010000 @>"},
      {"no blanks at all", "x<", "@HEADER,X-Evil=\\@1\\@@>"},
  };
  for (const Row& r : rows) {
    test::RawClient c(Port());
    const std::string body = "a=" + Form(r.a) + "&b=" + Form(r.b);
    c.Send("POST " + kJoin + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + kForm + cookie +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string raw = c.ReadAll();
    const auto res = test::ParseResponse(raw);
    EXPECT_EQ(res.status, 200) << r.name << "\n" << raw;
    EXPECT_EQ(res.Header("location"), "") << r.name;
    EXPECT_EQ(res.Header("x-evil"), "") << r.name;
    EXPECT_EQ(raw.substr(0, raw.find("\r\n\r\n")).find("ROLE"), std::string::npos) << r.name << "\n" << raw;
    // The program's own commands still work, and the visitor's text reached the page
    // as text.
    EXPECT_EQ(res.Header("x-join"), "ok") << r.name;
    EXPECT_NE(res.body.find(r.b), std::string::npos) << r.name << "\n" << res.body;
    EXPECT_EQ(res.body.find("<@"), std::string::npos) << r.name << "\n" << res.body;
    const auto next = Get(kJoin, cookie);
    EXPECT_NE(next.body.find("ROLE=[] GREETED=[yes]"), std::string::npos) << r.name << "\n" << next.body;
  }
}

// COOKIE SAVE values are data: a ";" or "," in them adds no attribute, and the program
// reads back what it saved.
TEST_F(CobolEngine, ProgramCookieValuesAddNoAttributes) {
  Start();
  const std::string values[] = {"blue", "a;b, c; Domain=evil.example; Max-Age=1", "50% + 1 = x<y>", "tab\there",
                                "\xC3\xA9t\xC3\xA9"};
  for (const std::string& value : values) {
    std::string line;
    for (const std::string& l : SetCookies(kJoin + "&setpref=" + Form(value)))
      if (l.starts_with("PREF=")) line = l;
    ASSERT_FALSE(line.empty()) << value;
    const std::vector<std::string> parts = Split(line, ';');
    ASSERT_EQ(parts.size(), 3u) << line;  // PREF=value; expires=...; path=/
    EXPECT_TRUE(Trim(parts[1]).starts_with("expires=")) << line;
    EXPECT_EQ(Trim(parts[2]), "path=/") << line;
    const std::string sent = parts[0].substr(5);
    for (char c : sent) EXPECT_TRUE(c > 0x20 && c < 0x7f && c != ',' && c != '"' && c != '\\') << line;
    // Sent back as a browser does, the program sees what it saved (a tab as a blank,
    // as every value's).
    const auto res = Get(kJoin, "Cookie: PREF=" + sent + "\r\n");
    EXPECT_NE(res.body.find("PREF=[" + ReplaceAll(value, "\t", " ") + "]"), std::string::npos)
        << value << "\n" << res.body;
  }
  EXPECT_EQ(SetCookies(kJoin + "&setpref=blue").size(), 3u);  // COB_SESSION, COB_PROJECT, PREF
}

}  // namespace
}  // namespace tessaly::cobol
