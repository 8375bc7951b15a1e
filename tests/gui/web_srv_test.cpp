// The server window over a running server core: buttons, counters, summary, activity
// display, close confirmation and password, notification area, single instance and
// the Service setting at start.

#include "gui/frm_web_srv.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <memory>
#include <optional>

#include "fake_service_manager.hpp"
#include "gui/web_srv_start.hpp"
#include "gui_home.hpp"
#include "server/svc_process.hpp"
#include "support/free_port.hpp"
#include "support/run_process.hpp"

using namespace tessaly;
using namespace tessaly::gui;

namespace {

/** Answers the window's dialogs as the test says, and remembers what was asked. */
struct Answers {
  bool confirm = true;
  std::optional<QString> password;
  QStringList messages;
  QStringList questions;
  int passwordAsked = 0;

  TWindowDialogs Dialogs() {
    TWindowDialogs d;
    d.message = [this](QWidget*, const QString& text) { messages << text; };
    d.confirm = [this](QWidget*, const QString& text) {
      questions << text;
      return confirm;
    };
    d.password = [this](QWidget*, const QString&, const QString&) {
      ++passwordAsked;
      return password;
    };
    return d;
  }
};

/** A window with its server on a temporary home, on a free port. */
struct Fixture {
  /** sections: more sections of tessaly.dat than <General>. */
  explicit Fixture(const std::string& general = {}, bool tray = true, const std::string& sections = {})
      : home("<SaveLog>Y</SaveLog>" + general, sections) {
    TfrmWebSrv::Options options;
    options.dialogs = answers.Dialogs();
    options.tray_available = tray;
    window = std::make_unique<TfrmWebSrv>(home.Path(), options);
    window->Initialise();
  }
  int Port() const { return window->Core().Status().port; }
  QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(name); }
  QString Label(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
  QString Log() const { return window->findChild<QPlainTextEdit*>("memLog")->toPlainText(); }
  /** One HTTP request; the answer's status line. */
  std::string Get(const std::string& path) const {
    test::RawClient client(Port());
    client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = client.ReadAll();
    return answer.substr(0, answer.find("\r\n"));
  }
  /** A request of local control: posted with the key the server made in its home. */
  std::string PostWithKey(const std::string& path) const {
    test::RawClient client(Port());
    client.Send("POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n" +
                test::KeyHeader(home.Path()) + "\r\n");
    const std::string answer = client.ReadAll();
    return answer.substr(0, answer.find("\r\n"));
  }
  /** Waits until the core has done what it was given before this call and the window
   *  has taken what the core told it meanwhile: a marker sent through the core to the
   *  window comes after all of it. */
  bool Settled() const {
    auto arrived = std::make_shared<bool>(false);
    QPointer<TfrmWebSrv> target(window.get());
    window->Core().Post([target, arrived](TServerController&) {
      QMetaObject::invokeMethod(target, [arrived] { *arrived = true; }, Qt::QueuedConnection);
    });
    return QTest::qWaitFor([&] { return *arrived; }, 10000);
  }
  /** Whether the controller holds the user's Stop, read on the core's thread. */
  std::optional<bool> StoppedByUser() const {
    auto answer = std::make_shared<std::atomic<int>>(-1);
    window->Core().Post([answer](TServerController& c) { *answer = c.StoppedByUser() ? 1 : 0; });
    if (!QTest::qWaitFor([&] { return *answer >= 0; }, 10000)) return std::nullopt;
    return *answer == 1;
  }
  /** Whether a line of the core's activity list holds text. */
  bool Logged(const std::string& text) const {
    for (const std::string& line : window->Core().ActivityList())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  bool Refuses() const {
    try {
      test::RawClient client(Port());
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }

  test::GuiHome home;
  Answers answers;
  std::unique_ptr<TfrmWebSrv> window;
};

constexpr int kWait = 10000;

/** Whether a process holds a flock on file, read from /proc/locks (taking the lock
 *  to find out would race with the program under test). */
bool LockHeld(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

bool Connects(int port) {
  try {
    test::RawClient client(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

/** The check-IP list, a check-IP service and the update service of the dynamic DNS
 *  updater, on one loopback port served from the test's own event loop: each path
 *  answers its text; every request line is kept. */
class FakeWebServices {
 public:
  FakeWebServices() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
      }
    });
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  void Page(const QByteArray& path, const QByteArray& body) { pages_[path] = body; }
  /** The request targets asked for path (with their queries). */
  QList<QByteArray> Asked(const QByteArray& path) const {
    QList<QByteArray> out;
    for (const QByteArray& target : asked_)
      if (target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')) == path) out << target;
    return out;
  }

 private:
  void Serve(QTcpSocket* socket) {
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
    pending_.remove(socket);
    asked_ << target;
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    const bool found = pages_.contains(path);
    const QByteArray body = found ? pages_[path] : QByteArray("not here");
    socket->write(QByteArray(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                  "Content-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QByteArray, QByteArray> pages_;
  QHash<QTcpSocket*, QByteArray> pending_;
  QList<QByteArray> asked_;
};

}  // namespace

class WebSrvTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startsListeningWithItsSummary() {
    Fixture f;
    QVERIFY(f.window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    QVERIFY(!f.Button("btnStart")->isEnabled());
    QVERIFY(f.Port() > 0);
    QCOMPARE(f.window->windowTitle(), QString("TESSALY Web Server"));
    const QString summary = f.window->findChild<QPlainTextEdit*>("memSummary")->toPlainText();
    const QStringList lines = summary.split('\n');
    QCOMPARE(lines.first(), QString("TESSALY WebServer Ver. 4.90c"));
    QVERIFY(lines.contains("Port: 0"));
    QVERIFY(lines.contains(" HTTPS Active: NO"));
    QVERIFY(lines.contains("Disabled Uploads"));
    QVERIFY(lines.last().startsWith("START: "));
    QCOMPARE(f.Label("lblDynState"), QString("DISABLED"));
    QVERIFY(f.answers.messages.isEmpty());
  }

  // The updater runs on the core's thread; its group in the window follows each step:
  // the lookup, the list, the service used, the address found and published.
  void dynDnsGroupFollowsTheUpdater() {
    FakeWebServices web;
    const std::string base = web.Base();
    web.Page("/CheckIP.txt", QByteArray::fromStdString(base + "/ip\r\n"));
    web.Page("/ip", "<html><body>Current IP Address: 84.12.3.4</body></html>");
    web.Page("/nic/update", "good 84.12.3.4");
    Fixture f({}, true,
              "<DynDNS><Active>Y</Active><Type>0</Type><Username>user</Username><Hostname>localhost</Hostname>"
              "<DynamicIP>Y</DynamicIP><CheckIPList>" + base + "/CheckIP.txt</CheckIPList><DynDNSHost>" + base +
                  "</DynDNSHost></DynDNS>");
    QCOMPARE(f.Label("lblDynState"), QString("ENABLED"));
    QVERIFY(f.window->findChild<QLabel*>("lblDynState")->styleSheet().contains("green"));
    QCOMPARE(f.Label("lblDynType"), QString("DynDNS"));
    QCOMPARE(f.Label("lblDynHost"), QString("Host: localhost"));
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblDynIP"), QString("Current IP: 84.12.3.4"), kWait);
    QCOMPARE(f.Label("lblDynServer"), QString::fromStdString(base + "/ip"));
    QCOMPARE(f.Label("lblDynLookup"), QString("Download 1 checkip Servers"));
    QTRY_COMPARE_WITH_TIMEOUT(int(web.Asked("/nic/update").size()), 1, kWait);
    QCOMPARE(web.Asked("/nic/update").first(),
             QByteArray("/nic/update?hostname=localhost&myip=84.12.3.4&wildcard=NOCHG&mx=NOCHG&backmx=YES"));

    // The address changes: the next poll shows and publishes the new one.
    web.Page("/ip", "84.12.3.5");
    f.window->Core().Post([](TServerController& c) { c.DynDNS().Poll(); });
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblDynIP"), QString("Current IP: 84.12.3.5"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(int(web.Asked("/nic/update").size()), 2, kWait);
    QVERIFY(web.Asked("/nic/update").last().contains("myip=84.12.3.5"));
    QCOMPARE(int(web.Asked("/ip").size()), 2);
    QCOMPARE(f.Label("lblDynState"), QString("ENABLED"));
    // The line is logged once the update's answer is in, a moment after the request.
    auto* refresh = f.window->findChild<QPushButton*>("btnLogRefresh");
    QTRY_VERIFY_WITH_TIMEOUT(
        (refresh->click(), f.Log().contains("DYNDNS IP Changed to: 84.12.3.5 Status: good 84.12.3.4")), kWait);
  }

  // A service that answers without an address: the group names it, shows no address
  // and nothing is published. A disabled updater shows only "DISABLED".
  void dynDnsGroupWithoutAnAddress() {
    FakeWebServices web;
    const std::string base = web.Base();
    web.Page("/CheckIP.txt", QByteArray::fromStdString(base + "/noaddr\r\n"));
    web.Page("/noaddr", "version 1.2.3");
    Fixture f({}, true, "<DynDNS><Active>Y</Active><Type>1</Type><Hostname>localhost</Hostname><DynamicIP>Y</DynamicIP>"
                  "<CheckIPList>" + base + "/CheckIP.txt</CheckIPList><NoIPHost>" + base + "</NoIPHost></DynDNS>");
    QCOMPARE(f.Label("lblDynType"), QString("No-IP"));
    QTRY_COMPARE_WITH_TIMEOUT(int(web.Asked("/noaddr").size()), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblDynLookup"), QString("Download 1 checkip Servers"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblDynServer"), QString::fromStdString(base + "/noaddr"), kWait);
    QCOMPARE(f.Label("lblDynIP"), QString("Current IP: "));
    // Polls run one after another: once the next poll, which finds an address, has
    // published it, the first one is over, and it published nothing.
    web.Page("/noaddr", "84.12.3.9");
    f.window->Core().Post([](TServerController& c) { c.DynDNS().Poll(); });
    QTRY_COMPARE_WITH_TIMEOUT(int(web.Asked("/ducupdate.php").size()), 1, kWait);
    QVERIFY(web.Asked("/ducupdate.php").first().contains("&ip=84.12.3.9&"));
    QCOMPARE(int(web.Asked("/noaddr").size()), 2);

    Fixture off;
    QTRY_VERIFY_WITH_TIMEOUT(off.Button("btnStop")->isEnabled(), kWait);
    QCOMPARE(off.Label("lblDynState"), QString("DISABLED"));
    for (const char* name : {"lblDynType", "lblDynHost", "lblDynLookup", "lblDynServer", "lblDynIP"})
      QCOMPARE(off.Label(name), QString());
  }

  void countersFollowTheServer() {
    Fixture f;
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    for (int i = 0; i < 3; ++i) QCOMPARE(f.Get("/index.html"), std::string("HTTP/1.1 200 OK"));
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblTotal"), QString("3"), kWait);
    {
      test::RawClient a(f.Port()), b(f.Port());
      QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblConnected"), QString("2"), kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.Label("lblConnected"), QString("0"), kWait);
    QCOMPARE(f.Label("lblRunning"), QString("0"));
  }

  void stopAndStartButtons() {
    Fixture f;
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    f.Button("btnStop")->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStart")->isEnabled(), kWait);
    QVERIFY(!f.Button("btnStop")->isEnabled());
    QVERIFY(f.Refuses());
    QCOMPARE(f.answers.passwordAsked, 0);
    f.Button("btnStart")->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    QVERIFY(!f.Button("btnStart")->isEnabled());
    QCOMPARE(f.Get("/index.html"), std::string("HTTP/1.1 200 OK"));
  }

  void stopAsksTheClosePassword_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("stops");
    QTest::newRow("wrong") << false << "guess" << false;
    QTest::newRow("cancelled") << true << "" << false;
    QTest::newRow("right") << false << "s3cret" << true;
  }
  void stopAsksTheClosePassword() {
    QFETCH(bool, cancel);
    QFETCH(QString, typed);
    QFETCH(bool, stops);
    Fixture f("<PassClose>s3cret</PassClose>");
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    if (!cancel) f.answers.password = typed;
    f.Button("btnStop")->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.answers.passwordAsked, 1, kWait);
    if (stops) {
      QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStart")->isEnabled(), kWait);
      QTRY_VERIFY_WITH_TIMEOUT(f.Refuses(), kWait);
    } else {
      // The core asked and waited for the answer: once it has gone on, the stop is over
      // or was never made.
      QVERIFY(f.Settled());
      QVERIFY(!f.Button("btnStart")->isEnabled());
      QVERIFY(f.window->Core().Status().listening);
      QVERIFY(!f.Logged("Server stopped"));
      QVERIFY(!f.Refuses());
    }
  }

  // The core waits on a password nobody gives; ending the program must not wait on it.
  void shutdownCancelsAPendingPassword() {
    test::GuiHome home("<PassClose>s3cret</PassClose>");
    std::shared_ptr<TPasswordRequest> pending;
    std::mutex mutex;
    TServerThread::Callbacks callbacks;
    callbacks.password = [&](std::shared_ptr<TPasswordRequest> r) {
      std::lock_guard lock(mutex);
      pending = std::move(r);
    };
    auto core = std::make_unique<TServerThread>(home.Path(), callbacks);
    core->Start();
    QVERIFY(core->Status().listening);
    core->StopListeners();
    QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard lock(mutex); return pending != nullptr; }(), kWait);
    const auto started = std::chrono::steady_clock::now();
    core->Stop();
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
    QVERIFY(!core->Status().listening);
  }

  void reservedRestartAsksThePasswordInTheWindow() {
    Fixture f("<PassClose>s3cret</PassClose>");
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    f.answers.password = QString("wrong");
    // Without the key it is a document like any other.
    QCOMPARE(f.Get("/RstarSrvr" + std::string(kDefaultCodeB)), std::string("HTTP/1.1 404 Not Found"));
    QCOMPARE(f.PostWithKey("/RstarSrvr" + std::string(kDefaultCodeB)), std::string("HTTP/1.1 200 OK"));
    QTRY_COMPARE_WITH_TIMEOUT(f.answers.passwordAsked, 1, kWait);
    QVERIFY(f.Settled());
    QVERIFY(!f.Logged("Server stopped"));
    QCOMPARE(f.Get("/index.html"), std::string("HTTP/1.1 200 OK"));
  }

  void closeAsksConfirmationAndPassword_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No") << false << "s3cret" << false;
    QTest::newRow("Yes, wrong password") << true << "guess" << false;
    QTest::newRow("Yes, right password") << true << "s3cret" << true;
  }
  void closeAsksConfirmationAndPassword() {
    QFETCH(bool, yes);
    QFETCH(QString, typed);
    QFETCH(bool, closes);
    Fixture f("<PassClose>s3cret</PassClose>");
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    f.answers.confirm = yes;
    f.answers.password = typed;
    const int port = f.Port();
    f.Button("btnClose")->click();
    QCOMPARE(f.answers.questions, QStringList{"Do you want unload and close the TESSALY Web Server ?"});
    QCOMPARE(f.answers.passwordAsked, yes ? 1 : 0);
    QCOMPARE(f.window->isVisible(), !closes);
    QCOMPARE(f.Refuses(), closes);
    if (closes) {
      QCOMPARE(f.Port(), 0);
      QVERIFY(port > 0);
      // The pending log lines were written at close.
      const auto logs = f.home / "Logs";
      QVERIFY(std::filesystem::exists(logs) && !std::filesystem::is_empty(logs));
    }
  }

  void monitorShowsLinesAndRefreshShowsTheList() {
    Fixture f;
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    f.Get("/first.html");
    // Once the line is in the list it was also handed to the window; the window has
    // taken it when a later marker arrives.
    QTRY_VERIFY_WITH_TIMEOUT(f.Logged("/first.html"), kWait);
    QVERIFY(f.Settled());
    QVERIFY(!f.Log().contains("/first.html"));
    f.window->findChild<QPushButton*>("btnLogRefresh")->click();
    QVERIFY(f.Log().contains("/first.html"));
    QVERIFY(f.Log().contains("TESSALY WebServer Ver. 4.90c"));
    f.window->findChild<QCheckBox*>("chkMonitor")->setChecked(true);
    f.Get("/second.html");
    QTRY_VERIFY_WITH_TIMEOUT(f.Log().contains("/second.html"), kWait);
  }

  // A busy server: thousands of lines reach the monitor display, which keeps the
  // newest; the activity list keeps its last 100.
  void monitorUnderThousandsOfLines() {
    Fixture f;
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    f.window->findChild<QCheckBox*>("chkMonitor")->setChecked(true);
    f.window->Core().Post([](TServerController& c) {
      for (int i = 1; i <= 8000; ++i) c.State().log.Log("busy line " + std::to_string(i), false);
    });
    QTRY_VERIFY_WITH_TIMEOUT(f.Log().endsWith("busy line 8000"), 30000);
    const auto* box = f.window->findChild<QPlainTextEdit*>("memLog");
    QVERIFY(box->blockCount() <= 5000);
    QVERIFY(box->blockCount() >= 4000);
    QVERIFY(!f.Log().contains("busy line 1\n"));
    f.window->findChild<QPushButton*>("btnLogRefresh")->click();
    QCOMPARE(box->blockCount(), 100);
    QVERIFY(f.Log().startsWith("[") && f.Log().contains("busy line 7901") && !f.Log().contains("busy line 7900"));
  }

  void hideToTrayAndShowOnDoubleClick() {
    Fixture f;
    f.Button("btnHide")->click();
    QVERIFY(!f.window->isVisible());
    QVERIFY(f.window->TrayIcon()->isVisible());
    QCOMPARE(f.window->TrayIcon()->toolTip(), QString("TESSALY WebServer"));
    Q_EMIT f.window->TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(f.window->isVisible());
  }

  // A Stop the user gave, or one refused for its password (the listeners go on), keeps
  // the listeners from restarting by themselves only until the window is shown again.
  void showingTheWindowForgetsTheUsersStop_data() {
    QTest::addColumn<QString>("general");
    QTest::addColumn<bool>("stops");
    QTest::newRow("stopped") << "" << true;
    QTest::newRow("stop refused") << "<PassClose>s3cret</PassClose>" << false;
  }
  void showingTheWindowForgetsTheUsersStop() {
    QFETCH(QString, general);
    QFETCH(bool, stops);
    Fixture f(general.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    QCOMPARE(f.StoppedByUser(), std::optional<bool>(false));
    f.answers.password = QString("guess");
    f.Button("btnStop")->click();
    if (stops) QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStart")->isEnabled(), kWait);
    QCOMPARE(f.StoppedByUser(), std::optional<bool>(true));
    QCOMPARE(f.window->Core().Status().listening, !stops);
    f.Button("btnHide")->click();
    QVERIFY(!f.window->isVisible());
    QCOMPARE(f.StoppedByUser(), std::optional<bool>(true));
    Q_EMIT f.window->TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.StoppedByUser(), std::optional<bool>(false));
    // Showing the window changes nothing else: stopped listeners stay stopped.
    QCOMPARE(f.window->Core().Status().listening, !stops);
  }

  void withoutATrayHideMinimises() {
    Fixture f({}, false);
    f.Button("btnHide")->click();
    QVERIFY(f.window->isVisible());
    QVERIFY(f.window->isMinimized());
  }

  void systrayStartsInTheTray() {
    Fixture f("<Systray>Y</Systray>");
    QVERIFY(!f.window->isVisible());
    QVERIFY(f.window->TrayIcon()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(f.Port() > 0, kWait);
    QCOMPARE(f.Get("/index.html"), std::string("HTTP/1.1 200 OK"));
  }

  void spanishWindowAndScreenshots_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("start");
    QTest::newRow("english") << "english.lng" << "&Start service";
    QTest::newRow("spanish") << "spanish.lng" << "&Iniciar servicio";
  }
  void spanishWindowAndScreenshots() {
    QFETCH(QString, language);
    QFETCH(QString, start);
    Fixture f("<Language>" + language.toStdString() + "</Language>");
    QTRY_VERIFY_WITH_TIMEOUT(f.Button("btnStop")->isEnabled(), kWait);
    QCOMPARE(f.Button("btnStart")->text(), start);
    QCOMPARE(f.window->windowTitle(), QString("TESSALY Web Server"));
    const QString tag = language.section('.', 0, 0);
    QVERIFY(test::KeepScreenshot(*f.window, "tessaly_status_" + tag) > 3);
    f.window->findChild<QCheckBox*>("chkMonitor")->setChecked(true);
    f.window->findChild<QPushButton*>("btnLogRefresh")->click();
    f.window->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
    QVERIFY(test::KeepScreenshot(*f.window, "tessaly_log_" + tag) > 3);
  }

  // The Service setting and the home folder's lock, before any listener opens.
  void startDecision_data() {
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("daemon");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("message");
    QTest::newRow("plain start") << false << false << false << int(StartVerdict::Go) << "";
    QTest::newRow("service set, not running") << true << false << false << int(StartVerdict::Go)
        << "TESSALY Web Server Service not running, you can use this program only for test";
    QTest::newRow("service running") << true << true << false << int(StartVerdict::ServiceRunning)
        << "TESSALY Web Server is installed as Service and Running now";
    QTest::newRow("service flag clear, service running") << false << true << false << int(StartVerdict::Go) << "";
    QTest::newRow("daemon on the home") << false << false << true << int(StartVerdict::Refused)
        << "TESSALY Web Server: another server is already running on this home folder";
    QTest::newRow("daemon is the running service") << true << true << true << int(StartVerdict::Refused)
        << "TESSALY Web Server is installed as Service and Running now";
  }
  void startDecision() {
    QFETCH(bool, service);
    QFETCH(bool, running);
    QFETCH(bool, daemon);
    QFETCH(int, verdict);
    QFETCH(QString, message);
    test::GuiHome home(std::string("<Service>") + (service ? "Y" : "N") + "</Service>");
    std::unique_ptr<test::SvcProcess> svc;
    if (daemon) svc = std::make_unique<test::SvcProcess>(home.Path());
    test::FakeServiceManager services;
    services.running = running;
    Answers answers;
    TSingleInstance instance(home.Path(), "tessaly.lock", "tessaly");
    QCOMPARE(int(CheckStart(home.Path(), instance, services, answers.Dialogs())), verdict);
    QCOMPARE(answers.messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) QCOMPARE(answers.messages.first().section('\n', 0, 0), message);
  }

  // The programs themselves on one home folder: a second window program ends at once,
  // the daemon refuses, and a signal ends the window program with its log written.
  void programsOnOneHome_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("tessaly") << "tessaly";
    QTest::newRow("tessaly_int") << "tessaly_int";
  }
  void programsOnOneHome() {
    QFETCH(QString, program);
    const bool server = program == "tessaly";
    const int port = test::FreePort();
    test::GuiHome home("<Port>" + std::to_string(port) + "</Port><SaveLog>Y</SaveLog>");
    const std::string path = std::string(TESSALY_PROGRAM_DIR) + "/" + program.toStdString();
    const std::string homeArg = home.Path().string();
    test::TestProcess first({path, "--home", homeArg}, test::ProcessOptions{{}, {}, home / "stderr.txt"});
    const auto lock = home.Path() / (program.toStdString() + ".lock");
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(lock), kWait);
    if (server) {
      QTRY_VERIFY_WITH_TIMEOUT(Connects(port), kWait);
      const CommandResult svc = RunCommand("/bin/sh", {"-c", "exec \"$0\" --home \"$1\" 2>&1",
                                                       std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc", homeArg});
      QCOMPARE(svc.status, 1);
    }
    const CommandResult second = RunCommand(path, {"--home", homeArg}, std::chrono::seconds(20));
    QCOMPARE(second.status, 0);
    QCOMPARE(::kill(first.Pid(), 0), 0);  // the first one still runs
    first.Signal(SIGTERM);
    QCOMPARE(first.Wait(std::chrono::seconds(30)), 0);
    if (server) {
      QVERIFY(!Connects(port));
      // "Server stopped" waited in the pending list and was written at the end.
      bool written = false;
      for (const auto& entry : std::filesystem::directory_iterator(home / "Logs")) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        written = written || text.find("Server stopped") != std::string::npos;
      }
      QVERIFY(written);
    }
  }

  void secondStartShowsTheFirst() {
    test::GuiHome home;
    TSingleInstance first(home.Path(), "tessaly.lock", "tessaly");
    QCOMPARE(first.Take(), TSingleInstance::Claim::First);
    QByteArray received;
    first.onMessage = [&](const QByteArray& m) { received = m; };
    test::FakeServiceManager services;
    Answers answers;
    TSingleInstance second(home.Path(), "tessaly.lock", "tessaly");
    QCOMPARE(int(CheckStart(home.Path(), second, services, answers.Dialogs())), int(StartVerdict::AskedFirst));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("SHOW"), kWait);
    QVERIFY(answers.messages.isEmpty());
    // The daemon refuses the home folder the window program holds.
    const std::string svc = std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc";
    const CommandResult r = RunCommand("/bin/sh", {"-c", "exec \"$0\" --home \"$1\" 2>&1", svc, home.Path().string()});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.output.find("another server is already running") != std::string::npos, r.output.c_str());
  }
};

QTEST_MAIN(WebSrvTest)
#include "web_srv_test.moc"
