// tessaly: the server with its window and notification-area icon.

#include <signal.h>

#include <QApplication>
#include <QTimer>

#include <iostream>

#include "common/home.hpp"
#include "service/service_manager.hpp"
#include "gui/frm_web_srv.hpp"
#include "gui/single_instance.hpp"
#include "gui/unix_signals.hpp"
#include "gui/web_srv_start.hpp"
#include "server/http/server_state.hpp"

namespace {

constexpr tessaly::TProgramAbout kAbout{
    "tessaly",
    "usage: tessaly [--home DIR] [Qt options such as --platform NAME]\n"
    "       tessaly --help | --version\n"
    "Runs the TESSALY web server with its window and notification-area icon. A second\n"
    "start on the same home shows the first one's window and ends.\n"
    "Options:\n"
    "  --home DIR, --home=DIR  home folder (else $TESSALY_HOME, else this program's folder)\n"
    "  -h, --help              this help;  --version  the version\n"
    "Files (in the home folder): tessaly.dat (settings), xml/CODE.xml (projects),\n"
    "lang/ (window languages), Logs/ (logs), tessaly.lock (one window per home).\n"
    "Exit codes: 0 ended, or handed over to the window or service already running;\n"
    "1 another server (tessaly_svc) runs on this home; 2 an unknown --option.\n"};

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  // Before the Qt application: without a display it would end the program.
  if (const auto answered = AnswerAbout(kAbout, argc, argv, std::cout)) return *answered;
  if (const auto unknown = UnknownWindowOption(argc, argv)) return RejectOption(kAbout, *unknown, std::cerr);
  QApplication app(argc, argv);
  QApplication::setApplicationName(kServerTitle);
  QApplication::setQuitOnLastWindowClosed(false);  // the window may live in the tray
  const CommandLine cl = ParseCommandLine(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);

  gui::TWindowDialogs dialogs;
  dialogs.FillDefaults();
  // Messages also go to standard error, for a start from a terminal.
  dialogs.message = [box = dialogs.message](QWidget* parent, const QString& text) {
    std::cerr << "tessaly: " << text.toStdString() << std::endl;
    box(parent, text);
  };
  SystemdServiceManager services;
  gui::TSingleInstance instance(cl.home, "tessaly.lock", "tessaly");
  if (const auto verdict = gui::CheckStart(cl.home, instance, services, dialogs); verdict != gui::StartVerdict::Go)
    return gui::ExitCode(verdict);

  gui::TfrmWebSrv::Options options;
  options.dialogs = dialogs;
  gui::TfrmWebSrv window(cl.home, options);
  instance.onMessage = [&window](const QByteArray&) { window.ShowFromTray(); };
  gui::HandleQuitSignals([&window] { window.Quit(); });
  // From inside the event loop: a message shown at start must not outlive a quit.
  QTimer::singleShot(0, &window, [&window] { window.Initialise(); });
  return QApplication::exec();
}
