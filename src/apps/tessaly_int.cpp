// tessaly_int: the window over the server when it runs as the system service.

#include <QApplication>
#include <QTimer>

#include "common/home.hpp"
#include "service/service_manager.hpp"
#include "gui/gui_servicio.hpp"
#include "gui/single_instance.hpp"
#include "gui/unix_signals.hpp"
#include "server/http/server_state.hpp"

int main(int argc, char** argv) {
  using namespace tessaly;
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
