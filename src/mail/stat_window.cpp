#include "mail/stat_window.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

#include "common/text.hpp"
#include "mail/mail_run.hpp"
#include "mail/process_log.hpp"

namespace tessaly::mail {

namespace {
QString FromBytes(const std::string& text) { return QString::fromStdString(cp1252_to_utf8(text)); }
}  // namespace

SendEmailWindow::SendEmailWindow() {
  setObjectName("frmSendEMail");
  setWindowTitle("Send Email");
  group_ = new QGroupBox("Process log", this);
  group_->setObjectName("grpDebug");
  list_ = new QListWidget(group_);
  list_->setObjectName("DisplayMemo");
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  auto* inner = new QVBoxLayout(group_);
  inner->addWidget(list_);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(group_);
  resize(560, 360);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void SendEmailWindow::addEntry(const std::string& entry) {
  while (list_->count() >= static_cast<int>(TProcessLog::kMaxEntries)) delete list_->takeItem(0);
  list_->addItem(FromBytes(entry));
  list_->scrollToBottom();
}

void RunMailWithWindow(const std::filesystem::path& program_folder, const std::vector<std::string>& args) {
  SendEmailWindow window;
  QEventLoop loop;
  TMailRunHooks hooks;
  hooks.ShowWindow = [&](TLexIdioma& lang) {
    const QString title = FromBytes(lang.Message("Send Email"));
    const QString caption = FromBytes(lang.Message("Process log"));
    QMetaObject::invokeMethod(&window, [&window, title, caption] {
      window.setWindowTitle(title);
      window.group()->setTitle(caption);
      window.show();
    });
  };
  hooks.OnLogEntry = [&](const std::string& entry) {
    QMetaObject::invokeMethod(&window, [&window, entry] { window.addEntry(entry); });
  };
  // The run waits while its box is open, as a modal box does.
  hooks.ShowMessage = [&](const std::string& text) {
    QMetaObject::invokeMethod(
        &window, [&window, text] { QMessageBox::information(&window, window.windowTitle(), FromBytes(text)); },
        Qt::BlockingQueuedConnection);
  };
  std::thread worker([&] {
    RunMailProgram(program_folder, args, hooks);
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); });
  });
  loop.exec();
  worker.join();
  window.close();
}

}  // namespace tessaly::mail
