// The translator on Qt windows: property names of the files reach the matching Qt
// properties, and the shipped files reach every window they name.

#include "gui/qt_lex_idioma.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <memory>
#include <regex>

#include "common/files.hpp"
#include "common/ini_file.hpp"
#include "fake_service_manager.hpp"
#include "gui/frm_web_srv.hpp"
#include "gui/gui_servicio.hpp"
#include "gui_home.hpp"
#include "mail/stat_window.hpp"

using namespace tessaly;
using namespace tessaly::gui;

namespace {

/** A small form with one component of each kind the adapter knows. */
struct TestForm {
  // Each object name matches a key in the test lines. addWidget and addTab reparent the widgets to
  // the form, which then deletes them.
  TestForm() {
    form.setObjectName("frmTest");
    form.setWindowTitle("Designed");
    auto* layout = new QVBoxLayout(&form);
    for (auto* w : std::initializer_list<QWidget*>{btn, lbl, grp, tabs, txt, cbo, mem}) layout->addWidget(w);
    btn->setObjectName("btnOk");
    lbl->setObjectName("lblName");
    grp->setObjectName("grpBox");
    tabs->setObjectName("PageControl1");
    page->setObjectName("tabOne");
    tabs->addTab(page, "One");
    txt->setObjectName("txtPort");
    cbo->setObjectName("cboKind");
    cbo->addItems({"a", "b"});
    mem->setObjectName("memNotes");
    // Gives the edit a known starting width, so the Width row can show the change to 123.
    txt->setGeometry(0, 0, 50, 20);
  }
  // form is declared first, so it exists before the child pointers below are created. Its
  // destructor deletes the reparented children.
  QWidget form;
  QPushButton* btn = new QPushButton("OK");
  QLabel* lbl = new QLabel("Name");
  QGroupBox* grp = new QGroupBox("Box");
  QTabWidget* tabs = new QTabWidget;
  QWidget* page = new QWidget;
  QLineEdit* txt = new QLineEdit("8080");
  QComboBox* cbo = new QComboBox;
  QPlainTextEdit* mem = new QPlainTextEdit("x");
};

// Writes a two-section ini file with CRLF line ends into dir and returns its path. The
// translations text goes under [Translations] and messages goes under [Messages].
std::filesystem::path writeLng(const test::TempDir& dir, const std::string& translations,
                               const std::string& messages = {}) {
  const auto path = dir / "test.lng";
  // Binary mode keeps every byte as given, so the single 0xF1 byte of the Windows-1252 row reaches
  // the file unchanged.
  std::ofstream(path, std::ios::binary) << "[Translations]\r\n" << translations << "\r\n[Messages]\r\n" << messages;
  return path;
}

/** Every key of a file's "Translations": the number that reached a component's
 *  existing property when applied to forms. */
int keysReached(const std::filesystem::path& file, const QList<QWidget*>& forms, QStringList& missed) {
  // Builds a translator over the given forms. Each key it matches to a component calls
  // OnTranslate. The call counts as reached when that component has the property; otherwise
  // "Name.property" is recorded in missed.
  QtComponentTree tree(forms);
  TLexIdioma lex;
  lex.LanguageFile = file;
  lex.ObjStart = &tree;
  int reached = 0;
  lex.OnTranslate = [&](TTranslatable& c, std::string_view property, const std::string&, const std::string&) {
    if (c.KindOf(property) != TTranslatable::PropertyKind::None) ++reached;
    else missed << QString::fromStdString(c.Name() + "." + std::string(property));
  };
  lex.Translate();
  return reached;
}

// Shipped language files are read from the source tree, not from an installed copy.
std::filesystem::path shipped(const char* name) { return std::filesystem::path(TESSALY_SOURCE_DIR) / "src/apps/home/lang" / name; }

}  // namespace

class TranslationTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // line holds the raw bytes of one Translations entry. The test reads back object's matching Qt
  // property and compares it with expected.
  void propertiesMapToQt_data() {
    QTest::addColumn<QByteArray>("line");  // the file's bytes
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("expected");
    QTest::newRow("button caption") << QByteArray("frmTest.btnOk.Caption=Aceptar") << "btnOk" << "Aceptar";
    QTest::newRow("label caption") << QByteArray("frmTest.lblName.Caption=Nombre") << "lblName" << "Nombre";
    QTest::newRow("group caption is its title") << QByteArray("frmTest.grpBox.Caption=Grupo") << "grpBox" << "Grupo";
    QTest::newRow("page caption is its tab") << QByteArray("frmTest.tabOne.Caption=Uno") << "tabOne" << "Uno";
    QTest::newRow("form caption is its title") << QByteArray("frmTest.Caption=Ventana") << "frmTest" << "Ventana";
    QTest::newRow("edit text") << QByteArray("frmTest.txtPort.Text=8081") << "txtPort" << "8081";
    QTest::newRow("hint is the tool tip") << QByteArray("frmTest.btnOk.Hint=Pulse") << "btnOk" << "Pulse";
    // Pieces are split on commas and trimmed: " uno , dos,tres" becomes uno, dos and tres.
    QTest::newRow("items split and trimmed") << QByteArray("frmTest.cboKind.Items= uno , dos,tres") << "cboKind" << "uno|dos|tres";
    // "a,b," gives the lines a and b: the empty piece after the last comma is dropped.
    QTest::newRow("trailing empty piece dropped") << QByteArray("frmTest.memNotes.Lines=a,b,") << "memNotes" << "a\nb";
    QTest::newRow("width is a number") << QByteArray("frmTest.txtPort.Width=123") << "txtPort" << "123";
    QTest::newRow("names ignore case") << QByteArray("FRMTEST.BTNOK.caption=Vale") << "btnOk" << "Vale";
    // The byte 0xF1 is decoded as ñ, giving the same text as the UTF-8 row below.
    QTest::newRow("Windows-1252 value") << QByteArray("frmTest.lblName.Caption=Contrase\xF1" "a") << "lblName" << "Contraseña";
    QTest::newRow("UTF-8 value") << QByteArray("frmTest.lblName.Caption=Contraseña") << "lblName" << "Contraseña";
    // In this row and the next three, nothing may change, so expected is the design value.
    QTest::newRow("unknown component") << QByteArray("frmTest.btnNone.Caption=X") << "btnOk" << "OK";
    QTest::newRow("unknown property") << QByteArray("frmTest.btnOk.Colour=X") << "btnOk" << "OK";
    QTest::newRow("empty value") << QByteArray("frmTest.btnOk.Caption=") << "btnOk" << "OK";
    QTest::newRow("another form") << QByteArray("frmOther.btnOk.Caption=X") << "btnOk" << "OK";
  }
  void propertiesMapToQt() {
    QFETCH(QByteArray, line);
    QFETCH(QString, object);
    QFETCH(QString, expected);
    test::TempDir dir;
    TestForm t;
    TranslateForms(writeLng(dir, line.toStdString()), {&t.form});
    // The form is matched by its own name; any other object is found among its children.
    QObject* o = object == "frmTest" ? static_cast<QObject*>(&t.form) : t.form.findChild<QObject*>(object);
    QVERIFY(o != nullptr);
    QString actual;
    // Hint is tested first because btnOk also appears in rows that check its text.
    if (line.contains(".Hint=")) actual = o->property("toolTip").toString();
    else if (object == "frmTest") actual = t.form.windowTitle();
    else if (object == "grpBox") actual = t.grp->title();
    else if (object == "tabOne") actual = t.tabs->tabText(0);
    else if (object == "cboKind") {
      QStringList items;
      for (int i = 0; i < t.cbo->count(); ++i) items << t.cbo->itemText(i);
      actual = items.join('|');
    } else if (object == "memNotes") actual = t.mem->toPlainText();
    else if (line.contains(".Width=")) actual = QString::number(t.txt->width());
    else actual = o->property("text").toString();
    QCOMPARE(actual, expected);
  }

  void integerPropertyRefusesText() {
    test::TempDir dir;
    TestForm t;
    // A Width value that is not a number must throw invalid_argument out of TranslateForms.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TranslateForms(writeLng(dir, "frmTest.txtPort.Width=wide"), {&t.form}));
  }

  void missingFileLeavesTheDesign() {
    TestForm t;
    // A missing file throws nothing and leaves the design as it was. Messages then return the
    // asked key unchanged.
    TranslateForms("/nonexistent/spanish.lng", {&t.form});
    QCOMPARE(t.btn->text(), QString("OK"));
    QtMessages msg;
    msg.SetFile("/nonexistent/spanish.lng");
    QCOMPARE(msg("Password"), QString("Password"));
  }

  // Each shipped file reaches every window it names (the mail sender's among them), key
  // by key, and Spanish has every key of English.
  void shippedFilesReachEveryKey_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("english") << "english.lng";
    QTest::newRow("spanish") << "spanish.lng";
  }
  void shippedFilesReachEveryKey() {
    // Builds all three windows so that every key of the file has a component to reach.
    QFETCH(QString, file);
    test::GuiHome home;
    test::FakeServiceManager services;
    TfrmWebSrv server(home.Path(), {});
    TGuiServicio service(home.Path(), services, {});
    mail::SendEmailWindow mail_window;
    const auto path = shipped(file.toStdString().c_str());
    const TIniFile ini(path);
    const auto keys = ini.KeyNames("Translations");
    // A parse that found almost no keys fails here instead of passing trivially.
    QVERIFY(keys.size() > 20);
    QStringList missed;
    // The number of reaching calls must equal the number of keys. A key reached twice would push
    // the count above.
    QCOMPARE(keysReached(path, {&server, &service, &mail_window}, missed), static_cast<int>(keys.size()));
    QVERIFY2(missed.isEmpty(), qPrintable(missed.join(", ")));
    // For english.lng this compares the file with itself, so only Spanish can fail here.
    const TIniFile english(shipped("english.lng"));
    for (const char* section : {"Translations", "Messages"})
      for (const std::string& key : english.KeyNames(section))
        QVERIFY2(ini.ValueExists(section, key), key.c_str());
  }

  // Every text a program asks for by name, and every caption of the mail sender's
  // window, is in every shipped file: a new one cannot be forgotten.
  void everyAskedTextIsShipped_data() { shippedFilesReachEveryKey_data(); }
  void everyAskedTextIsShipped() {
    QFETCH(QString, file);
    const TIniFile ini(shipped(file.toStdString().c_str()));
    const std::filesystem::path src = std::filesystem::path(TESSALY_SOURCE_DIR) / "src";
    // The mail sender asks through Tr("..."), the windows through msg_("...") or msg("...").
    const std::regex asked("\\b(?:Tr|msg_?)\\(\"([^\"\\\\]*)\"\\)");
    int found = 0;
    for (const char* folder : {"mail", "gui", "apps"}) {
      // directory_iterator does not recurse, so only files directly in each folder are scanned.
      for (const auto& entry : std::filesystem::directory_iterator(src / folder)) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
        const std::string text = ReadFile(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), asked); it != std::sregex_iterator(); ++it) {
          ++found;
          const std::string key = (*it)[1];
          const std::string where = entry.path().filename().string() + ": " + key;
          QVERIFY2(ini.ValueExists("Messages", key), where.c_str());
        }
      }
    }
    QVERIFY(found >= 10);  // the scan sees the calls it is meant to see
    mail::SendEmailWindow mail_window;
    // Captions of the mail window and each of its group boxes are expected as frmSendEMail.<object
    // name>.Caption keys.
    QStringList captions{"frmSendEMail.Caption"};
    for (const QGroupBox* group : mail_window.findChildren<QGroupBox*>())
      captions << "frmSendEMail." + group->objectName() + ".Caption";
    for (const QString& key : captions)
      QVERIFY2(ini.ValueExists("Translations", key.toStdString()), qPrintable(key));
  }

  void spanishCaptionsAppear() {
    test::GuiHome home;
    test::FakeServiceManager services;
    TfrmWebSrv server(home.Path(), {});
    TGuiServicio service(home.Path(), services, {});
    TranslateForms(shipped("spanish.lng"), {&server, &service});
    QCOMPARE(server.findChild<QPushButton*>("btnStart")->text(), QString("&Iniciar servicio"));
    QCOMPARE(server.findChild<QPushButton*>("btnClose")->text(), QString("Detener y cerrar la aplicación"));
    QCOMPARE(server.findChild<QTabWidget*>("PageControl1")->tabText(1), QString("Registro de actividad"));
    // The tray icon's tool tip is translated along with the widgets.
    QCOMPARE(server.TrayIcon()->toolTip(), QString("Servidor web TESSALY"));
    QCOMPARE(service.findChild<QPushButton*>("btnClose")->text(), QString("Cerrar interfaz"));
    QCOMPARE(service.findChild<QCheckBox*>("chkMonitor")->text(), QString("Monitor en línea (solo para depuración)"));
    QtMessages msg;
    msg.SetFile(shipped("spanish.lng"));
    // Messages come from the same file's Messages section through QtMessages.
    QCOMPARE(msg("Password"), QString("Contraseña"));
    QCOMPARE(msg("TESSALY Service is not running"), QString("El servicio TESSALY no se está ejecutando"));
  }
};

// QTEST_MAIN runs every private slot as a test. The moc include provides the Q_OBJECT code for
// this file's class.
QTEST_MAIN(TranslationTest)
#include "translation_test.moc"
