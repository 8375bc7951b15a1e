#pragma once
// TGuiServicio: the window that stands in for the server when it runs as the system
// service. It starts and stops the service, polls the running server's counters
// ("/LoadVars" + code A) every second and, on demand, its activity list
// ("/GuiInterface"), over HTTP on this machine, with the local control key of the
// home folder.

#include <QNetworkAccessManager>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>

#include "common/config_server.hpp"
#include "service/service_manager.hpp"
#include "gui/qt_lex_idioma.hpp"
#include "gui/window_parts.hpp"

namespace tessaly::gui {

/** The "Services Enabled" text of the service window, from the configuration. */
std::string ServiceSummaryText(const TConfigServer& config);

class TGuiServicio : public QWidget {
 public:
  TGuiServicio(std::filesystem::path home, ServiceManager& services, TWindowDialogs dialogs,
               QWidget* parent = nullptr);

  /** Requests finished since the window was made (tests wait on it). */
  int Polls() const { return polls_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void FillStatusPage();
  void btnStartClick();
  void btnStopClick();
  void btnLogRefreshClick();
  void TimerVarsTimer();
  void TimerLogsTimer();
  void RequestLog();
  /** GET path from the server; done gets the answer's text, empty on any error. */
  void Get(const QString& path, std::function<void(const QString&)> done);

  std::filesystem::path home_;
  ServiceManager& services_;
  TWindowDialogs dialogs_;
  QtMessages msg_;
  TConfigServer config_;
  QString startTime_;
  bool startLineAdded_ = false;
  bool logsBusy_ = false;
  int polls_ = 0;

  TWindowPages ui_;
  QTimer* timerVars_ = nullptr;
  QTimer* timerLogs_ = nullptr;
  QNetworkAccessManager* httpCli1_ = nullptr;
};

}  // namespace tessaly::gui
