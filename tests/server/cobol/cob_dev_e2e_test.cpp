// The developer interface end to end: a real tessaly_svc, a real GnuCOBOL module. A
// tool records the project and publishes the program's fields through "/cobdev"; the
// program then answers requests with exactly the fields it was sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/http_project.hpp"
#include "common/text.hpp"
#include "common/url_codec.hpp"
#include "server/svc_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace tessaly::cobol {
namespace {

namespace fs = std::filesystem;

const fs::path kSources = fs::path(TESSALY_SOURCE_DIR) / "tests/server/cobol";
const std::string kOk = "<html>\r\n<code=0>\r\n</html>\r\n";

class CobDevServer : public testing::Test {
 protected:
  /** cobcgi: more settings of the COBCGI section, as the server is to read them (in a
   *  second COBCGI section, which it reads after the first). */
  void WriteSettings(const std::string& cobcgi) {
    home_dir_.ResetSettings().WithCobol();
    home_dir_.settings.General.ShowWarnings = true;
    home_dir_.settings.General.SaveLog = true;
    home_dir_.settings.CobCgi.TimeoutRuntime = "20";
    home_dir_.SectionsAsGiven("<COBCGI>" + cobcgi + "</COBCGI>\r\n");
  }
  void SetUp() override {
    fs::create_directories(home_ / "xml");
    fs::create_directories(app_);
    WriteSettings("<DevInterface>Y</DevInterface>");
    // The project as an editor left it: what runs and where, a route for the program
    // about to be published, another program, and a setting the tool does not send.
    WriteFileAtomic(home_ / "xml" / "DEVT.xml",
                      "<tesSALY><project><directory>" + app_.string() +
                          "</directory><runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>"
                          "<processshow>1</processshow><runtimetype>2</runtimetype></project>"
                      "<program name=\"devecho\" routeparams=\"customer/zip\"><field type=\"X\" size=\"3\">stale</field>"
                      "</program><program name=\"other\" routeparams=\"id\"><field type=\"X\" size=\"7\">id</field>"
                      "</program></tesSALY>");
    for (const char* name : {"cob_dev_echo.cbl", "cob_dev_addr.cpy"}) fs::copy_file(kSources / name, app_ / name);
    const auto compiled = test::RunProcess({TESSALY_COBC, "-m", "-I", (fs::path(TESSALY_SOURCE_DIR) / "cobol" / "copy").string(),
                                             "-o", (app_ / "devecho.so").string(), "cob_dev_echo.cbl"},
                                            {}, app_);
    ASSERT_EQ(compiled.exit_code, 0) << compiled.output;
    svc_.emplace(home_);
  }

  /** A developer request as a tool sends it: posted, with the key. */
  test::Response Dev(const std::string& body, int timeout_ms = 5000) {
    return test::Request(svc_->port, "POST", "/cobdev", svc_->KeyHeader(), body, false, "", timeout_ms);
  }

  test::TempDir dir_;
  test::TestHome home_dir_{dir_ / "home"};
  fs::path home_ = home_dir_.Path();
  fs::path app_ = dir_ / "app";
  std::optional<test::SvcProcess> svc_;
};

TEST_F(CobDevServer, PublishedProgramAnswersWithTheFieldsItWasSent) {
  const test::Response project = Dev("ProID=DEVT&func=updproject&description=Developer+test");
  EXPECT_EQ(project.status, 200);
  EXPECT_EQ(project.Header("content-type"), "text/html");
  EXPECT_EQ(project.body, kOk);

  const std::string source = ReadFile(app_ / "cob_dev_echo.cbl");
  const test::Response program =
      Dev("ProID=DEVT&func=updprogram&prog=devecho&code=" + UrlEncode(source, UrlEncoding::Form));
  EXPECT_EQ(program.body, kOk);

  THttpProject devt;
  devt.ReadXml(ReadFile(home_ / "xml" / "DEVT.xml"));
  EXPECT_EQ(devt.Description, "Developer test");
  EXPECT_EQ(devt.Directory, app_.string());
  EXPECT_EQ(devt.RuntimeType, "2");
  ASSERT_EQ(devt.Programs.size(), 2u);
  EXPECT_EQ(devt.Programs[0].Name, "other");
  EXPECT_EQ(devt.Programs[0].RouteParams, "id");
  EXPECT_EQ(devt.Programs[1].RouteParams, "customer/zip");
  std::vector<std::string> fields;
  for (const auto& f : devt.Programs[1].Parameters)
    fields.push_back(f.Name + " " + f.Type + " " + f.Int + "." + f.Dec + (f.IsSigned() ? " signed" : ""));
  EXPECT_EQ(fields, (std::vector<std::string>{"customer X 0.0", "amount 9 5.2 signed", "street X 0.0", "zip 9 5.0",
                                              "count 9 3.0", "note X 0.0"}));

  const test::Response page = test::Request(
      svc_->port, "GET", "/cobapp?ProID=DEVT&prog=devecho&customer=Ann+Smith&amount=-123.45&street=Main+St+1&zip=8001"
                         "&count=7&note=hello");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("CUSTOMER=[Ann Smith                     ]"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("AMOUNT=[   -123.45]"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("STREET=[Main St 1                ] ZIP=[08001]"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("COUNT=[007] NOTE=[hello               ]"), std::string::npos) << page.body;

  // The route the editor set up still works after the rewrite.
  const test::Response route = test::Request(svc_->port, "GET", "/DEVT/devecho/Bob/42?amount=5");
  EXPECT_NE(route.body.find("CUSTOMER=[Bob                           ]"), std::string::npos) << route.body;
  EXPECT_NE(route.body.find("AMOUNT=[      5.00]"), std::string::npos) << route.body;
  EXPECT_NE(route.body.find("ZIP=[00042]"), std::string::npos) << route.body;
}

// The attack that made the server run any command: a request to /cobdev from this
// machine (a local user, a page in a browser, a proxy) set the project's run-time
// command, and the next request to the project ran it.
TEST_F(CobDevServer, NoRequestMakesTheServerRunACommand) {
  const fs::path marker = dir_ / "pwned";
  const fs::path evil = dir_ / "evil";  // a folder of modules of the attacker's
  fs::create_directories(evil);
  const std::string attack =
      "ProID=DEVT&func=updproject&description=Changed&directory=" + UrlEncode(evil.string(), UrlEncoding::Form) +
      "&runtime=" + UrlEncode("/bin/sh -c \"touch " + marker.string() + "\"", UrlEncoding::Form);
  const fs::path project = home_ / "xml" / "DEVT.xml";
  const std::string before = ReadFile(project);
  const std::string refused = "<html>\r\n<code=\"1002\">\r\n</html>\r\n";
  EXPECT_EQ(test::Request(svc_->port, "GET", "/cobdev?" + attack).body, refused);
  EXPECT_EQ(test::Request(svc_->port, "POST", "/cobdev", "", attack).body, refused);
  EXPECT_EQ(ReadFile(project), before);

  // The key holder's request records the description; what runs, and from where,
  // stays as the project file says.
  EXPECT_EQ(Dev(attack).body, kOk);
  THttpProject devt;
  devt.ReadXml(ReadFile(project));
  EXPECT_EQ(devt.Description, "Changed");
  EXPECT_EQ(devt.Directory, app_.string());
  EXPECT_EQ(devt.Runtime, "%httpdir%/cobol/cgwgnu %filevar%");

  // The next request to the project runs its program (its fields published), and
  // nothing else.
  EXPECT_EQ(Dev("ProID=DEVT&func=updprogram&prog=devecho&code=" +
                UrlEncode(ReadFile(app_ / "cob_dev_echo.cbl"), UrlEncoding::Form))
                .body,
            kOk);
  const test::Response page = test::Request(svc_->port, "GET", "/cobapp?ProID=DEVT&prog=devecho&customer=Ann");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("CUSTOMER=[Ann "), std::string::npos) << page.body;
  EXPECT_FALSE(fs::exists(marker));
  const std::string log = test::Request(svc_->port, "GET", "/GuiInterface", svc_->KeyHeader()).body;
  EXPECT_NE(log.find("CobDev: DEVT: runtime not changed: a project's runtime is set in its project file"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CobDev: DEVT: directory not changed"), std::string::npos) << log;
}

// The developer interface is off unless tessaly.dat turns it on: then even the key
// holder gets the refusal, and a reload turns it on.
TEST_F(CobDevServer, OffUnlessTurnedOnEvenForTheKey) {
  const fs::path project = home_ / "xml" / "DEVT.xml";
  const std::string before = ReadFile(project);
  const std::string publish = "ProID=DEVT&func=updprogram&prog=devecho&code=" +
                              UrlEncode(ReadFile(app_ / "cob_dev_echo.cbl"), UrlEncoding::Form);
  for (const char* setting : {"", "<DevInterface>N</DevInterface>", "<DevInterface>yes</DevInterface>"}) {
    SCOPED_TRACE(setting);
    svc_.reset();
    WriteSettings(setting);
    svc_.emplace(home_);
    EXPECT_EQ(Dev(publish).body, "<html>\r\n<code=\"1002\">\r\n</html>\r\n");
    EXPECT_EQ(ReadFile(project), before);
  }
  WriteSettings("<DevInterface>Y</DevInterface>");
  ASSERT_EQ(test::Request(svc_->port, "POST", "/RLoadCfg730215", svc_->KeyHeader()).body, "OK");
  EXPECT_EQ(Dev(publish).body, kOk);
  EXPECT_NE(ReadFile(project), before);
}

TEST_F(CobDevServer, BadRequestsAndBadSourcesChangeNothing) {
  const std::string before = ReadFile(home_ / "xml" / "DEVT.xml");
  struct Row {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string key;  // "key": the server's key; else this header line as it is
    const char* source;  // address the request comes from; empty: the system's choice
    int status;
    std::string answer;  // empty: not checked
  };
  std::string binary(4096, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) % 256);
  const std::string refused = "<html>\r\n<code=\"1002\">\r\n</html>\r\n";
  const std::string source = ReadFile(app_ / "cob_dev_echo.cbl");
  const std::string publish = "ProID=DEVT&func=updprogram&prog=devecho&code=" + UrlEncode(source, UrlEncoding::Form);
  const std::vector<Row> rows = {
      {"func missing", "POST", "/cobdev?ProID=DEVT", "", "key", "", 200, "<html>\r\n<code=\"1001\">\r\n</html>\r\n"},
      {"a code that leaves the xml folder", "POST", "/cobdev?ProID=..%2FDEVT&func=updproject", "", "key", "", 200,
       "<html>\r\n<code=\"1001\">\r\n</html>\r\n"},
      {"a bad repeat count", "POST", "/cobdev",
       "ProID=DEVT&func=updprogram&prog=devecho&code=" +
           UrlEncode("LINKAGE SECTION.\n*<TESSALY-DATA\n01 R.\n 05 A PIC X(ZZ).\n", UrlEncoding::Form),
       "key", "", 200, "<html>\r\n<code=\"1003\">\r\n</html>\r\n"},
      {"a bad escape in a POST", "POST", "/cobdev", "ProID=DEVT&func=updprogram&prog=devecho&code=%G1", "key", "", 500, ""},
      {"a bad escape in a description", "POST", "/cobdev", "ProID=DEVT&func=updproject&description=%", "key", "", 500, ""},
      {"without the key", "POST", "/cobdev", publish, "", "", 200, refused},
      {"without the key, from another address", "POST", "/cobdev", publish, "", "127.0.0.2", 200, refused},
      {"with a wrong key", "POST", "/cobdev", publish,
       "X-Tessaly-Key: 0000000000000000000000000000000000000000000000000000000000000000\r\n", "", 200, refused},
      {"with the key in the query", "POST", "/cobdev?key=@KEY@", publish, "", "", 200, refused},
      {"a GET, even with the key", "GET", "/cobdev?" + publish, "", "key", "", 200, refused},
  };
  const std::string key_header = svc_->KeyHeader();
  const std::string key = key_header.substr(key_header.find(": ") + 2, 64);
  for (const auto& row : rows) {
    const std::string header = row.key == "key" ? key_header : row.key;
    const std::string target = ReplaceAll(row.target, "@KEY@", key);
    const test::Response r = test::Request(svc_->port, row.method, target, header, row.body, false, row.source);
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.body;
    if (!row.answer.empty()) EXPECT_EQ(r.body, row.answer) << row.name;
    EXPECT_EQ(ReadFile(home_ / "xml" / "DEVT.xml"), before) << row.name;
  }

  // Binary bytes publish nothing, but the request is answered and the program's block
  // stays in the file as it was: its route and the fields published before.
  EXPECT_EQ(Dev("ProID=DEVT&func=updprogram&prog=devecho&code=" + UrlEncode(binary, UrlEncoding::Form)).body, kOk);
  EXPECT_EQ(ReadFile(home_ / "xml" / "DEVT.xml"), before);
  THttpProject devt;
  devt.ReadXml(before);
  const int devecho = devt.Programs.IndexOfProgram("devecho");
  ASSERT_GE(devecho, 0) << before;
  EXPECT_EQ(devt.Programs[devecho].RouteParams, "customer/zip");
  EXPECT_FALSE(devt.Programs[devecho].Parameters.empty());
}

TEST_F(CobDevServer, FiveMegabyteSourcesArePublishedWhole) {
  // Thousands of fields between megabytes of comment lines, as generated sources have.
  std::string source = "       LINKAGE SECTION.\n      *<TESSALY-DATA PREFIX = \"G-\">\n       01 G-REC.\n";
  int fields = 0;
  while (source.size() < (5u << 20)) {
    ++fields;
    source += "          05 G-F" + std::to_string(fields) + " PIC X(" + std::to_string(fields % 50 + 1) + ").\n";
    if (fields % 10 == 0) source += "      *" + std::string(600, 'c') + "\n";
  }
  const test::Response r = Dev("ProID=DEVT&func=updprogram&prog=big&code=" + UrlEncode(source, UrlEncoding::Form), 60000);
  EXPECT_EQ(r.body, kOk);
  THttpProject devt;
  devt.ReadXml(ReadFile(home_ / "xml" / "DEVT.xml"));
  ASSERT_EQ(devt.Programs.size(), 3u);
  ASSERT_EQ(devt.Programs[2].Parameters.size(), static_cast<std::size_t>(fields));
  EXPECT_EQ(devt.Programs[2].Parameters.back().Name, "f" + std::to_string(fields));
  EXPECT_EQ(devt.Programs[2].Parameters.back().Size, std::to_string(fields % 50 + 1));
  // The server stayed responsive and reads the new file.
  EXPECT_EQ(Dev("ProID=DEVT").body, "<html>\r\n<code=\"1001\">\r\n</html>\r\n");
}


TEST_F(CobDevServer, ProgramsPublishedAtOnceAreAllKept) {
  // Each update reads, changes and replaces the whole file: none may undo another.
  std::vector<std::thread> tools;
  std::vector<std::string> answers(12);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    tools.emplace_back([&, i] {
      const std::string source = "LINKAGE SECTION.\n*<TESSALY-DATA\n01 R.\n 05 F" + std::to_string(i) + " PIC X(" +
                                 std::to_string(i + 1) + ").\n";
      answers[i] = Dev("ProID=DEVT&func=updprogram&prog=p" + std::to_string(i) + "&code=" +
                       UrlEncode(source, UrlEncoding::Form)).body;
    });
  }
  for (auto& t : tools) t.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, kOk);
  THttpProject devt;
  devt.ReadXml(ReadFile(home_ / "xml" / "DEVT.xml"));
  ASSERT_EQ(devt.Programs.size(), answers.size() + 2);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const int at = devt.Programs.IndexOfProgram("p" + std::to_string(i));
    ASSERT_GE(at, 0) << i;
    ASSERT_EQ(devt.Programs[static_cast<std::size_t>(at)].Parameters.size(), 1u);
    EXPECT_EQ(devt.Programs[static_cast<std::size_t>(at)].Parameters[0].Size, std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace tessaly::cobol
