#pragma once
// A listener in the test's own process, on its own loop thread, with a handler whose
// answers depend on the path; tests talk to it through support/http_client.hpp.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/units/body_file.hpp"
#include "server/loop/event_loop.hpp"
#include "server/http/http_listener.hpp"
#include "support/http_client.hpp"

namespace tessaly::test {

/** The byte at position i of every body the tests send. */
inline char BodyByte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

inline std::string MakeBody(std::uint64_t size) {
  std::string s(static_cast<std::size_t>(size), '\0');
  for (std::uint64_t i = 0; i < size; ++i) s[static_cast<std::size_t>(i)] = BodyByte(i);
  return s;
}

/** Paths: "/accept..." takes a body and answers what it got; "/missing" is 404;
 *  "/file/NAME" sends root/NAME as text/plain; every other path answers "ok". */
class TestHandler : public THttpHandler {
 public:
  std::filesystem::path root;  ///< set before the loop runs

  void OnClientConnect(TMyHttpConnection&) override {}
  void OnClientDisconnect(TMyHttpConnection&) override {}
  TAnswer OnRequest(TMyHttpConnection& conn) override {
    const std::string& target = conn.request.target;
    if (target.starts_with("/accept")) return TAnswer::Of(TAnswer::Kind::AcceptBody);
    if (target == "/missing") return TAnswer::Of(TAnswer::Kind::NotFound);
    if (target.starts_with("/file/")) {
      TAnswer a = TAnswer::Of(TAnswer::Kind::SendDocument);
      a.document = root / target.substr(6);
      a.content_type = "text/plain";
      return a;
    }

    return TAnswer::Page(200, "ok", "text/plain");
  }
  TAnswer OnBody(TMyHttpConnection& conn) override {
    const TRequest& r = conn.request;
    const std::string_view body = r.Body();
    bool same = body.size() == r.BodySize();
    for (std::size_t i = 0; same && i < body.size(); ++i) same = body[i] == BodyByte(i);
    std::string where = "memory";
    if (r.body_file) {
      char link[512];
      const std::string fd = "/proc/self/fd/" + std::to_string(r.body_file->Fd());
      const ssize_t n = ::readlink(fd.c_str(), link, sizeof link - 1);
      where = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "unknown file";
    }
    return TAnswer::Page(200, "size=" + std::to_string(r.BodySize()) + " same=" + (same ? "1" : "0") +
                                  " where=" + where, "text/plain");
  }
  void OnListenerFailed(THttpListener&, const std::string& message) override { Record(message); }
  void OnBackgroundError(const std::string& message, bool) override { Record(message); }

  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  void Record(const std::string& message) {
    std::lock_guard lock(mutex_);
    errors_.push_back(message);
  }
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

/** Listeners started on a loop that runs on its own thread until destruction. */
class LoopServer {
 public:
  LoopServer() = default;
  ~LoopServer() {
    if (thread_.joinable()) {
      Call([this] {
        for (auto& l : listeners_) l->CloseAll();
      });
      loop_.Stop();
      thread_.join();
    }
  }

  /** Starts one more listener (before Run). */
  THttpListener& Add(TListenerSettings settings) {
    settings.address = "127.0.0.1";
    listeners_.push_back(std::make_unique<THttpListener>(loop_, handler_, listeners_.empty()));
    listeners_.back()->Start(settings);
    return *listeners_.back();
  }
  void Run() {
    thread_ = std::thread([this] { loop_.Run(); });
  }
  /** Runs fn on the loop thread and waits for it. */
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    loop_.Post([&task] { task(); });
    return result.get();
  }
  int Port(std::size_t i = 0) const { return listeners_.at(i)->Port(); }
  TestHandler& Handler() { return handler_; }
  EventLoop& Loop() { return loop_; }

 private:
  EventLoop loop_;
  TestHandler handler_;
  std::vector<std::unique_ptr<THttpListener>> listeners_;
  std::thread thread_;
};

}  // namespace tessaly::test
