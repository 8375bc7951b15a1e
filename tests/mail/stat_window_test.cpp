// The window of /STAT, offscreen: its log list and the boxes that tell the outcome.
#include "mail/stat_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>

#include "common/files.hpp"
#include "mail/smtp_test_server.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

namespace fs = std::filesystem;

// Runs the sender with its window under the offscreen platform and records, from a timer, each
// message box text along with the window's title, group caption, log list and screenshot size.
class StatWindow : public testing::Test {
 protected:
  // The platform variable must be set before the one QApplication for the whole suite is created,
  // so no display is needed.
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps argc and argv by reference, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "stat_window_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }

  /** Runs the sender with /STAT; every box is read and closed as it opens, and the
   *  window's list is taken at the first box. */
  void Run(const std::string& job_text) {
    WriteFileAtomic(dir_ / "mail.job", job_text);
    QTimer timer;
    // The timer fires every 20 ms and does nothing until a QMessageBox is the active modal widget.
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      boxes_.push_back(box->text().toStdString());
      for (QWidget* w : QApplication::topLevelWidgets()) {
        // The window is found by object name, the same name that keys its texts in a language
        // file, for example frmSendEMail.Caption.
        if (w->objectName() != "frmSendEMail" || !w->isVisible()) continue;
        auto* window = static_cast<SendEmailWindow*>(w);
        title_ = window->windowTitle().toStdString();
        caption_ = window->group()->title().toStdString();
        for (int i = 0; i < window->processLog()->count(); ++i)
          entries_.push_back(window->processLog()->item(i)->text().toStdString());
        // Grabbing renders the window, and the width checked later shows it was really laid out.
        const QPixmap shot = window->grab();
        shot_size_ = shot.size();
      }
      // Each box is closed as soon as it is read, so the run can go on.
      box->accept();
    });
    timer.start(20);
    RunMailWithWindow(dir_.Path(), {(dir_ / "mail.job").string(), "/STAT"});
  }

  // Entries look like "[stamp] text", so a match is a suffix that begins after "] ".
  bool Logged(const std::string& text) const {
    for (const std::string& e : entries_)
      if (e.ends_with("] " + text)) return true;
    return false;
  }

  static QApplication* app_;
  test::TempDir dir_;
  std::vector<std::string> boxes_;
  std::vector<std::string> entries_;
  std::string title_;
  std::string caption_;
  QSize shot_size_;
};

QApplication* StatWindow::app_ = nullptr;

TEST_F(StatWindow, SentMailSaysSo) {
  test::SmtpTestServer smtp(dir_ / "smtp", {});
  WriteFileAtomic(dir_ / "tessalyEmail.dat", "[SendMail]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(smtp.port) +
                                                   "\r\nLanguage=es.lng\r\n");
  fs::create_directories(dir_ / "lang");
  // The Width value is not a number, yet the window is still expected to be wider than 100 pixels.
  WriteFileAtomic(dir_ / "lang" / "es.lng",
                    "[Translations]\r\nfrmSendEMail.Caption=Enviar Email\r\nfrmSendEMail.grpDebug.Caption=Proceso\r\n"
                    "frmSendEMail.Width=wide\r\n[Messages]\r\nThe EMAIL has been Sent=Email enviado\r\n");
  // The subject byte 0xE9 is single-byte text, and the log shows it as the UTF-8 bytes C3 A9.
  Run("<TO EMAIL='a@x.example'>\r\n<SUBJECT CONTENT='Caf\xE9'>\r\n");
  EXPECT_EQ(boxes_, std::vector<std::string>{"Email enviado"});
  EXPECT_EQ(title_, "Enviar Email");
  EXPECT_EQ(caption_, "Proceso");
  EXPECT_TRUE(Logged("SUBJECT:Caf\xC3\xA9"));  // shown as the letter it is
  EXPECT_TRUE(Logged("Email sended!"));
  EXPECT_GT(shot_size_.width(), 100);
  EXPECT_EQ(smtp.Messages().size(), 1u);
}

// The shipped Spanish file gives the window and its boxes their Spanish texts.
TEST_F(StatWindow, ShippedSpanishFile) {
  struct Case {
    const char* name;
    bool reachable;
    std::string box;
  };
  // One case reaches the SMTP server, and the other points at port 1, where nothing listens.
  const Case cases[] = {
      {"sent", true, "El correo electr\xC3\xB3nico se ha enviado"},
      {"not sent", false, "ERROR: no se ha enviado el correo electr\xC3\xB3nico"},
  };
  fs::create_directories(dir_ / "lang");
  fs::copy_file(fs::path(TESSALY_SOURCE_DIR) / "src/apps/home/lang/spanish.lng", dir_ / "lang" / "spanish.lng");
  test::SmtpTestServer smtp(dir_ / "smtp", {});
  for (const Case& c : cases) {
    boxes_.clear();
    title_.clear();
    caption_.clear();
    // Timeout=5 keeps the unreachable case short, and only the port changes between the cases.
    WriteFileAtomic(dir_ / "tessalyEmail.dat", "[SendMail]\r\nHost=127.0.0.1\r\nTimeout=5\r\nPort=" +
                                                     std::to_string(c.reachable ? smtp.port : 1) +
                                                     "\r\nLanguage=spanish.lng\r\n");
    Run("<TO EMAIL='a@x.example'>\r\n");
    EXPECT_EQ(boxes_, std::vector<std::string>{c.box}) << c.name;
    EXPECT_EQ(title_, "Enviar correo electr\xC3\xB3nico") << c.name;
    EXPECT_EQ(caption_, "Registro del proceso") << c.name;
  }
}

TEST_F(StatWindow, FailureSaysNoMailWasSent) {
  // Port 1 with Timeout=2 makes the send fail quickly.
  WriteFileAtomic(dir_ / "tessalyEmail.dat", "[SendMail]\r\nHost=127.0.0.1\r\nPort=1\r\nTimeout=2\r\n");
  Run("<TO EMAIL='a@x.example'>\r\n");
  EXPECT_EQ(boxes_, std::vector<std::string>{"ERROR No Email Sent"});
  EXPECT_EQ(title_, "Send Email");
  EXPECT_EQ(caption_, "Process log");
  bool failure = false;
  // The log must carry the sender's error entry, not just the box.
  for (const std::string& e : entries_) failure |= e.find("Error sending Email, Step: 0") != std::string::npos;
  EXPECT_TRUE(failure);
}

TEST_F(StatWindow, MissingJobShowsNoBox) {
  WriteFileAtomic(dir_ / "tessalyEmail.dat", "[SendMail]\r\nHost=127.0.0.1\r\n");
  // With no job file, no box opens, and the returned failure text names the missing file.
  const std::optional<std::string> failure = RunMailWithWindow(dir_.Path(), {(dir_ / "none.job").string(), "/STAT"});
  EXPECT_TRUE(boxes_.empty());
  ASSERT_TRUE(failure);  // the program's exit status tells it
  EXPECT_NE(failure->find("none.job"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace tessaly::mail
