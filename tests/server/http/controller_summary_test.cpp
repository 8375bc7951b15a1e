// The summary of the services the controller shows after each load of tessaly.dat.
#include "server/http/controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/files.hpp"
#include "server/loop/event_loop.hpp"
#include "support/temp_dir.hpp"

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
    test::TempDir home;
    write_file_atomic(home / "tessaly.dat", std::string("<W><COBCGI>") + r.cobcgi + "</COBCGI></W>");
    EventLoop loop;
    SummaryWindow window;
    TServerController controller(loop, home.path(), window);
    controller.LoadAndApply();
    EXPECT_EQ(window.shown.find(r.line) != std::string::npos, r.shown) << r.cobcgi << "\n" << window.shown;
  }
}

}  // namespace
}  // namespace tessaly
