// A page built by TPageOutput with DATAFORM and COMBO values, loaded by headless
// Chromium over HTTP: the dumped DOM shows the form filled by /js/cob_utils.js.
#include "server/cobol/page_output.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>

#include "common/files.hpp"
#include "support/temp_dir.hpp"
#include "support/chromium.hpp"

namespace tessaly::cobol {
namespace {

namespace fs = std::filesystem;
using test::DumpDom;
using test::FindChromium;

// Serves GET requests from a folder, one connection at a time, on a free port.
class FolderServer {
 public:
  // Binds to the loopback address with port zero, because the value-initialised sockaddr_in leaves
  // sin_port at 0 and the kernel then picks a free port; if socket, bind or listen fails, the
  // constructor throws with that call's errno.
  explicit FolderServer(fs::path root) : root_(std::move(root)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot listen");
    // getsockname reads back the port the kernel chose, for example 41523, which Port() then
    // reports for the URL.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The serving thread starts only after fd_ and port_ are set, because Serve reads fd_ at once.
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: stop_ is set, then shutdown and close make the blocked accept4 fail so
  // Serve returns; joining first would wait forever on a thread stuck in accept4.
  ~FolderServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  // Handles one client at a time: read the request head, map its path into root_, send a full
  // reply, close, and wait for the next connection.
  void Serve() {
    while (!stop_) {
      // A negative result ends the thread; this is also how the destructor's shutdown stops it.
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // A five-second receive timeout keeps a client that never finishes its headers from holding
      // the single serving thread.
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[4096];
      // Reads until the blank line that ends the headers, or until 64 KiB arrive, or until recv
      // fails, times out or the peer closes.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // From a request line such as "GET /page.htm HTTP/1.1", the first line is cut at the first
      // space and then at the next one, leaving "/page.htm".
      std::string path = request.substr(0, request.find("\r\n"));
      path = path.substr(path.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      std::string reply;
      // Any path holding ".." gets a 404; the leading slash is dropped so the path joins below
      // root_, and an unreadable file also leads to the 404 branch.
      auto body = path.find("..") == std::string::npos ? TryReadFile(root_ / path.substr(1)) : std::nullopt;
      if (body) {
        // Only the .js file needs a script type; every other file is served as HTML.
        const char* type = path.ends_with(".js") ? "text/javascript" : "text/html";
        reply = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n" + *body;
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
      }
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  fs::path root_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while Serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Skips instead of failing where no Chromium binary is found, so the suite still runs on machines
// without a browser.
TEST(PageBrowser, FormIsFilledByTheInjectedScript) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";

  test::TempDir dir;
  const fs::path doc = dir.Path() / "httpdoc";
  // cob_utils.js is copied into doc/js so the script tag the page gets, /js/cob_utils.js, resolves
  // against the server's root.
  fs::create_directories(doc / "js");
  fs::copy_file(fs::path(TESSALY_SOURCE_DIR) / "src/apps/home/httpdoc/js/cob_utils.js", doc / "js/cob_utils.js");
  // The template sits in the working folder and offers one field of each kind DATAFORM fills:
  // text, hidden, textarea, empty and preset selects, a lone checkbox, a checkbox group and a
  // radio group.
  WriteFileAtomic(dir.Path() / "form.htm",
                    "<html><head><title>Form</title></head>\r\n"
                    "<body onload=\"document.title='loaded';\">\r\n"
                    "<form>\r\n"
                    "<input type=\"text\" name=\"name\" value=\"\">\r\n"
                    "<input type=\"hidden\" name=\"Code\">\r\n"
                    "<textarea name=\"notes\"></textarea>\r\n"
                    "<select name=\"city\"></select>\r\n"
                    "<select name=\"size\"><option value=\"S\">S</option><option value=\"M\">M</option></select>\r\n"
                    "<input type=\"checkbox\" name=\"news\">\r\n"
                    "<input type=\"checkbox\" name=\"tags\" value=\"A\"><input type=\"checkbox\" name=\"tags\" value=\"B\">\r\n"
                    "<input type=\"radio\" name=\"pay\" value=\"cash\"><input type=\"radio\" name=\"pay\" value=\"card\">\r\n"
                    "</form>\r\n</body>\r\n</html>\r\n");

  PageSettings settings;
  settings.work_dir = dir.Path();
  settings.doc_dir = doc;
  TPageOutput page(settings);
  // The NAME value holds quotes and a closing script tag to test escaping inside the injected
  // script; in NOTES the C++ text "\\r\\n" is a literal backslash-r-backslash-n, not a line break.
  page.ProcessOutput(Lines{
      "<@ TEMPLATE \"form.htm\" @>",
      "<@ COMBO CITY \"Madrid\" \"MAD\" N @>",
      "<@ COMBO CITY \"Barcelona\" \"BCN\" N @>",
      "<@ DATAFORM NAME = 'Ann \"Lee\" </script>' @>",
      "<@ DATAFORM CODE = \"C-17\" @>",
      "<@ DATAFORM NOTES = 'one\\r\\ntwo' @>",
      "<@ DATAFORM CITY = \"BCN\" @>",
      "<@ DATAFORM SIZE = \"M\" @>",
      "<@ DATAFORM NEWS = \"Y\" @>",
      "<@ DATAFORM TAGS = \"B\" @>",
      "<@ DATAFORM PAY = \"card\" @>",
  });
  // Written into the served folder so it loads at /page.htm from the same origin as the script.
  WriteFileAtomic(doc / "page.htm", page.Output());

  FolderServer server(doc);
  const std::string dom = DumpDom(chromium, "http://127.0.0.1:" + std::to_string(server.Port()) + "/page.htm",
                                  dir.Path() / "profile");
  ASSERT_NE(dom.find("<title>loaded</title>"), std::string::npos) << dom;  // the page's own handler still ran
  // The quotes appear as &quot; because the browser serialises the value attribute; only the text
  // up to the closing script tag is matched.
  EXPECT_NE(dom.find(R"(name="name" value="Ann &quot;Lee&quot; )"), std::string::npos) << dom;
  // DATAFORM used the upper-case name CODE, yet the field named "Code" is the one expected to get
  // the value.
  EXPECT_NE(dom.find(R"(name="Code" value="C-17")"), std::string::npos) << dom;
  // The escaped line break in the value has become a real newline in the textarea.
  EXPECT_NE(dom.find("<textarea name=\"notes\">one\ntwo</textarea>"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<option value="BCN" selected="selected">Barcelona</option>)"), std::string::npos) << dom;
  // Only the option whose value matches the DATAFORM value is selected; the other option from
  // COMBO must stay unselected.
  EXPECT_EQ(dom.find(R"(<option value="MAD" selected)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<option value="M" selected="selected">M</option>)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(name="news" checked="checked")"), std::string::npos) << dom;
  // In a checkbox group only the box whose value matches is checked.
  EXPECT_NE(dom.find(R"(name="tags" value="B" checked="checked")"), std::string::npos) << dom;
  EXPECT_EQ(dom.find(R"(name="tags" value="A" checked)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(name="pay" value="card" checked="checked")"), std::string::npos) << dom;
}

}  // namespace
}  // namespace tessaly::cobol
