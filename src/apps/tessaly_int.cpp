// tessaly_int: the window over the server when it runs as the system service.

#include <QApplication>
#include <QTimer>

#include <iostream>

#include "common/home.hpp"
#include "service/service_manager.hpp"
#include "gui/gui_servicio.hpp"
#include "gui/single_instance.hpp"
#include "gui/unix_signals.hpp"
#include "server/http/server_state.hpp"

namespace {

constexpr tessaly::TProgramAbout kAbout{
    "tessaly_int",
    "usage: tessaly_int [--home DIR] [Qt options such as --platform NAME]\n"
    "       tessaly_int --help | --version\n"
    "The window over the TESSALY web server running as the system service\n"
    "(tessaly_web_server.service): starts, stops and shows it. A second start on the\n"
    "same home shows the first one's window and ends.\n"
    "Options:\n"
    "  --home DIR, --home=DIR  home folder (else $TESSALY_HOME, else this program's folder)\n"
    "  -h, --help              this help;  --version  the version\n"
    "Files (in the home folder): tessaly.dat (settings), lang/ (window languages),\n"
    "tessaly_int.lock (one window per home).\n"
    "Exit codes: 0 ended or handed over to the window already open; 2 an unknown --option.\n"};

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  // Before the Qt application: without a display it would end the program.
  if (const auto answered = AnswerAbout(kAbout, argc, argv, std::cout)) return *answered;
  if (const auto unknown = UnknownWindowOption(argc, argv)) return RejectOption(kAbout, *unknown, std::cerr);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString(kServerTitle) + " Interface");
  const CommandLine cl = ParseCommandLine(argc, argv);

  // A second start shows the first one's window and ends.
  gui::TSingleInstance instance(cl.home, "tessaly_int.lock", "tessaly_int");
  if (instance.Take() != gui::TSingleInstance::Claim::First) return 0;

  SystemdServiceManager services;
  gui::TGuiServicio window(cl.home, services, {});
  instance.onMessage = [&window](const QByteArray&) {
    window.showNormal();
    window.raise();
    window.activateWindow();
  };
  gui::HandleQuitSignals([] { QApplication::quit(); });
  // From inside the event loop: the service message shown at show must not outlive a quit.
  QTimer::singleShot(0, &window, [&window] { window.show(); });
  return QApplication::exec();
}
