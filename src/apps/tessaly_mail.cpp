// tessalyMail: sends the mail a job file describes. Started by the server for a
// page's SENDMAIL command, or by hand: tessalyMail JOBFILE [/NODEL] [/LOG file]
// [/LOGEMAIL address] [/CFG settings] [/SAVE file] [/STAT]. Always exits with 0.
#include <csignal>

#include "common/home.hpp"
#include "mail/mail_run.hpp"

int main(int argc, char** argv) {
  // A server that drops the connection must not end the run by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const tessaly::CommandLine cl = tessaly::parse_command_line(argc, argv);
    tessaly::mail::RunMailProgram(cl.home, cl.args);
  } catch (...) {
  }
  return 0;
}
