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

}  // namespace
}  // namespace tessaly
