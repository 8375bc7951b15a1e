#pragma once
// Pieces both status windows share: their dialogs, the "DynDns Updater" labels, the
// log text box and the icon.

#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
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

/** The name of the dynamic DNS service shown in the "DynDns Updater" group. */
QString DynDnsTypeName(int type);
/** The state label of the "DynDns Updater" group. */
void ShowDynDnsState(QLabel* label, bool enabled);
/** A text box for log lines: fixed pitch, both scroll bars, no wrap. */
QPlainTextEdit* NewLogBox(QWidget* parent, const char* name);
/** The window's icon, also in the notification area. */
QIcon ServerIcon();

}  // namespace tessaly::gui
