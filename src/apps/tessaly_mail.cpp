// tessalyMail: sends the mail a job file describes. Started by the server for a
// page's SENDMAIL command, or by hand: tessalyMail JOBFILE [/NODEL] [/LOG file]
// [/LOGEMAIL address] [/CFG settings] [/SAVE file] [/STAT]. Exits with 0 when the
// mail was sent (or saved), else with 1 and one line on standard error saying what
// failed. Only /STAT opens a window (and needs a display); without it nothing is shown.
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/home.hpp"
#include "common/text.hpp"
#include "mail/mail_run.hpp"
#include "mail/stat_window.hpp"

namespace {

bool WantsWindow(const std::vector<std::string>& args) {
  // Without any display the run goes on without its window rather than not at all.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr)
    return false;
  for (const std::string& a : args)
    if (tessaly::IEquals(a, "/STAT")) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A server that drops the connection must not end the run by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<std::string> failure;
  try {
    const tessaly::CommandLine cl = tessaly::ParseCommandLine(argc, argv);
    if (WantsWindow(cl.args)) {
      QApplication app(argc, argv);
      failure = tessaly::mail::RunMailWithWindow(cl.home, cl.args);
    } else {
      failure = tessaly::mail::RunMailProgram(cl.home, cl.args);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "cannot run: unknown failure";
  }
  if (!failure) return 0;
  std::fprintf(stderr, "tessalyMail: %s\n", tessaly::CollapseBlanks(*failure).c_str());
  return 1;
}
