/*
 * Builds the "Send Email" window, a list inside a group box, and runs the mail program on a worker
 * thread while the calling thread runs a local event loop. The worker's hooks hand work to the
 * window's thread through QMetaObject::invokeMethod: log entries are queued without waiting, while
 * showing the window and message boxes block the worker until the window's thread has finished
 * them. TranslatableWidget exposes the window's widget tree to the TLexIdioma translator, so a
 * language file can set captions and geometry. The loop ends when the worker posts its quit, and
 * then the worker is joined and the window closed.
 */
#include "mail/stat_window.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>
#include <thread>

#include "common/text.hpp"
#include "mail/mail_run.hpp"
#include "mail/process_log.hpp"
#include "mail/mail_charset.hpp"

namespace tessaly::mail {

namespace {

// Log entries are UTF-8; translations may be the Windows-1252 of the shipped files.
QString FromBytes(const std::string& text) { return QString::fromStdString(AnyToUtf8(text)); }

/** A widget as the translator sees it: its name, its named child widgets, and the
 *  properties Caption (title), Left, Top, Width and Height. */
class TranslatableWidget : public TTranslatable {
 public:
  // Only direct children with an object name are wrapped, so a named widget inside an unnamed one
  // is out of the translator's reach.
  explicit TranslatableWidget(QWidget* widget) : widget_(widget) {
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!child->objectName().isEmpty()) children_.push_back(std::make_unique<TranslatableWidget>(child));
  }
  std::string Name() const override { return widget_->objectName().toStdString(); }
  bool IsForm() const override { return widget_->isWindow(); }
  // The pointers stay owned by children_ and are valid only while this wrapper lives.
  std::vector<TTranslatable*> Children() const override {
    std::vector<TTranslatable*> out;
    for (const auto& c : children_) out.push_back(c.get());
    return out;
  }
  // Property names match case-insensitively.
  PropertyKind KindOf(std::string_view property) const override {
    if (IEquals(property, "Caption")) return PropertyKind::Text;
    for (const char* p : {"Left", "Top", "Width", "Height"})
      if (IEquals(property, p)) return PropertyKind::Integer;
    return PropertyKind::None;
  }
  std::string GetProperty(std::string_view property) const override {
    // The caption is read back as Windows-1252, converted from Qt's UTF-8 through Utf8ToCp1252.
    if (IEquals(property, "Caption")) return Utf8ToCp1252(Caption().toStdString());
    return {};
  }
  void SetText(std::string_view property, const std::string& value) override {
    if (!IEquals(property, "Caption")) return;
    // A group box shows its caption as its title; any other widget uses its window title.
    if (auto* group = qobject_cast<QGroupBox*>(widget_)) group->setTitle(FromBytes(value));
    else widget_->setWindowTitle(FromBytes(value));
  }
  void SetInteger(std::string_view property, long long value) override {
    // The value is narrowed to int, which is what Qt's geometry calls take.
    const int v = static_cast<int>(value);
    if (IEquals(property, "Left")) widget_->move(v, widget_->y());
    else if (IEquals(property, "Top")) widget_->move(widget_->x(), v);
    else if (IEquals(property, "Width")) widget_->resize(v, widget_->height());
    else if (IEquals(property, "Height")) widget_->resize(widget_->width(), v);
  }
  void SetLines(std::string_view, const std::vector<std::string>&) override {}

 private:
  QString Caption() const {
    if (auto* group = qobject_cast<QGroupBox*>(widget_)) return group->title();
    return widget_->windowTitle();
  }
  QWidget* widget_;
  std::vector<std::unique_ptr<TranslatableWidget>> children_;
};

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
  // Centres the window on the primary screen's free area; without a primary screen it stays where
  // Qt puts it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void SendEmailWindow::addEntry(const std::string& entry) {
  while (list_->count() >= static_cast<int>(TProcessLog::kMaxEntries)) delete list_->takeItem(0);
  list_->addItem(FromBytes(entry));
  list_->scrollToBottom();
}

std::optional<std::string> RunMailWithWindow(const std::filesystem::path& program_folder,
                                             const std::vector<std::string>& args) {
  // The window and the loop live on this stack, and the hooks capture them by reference; that
  // holds because the worker is joined before the function returns.
  SendEmailWindow window;
  QEventLoop loop;
  TMailRunHooks hooks;
  hooks.ShowWindow = [&](TLexIdioma& lang) {
    // The worker waits here until translation and show have run on the window's thread.
    QMetaObject::invokeMethod(
        &window,
        [&window, &lang] {
          TranslatableWidget form(&window);
          lang.ObjStart = &form;
          try {
            lang.Translate();
          } catch (const std::exception&) {
            // A bad number in the file leaves that property as it was.
          }
          // Reset before form is destroyed at the end of the lambda, so the translator is not left
          // holding a dangling pointer.
          lang.ObjStart = nullptr;
          window.show();
        },
        Qt::BlockingQueuedConnection);
  };
  hooks.OnLogEntry = [&](const std::string& entry) {
    // The entry is copied into the lambda because the worker's string may be gone by the time the
    // queued call runs.
    QMetaObject::invokeMethod(&window, [&window, entry] { window.addEntry(entry); });
  };
  // The run waits while its box is open, as a modal box does.
  hooks.ShowMessage = [&](const std::string& text) {
    QMetaObject::invokeMethod(
        &window, [&window, text] { QMessageBox::information(&window, window.windowTitle(), FromBytes(text)); },
        Qt::BlockingQueuedConnection);
  };
  std::optional<std::string> failure;
  std::thread worker([&] {
    // Written on the worker and read only after join, so the two threads never touch it at once.
    failure = RunMailProgram(program_folder, args, hooks);
    // Posted after every earlier log entry, so those are added to the list before the loop ends.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); });
  });
  loop.exec();
  worker.join();
  // The window is also destroyed when the function returns.
  window.close();
  return failure;
}

}  // namespace tessaly::mail
