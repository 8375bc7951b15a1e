// Attacks on the engine through the real tessaly_svc and real GnuCOBOL programs: what a
// client sends must never steer a program, a file or another client's page.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "common/url_codec.hpp"
#include "server/cobol/engine_fixture.hpp"
#include "support/run_process.hpp"
#include "support/test_cert.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;
using test::Request;

const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(CobolEngine, ProjectCodesAndProgramNamesMustBePlainNames) {
  // A working folder of its own: a program made to write its page elsewhere would
  // leave the file here. Besides webecho, a program that reads its variable file
  // itself (a shell script): it writes its page to the file named on line 3, as a
  // COBOL program of its own would.
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  fs::create_symlink(fs::path(TESSALY_TEST_MODULES) / "webecho.so", work / "webecho.so");
  WriteFileAtomic(work / "page.sh",
                    "report=$(sed -n 3p \"$1\" | tr -d '\\r')\n"
                    "{ echo 'NAME=[script]'; cat \"$1\"; } > \"$report\"\n");
  WriteHome(dir_, Options::Directory(work.string()));
  WriteFileAtomic(home_ / "xml" / "RAW.xml",
                    "<tesSALY><project><directory>" + work.string() + "</directory><runtime>/bin/sh " +
                        (work / "page.sh").string() +
                        " %filevar%</runtime><runtimetype>2</runtimetype><processshow>1</processshow></project>"
                        "<program name=\"show\"><field type=\"X\" size=\"20\">name</field></program></tesSALY>");
  svc_.emplace(home_);
  const std::set<std::string> work_files = {"webecho.so", "page.sh"};
  struct Row {
    const char* name;
    std::string body;
    const char* block;
  };
  const char* kNoProgram = "Warning: Program not Found in this project<br>";
  const char* kNoProject = "XML interface project file not found <br>";
  const Row rows[] = {
      // Raw line breaks would add lines to the variable file: the third names the
      // file the program writes its page to, the fourth is the first field.
      {"CR LF in prog", "ProID=RAW&prog=show.x\r\npwned.html\r\n0020INJECTED&name=a", kNoProgram},
      {"LF in prog", "ProID=RAW&prog=show.x\npwned.html\n0020INJECTED&name=a", kNoProgram},
      {"CR in prog", "ProID=RAW&prog=show.x\rpwned.html&name=a", kNoProgram},
      {"CR LF in a module's name", "ProID=TESTS&prog=webecho.x\r\npwned.html\r\n0020INJECTED&name=a", kNoProgram},
      {"path in prog", "ProID=TESTS&prog=sub/webecho&name=a", kNoProgram},
      {"markup in prog", "ProID=TESTS&prog=webecho.<b>&name=a", kNoProgram},
      {"leading dot", "ProID=TESTS&prog=.webecho&name=a", kNoProgram},
      {"blank in prog", "ProID=TESTS&prog=web echo&name=a", kNoProgram},
      {"CR LF in ProID", "ProID=RAW\r\npwned.html&prog=show&name=a", kNoProject},
      {"path in ProID", "ProID=x/../TESTS&prog=webecho&name=a", kNoProject},
  };
  for (const Row& r : rows) {
    const auto res = Request(Port(), "POST", "/cobapp", kForm, r.body);
    EXPECT_EQ(res.status, 404) << r.name;
    EXPECT_NE(res.body.find(r.block), std::string::npos) << r.name << "\n" << res.body;
    EXPECT_EQ(res.body.find("NAME=["), std::string::npos) << r.name << ": the program ran\n" << res.body;
    EXPECT_EQ(FilesIn(work), work_files) << r.name;
  }
  // Plain names with "_", "-" and "." still run ("." and what follows is no part of
  // the program's name), and each line of the variable file is one item.
  auto res = Request(Port(), "POST", "/cobapp", kForm, "ProID=TESTS&prog=webecho.cbl&name=plain");
  EXPECT_NE(res.body.find("NAME=[plain]"), std::string::npos) << res.body;
  res = Request(Port(), "POST", "/cobapp", kForm, "ProID=RAW&prog=show&name=a%0D%0Ab");
  EXPECT_TRUE(res.body.starts_with("NAME=[script]\r\nRAW\r\nshow\r\n" + temp_.string() + "/")) << res.body;
  EXPECT_NE(res.body.find(".lis\r\n0020a\\r\\nb\r\n"), std::string::npos) << res.body;
  EXPECT_EQ(FilesIn(work), work_files);
  EXPECT_TRUE(WorkFiles().empty()) << testing::PrintToString(WorkFiles());
}

// "secret" is protected in the project TESTS: only the session may give it a value.
TEST_F(CobolEngine, AClientCannotSupplyAProtectedVariable) {
  Start();
  struct Row {
    const char* name;
    std::string method, target, headers, body;
  };
  const std::string echo = std::string(kEcho) + "&name=a";
  const Row rows[] = {
      {"twice in the query", "GET", echo + "&secret=X&secret=X", "", ""},
      {"in other cases", "GET", echo + "&secret=X&SECRET=X&Secret=X", "", ""},
      {"query and body", "POST", echo + "&secret=X", kForm, "secret=X"},
      {"twice in the body", "POST", "/cobapp", kForm, "ProID=TESTS&prog=webecho&name=a&secret=X&secret=X"},
      {"as a header", "GET", echo, "Secret: X\r\n", ""},
      {"as a cookie", "GET", echo, "Cookie: secret=X\r\n", ""},
      {"everywhere", "POST", echo + "&secret=X", kForm + "Secret: X\r\nCookie: secret=X\r\n", "secret=X"},
  };
  for (const Row& r : rows) {
    const auto res = Request(Port(), r.method, r.target, r.headers, r.body);
    EXPECT_EQ(res.status, 200) << r.name;
    EXPECT_NE(res.body.find("SECRET=[]"), std::string::npos) << r.name << "\n" << res.body;
  }

  // The session's value is the one the program sees, whatever the client adds.
  const std::string session = SessionCookie(std::string(kEcho) + "&name=SAVE&id=secret");
  ASSERT_TRUE(session.starts_with("COB_SESSION=sess_")) << session;
  for (const Row& r : rows) {
    std::string headers = r.headers;
    if (const auto at = headers.find("Cookie: "); at != std::string::npos) headers.insert(at + 8, session + "; ");
    else headers += "Cookie: " + session + "\r\n";
    const auto res = Request(Port(), r.method, r.target, headers, r.body);
    EXPECT_NE(res.body.find("SECRET=[saved-secr]"), std::string::npos) << r.name << "\n" << res.body;
  }
}

// A cross-site form (text/plain needs no preflight) must not get script into the
// server's own error blocks.
TEST_F(CobolEngine, ErrorBlocksShowWhatTheClientSentAsText) {
  Start();
  struct Row {
    const char* name;
    std::string body;
    int status;
    std::string shown;
  };
  const Row rows[] = {
      {"script in prog", "ProID=TESTS&prog=<script>alert(document.domain)</script>", 404,
       "Program = &lt;script&gt;alert(document.domain)&lt;/script&gt;<br>"},
      {"markup in ProID", "ProID=<img src=x onerror=alert(1)>&prog=webecho", 404,
       "Project = &lt;img src=x onerror=alert(1)&gt;<br>"},
      {"quotes in ProID", "ProID=\"'><svg onload=alert(1)>&prog=webecho", 404,
       "Project = &quot;'&gt;&lt;svg onload=alert(1)&gt;<br>"},
      // A template the user named that does not exist.
      {"markup in a template's name", "ProID=TESTS&prog=webecho&name=TEMPLATE&note=<img src=x onerror=alert(1)>", 500,
       "/&lt;img src=x onerror=alert(1)&gt;."},
  };
  for (const Row& r : rows) {
    const auto res = Request(Port(), "POST", "/cobapp", "Content-Type: text/plain\r\n", r.body);
    EXPECT_EQ(res.status, r.status) << r.name;
    EXPECT_NE(res.body.find(r.shown), std::string::npos) << r.name << "\n" << res.body;
    for (const char* markup : {"<script", "<img", "<svg"})
      EXPECT_EQ(res.body.find(markup), std::string::npos) << r.name << "\n" << res.body;
  }
}

std::string Form(std::string_view value) { return UrlEncode(value, UrlEncoding::Form); }

// webecho writes NAME at the start of a line of its page: a command there would run.
TEST_F(CobolEngine, WhatAClientSendsNeverRunsAsAPageCommand) {
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  fs::create_symlink(fs::path(TESSALY_TEST_MODULES) / "webecho.so", work / "webecho.so");
  WriteFileAtomic(work / "p.dat", "PRIVATE-DATA\n");
  Start(Options::Directory(work.string()));
  const std::string commands[] = {"<@ COPY p.dat @>", "<@ STATUS 302 X @>", "<@ HEADER X-A = b @>"};
  for (const std::string& command : commands) {
    struct Way {
      const char* name;
      std::string method, target, headers, body;
    };
    const Way ways[] = {
        {"query", "GET", std::string(kEcho) + "&name=" + Form(command), "", ""},
        {"form", "POST", kEcho, kForm, "name=" + Form(command)},
        {"JSON", "POST", kEcho, "Content-Type: application/json\r\n", "{\"name\": \"" + command + "\"}"},
        {"cookie", "GET", kEcho, "Cookie: name=" + Form(command) + "\r\n", ""},
        {"header", "GET", kEcho, "Name: " + command + "\r\n", ""},
    };
    for (const Way& w : ways) {
      const auto res = Request(Port(), w.method, w.target, w.headers, w.body);
      EXPECT_EQ(res.status, 200) << command << " by " << w.name;
      // Shown as typed: "&lt;@" is what a browser displays as "<@" (NAME holds 20
      // characters).
      std::string shown = ("&lt;@" + command.substr(2)).substr(0, 20);
      while (shown.ends_with(' ')) shown.pop_back();
      EXPECT_NE(res.body.find("NAME=[" + shown + "]"), std::string::npos)
          << command << " by " << w.name << "\n" << res.body;
      EXPECT_EQ(res.body.find("PRIVATE-DATA"), std::string::npos) << command << " by " << w.name;
      EXPECT_EQ(res.Header("x-a"), "") << command << " by " << w.name;
    }
  }
}

TEST_F(CobolEngine, CopyAndTemplateNeverReadARequestsWorkFiles) {
  Start();
  // What lies in the temporary folder while other requests run: their variable,
  // report and error files, session files and uploads.
  const std::string work_files[] = {"12345678.var", "12345678.lis", "12345678.err", "sess_AbcdefghijklmnopQ1",
                                    "report.txt"};
  ASSERT_EQ(Get(std::string(kEcho) + "&name=a").status, 200);  // the private folders exist
  for (const std::string& f : work_files) {
    WriteFileAtomic(temp_ / f, "OTHER-CLIENT-" + f + "\n");
    WriteFileAtomic(Folders().work / f, "OTHER-CLIENT-" + f + "\n", 0600);
    WriteFileAtomic(Folders().sessions / f, "OTHER-CLIENT-" + f + "\n", 0600);
  }
  WriteFileAtomic(home_ / "httpdoc" / "public.htm", "PUBLIC-DOCUMENT\n");
  for (const char* command : {"COPY", "TEMPLATE"}) {
    for (const std::string& f : work_files) {
      for (const fs::path& path : {temp_ / f, home_ / "httpdoc" / ".." / "tmp" / f, Folders().work / f,
                                   Folders().sessions / f}) {
        const auto res = Get(std::string(kEcho) + "&name=" + command + "&note=" + Form(path.string()));
        // A page without its template cannot be made.
        EXPECT_EQ(res.status, std::string_view(command) == "COPY" ? 200 : 500) << command << " " << path;
        EXPECT_EQ(res.body.find("OTHER-CLIENT-"), std::string::npos) << command << " " << path << "\n" << res.body;
      }
    }
    // The documents are still there to be included.
    const auto res = Get(std::string(kEcho) + "&name=" + command + "&note=" + Form((home_ / "httpdoc" / "public.htm").string()));
    EXPECT_NE(res.body.find("PUBLIC-DOCUMENT"), std::string::npos) << command << "\n" << res.body;
  }
}

// The session identifier is the browser's key to its session: no script of a page may
// read it, and once it came over HTTPS it never goes out in clear text.
TEST_F(CobolEngine, TheSessionCookieIsHttpOnlyAndSecureOverHttps) {
  test::MakeCertificate(home_ / "cert.pem", home_ / "key.pem");
  Options o;
  o.extra_sections = "<HTTPS><Active>Y</Active><HttpsPort>0</HttpsPort><CertFile>cert.pem</CertFile>"
                     "<KeyFile>key.pem</KeyFile></HTTPS>";
  WriteHome(dir_, o);
  svc_.emplace(home_, std::vector<std::string>{}, true);

  std::string plain;
  for (const std::string& line : SetCookies(std::string(kEcho) + "&name=a"))
    if (line.starts_with("COB_SESSION=")) plain = line;
  EXPECT_TRUE(plain.ends_with("; HttpOnly")) << plain;
  EXPECT_EQ(plain.find("; secure"), std::string::npos) << plain;

  const auto tls = test::RunProcess({"curl", "-sk", "-o", "/dev/null", "-D", "-",
                                      "https://127.0.0.1:" + std::to_string(svc_->https_port) + kEcho + "&name=a"});
  ASSERT_EQ(tls.exit_code, 0) << tls.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(tls.output, m, std::regex("Set-Cookie: (COB_SESSION=[^\r\n]*)"))) << tls.output;
  EXPECT_TRUE(m[1].str().ends_with("; secure; HttpOnly")) << m[1].str();
}

// A client without a cookie must not cost the server a file: a flood of them would use
// up the disk's inodes.
TEST_F(CobolEngine, CookielessRequestsLeaveNoSessionFile) {
  // Ten thousand requests from this machine: the attack protection would delay them.
  WriteFileAtomic(home_ / "whiteiplist.txt", "127.0.0.1\r\n");
  Start();
  const std::string targets[] = {"/cobapp?ProID=NOPE&prog=x", "/cobapp?ProID=TESTS&prog=other", "/cobapp?ProID=TESTS",
                                 "/cobapp?ProID=TESTS&prog=webecho&name=a"};
  // No such project, no such program, no program named: not found; the last answers its page.
  const int statuses[] = {404, 404, 404, 200};
  constexpr int kThreads = 4, kEach = 2500;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // One request in 50 runs the program; the others fail their checks after
        // their session has begun.
        const int which = i % 50 == t ? 3 : i % 3;
        if (Get(targets[which]).status == statuses[which]) ++answered;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_TRUE(SessionFiles().empty()) << SessionFiles().size() << " session files";

  // A session that holds a value has its file and keeps it across requests.
  const std::string session = SessionCookie(std::string(kEcho) + "&name=SAVE&id=secret");
  ASSERT_TRUE(session.starts_with("COB_SESSION=sess_")) << session;
  EXPECT_EQ(SessionFiles().size(), 1u);
  for (int i = 0; i < 3; ++i) {
    const auto res = Get(std::string(kEcho) + "&name=a", "Cookie: " + session + "\r\n");
    EXPECT_NE(res.body.find("SECRET=[saved-secr]"), std::string::npos) << res.body;
  }
  // The same identifier with another number is a forgery: a fresh session, without
  // the value.
  std::string forged = session;
  forged.back() = forged.back() == '1' ? '2' : '1';
  const std::string given = SessionCookie(std::string(kEcho) + "&name=a", "Cookie: " + forged + "\r\n");
  EXPECT_TRUE(given.starts_with("COB_SESSION=sess_")) << given;
  EXPECT_NE(given, forged);
  EXPECT_NE(given, session);
  const auto res = Get(std::string(kEcho) + "&name=a", "Cookie: " + forged + "\r\n");
  EXPECT_NE(res.body.find("SECRET=[]"), std::string::npos) << res.body;
  EXPECT_EQ(SessionFiles().size(), 1u);
  // The key that signs identifiers is the server's alone.
  EXPECT_EQ(fs::status(home_ / "session.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// MaxRuntime 0 sets no limit; MaxPrograms still caps the programs a few clients can
// keep running, and the documents are served as usual meanwhile.
TEST_F(CobolEngine, PastMaxProgramsCobolRequestsAreAskedToComeBack) {
  Options o = Options::Limits(10, 0);
  o.extra_cobcgi = "<MaxPrograms>3</MaxPrograms>";
  Start(o);
  WriteFileAtomic(home_ / "httpdoc" / "doc.txt", "A DOCUMENT");
  {
    std::vector<std::unique_ptr<test::RawClient>> sleepers;
    for (int i = 0; i < 3; ++i) {
      sleepers.push_back(std::make_unique<test::RawClient>(Port()));
      sleepers.back()->Send(std::string("GET ") + kEcho + "&name=SLEEP HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    ASSERT_TRUE(WaitFor([&] { return ProgramsRunning() >= 3; }, 10s)) << ProgramsRunning();
    for (const std::string& target : {std::string(kEcho) + "&name=a", std::string("/cobapp?ProID=NOPE&prog=x"),
                                      std::string("/tests/webecho/R1")}) {
      const auto busy = Get(target);
      EXPECT_EQ(busy.status, 503) << target;
      EXPECT_FALSE(busy.Header("retry-after").empty()) << target;
    }
    const auto doc = Get("/doc.txt");
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, "A DOCUMENT");
    EXPECT_EQ(ProgramsRunning(), 3);
  }
  // Their clients gone, the programs end and the engine takes requests again.
  ASSERT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 30s));
  EXPECT_TRUE(WaitFor([&] { return Get(std::string(kEcho) + "&name=back").status == 200; }, 10s));
}

// Clients that ask for a large page and never read it: each page waits in an unnamed
// file for its client, not in the server's memory. The "program" is a shell command
// that copies a 48 MB page (lines of 512 KB) into its report file.
TEST_F(CobolEngine, ClientsThatNeverReadHoldNoPageInMemory) {
  Start();
  std::string page;
  for (int i = 0; page.size() < (48u << 20); ++i) page += std::string((512u << 10) - 2, static_cast<char>('a' + i % 26)) + "\r\n";
  WritePageProgram(page);
  ASSERT_EQ(Request(Port(), "GET", "/cobapp?ProID=BIG&prog=page", {}, {}, false, {}, 60000).body.size(), page.size());
  const long before_kb = svc_->ResidentKb();
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<test::RawClient>> stalled;
  for (int i = 0; i < kClients; ++i) {
    stalled.push_back(std::make_unique<test::RawClient>(Port()));
    stalled.back()->Send("GET /cobapp?ProID=BIG&prog=page HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Each client takes the first byte of its answer, so the answer is on its way, and
  // then nothing more.
  for (auto& c : stalled) ASSERT_FALSE(c->ClosedByPeer(60000)) << "no answer began";
  const long held_kb = svc_->ResidentKb() - before_kb;
  // In memory the eight pages would be 384 MB; socket buffers hold a few MB of each.
  EXPECT_LT(held_kb, 120 * 1024) << "pages waiting for their clients are held in memory";
  std::printf("resident memory held for %d stalled clients of 48 MB pages: %ld kB\n", kClients, held_kb);
  // And a client that does read gets the whole page.
  EXPECT_EQ(Request(Port(), "GET", "/cobapp?ProID=BIG&prog=page", {}, {}, false, {}, 60000).body.size(), page.size());
}

}  // namespace
}  // namespace tessaly::cobol
