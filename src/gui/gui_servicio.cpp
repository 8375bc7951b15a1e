/*
 * Gives the window for a server running as a service, which it controls through ServiceManager and
 * watches over HTTP on 127.0.0.1. On each show, FormShow loads tessaly.dat, translates the window,
 * sets the buttons from the service's state and starts two timers. TimerVarsTimer polls
 * "/LoadVars" for the counters and the start time, and it restarts its own timer only once an
 * answer has come, so these polls never overlap. The log is fetched from "/GuiInterface", by timer
 * while monitoring and by button otherwise, and logsBusy_ allows one log request at a time.
 */
#include "gui/gui_servicio.hpp"

#include <QApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QShowEvent>

#include "common/local_key.hpp"
#include "common/text.hpp"
#include "server/http/server_state.hpp"

namespace tessaly::gui {

namespace {

// 30 seconds without data ends a request.
constexpr int kRequestTimeoutMs = 30000;
/** Bytes of an answer taken at most (the activity list is 100 lines). */
constexpr qint64 kMaxAnswer = 1 << 20;

// Splits an answer into lines, taking CRLF and LF alike and dropping trailing empty lines:
// "a\r\nb\r\n" gives "a" and "b".
QStringList answerLines(const QString& text) {
  QString t = text;
  t.replace("\r\n", "\n");
  QStringList lines = t.split('\n');
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

// Builds the summary as CRLF-ended lines, one line for each active section. AllowKeepAlive "1" is
// always and "2" is never, and any other value, an empty one included, depends on the request.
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
  // Only the path is set here; FormShow loads the file on each show.
  config_.FileName = home_ / "tessaly.dat";

  ui_ = BuildWindowPages(this, true);
  auto* btnClose = NewButton(ui_.http, "btnClose", "Close Interface");
  ui_.httpGrid->addWidget(btnClose, 2, 2);
  connect(ui_.btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(ui_.btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  connect(ui_.btnLogRefresh, &QPushButton::clicked, this, [this] { btnLogRefreshClick(); });
  resize(520, 500);

  timerVars_ = new QTimer(this);
  timerVars_->setObjectName("TimerVars");
  // Counters are polled every second and the log every two; both timers start in FormShow.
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
  // Only shows the program makes reload everything; a restore from minimised keeps the window as
  // it is.
  if (!event->spontaneous()) FormShow();
}

void TGuiServicio::FormShow() {
  // Cleared so that the next "/LoadVars" answer adds a fresh START line to the summary.
  startTime_.clear();
  startLineAdded_ = false;
  try {
    config_.Load();  // a missing file leaves the defaults (port 8080)
  } catch (const std::exception& e) {
    dialogs_.message(this, QString::fromStdString(e.what()));
  }
  // The same file is loaded for message texts and used again below to translate the window.
  msg_.SetFile(LanguageFilePath(home_, config_.General.Language));
  try {
    TranslateForms(LanguageFilePath(home_, config_.General.Language), {this});
  } catch (const std::exception& e) {
    dialogs_.message(this, FileText(e.what()));
  }
  setWindowTitle(QString(kServerTitle) + " - Service Interface");
  // Centres the window on the available area of its screen.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

  ui_.pageControl->setCurrentWidget(ui_.tabStatus);
  // Assumes a running service; the two cases below correct the buttons when it is not installed or
  // not running.
  ui_.btnStart->setEnabled(false);
  ui_.btnStop->setEnabled(true);
  if (!services_.Installed()) {
    dialogs_.message(this, msg_("TESSALY is not installed like Service"));
    ui_.btnStart->setEnabled(false);
    ui_.btnStop->setEnabled(false);
  } else if (!services_.Running()) {
    dialogs_.message(this, msg_("TESSALY Service is not running"));
    ui_.btnStart->setEnabled(true);
    ui_.btnStop->setEnabled(false);
  }
  // Clears a flag that may have stayed set if the window was hidden with a log request still open.
  logsBusy_ = false;
  timerVars_->start();
  timerLogs_->start();
  FillStatusPage();
}

void TGuiServicio::FillStatusPage() {
  // Only the state, the service and the host: the updater's other labels belong to the
  // server's own window.
  TDynDnsTexts dyn;
  if (config_.DynDNS.Active) {
    dyn.enabled = true;
    dyn.type = DynDnsTypeName(config_.DynDNS.Type);
    dyn.host = "Host: " + FileText(config_.DynDNS.Hostname);
  }
  ui_.ShowDynDns(dyn);
  // FillStatusPage rewrites the summary, so a START line added earlier is gone until the next
  // start.
  ui_.memSummary->setPlainText(FileText(ServiceSummaryText(config_)).trimmed());
}

void TGuiServicio::Get(const QString& path, std::function<void(const QString&)> done) {
  // The port from tessaly.dat, with surrounding blanks trimmed, so that " 8080" still makes a
  // valid URL.
  const QString port = FileText(std::string(Trim(config_.General.Port)));
  // 127.0.0.1, not "localhost": that name may lead to ::1, and the server answers its
  // control paths only to 127.0.0.1.
  QNetworkRequest request(QUrl("http://127.0.0.1:" + port + path));
  // Bounds a server that stops answering, so the chained "/LoadVars" polling resumes after at most
  // 30 seconds.
  request.setTransferTimeout(kRequestTimeoutMs);
  // One connection per request: the server leaves each "/LoadVars" out of its count.
  request.setRawHeader("Connection", "close");
  // The server answers these paths only to whoever holds its key. Read at each
  // request: a server started again may have made a new one.
  if (const auto key = ReadLocalKey(home_)) request.setRawHeader(kLocalKeyHeader, QByteArray::fromStdString(*key));
  // Keeps the request on plain HTTP/1.1, the protocol the Connection header applies to.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  QNetworkReply* reply = httpCli1_->get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // An answer larger than 1 MiB is aborted; finished still fires, with an error, so done still
    // runs.
    if (received > kMaxAnswer) reply->abort();  // not the server's answer: give up on it
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
    // Deleted later rather than at once, because the reply is still emitting this signal.
    reply->deleteLater();
    ++polls_;
    QString text;
    // Any error, an abort included, gives empty text, so done is always called, but may get
    // nothing.
    if (reply->error() == QNetworkReply::NoError) text = FileText(reply->read(kMaxAnswer).toStdString());
    done(text);
  });
}

void TGuiServicio::TimerVarsTimer() {
  // Stopped while a request is open and restarted in the answer callback, so a slow server never
  // has two polls waiting.
  timerVars_->stop();
  Get("/LoadVars" + FileText(config_.General.CodeA), [this](const QString& answer) {
    for (const QString& line : answerLines(answer)) {
      // Each line is a two-digit code, one separator and the value: "01 5" sets the connected
      // count to "5". An unknown code is skipped.
      const QString code = line.left(2);
      const QString value = line.mid(3);
      if (code == "01") ui_.lblConnected->setText(value);
      else if (code == "02") ui_.lblRunning->setText(value);
      else if (code == "03") ui_.lblTotal->setText(value);
      else if (code == "04") startTime_ = value;
    }
    // The start time is added to the summary once per show, even though every answer repeats it.
    if (!startTime_.isEmpty() && !startLineAdded_) {
      ui_.memSummary->appendPlainText("START: " + startTime_);
      startLineAdded_ = true;
    }
    timerVars_->start();
  });
}

void TGuiServicio::RequestLog() {
  // Set before the request and cleared in its callback, which always runs, so a lost answer cannot
  // block later refreshes.
  logsBusy_ = true;
  Get("/GuiInterface", [this](const QString& answer) {
    ui_.ShowLog(answerLines(answer));
    logsBusy_ = false;
  });
}

void TGuiServicio::TimerLogsTimer() {
  if (logsBusy_) return;
  // Polls the log only while monitoring and while Stop is enabled, that is, while the service is
  // taken to be running.
  if (ui_.chkMonitor->isChecked() && ui_.btnStop->isEnabled()) RequestLog();
}

void TGuiServicio::btnLogRefreshClick() {
  if (logsBusy_) return;
  // The button works only with monitoring off, because with it on the timer already fetches the
  // log.
  if (!ui_.chkMonitor->isChecked() && ui_.btnStop->isEnabled()) RequestLog();
}

void TGuiServicio::btnStartClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Start blocks until ServiceManager returns, so a wait cursor is shown over the whole
  // application meanwhile.
  services_.Start();
  const bool running = services_.Running();
  QApplication::restoreOverrideCursor();
  // The buttons change only when the service is seen running afterwards; a failed start leaves
  // them as they were.
  if (running) {
    ui_.btnStart->setEnabled(false);
    ui_.btnStop->setEnabled(true);
  }
}

void TGuiServicio::btnStopClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  services_.Stop();
  const bool running = services_.Running();
  QApplication::restoreOverrideCursor();
  // Likewise, the buttons change only once the service is seen stopped.
  if (!running) {
    ui_.btnStart->setEnabled(true);
    ui_.btnStop->setEnabled(false);
  }
}

}  // namespace tessaly::gui
