// tessalyMail: sends the mail a job file describes. Started by the server for a
// page's SENDMAIL command, or by hand: tessalyMail JOBFILE [/NODEL] [/LOG file]
// [/LOGEMAIL address] [/CFG settings] [/SAVE file] [/STAT]. Exits with 0 when the
// mail was sent (or saved), else with 1 and one line on standard error saying what
// failed. Only /STAT opens a window (and needs a display); without it nothing is shown.
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/home.hpp"
#include "common/text.hpp"
#include "mail/mail_run.hpp"
#include "mail/stat_window.hpp"

namespace {

constexpr tessaly::TProgramAbout kAbout{
    "tessalyMail",
    "usage: tessalyMail [--home DIR] JOBFILE [/NODEL] [/LOG FILE] [/LOGEMAIL ADDRESS]\n"
    "                   [/CFG SETTINGS] [/SAVE FILE] [/STAT]\n"
    "       tessalyMail --help | --version\n"
    "Sends the mail the job file JOBFILE describes.\n"
    "Options (switches in upper or lower case):\n"
    "  --home DIR, --home=DIR  home folder (else $TESSALY_HOME, else this program's folder)\n"
    "  /NODEL            keep the job file (it is deleted once the mail is sent)\n"
    "  /LOG FILE         the log file (a bare name is in the home folder)\n"
    "  /LOGEMAIL ADDRESS when the mail cannot be sent, a mail saying why goes there\n"
    "  /CFG SETTINGS     the settings file SETTINGS.dat instead of tessalyEmail.dat\n"
    "  /SAVE FILE        send nothing: write the HTML body the template gave into FILE\n"
    "  /STAT             show a window while sending (needs a display)\n"
    "  /NOERROR          accepted, changes nothing\n"
    "  -h, --help        this help;  --version  the version\n"
    "Files (in the home folder): tessalyEmail.dat (SMTP settings), tessalyemail.log (log).\n"
    "Exit codes: 0 the mail was sent or saved; 1 it was not, with one line on standard\n"
    "error; 2 an unknown --option.\n"};

// The switches that take the next argument as their value, which may be anything.
bool TakesValue(const std::string& arg) {
  const std::string sw = tessaly::ToUpper(arg);
  return sw == "/LOG" || sw == "/LOGEMAIL" || sw == "/CFG" || sw == "/SAVE";
}

/** The first "--" word that is not a switch's value: a mistyped option, not a job file. */
std::optional<std::string> UnknownOption(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--")) return args[i];
    if (TakesValue(args[i])) ++i;
  }
  return std::nullopt;
}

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
  if (const auto answered = tessaly::AnswerAbout(kAbout, argc, argv, std::cout)) return *answered;
  // A server that drops the connection must not end the run by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<std::string> failure;
  try {
    const tessaly::CommandLine cl = tessaly::ParseCommandLine(argc, argv);
    if (const auto unknown = UnknownOption(cl.args)) return tessaly::RejectOption(kAbout, *unknown, std::cerr);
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
