/*
 * Builds the server's window over a TServerThread, with its buttons and a tray icon. The thread's
 * callbacks are queued onto the GUI thread through a QPointer, so none of them reaches a window
 * that has been destroyed. closingFromWindow_ and closed_ decide in closeEvent whether closing
 * asks for confirmation and the close password. Closing always stops the core before the
 * application quits.
 */
#include "gui/frm_web_srv.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QScrollBar>

#include "common/text.hpp"
#include "common/text_charset.hpp"
#include "server/http/server_state.hpp"

namespace tessaly::gui {

namespace {

// Turns the core's bytes into a QString through FileText, as everything from the core is shown.
QString Qs(const std::string& s) { return FileText(s); }

/** A typed password against the stored one (bytes of tessaly.dat: UTF-8 or
 *  Windows-1252). */
bool SamePassword(const QString& typed, const std::string& stored) {
  const std::string utf8 = typed.toStdString();
  // Compares the UTF-8 bytes first and then their Windows-1252 form, so a password stored in
  // either encoding matches what was typed.
  return utf8 == stored || Utf8ToCp1252(utf8) == stored;
}

}  // namespace

TfrmWebSrv::TfrmWebSrv(std::filesystem::path home, Options options, QWidget* parent)
    : QWidget(parent), home_(std::move(home)), options_(std::move(options)) {
  options_.dialogs.FillDefaults();
  setObjectName("frmWebSrv");
  setWindowTitle(kServerTitle);
  setWindowIcon(ServerIcon());
  createPages();
  createTrayIcon();

  QPointer<TfrmWebSrv> self(this);
  // Queues fn to run on the window's thread; when the window is already gone nothing is queued.
  const auto onGui = [self](auto fn) {
    if (self) QMetaObject::invokeMethod(self, std::move(fn), Qt::QueuedConnection);
  };
  TServerThread::Callbacks callbacks;
  // Every callback checks self again when it runs, since the window may be destroyed between
  // queueing and running.
  callbacks.changed = [self, onGui] { onGui([self] { if (self) self->updateStatus(); }); };
  callbacks.line = [self, onGui](const std::string& line) {
    // The line is converted on the calling thread, and only the QString is carried to the GUI
    // thread.
    onGui([self, text = Qs(line)] { if (self) self->addLine(text); });
  };
  callbacks.message = [self, onGui](const std::string& text) {
    onGui([self, text] { if (self) self->showMessage(Qs(text)); });
  };
  callbacks.password = [self, onGui](std::shared_ptr<TPasswordRequest> request) {
    // A request that can no longer be shown is cancelled, on this thread or later on the GUI one,
    // so it is always either answered or cancelled.
    if (!self) return request->Cancel();
    onGui([self, request] {
      if (self) self->askPassword(request);
      else request->Cancel();
    });
  };
  // Made last, once the callbacks are ready; it gets its own copy of the core options.
  core_ = std::make_unique<TServerThread>(home_, std::move(callbacks), options_.core);
}

TfrmWebSrv::~TfrmWebSrv() {
  // Stops the thread before it is destroyed, and while the window the callbacks point at still
  // exists.
  core_->Stop();
  core_.reset();
}

void TfrmWebSrv::createPages() {
  ui_ = BuildWindowPages(this, false);
  // The listeners are not started yet; updateStatus sets both buttons from the core's state.
  ui_.btnStop->setEnabled(false);
  auto* btnHide = NewButton(ui_.http, "btnHide", "Hide application");
  auto* btnClose = NewButton(ui_.http, "btnClose", "Stop and Close application");
  // Hide goes beside the other controls in row 2, and Close spans all three columns of row 3.
  ui_.httpGrid->addWidget(btnHide, 2, 2);
  ui_.httpGrid->addWidget(btnClose, 3, 0, 1, 3);
  connect(ui_.btnStart, &QPushButton::clicked, this, [this] { core_->StartListeners(); });
  connect(ui_.btnStop, &QPushButton::clicked, this, [this] { core_->StopListeners(); });
  connect(btnHide, &QPushButton::clicked, this, [this] { hideApplication(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { StopAndClose(); });
  connect(ui_.btnLogRefresh, &QPushButton::clicked, this, [this] { refreshLog(); });
  resize(560, 520);
}

void TfrmWebSrv::createTrayIcon() {
  tray_ = new QSystemTrayIcon(ServerIcon(), this);
  tray_->setObjectName("TrayIcon1");
  tray_->setToolTip("TESSALY WebServer");
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) ShowFromTray();
  });
}

void TfrmWebSrv::Initialise() {
  try {
    // A start that throws is only reported, so the window still comes up and Start can be pressed
    // again.
    core_->Start();
  } catch (const std::exception& e) {
    showMessage(Qs(e.what()));
  }
  // Runs in both cases, so the buttons reflect whether the listeners are up.
  updateStatus();
  if (core_->Status().systray) {
    tray_->show();  // starts in the notification area, the window not shown
    // Systray is set but there is no notification area, so a hidden window could not be reached;
    // it is minimised instead.
    if (!options_.tray_available) showMinimized();
  } else {
    show();
  }
}

void TfrmWebSrv::ShowFromTray() {
  // The icon is shown only while the window is hidden.
  if (tray_->isVisible()) tray_->hide();
  showNormal();
  raise();
  activateWindow();
}

void TfrmWebSrv::hideApplication() {
  if (options_.tray_available) {
    tray_->show();
    hide();
  } else {
    showMinimized();  // with no notification area a hidden window could not come back
  }
}

void TfrmWebSrv::StopAndClose() {
  // Marks the close as the window's own command, so closeEvent asks for confirmation and the
  // password.
  closingFromWindow_ = true;
  close();
}

void TfrmWebSrv::Quit() {
  // Clears the mark, so closeEvent closes without questions, unless the event comes from the
  // window system.
  closingFromWindow_ = false;
  close();  // a hidden window gets its close event too
}

void TfrmWebSrv::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, as when a minimised window is restored; the
  // setup below runs only on shows the program makes.
  if (event->spontaneous()) {
    core_->SetVisible(true);
    return;  // restored from minimised: the window was shown before
  }
  ui_.pageControl->setCurrentWidget(ui_.tabStatus);
  // Any earlier close that was refused leaves no mark behind.
  closingFromWindow_ = false;
  // The language file is read again on each show, so a language changed while the window was
  // hidden takes effect.
  const auto file = LanguageFilePath(home_, core_->Status().language);
  msg_.SetFile(file);
  try {
    TranslateForms(file, {this});
  } catch (const std::exception& e) {
    showMessage(Qs(e.what()));
  }
  setWindowTitle(kServerTitle);
  core_->SetVisible(true);
  // Runs on the core's thread, which is the thread that owns the controller.
  core_->Post([](TServerController& controller) { controller.WindowShown(); });
  updateStatus();
}

void TfrmWebSrv::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide, as when the window is minimised, leaves the visible state as it was.
  if (!event->spontaneous()) core_->SetVisible(false);
}

bool TfrmWebSrv::closePasswordGiven() {
  const std::string pass = core_->Status().pass_close;
  // An empty close password means none is asked.
  if (pass.empty()) return true;
  const auto typed = options_.dialogs.password(this, msg_("Password"), msg_("Password"));
  // A cancelled dialog gives no value and counts as a wrong password.
  return typed && SamePassword(*typed, pass);
}

void TfrmWebSrv::closeEvent(QCloseEvent* event) {
  // After the first accepted close, further close events, such as one caused by
  // QApplication::quit, go through without questions.
  if (closed_) return event->accept();
  // The title bar's close button is the window's own close command.
  if (event->spontaneous()) closingFromWindow_ = true;
  if (closingFromWindow_) {
    closingFromWindow_ = false;
    const QString question = msg_(std::string("Do you want unload and close the ") + kServerTitle + " ?");
    // Ignoring the event keeps the window open, and the mark was already cleared, so the next
    // close starts afresh.
    if (!options_.dialogs.confirm(this, question) || !closePasswordGiven()) return event->ignore();
  }
  // Set before the core is stopped, so a close event that comes while stopping is accepted at
  // once.
  closed_ = true;
  tray_->hide();
  core_->Stop();  // stops the listeners and writes the pending log lines
  event->accept();
  QApplication::quit();
}

void TfrmWebSrv::updateStatus() {
  const TServerStatus s = core_->Status();
  ui_.ShowCounters(QString::number(s.connected), QString::number(s.running), QString::number(s.total));
  // Start and Stop are always opposite, and follow whether the server is listening.
  ui_.btnStart->setEnabled(!s.listening);
  ui_.btnStop->setEnabled(s.listening);
  ui_.ShowSummary(Qs(s.summary));
  // As the updater last showed itself: a reload that turns it off leaves the labels.
  TDynDnsTexts dyn;
  dyn.enabled = s.dyndns.enabled;
  dyn.type = Qs(s.dyndns.type);
  dyn.host = Qs(s.dyndns.host);
  dyn.lookup = Qs(s.dyndns.status);
  dyn.server = Qs(s.dyndns.server_used);
  dyn.ip = Qs(s.dyndns.current_ip);
  ui_.ShowDynDns(dyn);
}

void TfrmWebSrv::addLine(const QString& line) {
  // Lines are dropped, not buffered, while monitoring is off or the window is hidden; refreshLog
  // reads the core's list instead.
  if (!ui_.chkMonitor->isChecked() || !isVisible()) return;
  ui_.memLog->appendPlainText(line);
  // Keeps the newest line in view.
  ui_.memLog->verticalScrollBar()->setValue(ui_.memLog->verticalScrollBar()->maximum());
}

void TfrmWebSrv::refreshLog() {
  QStringList lines;
  for (const std::string& line : core_->ActivityList()) lines << Qs(line);
  ui_.ShowLog(lines);
}

void TfrmWebSrv::askPassword(const std::shared_ptr<TPasswordRequest>& request) {
  const auto typed = options_.dialogs.password(this, msg_("Password"), msg_("Password"));
  // A cancelled dialog is answered with no password at all.
  if (!typed) return request->Answer(std::nullopt);
  // The controller compares bytes: hand it the password as tessaly.dat holds it.
  const std::string utf8 = typed->toStdString();
  const std::string pass = core_->Status().pass_close;
  // When the typed text matches in either encoding, the stored bytes are sent, so the controller's
  // byte comparison also succeeds for a Windows-1252 password. Otherwise the UTF-8 bytes are sent,
  // and they fail there.
  request->Answer(SamePassword(*typed, pass) ? pass : utf8);
}

void TfrmWebSrv::showMessage(const QString& text) { options_.dialogs.message(this, text); }

}  // namespace tessaly::gui
