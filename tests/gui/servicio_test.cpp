// The service window against a real tessaly_svc: the service state at show time, the
// start and stop buttons, the counters and the summary from "/LoadVars", the activity
// list from "/GuiInterface".

#include "gui/gui_servicio.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTabWidget>
#include <QTest>

#include "common/files.hpp"
#include "fake_service_manager.hpp"
#include "gui_home.hpp"
#include "server/svc_process.hpp"
#include "support/free_port.hpp"

using namespace tessaly;
using namespace tessaly::gui;

namespace {

// Every QTRY wait in this file uses this timeout in milliseconds, because a real tessaly_svc
// process has to start and answer first.
constexpr int kWait = 15000;

// Members are initialised in declaration order, so port (declared before home) is chosen before
// home's tessaly.dat is written with it. Swapping the two member lines would write an unset port
// into the file.
struct Fixture {
  /** server: run tessaly_svc on the home, on the port tessaly.dat names. */
  explicit Fixture(bool server, const std::string& more = {}, const std::string& sections = {})
      : port(test::FreePort()), home("<Port>" + std::to_string(port) + "</Port>" + more, sections) {
    // The server process starts only after the home folder exists, and it reads the port from that
    // home.
    if (server) svc = std::make_unique<test::SvcProcess>(home.Path());
    // The message dialog appends its text to messages instead of opening a box, so tests compare
    // exactly which messages were shown.
    dialogs.message = [this](QWidget*, const QString& text) { messages << text; };
  }
  // Each call builds a fresh window, and reassigning the unique_ptr destroys the previous one. The
  // window reads the home folder, the fake service manager and the dialogs when it is built.
  void Show() {
    window = std::make_unique<TGuiServicio>(home.Path(), services, dialogs);
    window->show();
  }
  QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(name); }
  // findChild returns null when no child has that object name, and this dereferences it unchecked,
  // so a renamed widget makes the test crash instead of fail.
  QString Label(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
  QString Summary() const { return window->findChild<QPlainTextEdit*>("memSummary")->toPlainText(); }
  QString Log() const { return window->findChild<QPlainTextEdit*>("memLog")->toPlainText(); }

  int port;
  test::GuiHome home;
  std::unique_ptr<test::SvcProcess> svc;
  test::FakeServiceManager services;
  TWindowDialogs dialogs;
  QStringList messages;
  // window is declared last, so it is destroyed first, before the services and dialogs it was
  // given.
  std::unique_ptr<TGuiServicio> window;
};

}  // namespace

class ServicioTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives a service state (installed, running), the expected enabled state of Start and
  // Stop, and the one expected message, or "" for none.
  void serviceStateAtShow_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("message");
    QTest::newRow("not installed") << false << false << false << false << "TESSALY is not installed like Service";
    QTest::newRow("not running") << true << false << true << false << "TESSALY Service is not running";
    QTest::newRow("running") << true << true << false << true << "";
  }
  // No server process runs here: only the fake service manager's flags decide what the window
  // shows.
  void serviceStateAtShow() {
    QFETCH(bool, installed);
    QFETCH(bool, running);
    QFETCH(bool, start);
    QFETCH(bool, stop);
    QFETCH(QString, message);
    Fixture f(false);
    f.services.installed = installed;
    f.services.running = running;
    f.Show();
    QCOMPARE(f.Button("btnStart")->isEnabled(), start);
    QCOMPARE(f.Button("btnStop")->isEnabled(), stop);
    // An empty message column means no message may have been shown at all, not one empty message.
    QCOMPARE(f.messages, message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(f.window->windowTitle(), QString("TESSALY Web Server - Service Interface"));
    // The window opens on its first tab, index 0.
    QCOMPARE(f.window->findChild<QTabWidget*>("PageControl1")->currentIndex(), 0);
  }

  void startAndStopButtons() {
    Fixture f(false);
    f.services.running = false;
    f.Show();
    f.Button("btnStart")->click();
    QCOMPARE(f.services.starts, 1);
    QVERIFY(!f.Button("btnStart")->isEnabled());
    QVERIFY(f.Button("btnStop")->isEnabled());
    f.services.stop_works = false;  // a service that will not stop keeps the buttons
    f.Button("btnStop")->click();
    QVERIFY(f.Button("btnStop")->isEnabled());
    f.services.stop_works = true;
    f.Button("btnStop")->click();
    // The stop that did not work is counted too, so two clicks give 2.
    QCOMPARE(f.services.stops, 2);
    QVERIFY(f.Button("btnStart")->isEnabled());
    QVERIFY(!f.Button("btnStop")->isEnabled());
  }

  void countersAndOneStartLinePerShowing() {
    Fixture f(true);
    f.services.running = true;
    f.Show();
    // Requests of other clients show in "Total Access"; the polls themselves do not.
    for (int i = 0; i < 2; ++i) {
      test::RawClient c(f.svc->port);
      c.Send("GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      c.ReadAll();
    }
    // The two client requests above make the total 2.
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblTotal"), QString("2"), kWait);
    const int polls = f.window->Polls();
    // After at least three more polls the total must still be 2, which proves the window's own
    // polls are not counted.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->Polls() >= polls + 3, kWait);
    QCOMPARE(f.Label("lblTotal"), QString("2"));
    QCOMPARE(f.Label("lblConnected"), QString("0"));
    QCOMPARE(f.Label("lblRunning"), QString("0"));
    // The summary holds one START line, and it is the last line.
    QCOMPARE(f.Summary().count("START: "), 1);
    QVERIFY(f.Summary().split('\n').last().startsWith("START: "));
    f.window->hide();
    f.window->show();
    QCOMPARE(f.Summary().count("START: "), 0);  // rebuilt at show
    // A poll after the rebuild adds the START line back.
    QTRY_COMPARE_WITH_TIMEOUT(f.Summary().count("START: "), 1, kWait);
    const int again = f.window->Polls();
    // Two further polls must not add a second START line.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->Polls() >= again + 2, kWait);
    QCOMPARE(f.Summary().count("START: "), 1);
  }

  void serverGoneKeepsPollingQuietly() {
    Fixture f(true);
    f.services.running = true;
    f.Show();
    QTRY_COMPARE_WITH_TIMEOUT(f.Summary().count("START: "), 1, kWait);
    f.svc.reset();  // stopped from outside
    const int polls = f.window->Polls();
    QTRY_VERIFY_WITH_TIMEOUT(f.window->Polls() >= polls + 2, kWait);
    // Losing the server neither disables Stop nor shows a message.
    QVERIFY(f.Button("btnStop")->isEnabled());
    QVERIFY(f.messages.isEmpty());
  }

  // The window's requests carry the key of the home folder; a server that does not
  // know that key tells it nothing.
  void withoutTheServersKeyNothingIsShown() {
    Fixture f(true);
    f.services.running = true;
    // The key is replaced after the server has started, so the window sends a key the server does
    // not hold.
    WriteFileAtomic(f.home.Path() / "tessaly.key", std::string(64, '0') + "\n", 0600, Durability::Volatile);
    f.Show();
    const int polls = f.window->Polls();
    QTRY_VERIFY_WITH_TIMEOUT(f.window->Polls() >= polls + 3, kWait);
    f.window->findChild<QPushButton*>("btnLogRefresh")->click();
    // Two polls past the earlier three let the Refresh request be answered too, yet neither the
    // summary nor the log gains anything.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->Polls() >= polls + 5, kWait);
    QCOMPARE(f.Summary().count("START: "), 0);
    QCOMPARE(f.Log(), QString());
  }

  void activityListOnDemandAndMonitored() {
    Fixture f(true);
    f.services.running = true;
    f.Show();
    f.window->findChild<QPushButton*>("btnLogRefresh")->click();
    // Refresh fetches the server's activity list once, which includes the waiting line.
    QTRY_VERIFY_WITH_TIMEOUT(f.Log().contains("Server is waiting for connections"), kWait);
    {
      test::RawClient c(f.svc->port);
      c.Send("GET /monitored.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      c.ReadAll();
    }
    // Once the line is in the server's list, the window's log timer ticks: had it asked
    // for the list, the answer is in after three more answers (the counters are asked
    // one at a time). Without the monitor only Refresh asks.
    QTRY_VERIFY_WITH_TIMEOUT(
        test::Request(f.svc->port, "GET", "/GuiInterface", f.svc->KeyHeader()).body.find("/monitored.html") !=
            std::string::npos,
        kWait);
    // The spy waits for a log timer tick that comes after the line is already in the server's
    // list.
    QSignalSpy ticks(f.window->findChild<QTimer*>("TimerLogs"), &QTimer::timeout);
    QVERIFY(ticks.wait(kWait));
    const int polls = f.window->Polls();
    QTRY_VERIFY_WITH_TIMEOUT(f.window->Polls() >= polls + 3, kWait);
    // With the monitor off, the ticks did not fetch the list, so the line is still absent.
    QVERIFY(!f.Log().contains("/monitored.html"));
    f.window->findChild<QCheckBox*>("chkMonitor")->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(f.Log().contains("/monitored.html"), kWait);
  }

  void summaryLines_data() {
    QTest::addColumn<QString>("cobcgi");
    QTest::addColumn<QString>("sections");
    QTest::addColumn<QStringList>("tail");
    QTest::newRow("keep-alive empty") << "<AllowKeepAlive></AllowKeepAlive>" << ""
        << QStringList{"Allow Keep-Alive: DEPEND ON REQUEST"};
    QTest::newRow("keep-alive 1") << "<AllowKeepAlive>1</AllowKeepAlive>" << "" << QStringList{"Allow Keep-Alive: ALWAYS"};
    QTest::newRow("keep-alive 2, uploads") << "<AllowKeepAlive>2</AllowKeepAlive><AllowUploads>Y</AllowUploads>" << ""
        << QStringList{"Allow Uploads", "Allow Keep-Alive: NEVER"};
    // Worked mapping across rows: empty and 3 give DEPEND ON REQUEST, 1 gives ALWAYS, 2 gives
    // NEVER. Uploads, COBCGI, ALIAS and AUTH lines come before the keep-alive line.
    QTest::newRow("cobcgi, alias, auth") << "<Active>Y</Active><AllowKeepAlive>3</AllowKeepAlive>"
        << "<ALIAS><Active>Y</Active></ALIAS><AUTH><Active>Y</Active></AUTH>"
        << QStringList{"COBCGI Enabled", "ALIAS Enabled", "AUTH Enabled", "Allow Keep-Alive: DEPEND ON REQUEST"};
  }
  void summaryLines() {
    QFETCH(QString, cobcgi);
    QFETCH(QString, sections);
    QFETCH(QStringList, tail);
    // No server process is used: the summary is built from tessaly.dat when the window is shown.
    Fixture f(false, "<DefaultDoc>start.html</DefaultDoc>",
              "<COBCGI>" + cobcgi.toStdString() + "</COBCGI>" + sections.toStdString());
    f.Show();
    QStringList lines = f.Summary().split('\n');
    // The first four lines are the version, the port, a line compared with itself (so its content
    // is not checked) and the default document.
    QCOMPARE(lines.mid(0, 4), (QStringList{"TESSALY WebServer Ver. 4.90c", "Port: " + QString::number(f.port),
                                            lines[2], "Default: start.html"}));
    // Everything after line four must equal tail exactly and in order.
    QCOMPARE(lines.mid(4), tail);
  }

  void dynDnsLabels() {
    // Type 1 is expected to show as No-IP.
    Fixture f(false, {}, "<DynDNS><Active>Y</Active><Type>1</Type><Hostname>shop.example.net</Hostname></DynDNS>");
    f.Show();
    QCOMPARE(f.Label("lblDynState"), QString("ENABLED"));
    QCOMPARE(f.Label("lblDynType"), QString("No-IP"));
    QCOMPARE(f.Label("lblDynHost"), QString("Host: shop.example.net"));
    // The updater's own steps show only in the server's window.
    for (const char* name : {"lblDynLookup", "lblDynServer", "lblDynIP"}) QCOMPARE(f.Label(name), QString());
  }

  void screenshots_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("close");
    QTest::newRow("english") << "english.lng" << "Close Interface";
    QTest::newRow("spanish") << "spanish.lng" << "Cerrar interfaz";
  }
  void screenshots() {
    QFETCH(QString, language);
    QFETCH(QString, close);
    Fixture f(true, "<Language>" + language.toStdString() + "</Language>",
              "<COBCGI><Active>Y</Active><AllowKeepAlive>1</AllowKeepAlive></COBCGI>");
    f.services.running = true;
    f.Show();
    QCOMPARE(f.Button("btnClose")->text(), close);
    // The screenshot is taken only after the summary has its START line.
    QTRY_COMPARE_WITH_TIMEOUT(f.Summary().count("START: "), 1, kWait);
    // "spanish.lng" gives the tag "spanish".
    const QString tag = language.section('.', 0, 0);
    QVERIFY(test::KeepScreenshot(*f.window, "tessaly_int_status_" + tag) > 3);
    f.window->findChild<QPushButton*>("btnLogRefresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Log().isEmpty(), kWait);
    // Index 1 is the log tab.
    f.window->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
    QVERIFY(test::KeepScreenshot(*f.window, "tessaly_int_log_" + tag) > 3);
  }
};

// QTEST_MAIN provides main and runs every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ServicioTest)
#include "servicio_test.moc"
