// The summary of the services the controller shows after each load of tessaly.dat.
#include "server/http/controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "server/loop/event_loop.hpp"
#include "support/test_home.hpp"

namespace tessaly {
namespace {

class SummaryWindow : public THeadlessWindow {
 public:
  void ShowSummary(const std::string& summary) override { shown = summary; }
  std::string shown;
};

// The warm gateways are named in the summary only when there are any.
TEST(ControllerSummary, NamesTheWarmGatewaysWhenThereAreAny) {
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  struct Row { const char* cobcgi; std::string line; bool shown; };
  const Row rows[] = {
      {"<Active>Y</Active><Workers>3</Workers>", "COBOL Workers: 3\r\n", true},
      {"<Active>Y</Active>", "COBOL Workers: " + std::to_string(cores) + "\r\n", true},
      {"<Active>Y</Active><Workers>0</Workers>", "COBOL Workers", false},
      {"<Active>N</Active><Workers>3</Workers>", "COBOL Workers", false},
  };
  for (const Row& r : rows) {
    test::TestHome home;
    home.Sections(std::string("<COBCGI>") + r.cobcgi + "</COBCGI>");
    EventLoop loop;
    SummaryWindow window;
    TServerController controller(loop, home.Path(), window);
    controller.LoadAndApply();
    EXPECT_EQ(window.shown.find(r.line) != std::string::npos, r.shown) << r.cobcgi << "\n" << window.shown;
  }
}

// The listening address follows the port when set; every interface needs no line.
TEST(ControllerSummary, NamesTheAddressWhenOneIsSet) {
  struct Row { const char* address; const char* shown; };
  const Row rows[] = {{"127.0.0.1", "Port: 0\r\nAddress: 127.0.0.1\r\nDocs: "}, {"", "Port: 0\r\nDocs: "}};
  for (const Row& r : rows) {
    test::TestHome home;
    home.settings.General.Address = r.address;
    home.Save();
    EventLoop loop;
    SummaryWindow window;
    TServerController controller(loop, home.Path(), window);
    controller.LoadAndApply();
    EXPECT_NE(window.shown.find(r.shown), std::string::npos) << r.address << "\n" << window.shown;
    if (!*r.address) EXPECT_EQ(window.shown.find("Address"), std::string::npos) << window.shown;
  }
}

}  // namespace
}  // namespace tessaly
