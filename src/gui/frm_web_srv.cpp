#include "gui/frm_web_srv.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/text.hpp"
#include "server/server_state.hpp"

namespace tessaly::gui {

namespace {

QString qs(const std::string& s) { return FileText(s); }

QLabel* newLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

QPushButton* newButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

/** A typed password against the stored one (bytes of tessaly.dat: UTF-8 or
 *  Windows-1252). */
bool same_password(const QString& typed, const std::string& stored) {
  const std::string utf8 = typed.toStdString();
  return utf8 == stored || utf8_to_cp1252(utf8) == stored;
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
  const auto onGui = [self](auto fn) {
    if (self) QMetaObject::invokeMethod(self, std::move(fn), Qt::QueuedConnection);
  };
  TServerThread::Callbacks callbacks;
  callbacks.changed = [self, onGui] { onGui([self] { if (self) self->updateStatus(); }); };
  callbacks.line = [self, onGui](const std::string& line) {
    onGui([self, text = qs(line)] { if (self) self->addLine(text); });
  };
  callbacks.message = [self, onGui](const std::string& text) {
    onGui([self, text] { if (self) self->showMessage(qs(text)); });
  };
  callbacks.password = [self, onGui](std::shared_ptr<TPasswordRequest> request) {
    if (!self) return request->Cancel();
    onGui([self, request] {
      if (self) self->askPassword(request);
      else request->Cancel();
    });
  };
  core_ = std::make_unique<TServerThread>(home_, std::move(callbacks), options_.core);
}

TfrmWebSrv::~TfrmWebSrv() {
  core_->Stop();
  core_.reset();
}

void TfrmWebSrv::createPages() {
  pageControl_ = new QTabWidget(this);
  pageControl_->setObjectName("PageControl1");
  tabStatus_ = createStatusPage();
  pageControl_->addTab(tabStatus_, "Status");
  pageControl_->addTab(createLogPage(), "Activity log");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pageControl_);
  resize(560, 520);
}

QWidget* TfrmWebSrv::createStatusPage() {
  auto* page = new QWidget;
  page->setObjectName("tabStatus");

  auto* http = new QGroupBox("HTTP Server", page);
  http->setObjectName("grpHttpServer");
  auto* grid = new QGridLayout(http);
  grid->addWidget(newLabel(http, "lblConnectedCap", "Clients Connected:"), 0, 0);
  grid->addWidget(lblConnected_ = newLabel(http, "lblConnected", "0"), 0, 1);
  grid->addWidget(newLabel(http, "lblRunningCap", "Clients Running:"), 1, 0);
  grid->addWidget(lblRunning_ = newLabel(http, "lblRunning", "0"), 1, 1);
  grid->addWidget(newLabel(http, "lblTotalCap", "Total Access"), 2, 0);
  grid->addWidget(lblTotal_ = newLabel(http, "lblTotal", "0"), 2, 1);
  btnStart_ = newButton(http, "btnStart", "&Start service");
  btnStop_ = newButton(http, "btnStop", "St&op service");
  btnStop_->setEnabled(false);
  auto* btnHide = newButton(http, "btnHide", "Hide application");
  auto* btnClose = newButton(http, "btnClose", "Stop and Close application");
  grid->addWidget(btnStart_, 0, 2);
  grid->addWidget(btnStop_, 1, 2);
  grid->addWidget(btnHide, 2, 2);
  grid->addWidget(btnClose, 3, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  connect(btnStart_, &QPushButton::clicked, this, [this] { core_->StartListeners(); });
  connect(btnStop_, &QPushButton::clicked, this, [this] { core_->StopListeners(); });
  connect(btnHide, &QPushButton::clicked, this, [this] { hideApplication(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { StopAndClose(); });

  auto* dyn = new QGroupBox("DynDns Updater", page);
  dyn->setObjectName("grpDynDns");
  auto* dynLayout = new QGridLayout(dyn);
  dynLayout->addWidget(lblDynState_ = newLabel(dyn, "lblDynState", QString()), 0, 0);
  dynLayout->addWidget(lblDynType_ = newLabel(dyn, "lblDynType", QString()), 0, 1);
  dynLayout->addWidget(lblDynHost_ = newLabel(dyn, "lblDynHost", QString()), 1, 0, 1, 2);
  dynLayout->addWidget(newLabel(dyn, "lblDynLookup", QString()), 2, 0, 1, 2);
  dynLayout->addWidget(newLabel(dyn, "lblDynServer", QString()), 3, 0, 1, 2);
  dynLayout->addWidget(newLabel(dyn, "lblDynIP", QString()), 4, 0, 1, 2);
  ShowDynDnsState(lblDynState_, false);

  auto* services = new QGroupBox("Services Enabled", page);
  services->setObjectName("grpServices");
  memSummary_ = new QPlainTextEdit(services);
  memSummary_->setObjectName("memSummary");
  memSummary_->setReadOnly(true);
  auto* servicesLayout = new QVBoxLayout(services);
  servicesLayout->addWidget(memSummary_);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(http);
  layout->addWidget(dyn);
  layout->addWidget(services, 1);
  return page;
}

QWidget* TfrmWebSrv::createLogPage() {
  auto* page = new QWidget;
  page->setObjectName("tabLog");
  chkMonitor_ = new QCheckBox("Monitor online (only for debug)", page);
  chkMonitor_->setObjectName("chkMonitor");
  auto* refresh = newButton(page, "btnLogRefresh", "Refresh");
  connect(refresh, &QPushButton::clicked, this, [this] { refreshLog(); });
  memLog_ = NewLogBox(page, "memLog");
  auto* top = new QHBoxLayout;
  top->addWidget(chkMonitor_);
  top->addStretch(1);
  top->addWidget(refresh);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(top);
  layout->addWidget(memLog_, 1);
  return page;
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
    core_->Start();
  } catch (const std::exception& e) {
    showMessage(qs(e.what()));
  }
  updateStatus();
  if (core_->Status().systray) {
    tray_->show();  // starts in the notification area, the window not shown
    if (!options_.tray_available) showMinimized();
  } else {
    show();
  }
}

void TfrmWebSrv::ShowFromTray() {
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
  closingFromWindow_ = true;
  close();
}

void TfrmWebSrv::Quit() {
  closingFromWindow_ = false;
  close();  // a hidden window gets its close event too
}

void TfrmWebSrv::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) {
    core_->SetVisible(true);
    return;  // restored from minimised: the window was shown before
  }
  pageControl_->setCurrentWidget(tabStatus_);
  closingFromWindow_ = false;
  const auto file = LanguageFilePath(home_, core_->Status().language);
  msg_.SetFile(file);
  try {
    TranslateForms(file, {this});
  } catch (const std::exception& e) {
    showMessage(qs(e.what()));
  }
  setWindowTitle(kServerTitle);
  core_->SetVisible(true);
  updateStatus();
}

void TfrmWebSrv::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) core_->SetVisible(false);
}

bool TfrmWebSrv::closePasswordGiven() {
  const std::string pass = core_->Status().pass_close;
  if (pass.empty()) return true;
  const auto typed = options_.dialogs.password(this, msg_("Password"), msg_("Password"));
  return typed && same_password(*typed, pass);
}

void TfrmWebSrv::closeEvent(QCloseEvent* event) {
  if (closed_) return event->accept();
  // The title bar's close button is the window's own close command.
  if (event->spontaneous()) closingFromWindow_ = true;
  if (closingFromWindow_) {
    closingFromWindow_ = false;
    const QString question = msg_(std::string("Do you want unload and close the ") + kServerTitle + " ?");
    if (!options_.dialogs.confirm(this, question) || !closePasswordGiven()) return event->ignore();
  }
  closed_ = true;
  tray_->hide();
  core_->Stop();  // stops the listeners and writes the pending log lines
  event->accept();
  QApplication::quit();
}

void TfrmWebSrv::updateStatus() {
  const TServerStatus s = core_->Status();
  lblConnected_->setText(QString::number(s.connected));
  lblRunning_->setText(QString::number(s.running));
  lblTotal_->setText(QString::number(s.total));
  btnStart_->setEnabled(!s.listening);
  btnStop_->setEnabled(s.listening);
  const QString summary = qs(s.summary);
  if (memSummary_->toPlainText() != summary.trimmed()) memSummary_->setPlainText(summary.trimmed());
  // A reload that turns the updater off changes the labels only at the next start.
  if (s.dyndns_active && !dynDnsShown_) {
    dynDnsShown_ = true;
    ShowDynDnsState(lblDynState_, true);
    lblDynType_->setText(DynDnsTypeName(s.dyndns_type));
    lblDynHost_->setText("Host: " + qs(s.dyndns_host));
  }
}

void TfrmWebSrv::addLine(const QString& line) {
  if (!chkMonitor_->isChecked() || !isVisible()) return;
  memLog_->appendPlainText(line);
  memLog_->verticalScrollBar()->setValue(memLog_->verticalScrollBar()->maximum());
}

void TfrmWebSrv::refreshLog() {
  QStringList lines;
  for (const std::string& line : core_->ActivityList()) lines << qs(line);
  memLog_->setPlainText(lines.join('\n'));
  memLog_->verticalScrollBar()->setValue(memLog_->verticalScrollBar()->maximum());
}

void TfrmWebSrv::askPassword(const std::shared_ptr<TPasswordRequest>& request) {
  const auto typed = options_.dialogs.password(this, msg_("Password"), msg_("Password"));
  if (!typed) return request->Answer(std::nullopt);
  // The controller compares bytes: hand it the password as tessaly.dat holds it.
  const std::string utf8 = typed->toStdString();
  const std::string pass = core_->Status().pass_close;
  request->Answer(same_password(*typed, pass) ? pass : utf8);
}

void TfrmWebSrv::showMessage(const QString& text) { options_.dialogs.message(this, text); }

}  // namespace tessaly::gui
