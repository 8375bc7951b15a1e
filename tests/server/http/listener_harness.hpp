#pragma once
// A listener in the test's own process, on its own loop thread, with a handler whose
// answers depend on the path, and a raw client that tells a clean end of the
// connection from a reset.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace tessaly::test {

/** The byte at position i of every body the tests send. */
inline char body_byte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

inline std::string make_body(std::uint64_t size) {
  std::string s(static_cast<std::size_t>(size), '\0');
  for (std::uint64_t i = 0; i < size; ++i) s[static_cast<std::size_t>(i)] = body_byte(i);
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
    for (std::size_t i = 0; same && i < body.size(); ++i) same = body[i] == body_byte(i);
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
      loop_.stop();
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
    thread_ = std::thread([this] { loop_.run(); });
  }
  /** Runs fn on the loop thread and waits for it. */
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    loop_.post([&task] { task(); });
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

/** A plain TCP client to 127.0.0.1 that reports errors instead of hiding them. */
class TestClient {
 public:
  explicit TestClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  /** Sends everything; 0 or the errno that stopped it. */
  int Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EPIPE;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
  void EndOutput() { ::shutdown(fd_, SHUT_WR); }
  /** Reads until the header and Content-Length bytes of body are in (or timeout_ms
   *  without data); what came. */
  std::string ReadAnswer(int timeout_ms = 5000) {
    while (true) {
      const auto end = in_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::string head = in_.substr(0, end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const auto at = head.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
        if (in_.size() >= end + 4 + length) {
          std::string answer = in_.substr(0, end + 4 + length);
          in_.erase(0, end + 4 + length);
          return answer;
        }
      }
      if (ReadSome(timeout_ms) <= 0) return std::exchange(in_, {});
    }
  }
  /** How the connection ended: 0 for a clean end (FIN), the errno of a reset, or -1
   *  when it did not end within timeout_ms. Data still coming is read and dropped. */
  int EndOfInput(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()).count());
      const ssize_t n = ReadSome(std::max(left, 1));
      if (n == 0) return 0;
      if (n < 0 && last_error_ != 0) return last_error_;
    }
    return -1;
  }
  int fd() const { return fd_; }

 private:
  /** Bytes read into in_, 0 at the end, -1 on timeout (last_error_ 0) or error. */
  ssize_t ReadSome(int timeout_ms) {
    last_error_ = 0;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) last_error_ = errno;
    if (n > 0) in_.append(chunk, static_cast<std::size_t>(n));
    return n;
  }

  int fd_ = -1;
  bool connected_ = false;
  int last_error_ = 0;
  std::string in_;
};

inline int status_of(const std::string& answer) {
  return answer.size() >= 12 && answer.starts_with("HTTP/1.") ? std::stoi(answer.substr(9, 3)) : 0;
}

inline std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace tessaly::test
