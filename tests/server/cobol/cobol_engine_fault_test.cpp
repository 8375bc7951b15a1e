// The engine in this process, driven as the listener drives it, with real GnuCOBOL
// programs: faults injected into an execution's steps must still end it with one
// answer, free its registry entry and leave no file behind.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>

#include "common/work_folders.hpp"
#include "server/cobol/cgi_exec.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/cobol/engine_fixture.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;

class CobolEngineFaults : public testing::Test {
 protected:
  void SetUp() override {
    WriteHome(dir_, Options{});
    auto config = std::make_shared<TConfigServer>();
    config->General.TempDir = temp_.string();
    config->General.DirDoc = (home_ / "httpdoc").string();
    config->General.ShowWarnings = true;
    config->CobCgi.Active = true;
    config->CobCgi.AllowUploads = true;
    config->CobCgi.TimeoutRuntime = "10";
    config->CobCgi.Workers = "0";
    state_.ApplySettings(config);
    engine_.emplace(state_, [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      loop_.push_back(std::move(fn));
    }, 2);
  }
  void TearDown() override {
    TCgiExec::fault_hook_for_tests = nullptr;
    engine_.reset();
  }

  /** Hands a request over as the listener does; the answer is recorded. */
  void HandOff(const std::string& params, std::string body = {}, std::string content_type = {}) {
    TMyHttpConnection conn;
    conn.number = ++number_;
    conn.text = std::to_string(conn.number);
    conn.peer = conn.local = "127.0.0.1";
    conn.kind = RequestKind::Application;
    conn.request.method = body.empty() ? "GET" : "POST";
    conn.request.version = "HTTP/1.1";
    if (!content_type.empty()) conn.request.headers.emplace_back("Content-Type", content_type);
    conn.request.body = std::move(body);
    conn.Params = params;
    conn.send_later = [this](TAnswer a) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(a));
    };
    ASSERT_EQ(engine_->HandOff(conn).kind, TAnswer::Kind::Deferred);
  }

  /** Runs the loop's tasks until done() holds or 20 s pass. */
  bool RunLoopUntil(const std::function<bool()>& done) {
    return test::WaitFor(
        [&] {
          for (;;) {
            std::function<void()> task;
            {
              std::lock_guard lock(mutex_);
              if (loop_.empty()) break;
              task = std::move(loop_.front());
              loop_.pop_front();
            }
            task();
          }
          return done();
        },
        20s);
  }
  std::vector<TAnswer> Answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  /** Work files left in the temporary folder and the private work folder. */
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> left;
    const TWorkFolders f = WorkFoldersOf(temp_);
    for (const auto& e : fs::directory_iterator(temp_))
      if (!e.path().filename().string().starts_with("sess_") && e.path() != f.root)
        left.push_back(e.path().filename().string());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.work, ec)) left.push_back("work/" + e.path().filename().string());
    return left;
  }

  test::TestHome dir_;  ///< the home folder
  fs::path home_ = dir_.Path();
  fs::path temp_ = dir_ / "tmp";
  TServerState state_{home_};
  std::mutex mutex_;
  std::deque<std::function<void()>> loop_;
  std::vector<TAnswer> answers_;
  std::uint32_t number_ = 0;
  std::optional<TCobolEngine> engine_;
};

// A step that throws, on a small request (run on the loop) and on one with an upload
// (run on a worker), after the program ran or before: the client gets a 500 page, the
// registry forgets the execution, the running count drops, and the work files and the
// upload are gone.
TEST_F(CobolEngineFaults, AStepThatThrowsEndsTheExecutionWithOneAnswer) {
  const std::string upload =
      "--B\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"kept.txt\"\r\n\r\nfile content\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nup\r\n--B--\r\n";
  struct Row {
    const char* name;
    const char* step;
    std::string body, content_type;
  };
  const Row rows[] = {
      {"Finish, small request", "Finish", "", ""},
      {"Finish, upload on a worker", "Finish", upload, "multipart/form-data; boundary=B"},
      {"Run, small request", "Run", "", ""},
      {"Run, upload on a worker", "Run", upload, "multipart/form-data; boundary=B"},
      {"SEND_RESULT", "SEND_RESULT", "", ""},
  };
  for (const Row& row : rows) {
    answers_.clear();
    TCgiExec::fault_hook_for_tests = [step = std::string(row.step)](std::string_view now) {
      if (now == step) throw std::runtime_error("injected fault");
    };
    HandOff("ProID=TESTS&prog=webecho&name=fault", row.body, row.content_type);
    EXPECT_EQ(state_.registry.Count(), 1) << row.name;
    ASSERT_TRUE(RunLoopUntil([&] { return !Answers().empty() && state_.registry.Count() == 0; }))
        << row.name << ": answers " << Answers().size() << ", registry " << state_.registry.Count();
    ASSERT_EQ(Answers().size(), 1u) << row.name;
    EXPECT_EQ(Answers()[0].kind, TAnswer::Kind::Text) << row.name;
    EXPECT_EQ(Answers()[0].status, 500) << row.name;
    EXPECT_EQ(state_.running_executions, 0) << row.name;
    EXPECT_TRUE(RunLoopUntil([&] { return WorkFiles().empty(); })) << row.name << testing::PrintToString(WorkFiles());
  }
  // Without a fault the same engine answers the page.
  TCgiExec::fault_hook_for_tests = nullptr;
  answers_.clear();
  HandOff("ProID=TESTS&prog=webecho&name=fine");
  ASSERT_TRUE(RunLoopUntil([&] { return !Answers().empty() && state_.registry.Count() == 0; }));
  EXPECT_EQ(Answers()[0].status, 200);
  EXPECT_NE(Answers()[0].body.find("NAME=[fine]"), std::string::npos) << Answers()[0].body;
}

}  // namespace
}  // namespace tessaly::cobol
