#pragma once
// TfrmWebSrv: the server's window. The server core runs on its own thread behind
// TServerThread; this window shows its counters, buttons, summary and activity log,
// and lives in the notification area when hidden.

#include <QSystemTrayIcon>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "gui/qt_lex_idioma.hpp"
#include "gui/window_parts.hpp"
#include "gui/server_thread.hpp"

namespace tessaly::gui {

class TfrmWebSrv : public QWidget {
 public:
  struct Options {
    TWindowDialogs dialogs;
    /** Whether a notification area exists; where none does, Hide minimises. */
    bool tray_available = QSystemTrayIcon::isSystemTrayAvailable();
    TControllerOptions core;
  };

  TfrmWebSrv(std::filesystem::path home, Options options, QWidget* parent = nullptr);
  ~TfrmWebSrv() override;

  /** Starts the server (load, start lines, listeners) and shows the window, or only
   *  the tray icon when Systray is set. A server that cannot listen is reported and
   *  the window stays, so Start can be pressed again. */
  void Initialise();
  /** Shows the window again (tray double click, a second start). */
  void ShowFromTray();
  /** "Stop and Close application". */
  void StopAndClose();
  /** Ends the program without questions (the session ends, a signal came): stops the
   *  server and writes its pending log lines. */
  void Quit();

  TServerThread& Core() { return *core_; }
  QSystemTrayIcon* TrayIcon() const { return tray_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void createPages();
  void createTrayIcon();
  void updateStatus();
  void addLine(const QString& line);
  void refreshLog();
  void hideApplication();
  void askPassword(const std::shared_ptr<TPasswordRequest>& request);
  bool closePasswordGiven();
  void showMessage(const QString& text);

  std::filesystem::path home_;
  Options options_;
  QtMessages msg_;
  std::unique_ptr<TServerThread> core_;
  bool closingFromWindow_ = false;
  bool closed_ = false;

  TWindowPages ui_;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace tessaly::gui
