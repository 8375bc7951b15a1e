/*
 * Decides at start-up whether the window program may run its server. It first claims the home
 * folder through TSingleInstance, then reads tessaly.dat for the language and the Service setting,
 * and reports each outcome through the injected message dialog. A running service is reported
 * before the lock result is looked at; otherwise a refused lock ends the program with its reason
 * shown.
 */
#include "gui/web_srv_start.hpp"

#include "common/config_server.hpp"
#include "gui/qt_lex_idioma.hpp"
#include "server/http/server_state.hpp"

namespace tessaly::gui {

StartVerdict CheckStart(const std::filesystem::path& home, TSingleInstance& instance, ServiceManager& services,
                        const TWindowDialogs& dialogs) {
  const TSingleInstance::Claim claim = instance.Take();
  if (claim == TSingleInstance::Claim::Answered) return StartVerdict::AskedFirst;

  TConfigServer config;
  config.FileName = home / "tessaly.dat";
  try {
    config.Load();
  } catch (const std::exception&) {
    // The server reports a configuration it cannot read when it starts.
  }
  QtMessages msg;
  msg.SetFile(LanguageFilePath(home, config.General.Language));
  const std::string title = kServerTitle;
  const auto say = [&](const QString& text) { dialogs.message(nullptr, text); };

  const bool service_runs = config.General.Service && services.Running();
  if (service_runs) {
    say(msg(title + " is installed as Service and Running now"));
    // Even when the service runs, a refused lock still returns Refused, so ExitCode gives 1;
    // otherwise ServiceRunning gives exit status 0.
    return claim == TSingleInstance::Claim::Refused ? StartVerdict::Refused : StartVerdict::ServiceRunning;
  }
  if (claim == TSingleInstance::Claim::Refused) {
    say(msg(title + ": another server is already running on this home folder") + "\n" +
        QString::fromStdString(home.string()) + "\n" + instance.RefusedReason());
    return StartVerdict::Refused;
  }
  // With Service set but not running, the window still starts, after a notice that it is only for
  // test.
  if (config.General.Service) say(msg(title + " Service not running, you can use this program only for test"));
  return StartVerdict::Go;
}

}  // namespace tessaly::gui
