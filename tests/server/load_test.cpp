// The real tessaly_svc under load that grows with the size of requests: a small static
// GET from another client must still be answered promptly.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "server/svc_process.hpp"
#include "support/gunzip.hpp"
#include "support/test_home.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Gunzip;
using Clock = std::chrono::steady_clock;
using test::ParseResponse;
using test::RawClient;
using test::Response;
using test::SvcProcess;

/** Letters without much to gain from compression: zlib works hard on them. */
std::string BusyText(std::size_t size, std::uint32_t seed) {
  std::string s(size, ' ');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 20);
  }
  return s;
}

constexpr std::size_t kDocuments = 10;
constexpr std::size_t kDocumentSize = 4900000;  // just inside the compressed range
constexpr std::size_t kUpload = 60000000;

TEST(Load, SmallStaticGetIsAnsweredPromptlyWhileBigRequestsAreInFlight) {
  test::TestHome home;
  home.Document("index.html", "<html>home</html>");
  home.Document("small.txt", "small and quick");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kDocuments; ++i) {
    texts.push_back(BusyText(kDocumentSize, static_cast<std::uint32_t>(i + 1)));
    home.Document("big" + std::to_string(i) + ".txt", texts.back());
  }
  home.Sections("<MIMETYPES><Mime Type=\"text/plain\">txt</Mime><Mime Type=\"text/html\">html</Mime></MIMETYPES>"
                "<CACHE><ContentEncodingActive>Y</ContentEncodingActive></CACHE>");
  SvcProcess svc(home.Path());
  const int port = svc.port;

  std::atomic<int> running{0};
  std::vector<std::thread> load;
  std::vector<int> document_ok(kDocuments, 0);
  for (std::size_t i = 0; i < kDocuments; ++i) {
    ++running;
    load.emplace_back([&, i] {
      RawClient c(port);
      c.Send("GET /big" + std::to_string(i) + ".txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
      const Response r = ParseResponse(c.ReadAll(30000));
      document_ok[i] = r.status == 200 && (r.Header("content-encoding") == "gzip" ? Gunzip(r.body) : r.body) == texts[i];
      --running;
    });
  }
  // A 60 MB body sent at full speed to a document, and one streamed slowly to a path
  // that takes bodies (PUT takes any; nothing is there, so 404 once it is in).
  const std::string upload = BusyText(kUpload, 99);
  int static_post_status = 0;
  int slow_put_status = 0;
  ++running;
  load.emplace_back([&] {
    RawClient c(port);
    c.Send("POST /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(kUpload) +
           "\r\n\r\n");
    c.Send(upload);
    static_post_status = ParseResponse(c.ReadAll(30000)).status;
    --running;
  });
  ++running;
  load.emplace_back([&] {
    RawClient c(port);
    c.Send("PUT /incoming/upload.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
           std::to_string(kUpload) + "\r\n\r\n");
    const std::size_t piece = kUpload / 30;
    for (std::size_t at = 0; at < kUpload; at += piece) {
      c.Send(std::string_view(upload).substr(at, piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a steady, slow sender
    }
    slow_put_status = ParseResponse(c.ReadAll(30000)).status;
    --running;
  });

  // Another client asks for a small document again and again while all that goes on.
  std::vector<double> waits_ms;
  while (running > 0) {
    const auto start = Clock::now();
    const Response r = test::Request(port, "GET", "/small.txt");
    waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(r.body, "small and quick");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // pace of the asking client
  }
  for (auto& t : load) t.join();

  for (std::size_t i = 0; i < kDocuments; ++i) EXPECT_TRUE(document_ok[i]) << "big" << i;
  EXPECT_EQ(static_post_status, 405);
  EXPECT_EQ(slow_put_status, 404);
  ASSERT_GE(waits_ms.size(), 10u);
  std::sort(waits_ms.begin(), waits_ms.end());
  const double p99 = waits_ms[std::min(waits_ms.size() - 1, waits_ms.size() * 99 / 100)];
  std::cout << "small GET under load: " << waits_ms.size() << " answers, median " << waits_ms[waits_ms.size() / 2]
            << " ms, p99 " << p99 << " ms, slowest " << waits_ms.back() << " ms\n";
  EXPECT_LT(waits_ms.back(), 1000.0) << "a small GET waited behind big requests";
}

}  // namespace
}  // namespace tessaly
