#pragma once
// Pieces both status windows share: their dialogs, their two pages (the Status page
// with its "HTTP Server", "DynDns Updater" and "Services Enabled" groups, and the
// "Activity log" page), the log text box and the icon.

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaly::gui {

/** How the window talks to its user; tests answer in place of the dialogs. */
struct TWindowDialogs {
  std::function<void(QWidget* parent, const QString& text)> message;
  /** A Yes/No question; true for Yes. */
  std::function<bool(QWidget* parent, const QString& text)> confirm;
  /** The close password; nothing when cancelled. */
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt)> password;
  /** Standard dialogs for each function left empty. */
  void FillDefaults();
};

/** A label or a button with its object name (the translation files find it by it). */
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text);
QPushButton* NewButton(QWidget* parent, const char* name, const QString& text);

/** The name of the dynamic DNS service shown in the "DynDns Updater" group. */
QString DynDnsTypeName(int type);
/** The state label of the "DynDns Updater" group. */
void ShowDynDnsState(QLabel* label, bool enabled);

/** What the "DynDns Updater" group shows. */
struct TDynDnsTexts {
  bool enabled = false;  ///< "ENABLED" in green, else "DISABLED" in red
  QString type;          ///< the service's name
  QString host;          ///< "Host: " + host name
  QString lookup;        ///< the updater's last step: its lookup, its list download
  QString server;        ///< the check-IP service used last
  QString ip;            ///< "Current IP: " + address
};

/** The two pages of a status window, made by BuildWindowPages. */
struct TWindowPages {
  QTabWidget* pageControl = nullptr;
  QWidget* tabStatus = nullptr;
  // Group "HTTP Server": the counters, Start and Stop in the third column (rows 0 and
  // 1); the window adds its other buttons to httpGrid from row 2.
  QGroupBox* http = nullptr;
  QGridLayout* httpGrid = nullptr;
  QLabel* lblConnected = nullptr;
  QLabel* lblRunning = nullptr;
  QLabel* lblTotal = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnStop = nullptr;
  // Group "DynDns Updater".
  QLabel* lblDynState = nullptr;
  QLabel* lblDynType = nullptr;
  QLabel* lblDynHost = nullptr;
  QLabel* lblDynLookup = nullptr;
  QLabel* lblDynServer = nullptr;
  QLabel* lblDynIP = nullptr;
  // Group "Services Enabled".
  QPlainTextEdit* memSummary = nullptr;
  // Page "Activity log".
  QCheckBox* chkMonitor = nullptr;
  QPushButton* btnLogRefresh = nullptr;
  QPlainTextEdit* memLog = nullptr;

  /** The counters' numbers. */
  void ShowCounters(const QString& connected, const QString& running, const QString& total);
  /** The "DynDns Updater" group (labels changed only where their text did). */
  void ShowDynDns(const TDynDnsTexts& texts);
  /** The summary text, trimmed; left alone when it is the same. */
  void ShowSummary(const QString& text);
  /** The log display replaced by lines, scrolled to the last. */
  void ShowLog(const QStringList& lines);
};

/** Fills window with a page control holding the Status page and the "Activity log"
 *  page. refreshFirst: "Refresh" stands left of the monitor check box. */
TWindowPages BuildWindowPages(QWidget* window, bool refreshFirst);

/** A text box for log lines: fixed pitch, both scroll bars, no wrap. */
QPlainTextEdit* NewLogBox(QWidget* parent, const char* name);
/** The window's icon, also in the notification area. */
QIcon ServerIcon();

}  // namespace tessaly::gui
