// The engine end to end: the real tessaly_svc runs real GnuCOBOL programs through the
// gateway (spawned, warm and resident), and real clients talk HTTP to it.
#include "server/cobol/cobol_engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/cobol/engine_fixture.hpp"
#include "server/http/dispatch.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;
using test::Request;

TEST_P(CobolEngineModes, EveryKindOfRequestReachesTheFieldsInTheirLayout) {
  Start();
  struct Row {
    const char* name;
    std::string method, target, headers, body;
  };
  const std::string boundary = "XyZ";
  const std::string multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nJohn Smith\r\n"
                                "--XyZ\r\nContent-Disposition: form-data; name=\"qty\"\r\n\r\n-123.45\r\n--XyZ--\r\n";
  const Row rows[] = {
      {"GET", "GET", std::string(kEcho) + "&name=John+Smith&qty=-123.45", "", ""},
      {"form POST", "POST", "/cobapp", "Content-Type: application/x-www-form-urlencoded\r\n",
       "ProID=TESTS&prog=webecho&name=John%20Smith&qty=-123.45"},
      {"JSON POST", "POST", kEcho, "Content-Type: application/json\r\n", R"({"name": "John Smith", "qty": -123.45})"},
      {"multipart POST", "POST", kEcho, "Content-Type: multipart/form-data; boundary=XyZ\r\n", multipart},
      {"route", "GET", "/tests/webecho/x?name=John+Smith&qty=-123.45", "", ""},
  };
  for (const auto& r : rows) {
    auto res = Request(Port(), r.method, r.target, r.headers + "User-Agent: engine-test\r\n", r.body);
    EXPECT_EQ(res.status, 200) << r.name;
    EXPECT_NE(res.body.find("NAME=[John Smith]\r\nQTY=-  123.45\r\n"), std::string::npos) << r.name << "\n"
                                                                                          << res.body;
    EXPECT_NE(res.body.find("AGENT=[engine-test]"), std::string::npos) << r.name;
    EXPECT_EQ(res.Header("content-type"), "text/html") << r.name;
    EXPECT_EQ(res.Header("expires"), "Mon, 01 Jan 1900 00:00:00 GMT") << r.name;
  }
  EXPECT_TRUE(WorkFiles().empty()) << testing::PrintToString(WorkFiles());
}

TEST_P(CobolEngineModes, LongFieldsRoutesAndProtectedVariables) {
  Start();
  std::string note(2990, 'n');
  note += "0123456789";
  auto res = Get(std::string(kEcho) + "&note=" + note + "&secret=stolen&name=a");
  EXPECT_NE(res.body.find("NOTELEN=3000 NOTEEND=0123456789"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("SECRET=[]"), std::string::npos) << res.body;
  // Every occurrence of a protected variable is removed.
  res = Get(std::string(kEcho) + "&secret=one&secret=two");
  EXPECT_NE(res.body.find("SECRET=[]"), std::string::npos) << res.body;
  res = Get("/tests/webecho/R42?name=route");
  EXPECT_NE(res.body.find("ID=[R42]"), std::string::npos) << res.body;
}

TEST_F(CobolEngine, FailedChecksAnswerTheirBlocks) {
  Start();
  struct Row {
    const char* name;
    std::string target;
    int status;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"missing project", "/cobapp?ProID=NOPE&prog=x", 404,
       {"XML interface project file not found <br>", "Looked for xml/NOPE.xml below the home folder<br>"}},
      {"project code leaving the folder", "/cobapp?ProID=../TESTS&prog=webecho", 404,
       {"XML interface project file not found <br>", "ProID is no project code<br>"}},
      {"no program", "/cobapp?ProID=TESTS", 404, {"Warning: prog Parameter not have value<br>", "Project = TESTS<br>"}},
      {"unknown program", "/cobapp?ProID=TESTS&prog=other", 404,
       {"Warning: Program not Found in this project<br>", "Program = other<br>",
        "xml/TESTS.xml does not list it: publish it with tessaly_cobimport --home HOME --project TESTS --program other "
        "other.cbl<br>"}},
  };
  for (const auto& r : rows) {
    auto res = Get(r.target);
    EXPECT_EQ(res.status, r.status) << r.name;
    for (const auto& e : r.expected) EXPECT_NE(res.body.find(e), std::string::npos) << r.name << ": " << res.body;
    EXPECT_TRUE(res.body.starts_with("<big><b>TESSALY Error</b><br><br>\r\n")) << r.name;
    // An error page carries no cookies.
    EXPECT_EQ(res.Header("set-cookie"), "") << r.name;
  }
  EXPECT_TRUE(WorkFiles().empty()) << testing::PrintToString(WorkFiles());
}

// What a newcomer meets first: a project or a program that is not there. The log names
// the file looked for (relative to the home) and the fix, whatever the settings; the
// page does too only with ShowWarnings, and is a plain 404 without.
TEST_F(CobolEngine, WhatIsNotFoundIsNamedWithItsFix) {
  struct Row {
    const char* name;
    std::string target;
    std::string told;  ///< in the log line, and in the page with warnings on
  };
  const Row rows[] = {
      {"a project without its file", "/cobapp?ProID=LEDGR&prog=pay", "xml/LEDGR.xml"},
      {"a project code in lower case", "/cobapp?ProID=ledgr&prog=pay", "xml/LEDGR.xml"},
      {"a program its project does not list", "/cobapp?ProID=TESTS&prog=payroll",
       "tessaly_cobimport --home HOME --project TESTS --program payroll payroll.cbl"},
  };
  for (const bool warnings : {true, false}) {
    Options o = Options::Warnings(warnings);
    o.save_log = true;
    Start(o);
    for (const Row& r : rows) {
      const std::string label = std::string(r.name) + (warnings ? ", warnings on" : ", warnings off");
      const auto res = Get(r.target);
      EXPECT_EQ(res.status, 404) << label << "\n" << res.body;
      EXPECT_EQ(res.body.find(r.told) != std::string::npos, warnings) << label << "\n" << res.body;
      if (!warnings)
        for (const std::string& hidden : {std::string("xml/"), std::string("tessaly_cobimport"), home_.string()})
          EXPECT_EQ(res.body.find(hidden), std::string::npos) << label << "\n" << res.body;
      // The log gives the home itself in the command, ready to be run.
      const std::string logged = ReplaceAll(r.told, "--home HOME", "--home " + home_.string());
      EXPECT_TRUE(WaitFor([&] { return LogText().find(logged) != std::string::npos; }, 10s)) << label << "\n" << LogText();
    }
    svc_.reset();
    fs::remove_all(home_ / "Logs");
  }
}

TEST_F(CobolEngine, WithoutWarningsFailedChecksAre404) {
  Start(Options::Warnings(false));
  EXPECT_EQ(Get("/cobapp?ProID=NOPE&prog=x").status, 404);
  EXPECT_EQ(Get("/cobapp?ProID=TESTS&prog=other").status, 404);
  EXPECT_EQ(Get(std::string(kEcho) + "&name=ok").status, 200);
}

// A template the program names that is not there: the page cannot be made. The answer
// is a 500 page, a whole HTML document naming where the file was looked for (with
// warnings on); the log says it either way.
TEST_F(CobolEngine, AMissingTemplateIsNamedInAWholePage) {
  // The program's folder below the home, where a project's usually is.
  const fs::path work = home_ / "app";
  fs::create_directories(work);
  fs::create_symlink(fs::path(TESSALY_TEST_MODULES) / "webecho.so", work / "webecho.so");
  WriteFileAtomic(work / "shown.htm", "<html><body>shown</body></html>\r\n");
  struct Row {
    const char* name;
    std::string note;    ///< the template webecho asks for
    std::string logged;  ///< the log line's end
    std::string shown;   ///< in the page, with warnings on
  };
  const Row rows[] = {
      {"a name in the project's folder", "nosuch.htm", "is missing: app/nosuch.htm", "there is no file app/nosuch.htm."},
      {"a name in a folder below it", "pages/list.htm", "is missing: app/pages/list.htm",
       "there is no file app/pages/list.htm."},
      {"markup in the name", "<b>x.htm", "is missing: app/<b>x.htm", "there is no file app/&lt;b&gt;x.htm."},
      {"a file outside the folders of pages", "../tessaly.dat", "it may not read: tessaly.dat",
       "tessaly.dat is outside the folders pages are made of."},
  };
  for (const bool warnings : {true, false}) {
    Options o = Options::Directory(work.string());
    o.show_warnings = warnings;
    o.save_log = true;
    Start(o);
    for (const Row& r : rows) {
      const std::string label = std::string(r.name) + (warnings ? ", warnings on" : ", warnings off");
      const auto res = Get(std::string(kEcho) + "&name=TEMPLATE&note=" + UrlEncode(r.note, UrlEncoding::Form));
      EXPECT_EQ(res.status, 500) << label << "\n" << res.body;
      EXPECT_EQ(res.body.find("NAME=[TEMPLATE]"), std::string::npos) << label << "\n" << res.body;
      if (warnings) {
        EXPECT_TRUE(res.body.starts_with("<!DOCTYPE html>\r\n<html><head><title>500 Internal Server Error</title>"))
            << label << "\n" << res.body;
        EXPECT_TRUE(res.body.ends_with("</p></body></html>\r\n")) << label << "\n" << res.body;
        EXPECT_NE(res.body.find(r.shown), std::string::npos) << label << "\n" << res.body;
        EXPECT_EQ(res.body.find("<b>"), std::string::npos) << label << "\n" << res.body;
      } else {
        EXPECT_EQ(res.body.find(r.shown), std::string::npos) << label << "\n" << res.body;
      }
      EXPECT_TRUE(WaitFor([&] { return LogText().find("asked for a template that " + r.logged) != std::string::npos; }, 10s))
          << label << "\n" << LogText();
    }
    // A template that is there makes the page.
    const auto shown = Get(std::string(kEcho) + "&name=TEMPLATE&note=shown.htm");
    EXPECT_EQ(shown.status, 200) << shown.body;
    EXPECT_NE(shown.body.find("<html><body>shown</body></html>"), std::string::npos) << shown.body;
    svc_.reset();
    fs::remove_all(home_ / "Logs");
  }
}

// A project whose working folder is gone cannot run anything: a server fault, said in
// the log whatever the settings.
TEST_F(CobolEngine, MissingWorkingDirectory) {
  Options o = Options::Directory("/nonexistent/app");
  o.save_log = true;
  Start(o);
  auto res = Get(std::string(kEcho));
  EXPECT_EQ(res.status, 500) << res.body;
  EXPECT_NE(res.body.find("Warning: Directory no Exists: /nonexistent/app<br>"), std::string::npos) << res.body;
  EXPECT_TRUE(WaitFor([&] { return LogText().find("its working folder /nonexistent/app does not exist") != std::string::npos; }, 10s))
      << LogText();
}

// A header line a HEADER command added stays, whatever the first lines of the page
// choose: a content type, a redirection, or both. A redirection is never stored: a
// browser that kept the 301 of a GET action would skip the program for good.
TEST_F(CobolEngine, HeaderCommandsStayWhenTheFirstLinesChooseTheAnswer) {
  Start();
  struct Row {
    const char* name;
    int status;
    const char* content_type;
    const char* location;
    const char* body;
  };
  const Row rows[] = {
      {"TYPE", 200, "text/plain", "", "typed\r\n"},
      {"GO", 301, "text/html", "/next.html", ""},
      {"BOTH", 301, "text/html", "/next.html", ""},
      {"PLAIN", 200, "text/html", "", ""},
  };
  for (const auto& r : rows) {
    const auto res = Get(std::string("/cobapp?ProID=TESTS&prog=webheader&name=") + r.name);
    EXPECT_EQ(res.status, r.status) << r.name;
    EXPECT_EQ(res.Header("x-test"), "kept") << r.name << "\n" << res.raw_head;
    EXPECT_EQ(res.Header("content-type"), r.content_type) << r.name;
    EXPECT_EQ(res.Header("location"), r.location) << r.name;
    EXPECT_NE(res.Header("cache-control").find("no-store"), std::string::npos) << r.name << "\n" << res.raw_head;
    if (r.status == 200) {
      EXPECT_EQ(res.body, r.body) << r.name;
    }
  }
}

TEST_P(CobolEngineModes, UploadsReachTheProgramAndAreDeletedAfterTheAnswer) {
  Start();
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nup\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"report.final.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile content\r\n--B--\r\n";
  auto res = Request(Port(), "POST", kEcho, "Content-Type: multipart/form-data; boundary=B\r\n", body);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(res.body, m, std::regex("FILE=\\[([^\\]]*)\\]"))) << res.body;
  const fs::path stored = m[1].str();
  // In the private work folder, the sent name after 128 random bits.
  EXPECT_EQ(stored.parent_path(), Folders().work);
  EXPECT_TRUE(std::regex_match(stored.filename().string(), std::regex("[0-9a-f]{32}-report\\.txt"))) << stored;
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(stored); }, 5s));
  EXPECT_TRUE(WorkFiles().empty()) << testing::PrintToString(WorkFiles());
}

// A program that sets its own return code after its page has answered; one that
// crashes after it has not, whatever it wrote.
TEST_P(CobolEngineModes, AReturnCodeKeepsThePageACrashDoesNot) {
  Start();
  struct Row {
    const char* name;
    int status;
    bool page;  ///< the answer is the program's page
  };
  for (const Row& r : {Row{"EXIT3", 200, true}, Row{"CRASH", 500, false}}) {
    auto res = Get(std::string(kEcho) + "&name=" + r.name);
    EXPECT_EQ(res.status, r.status) << r.name;
    EXPECT_EQ(res.body.find(std::string("NAME=[") + r.name + "]") != std::string::npos, r.page) << r.name << ": " << res.body;
  }
}

// Without warnings the plain 500 page answers (with them, see failure_test.cpp).
TEST_P(CobolEngineModes, TimeLimitKillsTheProgramAndAnswers500) {
  Options o = Options::Limits(1);
  o.show_warnings = false;
  Start(o);
  const auto start = std::chrono::steady_clock::now();
  auto res = Get(std::string(kEcho) + "&name=SLEEP");
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("500 Internal Server Error"), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("webecho"), std::string::npos) << res.body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 5s));
  EXPECT_EQ(Get(std::string(kEcho) + "&name=after").status, 200);
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 2s)) << testing::PrintToString(WorkFiles());
}

TEST_P(CobolEngineModes, AClientThatLeavesHasItsProgramKilled) {
  // The time limit would kill the program only at the end of its second slice: what
  // kills it at the end of the first is the client's leaving, and the log says which.
  Options o = Options::Limits(2);
  o.save_log = true;
  Start(o);
  {
    test::RawClient c(Port());
    c.Send(std::string("GET ") + kEcho + "&name=SLEEP HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] { return ProgramsRunning() > 0; }, 5s));
  }
  EXPECT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 10s));
  // The registry empties again: /LoadVars reports no running execution.
  EXPECT_TRUE(WaitFor([&] { return Get("/LoadVars730215", svc_->KeyHeader()).body.find("02 0\r\n") != std::string::npos; }, 6s));
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 2s)) << testing::PrintToString(WorkFiles());
  svc_.reset();  // the log reaches its file at the latest when the server stops
  EXPECT_NE(LogText().find("Task terminated"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find("Task MaxExec exceded"), std::string::npos) << LogText();
}

// Clients that hang up right after sending: some leave before their program starts,
// some while it starts, some while it runs. None may leave a program, a work file or an
// upload behind, and the server goes on answering.
TEST_P(CobolEngineModes, ClientsThatLeaveAtOnceLeaveNothingBehind) {
  Start(Options::Limits(1));
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nSLEEP\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"left.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfile content\r\n--B--\r\n";
  for (int i = 0; i < 30; ++i) {
    test::RawClient c(Port());
    if (i % 2 == 0) {
      c.Send(std::string("GET ") + kEcho + "&name=SLEEP HTTP/1.1\r\nHost: x\r\n\r\n");
    } else {
      c.Send(std::string("POST ") + kEcho + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n" +
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i));
  }
  EXPECT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 8s));
  EXPECT_TRUE(WaitFor([&] { return Get("/LoadVars730215", svc_->KeyHeader()).body.find("02 0\r\n") != std::string::npos; }, 8s));
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 3s)) << testing::PrintToString(WorkFiles());
  EXPECT_NE(Get(std::string(kEcho) + "&name=after").body.find("NAME=[after]"), std::string::npos);
}

TEST_P(CobolEngineModes, FiftyConcurrentRequestsEachGetTheirOwnAnswer) {
  // All fifty must run (the default MaxPrograms is 16 per processor; the cap has a test
  // of its own).
  Options o;
  o.extra_cobcgi = "<MaxPrograms>64</MaxPrograms>";
  Start(o);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 50; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] {
      return Get(std::string(kEcho) + "&name=client" + std::to_string(i)).body;
    }));
  for (int i = 0; i < 50; ++i) {
    const std::string body = answers[static_cast<std::size_t>(i)].get();
    EXPECT_NE(body.find("NAME=[client" + std::to_string(i) + "]"), std::string::npos) << i << ": " << body;
  }
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
}

TEST_P(CobolEngineModes, BeyondMaxRuntimeTheLimitPageAnswers) {
  Start(Options::Limits(3, 1));
  test::RawClient a(Port()), b(Port());
  a.Send(std::string("GET ") + kEcho + "&name=SLEEP HTTP/1.1\r\nHost: x\r\n\r\n");
  b.Send(std::string("GET ") + kEcho + "&name=SLEEP HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return ProgramsRunning() >= 2; }, 5s));
  auto res = Get(std::string(kEcho) + "&name=third");
  EXPECT_EQ(res.body, LimitPageBody());
}

// The report generator is a stand-in here: it writes the report's text after a PDF
// signature, or first sleeps when the report asks it to.
TEST_P(CobolEngineModes, PdfAnswersComeFromTheirFileAndTheGeneratorHasTheTimeLimit) {
  Options o = Options::Limits(1);
  o.extra_cobcgi = "<RepDir>reports</RepDir>";
  Start(o);
  fs::create_directories(home_ / "httpdoc" / "reports");
  WriteFileAtomic(home_ / "TessalyView",
                    "#!/bin/sh\n"
                    "case \"$(cat \"$1\")\" in *SLOWPDF*) sleep 30;; *NOPDF*) exit 3;; esac\n"
                    "{ printf '%%PDF-1.4\\n'; cat \"$1\"; } > \"$3.pdf\"\n");
  fs::permissions(home_ / "TessalyView", fs::perms::owner_all);

  auto res = Get("/cobpdf?ProID=TESTS&prog=webecho&name=report");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("content-type"), "application/pdf");
  EXPECT_TRUE(res.body.starts_with("%PDF-1.4\nNAME=[report]\n")) << res.body;
  // Streamed from its file, which is gone from the report folder at once: every answer
  // is a report made for it, so a range of it is not offered (the whole is sent).
  EXPECT_TRUE(fs::is_empty(home_ / "httpdoc" / "reports"));
  res = Get("/cobpdf?ProID=TESTS&prog=webecho&name=report", "Range: bytes=0-7\r\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.starts_with("%PDF-1.4\nNAME=[report]\n")) << res.body;

  // A generator that writes no PDF has failed: never an empty success.
  res = Get("/cobpdf?ProID=TESTS&prog=webecho&name=NOPDF");
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.Header("content-type"), "application/pdf");

  // Without the report folder the settings name, the failure names that folder.
  fs::remove_all(home_ / "httpdoc" / "reports");
  res = Get("/cobpdf?ProID=TESTS&prog=webecho&name=report");
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("The report folder " + (home_ / "httpdoc" / "reports").string() + " does not exist"),
            std::string::npos)
      << res.body;
  fs::create_directories(home_ / "httpdoc" / "reports");

  // A generator that outlives the time limit is killed, and the client gets nothing.
  res = Get("/cobpdf?ProID=TESTS&prog=webecho&name=SLOWPDF");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
  EXPECT_TRUE(fs::is_empty(home_ / "httpdoc" / "reports"));
  EXPECT_EQ(Get(std::string(kEcho) + "&name=after").status, 200);
}

// USEPOINTFROMLOCALE: the locale the environment names decides the decimal separator
// of numeric fields, without the server changing its own locale.
TEST_P(CobolEngineModes, UnderAGermanLocaleACommaIsTheDecimalSeparator) {
  Options o;
  o.extra_cobcgi = "<UsePointFromLocale>Y</UsePointFromLocale>";
  const char* saved = std::getenv("LC_ALL");
  const std::string saved_value = saved ? saved : "";
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  Start(o);
  if (saved) ::setenv("LC_ALL", saved_value.c_str(), 1);
  else ::unsetenv("LC_ALL");
  struct Row { const char* qty; const char* shown; };
  for (const Row& r : {Row{"123,45", "QTY=   123.45"}, Row{"-7,5", "QTY=-    7.50"}, Row{"1.234,5", "QTY=  1234.50"}}) {
    auto res = Get(std::string(kEcho) + "&qty=" + r.qty);
    EXPECT_NE(res.body.find(r.shown), std::string::npos) << r.qty << "\n" << res.body;
  }
}

// What a visitor types reaches the program as meant: an amount with the other decimal
// mark is not a hundred times more, a name cut to its field keeps whole characters,
// and a value that is no number is logged with its program and field.
TEST_F(CobolEngine, TypedValuesReachTheProgramAsMeant) {
  Options o;
  o.save_log = true;
  Start(o);
  struct Row { const char* name; std::string query; std::string shown; };
  const Row rows[] = {
      {"decimal comma under \".\"", "&qty=1234%2C56", "QTY=  1234.56\r\n"},
      {"grouped amount", "&qty=-1.234%2C5", "QTY=- 1234.50\r\n"},
      // "Hannelore Schmidt-M" takes 19 bytes of the 20: the "ü" does not fit whole.
      {"name cut inside a character", "&name=Hannelore%20Schmidt-M%C3%BCller", "NAME=[Hannelore Schmidt-M]\r\n"},
      {"no number", "&qty=abc%0D%0Aforged", "QTY=     0.00\r\n"},
  };
  for (const Row& r : rows) {
    const auto res = Get(std::string(kEcho) + r.query);
    EXPECT_EQ(res.status, 200) << r.name;
    EXPECT_NE(res.body.find(r.shown), std::string::npos) << r.name << "\n" << res.body;
  }
  svc_.reset();  // the log reaches its file at the latest when the server stops
  const std::string log = LogText();
  EXPECT_NE(log.find(R"(Program webecho, field qty: "abc??forged" is not a number; the program gets 0)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
  // Values with one reading are not worth a line.
  EXPECT_EQ(log.find("1234,56"), std::string::npos) << log;
}

// Cookies reach the program decoded once, and none adds a variable.
TEST_P(CobolEngineModes, CookiesAreDecodedOnceAndCannotAddVariables) {
  Start();
  auto res = Get(kEcho, "Cookie: name=J%C3%B6rg; note=x&id=EVIL\r\n");
  EXPECT_NE(res.body.find("NAME=[J\xC3\xB6rg]"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("ID=[] SECRET=[]"), std::string::npos) << res.body;
}

// The gateway writes why a program could not run into the request's error file; once
// its lines are logged, it goes with the other work files, so a later request that
// gets the same name starts a file of its own.
TEST_P(CobolEngineModes, ErrorFilesAreDeletedWithTheOtherWorkFiles) {
  Start();
  for (int i = 0; i < 3; ++i) {
    auto res = Get("/cobapp?ProID=TESTS&prog=nomodule&name=x");
    EXPECT_EQ(res.status, 500);  // no page was written
    EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
  }
}

// Two requests of one browser at once each save a session value: both are kept.
TEST_P(CobolEngineModes, ConcurrentRequestsOfOneBrowserLoseNoSessionValue) {
  Start();
  const std::string session_cookie = SessionCookie(std::string(kEcho) + "&name=first");
  ASSERT_FALSE(session_cookie.empty());
  const std::string session = session_cookie.substr(std::string("COB_SESSION=").size());
  const std::string cookie = "Cookie: " + session_cookie + "\r\n";
  std::vector<std::string> keys;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::future<int>> saves;
    for (int i = 0; i < 8; ++i) {
      keys.push_back("K" + std::to_string(round) + "_" + std::to_string(i));
      saves.push_back(std::async(std::launch::async, [this, key = keys.back(), &cookie] {
        return Get(std::string(kEcho) + "&name=SAVE&id=" + key, cookie).status;
      }));
    }
    for (auto& f : saves) EXPECT_EQ(f.get(), 200);
  }
  const std::string file = TryReadFile(SessionFile(session), 1 << 20).value_or("");
  for (const std::string& key : keys)
    EXPECT_NE(file.find(key + "=saved-" + key), std::string::npos) << key << " lost:\n" << file;
}

// Every case above runs with the gateway spawned for each run, in warm gateways, and
// inside them for a resident project.
INSTANTIATE_TEST_SUITE_P(Modes, CobolEngineModes, testing::Values(RunMode::Spawn, RunMode::Warm, RunMode::Resident),
                         RunModeName);

}  // namespace
}  // namespace tessaly::cobol
