/*
 * Builds and updates the widgets both status windows share. BuildWindowPages makes the tab control
 * with its Status and Activity log pages and returns pointers to every widget a window later
 * fills. The TWindowPages Show methods then rewrite labels and text boxes only where the text
 * changed. TWindowDialogs falls back to standard message, Yes/No and password dialogs for any
 * function a caller left empty.
 */
#include "gui/window_parts.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace tessaly::gui {

namespace {
/** Lines a log box keeps; "Refresh" shows the whole activity list again. */
constexpr int kDisplayLines = 5000;
}  // namespace

// Only empty functions are filled, so one set beforehand, such as a test's answer, is kept.
void TWindowDialogs::FillDefaults() {
  if (!message)
    message = [](QWidget* parent, const QString& text) {
      QMessageBox::information(parent, QApplication::applicationName(), text);
    };
  if (!confirm)
    confirm = [](QWidget* parent, const QString& text) {
      // No is the default button, so pressing Enter answers No and confirm returns false.
      return QMessageBox::warning(parent, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes;
    };
  if (!password)
    password = [](QWidget* parent, const QString& title, const QString& prompt) -> std::optional<QString> {
      bool ok = false;
      const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
      // Cancel gives nullopt, while an accepted empty entry gives an empty QString, so callers can
      // tell the two apart.
      if (!ok) return std::nullopt;
      return text;
    };
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

// The type setting 0 or 1 names one of the two services; any other value gives an empty name.
QString DynDnsTypeName(int type) {
  if (type == 0) return QStringLiteral("DynDNS");
  if (type == 1) return QStringLiteral("No-IP");
  return {};
}

void ShowDynDnsState(QLabel* label, bool enabled) {
  // When the label already shows the wanted word, it returns early, so repeated refreshes with the
  // same state skip both setText and setStyleSheet.
  if (label->text() == (enabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"))) return;
  label->setText(enabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"));
  label->setStyleSheet(enabled ? QStringLiteral("color: green; font-weight: bold")
                               : QStringLiteral("color: red; font-weight: bold"));
}

namespace {

// Skips setText on equal text, so periodic refreshes of unchanged counters and DynDNS lines leave
// the labels alone.
void setText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

}  // namespace

void TWindowPages::ShowCounters(const QString& connected, const QString& running, const QString& total) {
  setText(lblConnected, connected);
  setText(lblRunning, running);
  setText(lblTotal, total);
}

void TWindowPages::ShowDynDns(const TDynDnsTexts& texts) {
  ShowDynDnsState(lblDynState, texts.enabled);
  setText(lblDynType, texts.type);
  setText(lblDynHost, texts.host);
  setText(lblDynLookup, texts.lookup);
  setText(lblDynServer, texts.server);
  setText(lblDynIP, texts.ip);
}

void TWindowPages::ShowSummary(const QString& text) {
  const QString trimmed = text.trimmed();
  // The comparison is made against the trimmed text, so a new text that differs only in outer
  // whitespace does not rewrite the box.
  if (memSummary->toPlainText() != trimmed) memSummary->setPlainText(trimmed);
}

void TWindowPages::ShowLog(const QStringList& lines) {
  memLog->setPlainText(lines.join('\n'));
  memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
}

TWindowPages BuildWindowPages(QWidget* window, bool refreshFirst) {
  TWindowPages p;
  p.pageControl = new QTabWidget(window);
  p.pageControl->setObjectName("PageControl1");

  // "Status" page.
  p.tabStatus = new QWidget;
  p.tabStatus->setObjectName("tabStatus");
  p.http = new QGroupBox("HTTP Server", p.tabStatus);
  p.http->setObjectName("grpHttpServer");
  QGroupBox* http = p.http;
  auto* grid = p.httpGrid = new QGridLayout(http);
  grid->addWidget(NewLabel(http, "lblConnectedCap", "Clients Connected:"), 0, 0);
  grid->addWidget(p.lblConnected = NewLabel(http, "lblConnected", "0"), 0, 1);
  grid->addWidget(NewLabel(http, "lblRunningCap", "Clients Running:"), 1, 0);
  grid->addWidget(p.lblRunning = NewLabel(http, "lblRunning", "0"), 1, 1);
  grid->addWidget(NewLabel(http, "lblTotalCap", "Total Access"), 2, 0);
  grid->addWidget(p.lblTotal = NewLabel(http, "lblTotal", "0"), 2, 1);
  grid->addWidget(p.btnStart = NewButton(http, "btnStart", "&Start service"), 0, 2);
  grid->addWidget(p.btnStop = NewButton(http, "btnStop", "St&op service"), 1, 2);
  grid->setColumnStretch(1, 1);

  auto* dyn = new QGroupBox("DynDns Updater", p.tabStatus);
  dyn->setObjectName("grpDynDns");
  auto* dynLayout = new QGridLayout(dyn);
  dynLayout->addWidget(p.lblDynState = NewLabel(dyn, "lblDynState", QString()), 0, 0);
  dynLayout->addWidget(p.lblDynType = NewLabel(dyn, "lblDynType", QString()), 0, 1);
  dynLayout->addWidget(p.lblDynHost = NewLabel(dyn, "lblDynHost", QString()), 1, 0, 1, 2);
  dynLayout->addWidget(p.lblDynLookup = NewLabel(dyn, "lblDynLookup", QString()), 2, 0, 1, 2);
  dynLayout->addWidget(p.lblDynServer = NewLabel(dyn, "lblDynServer", QString()), 3, 0, 1, 2);
  dynLayout->addWidget(p.lblDynIP = NewLabel(dyn, "lblDynIP", QString()), 4, 0, 1, 2);
  dynLayout->setColumnStretch(1, 1);
  // The state label starts as DISABLED in red before any update arrives, so a first
  // ShowDynDnsState(false) changes nothing.
  ShowDynDnsState(p.lblDynState, false);

  auto* services = new QGroupBox("Services Enabled", p.tabStatus);
  services->setObjectName("grpServices");
  p.memSummary = new QPlainTextEdit(services);
  p.memSummary->setObjectName("memSummary");
  p.memSummary->setReadOnly(true);
  (new QVBoxLayout(services))->addWidget(p.memSummary);

  auto* statusLayout = new QVBoxLayout(p.tabStatus);
  statusLayout->addWidget(http);
  statusLayout->addWidget(dyn);
  // Stretch factor 1 gives the Services Enabled box all spare height; the two upper groups keep
  // their natural size.
  statusLayout->addWidget(services, 1);
  p.pageControl->addTab(p.tabStatus, "Status");

  // "Activity log" page.
  auto* tabLog = new QWidget;
  tabLog->setObjectName("tabLog");
  p.chkMonitor = new QCheckBox("Monitor online (only for debug)", tabLog);
  p.chkMonitor->setObjectName("chkMonitor");
  p.btnLogRefresh = NewButton(tabLog, "btnLogRefresh", "Refresh");
  p.memLog = NewLogBox(tabLog, "memLog");
  auto* top = new QHBoxLayout;
  // With refreshFirst the row reads Refresh, check box, stretch; without it the stretch pushes
  // Refresh to the right edge.
  if (refreshFirst) {
    top->addWidget(p.btnLogRefresh);
    top->addWidget(p.chkMonitor);
    top->addStretch(1);
  } else {
    top->addWidget(p.chkMonitor);
    top->addStretch(1);
    top->addWidget(p.btnLogRefresh);
  }
  auto* logLayout = new QVBoxLayout(tabLog);
  logLayout->addLayout(top);
  logLayout->addWidget(p.memLog, 1);
  p.pageControl->addTab(tabLog, "Activity log");

  (new QVBoxLayout(window))->addWidget(p.pageControl);
  return p;
}

QPlainTextEdit* NewLogBox(QWidget* parent, const char* name) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(true);
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Once the box holds kDisplayLines blocks, the oldest lines are dropped first, whether text is
  // appended or set.
  box->setMaximumBlockCount(kDisplayLines);
  return box;
}

QIcon ServerIcon() { return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon); }

}  // namespace tessaly::gui
