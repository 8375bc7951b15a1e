#include "gui/window_parts.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

namespace tessaly::gui {

namespace {
/** Lines a log box keeps; "Refresh" shows the whole activity list again. */
constexpr int kDisplayLines = 5000;
}  // namespace

void TWindowDialogs::FillDefaults() {
  if (!message)
    message = [](QWidget* parent, const QString& text) {
      QMessageBox::information(parent, QApplication::applicationName(), text);
    };
  if (!confirm)
    confirm = [](QWidget* parent, const QString& text) {
      return QMessageBox::warning(parent, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes;
    };
  if (!password)
    password = [](QWidget* parent, const QString& title, const QString& prompt) -> std::optional<QString> {
      bool ok = false;
      const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
      if (!ok) return std::nullopt;
      return text;
    };
}

QString DynDnsTypeName(int type) {
  if (type == 0) return QStringLiteral("DynDNS");
  if (type == 1) return QStringLiteral("No-IP");
  return {};
}

void ShowDynDnsState(QLabel* label, bool enabled) {
  label->setText(enabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"));
  label->setStyleSheet(enabled ? QStringLiteral("color: green; font-weight: bold")
                               : QStringLiteral("color: red; font-weight: bold"));
}

QPlainTextEdit* NewLogBox(QWidget* parent, const char* name) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(true);
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  box->setMaximumBlockCount(kDisplayLines);
  return box;
}

QIcon ServerIcon() { return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon); }

}  // namespace tessaly::gui
