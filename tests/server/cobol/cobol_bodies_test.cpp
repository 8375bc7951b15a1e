// Request bodies of the sizes users send (form posts, uploads, JSON documents of
// several MB up to 60 MB) reach a real GnuCOBOL program whole: the program reports
// the fields that come after the large part and the upload as it finds it on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/cobol/engine_fixture.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;

// The big requests of the load tests may stay silent a while on a busy machine (the
// load is on purpose): their clients wait this long before they give up.
constexpr int kPatience = 60000;

// A note field of exactly its 3000 characters, whose end the program shows.
std::string Note() { return std::string(2990, 'n') + "0123456789"; }

// Filler whose ends differ from its middle, so a cut or shifted copy shows.
std::string Filler(std::size_t size) {
  std::string s(size, 'p');
  s.replace(0, 8, "HEAD1234");
  s.replace(size - 8, 8, "TAIL5678");
  return s;
}

/** What a client asking again and again for a small page saw while others waited. */
struct SmallAnswers {
  int answered = 0;
  int failed = 0;
  std::chrono::steady_clock::duration slowest{};
  long long SlowestMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(); }
};

/** Asks port for target until every future in groups is ready. */
SmallAnswers AskUntilDone(int port, const std::string& target,
                          std::initializer_list<std::vector<std::future<test::Response>>*> groups) {
  auto done = [&] {
    for (auto* group : groups)
      for (auto& f : *group)
        if (f.wait_for(0s) != std::future_status::ready) return false;
    return true;
  };
  SmallAnswers seen;
  while (!done()) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = test::Request(port, "GET", target).status == 200;
    seen.slowest = std::max(seen.slowest, std::chrono::steady_clock::now() - start);
    ++(ok ? seen.answered : seen.failed);
  }
  return seen;
}

enum class Kind { Form, Multipart, Json };

struct Body {
  std::string content_type;
  std::string text;
};

Body MakeBody(Kind kind, std::size_t size) {
  const std::string filler = Filler(size);
  switch (kind) {
    case Kind::Form:
      return {"application/x-www-form-urlencoded",
              "note=" + Note() + "&pad=" + filler + "&name=Last+Field&qty=-123.45"};
    case Kind::Json:
      return {"application/json",
              R"({"note": ")" + Note() + R"(", "pad": ")" + filler + R"(", "name": "Last Field", "qty": -123.45})"};
    case Kind::Multipart: {
      auto field = [](const std::string& name, const std::string& value) {
        return "--BoUnDaRy\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
      };
      return {"multipart/form-data; boundary=BoUnDaRy",
              field("note", Note()) +
                  "--BoUnDaRy\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"big.bin\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  filler + "\r\n" + field("name", "Last Field") + field("qty", "-123.45") + "--BoUnDaRy--\r\n"};
    }
  }
  return {};
}

TEST_F(CobolEngine, BodiesOfEverySizeReachTheProgramWhole) {
  Start();
  struct Row {
    const char* name;
    Kind kind;
    std::size_t size;
  };
  const Row rows[] = {
      {"form 3 MB", Kind::Form, 3'000'000},          {"multipart 3 MB", Kind::Multipart, 3'000'000},
      {"JSON 3 MB", Kind::Json, 3'000'000},          {"form 20 MB", Kind::Form, 20'000'000},
      {"multipart 20 MB", Kind::Multipart, 20'000'000}, {"JSON 20 MB", Kind::Json, 20'000'000},
      {"form 60 MB", Kind::Form, 60'000'000},        {"multipart 60 MB", Kind::Multipart, 60'000'000},
      {"JSON 60 MB", Kind::Json, 60'000'000},
  };
  for (const Row& r : rows) {
    const Body body = MakeBody(r.kind, r.size);
    // Taking 60 MB apart may leave the client waiting some seconds on a loaded machine.
    auto res = test::Request(Port(), "POST", kEcho, "Content-Type: " + body.content_type + "\r\n", body.text,
                             false, {}, 60'000);
    ASSERT_EQ(res.status, 200) << r.name;
    EXPECT_NE(res.body.find("NAME=[Last Field]\r\nQTY=-  123.45\r\nNOTELEN=3000 NOTEEND=0123456789\r\n"),
              std::string::npos)
        << r.name << "\n"
        << res.body.substr(0, 2000);
    if (r.kind == Kind::Multipart) {
      char expected[80];
      std::snprintf(expected, sizeof expected, "UPLOADSIZE=%012zu HEAD=[HEAD1234] TAIL=[TAIL5678]", r.size);
      EXPECT_NE(res.body.find(expected), std::string::npos) << r.name << "\n" << res.body.substr(0, 2000);
    }
    // Uploads and work files go once the answer is out.
    EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 10s)) << r.name << testing::PrintToString(WorkFiles());
  }
}

// While two 60 MB bodies are taken apart (a form and an upload) and ten documents of
// 5 MB are compressed for the first time, the loop keeps answering other clients: their
// small requests are not held up behind the large ones.
TEST_F(CobolEngine, OtherClientsAreAnsweredWhileLargeBodiesAndDocumentsAreInFlight) {
  Options o;
  o.extra_sections =
      "<MIMETYPES><Mime Type=\"text/plain\">txt</Mime></MIMETYPES>"
      "<CACHE><ContentEncodingActive>Y</ContentEncodingActive></CACHE>";
  Start(o);
  WriteFileAtomic(home_ / "httpdoc" / "small.html", "<p>small</p>");
  constexpr int kDocuments = 10;
  for (int i = 0; i < kDocuments; ++i) {
    // Text that compresses, but not for free: zlib has work to do on every byte.
    std::string text(4'900'000, ' ');
    std::uint32_t seed = static_cast<std::uint32_t>(i + 1);
    for (char& c : text) c = static_cast<char>('a' + ((seed = seed * 1664525u + 1013904223u) >> 24) % 20);
    WriteFileAtomic(home_ / "httpdoc" / ("big" + std::to_string(i) + ".txt"), text);
  }
  std::vector<Body> bodies = {MakeBody(Kind::Form, 60'000'000), MakeBody(Kind::Multipart, 60'000'000)};
  std::vector<std::future<test::Response>> large;
  for (const Body& b : bodies)
    large.push_back(std::async(std::launch::async, [this, &b] {
      return test::Request(Port(), "POST", kEcho, "Content-Type: " + b.content_type + "\r\n", b.text, false, {},
                           kPatience);
    }));
  std::vector<std::future<test::Response>> documents;
  for (int i = 0; i < kDocuments; ++i)
    documents.push_back(std::async(std::launch::async, [this, i] {
      return test::Request(Port(), "GET", "/big" + std::to_string(i) + ".txt", "Accept-Encoding: gzip\r\n", {}, false,
                           {}, kPatience);
    }));
  const SmallAnswers small = AskUntilDone(Port(), "/small.html", {&large, &documents});
  for (auto& f : large) EXPECT_NE(f.get().body.find("NAME=[Last Field]"), std::string::npos);
  for (auto& f : documents) {
    const test::Response r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-encoding"), "gzip");
    EXPECT_GT(r.body.size(), 1'000'000u);
    EXPECT_LT(r.body.size(), 4'900'000u);
  }
  EXPECT_GT(small.answered, 0);
  EXPECT_EQ(small.failed, 0);
  // A generous bound: a loop that took the bodies apart or compressed the documents
  // itself stalls for seconds.
  EXPECT_LT(small.slowest, 1s) << small.SlowestMs() << " ms, " << small.answered << " answers";
  std::printf("small requests: %d answered, slowest %lld ms\n", small.answered, small.SlowestMs());
}

// Ten programs answer pages of 5 MB at once, each compressed whole for its gzip client,
// while a small GET from another client goes on being answered. The "program" is a
// shell command that copies a page into its report file (line 3 of the variable file).
TEST_F(CobolEngine, LargeAnswersAreCompressedForTheirClients) {
  Options o;
  o.extra_sections = "<CACHE><ContentEncodingActive>Y</ContentEncodingActive></CACHE>";
  Start(o);
  WriteFileAtomic(home_ / "httpdoc" / "small.html", "<p>small</p>");
  std::string page;
  std::uint32_t seed = 7;
  while (page.size() < 4'900'000) {
    std::string line(98, ' ');
    for (char& c : line) c = static_cast<char>('a' + ((seed = seed * 1664525u + 1013904223u) >> 24) % 20);
    page += line + "\r\n";
  }
  WritePageProgram(page);
  constexpr int kPages = 10;
  std::vector<std::future<test::Response>> pages;
  for (int i = 0; i < kPages; ++i)
    pages.push_back(std::async(std::launch::async, [this] {
      return test::Request(Port(), "GET", "/cobapp?ProID=BIG&prog=page", "Accept-Encoding: gzip\r\n", {}, false, {},
                           kPatience);
    }));
  const SmallAnswers small = AskUntilDone(Port(), "/small.html", {&pages});
  for (auto& f : pages) {
    const test::Response r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-encoding"), "gzip");
    EXPECT_GT(r.body.size(), 1'000'000u);
    EXPECT_LT(r.body.size(), page.size());
  }
  EXPECT_EQ(small.failed, 0);
  EXPECT_LT(small.slowest, 1s) << small.SlowestMs() << " ms, " << small.answered << " answers";
  std::printf("small requests beside large pages: %d answered, slowest %lld ms\n", small.answered,
              small.SlowestMs());
}

}  // namespace
}  // namespace tessaly::cobol
