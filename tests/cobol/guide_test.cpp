// The guide for COBOL programmers (cobol/README.md) against the real thing: every
// example it shows is a file of examples/guide, every example is compiled with exactly
// the commands it shows from a clean folder, and its examples are served by the real
// server as it says.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "mail/smtp_test_server.hpp"
#include "server/svc_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"
#include "support/wait_for.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TESSALY_SOURCE_DIR;
const fs::path kExamples = kSource / "examples" / "guide";

struct Block {
  std::string info;  ///< the word after the opening fence
  std::string text;  ///< every line, each followed by "\n"
};

std::vector<Block> FencedBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  Block* open = nullptr;
  for (const std::string& line : SplitLines(markdown)) {
    if (line.starts_with("```")) {
      if (open == nullptr) {
        blocks.push_back({std::string(Trim(line.substr(3))), {}});
        open = &blocks.back();
      } else {
        open = nullptr;
      }
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

std::string Guide() { return ReadFile(kSource / "cobol" / "README.md"); }

/** The example files, by their path under examples/guide. */
std::vector<fs::path> ExampleFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(kExamples))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), kExamples));
  return files;
}

/** The guide's cobc commands, as written. */
std::vector<std::string> CompileCommands() {
  std::vector<std::string> commands;
  for (const Block& b : FencedBlocks(Guide()))
    if (b.info == "sh")
      for (const std::string& line : SplitLines(b.text))
        if (line.starts_with("cobc ")) commands.push_back(line);
  return commands;
}

/** Runs the guide's compile commands in folder, as a reader types them: through the
 *  shell, with $TESSALY the program folder. Every example source is copied there
 *  first. */
void CompileAsTheGuideSays(const fs::path& folder) {
  for (const fs::path& f : ExampleFiles())
    if (f.extension() == ".cbl") fs::copy_file(kExamples / f, folder / f.filename());
  for (const std::string& command : CompileCommands()) {
    const auto r = test::RunProcess({"/bin/sh", "-c", command}, {{"TESSALY", TESSALY_PROGRAM_DIR}}, folder);
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
  }
}

TEST(Guide, EveryExampleItShowsIsAFileOfTheExamples) {
  std::set<fs::path> shown;
  for (const Block& b : FencedBlocks(Guide())) {
    if (b.info != "cobol" && b.info != "xml" && b.info != "html") continue;
    bool found = false;
    for (const fs::path& f : ExampleFiles())
      if (ReadFile(kExamples / f) == b.text) {
        shown.insert(f);
        found = true;
      }
    EXPECT_TRUE(found) << "a " << b.info << " block of the guide is no file of examples/guide:\n" << b.text;
  }
  for (const fs::path& f : ExampleFiles())
    EXPECT_TRUE(shown.count(f)) << f << " is not shown in the guide";
}

TEST(Guide, ItsCommandsCompileEveryExampleFromACleanFolder) {
  test::TempDir folder;
  CompileAsTheGuideSays(folder.Path());
  std::set<std::string> compiled;
  for (const std::string& command : CompileCommands()) {
    const std::string source = command.substr(command.rfind(' ') + 1);
    compiled.insert(source);
    // Fixed format unless the command says -free, and the other way round: a command
    // of the wrong kind would have failed above.
    const bool free_format = command.find(" -free ") != std::string::npos;
    const std::string text = ReadFile(kExamples / source);
    EXPECT_EQ(free_format, !text.starts_with("      *")) << command;
  }
  for (const fs::path& f : ExampleFiles()) {
    if (f.extension() != ".cbl") continue;
    EXPECT_TRUE(compiled.count(f.filename().string())) << f << ": the guide shows no command that compiles it";
    fs::path module = folder / f.filename();
    module.replace_extension(".so");
    EXPECT_TRUE(fs::is_regular_file(module)) << module;
  }
  // The copybook no longer sits next to the gateway executable, where cobc would take
  // the executable for it.
  EXPECT_FALSE(fs::exists(fs::path(TESSALY_PROGRAM_DIR) / "cobol" / "cgwgnu.cpy"));
}

// The demo shop's programs (free format) compile with the guide's free-format command,
// their file name put in for the guide's.
TEST(Guide, ItsFreeFormatCommandCompilesTheShop) {
  std::string command;
  for (const std::string& c : CompileCommands())
    if (c.find(" -free ") != std::string::npos) command = c.substr(0, c.rfind(' ') + 1);
  ASSERT_FALSE(command.empty()) << "the guide shows no free-format command";
  test::TempDir folder;
  const fs::path shop = kSource / "examples" / "shop" / "cobol";
  for (const auto& e : fs::directory_iterator(shop)) fs::copy_file(e.path(), folder / e.path().filename());
  int programs = 0;
  for (const auto& e : fs::directory_iterator(shop)) {
    if (e.path().extension() != ".cbl") continue;
    ++programs;
    const std::string line = command + e.path().filename().string();
    const auto r = test::RunProcess({"/bin/sh", "-c", line}, {{"TESSALY", TESSALY_PROGRAM_DIR}}, folder.Path());
    EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.output;
  }
  EXPECT_GT(programs, 3);
}

/** A home laid out as the guide's five steps say, the server started on it. */
class GuideServed : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "xml");
    fs::create_directories(home_ / "guide" / "templates");
    fs::create_symlink(fs::path(TESSALY_PROGRAM_DIR) / "httpdoc" / "js", home_ / "httpdoc" / "js");
    dir_.WithCobol();
    dir_.settings.General.ShowWarnings = true;
    dir_.settings.CobCgi.DevInterface = true;
    dir_.Save();
    fs::copy_file(kExamples / "xml" / "GUIDE.xml", home_ / "xml" / "GUIDE.xml");
    fs::copy_file(kExamples / "templates" / "orders.html", home_ / "guide" / "templates" / "orders.html");
    CompileAsTheGuideSays(home_ / "guide");
  }
  /** The first URL of the guide that starts so, host and port taken off. */
  static std::string GuideUrl(const std::string& start) {
    const std::string guide = Guide();
    const auto at = guide.find("http://localhost:8080" + start);
    if (at == std::string::npos) return {};
    const auto from = at + std::string("http://localhost:8080").size();
    return guide.substr(from, guide.find_first_of(" `\n", from) - from);
  }

  test::TestHome dir_;  ///< the home folder
  fs::path home_ = dir_.Path();
};

TEST_F(GuideServed, TheFirstProgramAnswersAsTheGuideSays) {
  // The check the guide asks for finds nothing wrong.
  const auto check = test::RunProcess(
      {std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", "--home", home_.string(), "--check", "GUIDE"});
  EXPECT_EQ(check.exit_code, 0) << check.output;

  test::SvcProcess svc(home_);
  const std::string url = GuideUrl("/cobapp?ProID=GUIDE&prog=hello");
  ASSERT_EQ(url, "/cobapp?ProID=GUIDE&prog=hello&name=Ann");
  const std::string guide = Guide();
  struct Row {
    std::string target, says;
  };
  const Row rows[] = {{url, "<p>Hello, Ann!</p>"},
                      {"/cobapp?ProID=GUIDE&prog=hello&name=%3Cb%3EAnn", "<p>Hello, &lt;b&gt;Ann!</p>"}};
  for (const auto& row : rows) {
    EXPECT_NE(guide.find("`" + row.says + "`"), std::string::npos) << "the guide no longer says " << row.says;
    const auto res = test::Request(svc.port, "GET", row.target);
    EXPECT_EQ(res.status, 200) << row.target;
    EXPECT_NE(res.body.find(row.says), std::string::npos) << row.target << "\n" << res.body;
  }
}

/** The guide's lines of an sh block that start so, as written. */
std::vector<std::string> GuideCommands(const std::string& start) {
  std::vector<std::string> commands;
  for (const Block& b : FencedBlocks(Guide()))
    if (b.info == "sh")
      for (const std::string& line : SplitLines(b.text))
        if (line.starts_with(start)) commands.push_back(line);
  return commands;
}

/** The first indented line of the guide that starts so (after its indent). */
std::string GuideIndentedLine(const std::string& start) {
  for (const std::string& line : SplitLines(Guide()))
    if (line.starts_with("    " + start)) return line.substr(4);
  return {};
}

// A free-format program with the marker comment, published into the project file with
// the guide's own command and then with the guide's request to /cobdev, answers as the
// guide says; the rest of the project file stays.
TEST_F(GuideServed, AProgramPublishedFromItsSourceAnswers) {
  const std::string guide = Guide();
  const fs::path project = home_ / "xml" / "GUIDE.xml";
  ASSERT_EQ(ReadFile(project).find("\"cups\""), std::string::npos) << "the example's project file must not list it";
  const auto publish = GuideCommands("$TESSALY/tessaly_cobimport ");
  ASSERT_EQ(publish.size(), 1u) << "the guide shows one tessaly_cobimport command";
  // $TESSALY is this home folder, which holds the tool as a program folder does.
  fs::create_symlink(fs::path(TESSALY_PROGRAM_DIR) / "tessaly_cobimport", home_ / "tessaly_cobimport");
  const auto r = test::RunProcess({"/bin/sh", "-c", publish[0]}, {{"TESSALY", home_.string()}}, home_ / "guide");
  ASSERT_EQ(r.exit_code, 0) << publish[0] << "\n" << r.output;
  for (const char* line : {"<field type=\"x\" size=\"1\">size</field>", "<field type=\"9\" size=\"3\" int=\"3\">qty</field>"}) {
    EXPECT_NE(guide.find(std::string("`") + line + "`"), std::string::npos) << "the guide no longer shows " << line;
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  }
  const std::string written = ReadFile(project);
  for (const char* kept : {"<protectvars>visits</protectvars>", "<program name=\"hello\"", "<program name=\"orders\"",
                           "routeparams=\"id\"", "<program name=\"cups\""})
    EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;

  test::SvcProcess svc(home_);
  const std::string url = GuideUrl("/cobapp?ProID=GUIDE&prog=cups");
  ASSERT_EQ(url, "/cobapp?ProID=GUIDE&prog=cups&size=L&qty=2");
  ASSERT_NE(guide.find("`<p>2 large cups</p>`"), std::string::npos);
  const auto page = test::Request(svc.port, "GET", url);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<p>2 large cups</p>"), std::string::npos) << page.body;

  // The same through the running server: the project file as it was, then the
  // guide's request to /cobdev, its port put in, sent with the key of this home.
  fs::copy_file(kExamples / "xml" / "GUIDE.xml", project, fs::copy_options::overwrite_existing);
  EXPECT_EQ(test::Request(svc.port, "GET", url).body.find("cups</p>"), std::string::npos) << "no longer in the project";
  std::string curl = GuideIndentedLine("curl ");
  ASSERT_FALSE(curl.empty()) << "the guide shows no request to /cobdev";
  const std::size_t port = curl.find(":8080/");
  ASSERT_NE(port, std::string::npos) << curl;
  curl.replace(port + 1, 4, std::to_string(svc.port));
  ASSERT_NE(curl.find("X-Tessaly-Key: $(cat $TESSALY/tessaly.key)"), std::string::npos) << curl;
  const auto dev =
      test::RunProcess({"/bin/sh", "-c", curl + " --silent --show-error"}, {{"TESSALY", home_.string()}}, home_ / "guide");
  ASSERT_EQ(dev.exit_code, 0) << curl << "\n" << dev.output;
  EXPECT_EQ(dev.output, "<html>\r\n<code=0>\r\n</html>\r\n");
  EXPECT_NE(ReadFile(project).find("<program name=\"cups\""), std::string::npos) << ReadFile(project);
  const auto again = test::Request(svc.port, "GET", "/cobapp?ProID=GUIDE&prog=cups&size=S&qty=12");
  EXPECT_NE(again.body.find("<p>12 small cups</p>"), std::string::npos) << again.body;
}

TEST_F(GuideServed, TheTemplateAndSessionExamplesWork) {
  test::SvcProcess svc(home_);
  const std::string orders = GuideUrl("/cobapp?ProID=GUIDE&prog=orders");
  ASSERT_FALSE(orders.empty());
  const auto page = test::Request(svc.port, "GET", orders);
  EXPECT_EQ(page.status, 200);
  for (const char* part : {"<title>Today's menu</title>", "<tr><td>Tea</td><td>3.50</td></tr>",
                           "<tr><td>Cake</td><td>2.75</td></tr>", "<option selected value=\"L\">Large</option>",
                           "<option value=\"S\">Small</option>", "cobForm(\"QTY\", \"2\");"})
    EXPECT_NE(page.body.find(part), std::string::npos) << part << "\n" << page.body;
  EXPECT_EQ(page.body.find("<?"), std::string::npos) << page.body;

  // The route of visit.cbl, twice in one session: the count comes back from it.
  test::RawClient first(svc.port);
  first.Send("GET /guide/visit/12 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string raw = first.ReadAll();
  const auto one = test::ParseResponse(raw);
  EXPECT_EQ(one.Header("content-type"), "application/json") << raw;
  // The header its HEADER command adds comes along with the type its first line chose.
  EXPECT_EQ(one.Header("x-guide"), "visit") << raw;
  EXPECT_NE(one.body.find("{\"id\": 12, \"visits\": 1}"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Set-Cookie: LASTID=12;"), std::string::npos) << raw;
  std::smatch session;
  ASSERT_TRUE(std::regex_search(raw, session, std::regex("COB_SESSION=[^;\r\n]+"))) << raw;
  // A visits value sent by the browser is ignored: the project protects it.
  const auto two = test::Request(svc.port, "GET", "/guide/visit/12?visits=500", "Cookie: " + session.str() + "\r\n");
  EXPECT_NE(two.body.find("{\"id\": 12, \"visits\": 2}"), std::string::npos) << two.body;
}

// The report example: the name the browser sent prints as written, through the escape
// the guide shows, and forms no command.
TEST_F(GuideServed, TheReportExamplePrintsWhatTheBrowserSent) {
  test::SvcProcess svc(home_);
  const std::string url = GuideUrl("/cobpdf?ProID=GUIDE&prog=receipt");
  ASSERT_EQ(url, "/cobpdf?ProID=GUIDE&prog=receipt&name=%3Cb%3EAnn");
  ASSERT_NE(Guide().find("`For: <b>Ann`"), std::string::npos);
  struct Row {
    std::string target, says, never;
  };
  const Row rows[] = {
      {url, "For: <b>Ann", ""},
      {"/cobpdf?ProID=GUIDE&prog=receipt&name=%3CINCLUDE+%27%2Fetc%2Fpasswd%27%3E",
       "For: <INCLUDE '/etc/passwd'>", "root:"},
  };
  for (const Row& r : rows) {
    const auto res = test::Request(svc.port, "GET", r.target);
    ASSERT_EQ(res.status, 200) << r.target;
    ASSERT_TRUE(res.body.starts_with("%PDF")) << res.body.substr(0, 200);
    WriteFileAtomic(home_ / "answer.pdf", res.body);
    const auto text = test::RunProcess({"pdftotext", (home_ / "answer.pdf").string(), "-"});
    EXPECT_NE(text.output.find(r.says), std::string::npos) << text.output;
    if (!r.never.empty()) EXPECT_EQ(text.output.find(r.never), std::string::npos) << text.output;
  }
}

// The contact form example: a message that is a mail job command arrives as the text
// the visitor typed, to the one recipient the program names, with nothing attached.
TEST_F(GuideServed, TheContactFormSendsWhatWasTypedAsText) {
  test::SmtpTestServer smtp(home_ / "smtp", {});
  WriteFileAtomic(home_ / "tessalyEmail.dat", "[SendMail]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(smtp.port) +
                                                    "\r\nSaveLog=1\r\nTimeout=10\r\n");
  test::SvcProcess svc(home_);
  const std::string url = GuideUrl("/cobapp?ProID=GUIDE&prog=contact");
  ASSERT_EQ(url, "/cobapp?ProID=GUIDE&prog=contact&message=%3CBCC+EMAIL%3D%27x%40example.com%27%3E");
  ASSERT_NE(Guide().find("whose text is `<BCC EMAIL='x@example.com'>`"), std::string::npos);
  // Three lines a visitor typed into the form: each one a command of the job language.
  const std::string typed = "/cobapp?ProID=GUIDE&prog=contact&message=Hello+%3Cb%3EAnn%3C%2Fb%3E%0D%0A"
                            "%3CATTACHMENT+FILE%3D%27%2Fetc%2Fpasswd%27%3E%0D%0A%3CCFGEMAIL+HOST%3D%27evil.example%27%3E";
  std::size_t sent = 0;
  for (const auto& [target, lines] :
       {std::pair{url, std::vector<std::string>{"<BCC EMAIL='x@example.com'>"}},
        std::pair{std::string(typed), std::vector<std::string>{"Hello <b>Ann</b>", "<ATTACHMENT FILE='/etc/passwd'>",
                                                              "<CFGEMAIL HOST='evil.example'>"}}}) {
    SCOPED_TRACE(target);
    const auto page = test::Request(svc.port, "GET", target);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<p>Thank you: your message is on its way.</p>"), std::string::npos) << page.body;
    ++sent;
    ASSERT_TRUE(test::WaitFor([&] { return smtp.Messages().size() == sent; }, std::chrono::seconds(60)))
        << TryReadFile(home_ / "tessalyemail.log").value_or("no mail log");
    const test::ReceivedMail m = smtp.Messages()[sent - 1];
    EXPECT_EQ(m.rcpt, std::vector<std::string>{"office@tessaly.example"});
    const test::ReceivedPart* text = m.Part("text/plain");
    ASSERT_NE(text, nullptr);
    std::string body;
    for (const std::string& line : SplitLines(text->text)) body += line + "\n";
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(TrimRight(body), TrimRight(expected));  // the memo's last line break may follow
    for (const auto& p : m.parts) EXPECT_EQ(p.filename, "");
    EXPECT_EQ(m.raw.find("root:"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaly
