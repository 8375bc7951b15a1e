#include "gui/gui_servicio.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "common/text.hpp"
#include "server/server_state.hpp"

namespace tessaly::gui {

namespace {

constexpr int kRequestTimeoutMs = 30000;
/** Bytes of an answer taken at most (the activity list is 100 lines). */
constexpr qint64 kMaxAnswer = 1 << 20;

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

QStringList answerLines(const QString& text) {
  QString t = text;
  t.replace("\r\n", "\n");
  QStringList lines = t.split('\n');
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

std::string ServiceSummaryText(const TConfigServer& config) {
  std::string t;
  const auto line = [&t](const std::string& l) { t += l + "\r\n"; };
  line(kServerBanner);
  line("Port: " + config.General.Port);
  line("Docs: " + config.General.DirDoc);
  line("Default: " + config.General.DefaultDoc);
  if (config.CobCgi.Active) line("COBCGI Enabled");
  if (config.Virtuals.Active) line("VIRTUALS Enabled");
  if (config.Alias.Active) line("ALIAS Enabled");
  if (config.Cgi.Active) line("CGI-BIN Enabled");
  if (config.Isapi.Active) line("ISAPI Enabled");
  if (config.Auth.Active) line("AUTH Enabled");
  if (config.CobCgi.AllowUploads) line("Allow Uploads");
  if (config.CobCgi.AllowKeepAlive == "1") line("Allow Keep-Alive: ALWAYS");
  else if (config.CobCgi.AllowKeepAlive == "2") line("Allow Keep-Alive: NEVER");
  else line("Allow Keep-Alive: DEPEND ON REQUEST");
  return t;
}

TGuiServicio::TGuiServicio(std::filesystem::path home, ServiceManager& services, TWindowDialogs dialogs,
                           QWidget* parent)
    : QWidget(parent), home_(std::move(home)), services_(services), dialogs_(std::move(dialogs)) {
  dialogs_.FillDefaults();
  setObjectName("GuiServicio");
  setWindowTitle(QString(kServerTitle) + " - Service Interface");
  setWindowIcon(ServerIcon());
  config_.FileName = home_ / "tessaly.dat";

  pageControl_ = new QTabWidget(this);
  pageControl_->setObjectName("PageControl1");

  // "Status" page.
  tabStatus_ = new QWidget;
  tabStatus_->setObjectName("tabStatus");
  auto* http = new QGroupBox("HTTP Server", tabStatus_);
  http->setObjectName("grpHttpServer");
  auto* grid = new QGridLayout(http);
  grid->addWidget(newLabel(http, "lblConnectedCap", "Clients Connected:"), 0, 0);
  grid->addWidget(lblConnected_ = newLabel(http, "lblConnected", "0"), 0, 1);
  grid->addWidget(newLabel(http, "lblRunningCap", "Clients Running:"), 1, 0);
  grid->addWidget(lblRunning_ = newLabel(http, "lblRunning", "0"), 1, 1);
  grid->addWidget(newLabel(http, "lblTotalCap", "Total Access"), 2, 0);
  grid->addWidget(lblTotal_ = newLabel(http, "lblTotal", "0"), 2, 1);
  grid->addWidget(btnStart_ = newButton(http, "btnStart", "&Start service"), 0, 2);
  grid->addWidget(btnStop_ = newButton(http, "btnStop", "St&op service"), 1, 2);
  auto* btnClose = newButton(http, "btnClose", "Close Interface");
  grid->addWidget(btnClose, 2, 2);
  grid->setColumnStretch(1, 1);
  connect(btnStart_, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnStop_, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });

  auto* dyn = new QGroupBox("DynDns Updater", tabStatus_);
  dyn->setObjectName("grpDynDns");
  auto* dynLayout = new QGridLayout(dyn);
  dynLayout->addWidget(lblDynState_ = newLabel(dyn, "lblDynState", QString()), 0, 0);
  dynLayout->addWidget(lblDynType_ = newLabel(dyn, "lblDynType", QString()), 0, 1);
  dynLayout->addWidget(lblDynHost_ = newLabel(dyn, "lblDynHost", QString()), 1, 0, 1, 2);
  int row = 2;
  for (const char* name : {"lblDynLookup", "lblDynServer", "lblDynIP"}) {
    dynOthers_ << newLabel(dyn, name, QString());
    dynLayout->addWidget(dynOthers_.last(), row++, 0, 1, 2);
  }

  auto* services_box = new QGroupBox("Services Enabled", tabStatus_);
  services_box->setObjectName("grpServices");
  memSummary_ = new QPlainTextEdit(services_box);
  memSummary_->setObjectName("memSummary");
  memSummary_->setReadOnly(true);
  (new QVBoxLayout(services_box))->addWidget(memSummary_);
  auto* statusLayout = new QVBoxLayout(tabStatus_);
  statusLayout->addWidget(http);
  statusLayout->addWidget(dyn);
  statusLayout->addWidget(services_box, 1);
  pageControl_->addTab(tabStatus_, "Status");

  // "Activity log" page.
  auto* tabLog = new QWidget;
  tabLog->setObjectName("tabLog");
  auto* refresh = newButton(tabLog, "btnLogRefresh", "Refresh");
  chkMonitor_ = new QCheckBox("Monitor online (only for debug)", tabLog);
  chkMonitor_->setObjectName("chkMonitor");
  memLog_ = NewLogBox(tabLog, "memLog");
  connect(refresh, &QPushButton::clicked, this, [this] { btnLogRefreshClick(); });
  auto* top = new QHBoxLayout;
  top->addWidget(refresh);
  top->addWidget(chkMonitor_);
  top->addStretch(1);
  auto* logLayout = new QVBoxLayout(tabLog);
  logLayout->addLayout(top);
  logLayout->addWidget(memLog_, 1);
  pageControl_->addTab(tabLog, "Activity log");

  (new QVBoxLayout(this))->addWidget(pageControl_);
  resize(520, 500);

  timerVars_ = new QTimer(this);
  timerVars_->setObjectName("TimerVars");
  timerVars_->setInterval(1000);
  connect(timerVars_, &QTimer::timeout, this, [this] { TimerVarsTimer(); });
  timerLogs_ = new QTimer(this);
  timerLogs_->setObjectName("TimerLogs");
  timerLogs_->setInterval(2000);
  connect(timerLogs_, &QTimer::timeout, this, [this] { TimerLogsTimer(); });
  httpCli1_ = new QNetworkAccessManager(this);
  httpCli1_->setObjectName("HttpCli1");
}

void TGuiServicio::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TGuiServicio::FormShow() {
  startTime_.clear();
  startLineAdded_ = false;
  try {
    config_.Load();  // a missing file leaves the defaults (port 8080)
  } catch (const std::exception& e) {
    dialogs_.message(this, QString::fromStdString(e.what()));
  }
  msg_.SetFile(LanguageFilePath(home_, config_.General.Language));
  try {
    TranslateForms(LanguageFilePath(home_, config_.General.Language), {this});
  } catch (const std::exception& e) {
    dialogs_.message(this, FileText(e.what()));
  }
  setWindowTitle(QString(kServerTitle) + " - Service Interface");
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

  pageControl_->setCurrentWidget(tabStatus_);
  btnStart_->setEnabled(false);
  btnStop_->setEnabled(true);
  if (!services_.Installed()) {
    dialogs_.message(this, msg_("TESSALY is not installed like Service"));
    btnStart_->setEnabled(false);
    btnStop_->setEnabled(false);
  } else if (!services_.Running()) {
    dialogs_.message(this, msg_("TESSALY Service is not running"));
    btnStart_->setEnabled(true);
    btnStop_->setEnabled(false);
  }
  logsBusy_ = false;
  timerVars_->start();
  timerLogs_->start();
  FillStatusPage();
}

void TGuiServicio::FillStatusPage() {
  ShowDynDnsState(lblDynState_, false);
  lblDynType_->clear();
  lblDynHost_->clear();
  for (QLabel* label : dynOthers_) label->clear();
  if (config_.DynDNS.Active) {
    lblDynType_->setText(DynDnsTypeName(config_.DynDNS.Type));
    ShowDynDnsState(lblDynState_, true);
    lblDynHost_->setText("Host: " + FileText(config_.DynDNS.Hostname));
  }
  memSummary_->setPlainText(FileText(ServiceSummaryText(config_)).trimmed());
}

void TGuiServicio::Get(const QString& path, std::function<void(const QString&)> done) {
  const QString port = FileText(std::string(trim(config_.General.Port)));
  QNetworkRequest request(QUrl("http://localhost:" + port + path));
  request.setTransferTimeout(kRequestTimeoutMs);
  // One connection per request: the server leaves each "/LoadVars" out of its count.
  request.setRawHeader("Connection", "close");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  QNetworkReply* reply = httpCli1_->get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxAnswer) reply->abort();  // not the server's answer: give up on it
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
    reply->deleteLater();
    ++polls_;
    QString text;
    if (reply->error() == QNetworkReply::NoError) text = FileText(reply->read(kMaxAnswer).toStdString());
    done(text);
  });
}

void TGuiServicio::TimerVarsTimer() {
  timerVars_->stop();
  Get("/LoadVars" + FileText(config_.General.CodeA), [this](const QString& answer) {
    for (const QString& line : answerLines(answer)) {
      const QString code = line.left(2);
      const QString value = line.mid(3);
      if (code == "01") lblConnected_->setText(value);
      else if (code == "02") lblRunning_->setText(value);
      else if (code == "03") lblTotal_->setText(value);
      else if (code == "04") startTime_ = value;
    }
    if (!startTime_.isEmpty() && !startLineAdded_) {
      memSummary_->appendPlainText("START: " + startTime_);
      startLineAdded_ = true;
    }
    timerVars_->start();
  });
}

void TGuiServicio::RequestLog() {
  logsBusy_ = true;
  Get("/GuiInterface", [this](const QString& answer) {
    memLog_->setPlainText(answerLines(answer).join('\n'));
    memLog_->verticalScrollBar()->setValue(memLog_->verticalScrollBar()->maximum());
    logsBusy_ = false;
  });
}

void TGuiServicio::TimerLogsTimer() {
  if (logsBusy_) return;
  if (chkMonitor_->isChecked() && btnStop_->isEnabled()) RequestLog();
}

void TGuiServicio::btnLogRefreshClick() {
  if (logsBusy_) return;
  if (!chkMonitor_->isChecked() && btnStop_->isEnabled()) RequestLog();
}

void TGuiServicio::btnStartClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  services_.Start();
  const bool running = services_.Running();
  QApplication::restoreOverrideCursor();
  if (running) {
    btnStart_->setEnabled(false);
    btnStop_->setEnabled(true);
  }
}

void TGuiServicio::btnStopClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  services_.Stop();
  const bool running = services_.Running();
  QApplication::restoreOverrideCursor();
  if (!running) {
    btnStart_->setEnabled(true);
    btnStop_->setEnabled(false);
  }
}

}  // namespace tessaly::gui
