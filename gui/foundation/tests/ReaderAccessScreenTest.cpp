// What a screen reader and the keyboard meet in a window, read over a real
// session's accessibility bus by the main job's page reader
// (scripts/page): the faults it reports in a window as Qt makes it alone
// (controls without access keys, a combo box named by its value, two
// buttons of one name, Tab going up), none once the program's access keys,
// Tab order and accessible objects are installed, and an open menu among
// what the reader finds.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "gui/foundation/AccessKeys.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/SessionBuses.h"

namespace {

struct ReaderAnswer {
  int status = -1;
  QString text;
};

// The page reader's answer on this program; the loop runs meanwhile, as
// the reader asks this program over the bus.
ReaderAnswer Read(const QStringList& arguments) {
  QProcess reader;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"PAGE_APP"_qs, QCoreApplication::applicationName());
  environment.insert(u"PAGE_WAIT"_qs, u"30"_qs);
  reader.setProcessEnvironment(environment);
  reader.start(qEnvironmentVariable("CALVORIX_SOURCE_DIR") + u"/scripts/page"_qs, arguments);
  if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 120000)) return {};
  return {reader.exitCode(),
          QString::fromUtf8(reader.readAllStandardOutput()) + QString::fromUtf8(reader.readAllStandardError())};
}

// A settings dialog: a combo box with its caption, two buttons that change
// one thing each, OK and Cancel; its controls made bottom first, so that
// Tab as Qt links it goes up.
struct CProbe : QDialog {
  explicit CProbe(bool named) {
    setWindowTitle(u"Probe"_qs);
    auto* ok = new QPushButton(u"OK"_qs, this);
    auto* cancel = new QPushButton(u"Cancel"_qs, this);
    auto* colour = new QPushButton(u"Change"_qs, this);
    auto* size = new QPushButton(u"Change"_qs, this);
    auto* box = new QComboBox(this);
    box->addItems({u"Ocean"_qs, u"Comfort"_qs});
    auto* form = new QFormLayout;
    form->addRow(u"Skin:"_qs, box);
    auto* changes = new QHBoxLayout;
    changes->addWidget(colour);
    changes->addWidget(size);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(changes);
    layout->addLayout(buttons);
    ok->setDefault(true);
    if (named) {
      NameByItsSubject(colour, u"Colour"_qs);
      NameByItsSubject(size, u"Size"_qs);
    }
  }
};

}  // namespace

class ReaderAccessScreenTest : public QObject {
  Q_OBJECT

  // The dialog shown and active, for the reader and the keys.
  static bool Show(QDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    return QTest::qWaitForWindowActive(&dialog);
  }

 private slots:
  // As Qt makes the window on its own.
  void theReaderFindsTheFaults() {
    CProbe probe(false);
    QVERIFY(Show(probe));
    const ReaderAnswer checked = Read({u"check"_qs});
    QCOMPARE(checked.status, 1);
    for (const QString& fault : {u"push button 'OK' has no access key"_qs, u"two of push button are named 'Change'"_qs,
                                 u"combo box 'Ocean' is named by its value"_qs})
      QVERIFY2(checked.text.contains(fault), qPrintable(checked.text));
    const ReaderAnswer tabbed = Read({u"tab"_qs, u"12"_qs});
    QCOMPARE(tabbed.status, 1);
    QVERIFY2(tabbed.text.contains(u"Tab goes up"_qs), qPrintable(tabbed.text));
  }

  // With the program's keys, Tab order and accessible objects.
  void theProgramsWindowsHaveNone() {
    InstallReaderAccess();
    InstallKeyboardAccess();
    CProbe probe(true);
    QVERIFY(Show(probe));
    const ReaderAnswer checked = Read({u"check"_qs});
    QVERIFY2(checked.status == 0, qPrintable(checked.text));
    const ReaderAnswer tabbed = Read({u"tab"_qs, u"12"_qs});
    QVERIFY2(tabbed.status == 0, qPrintable(tabbed.text));
    // The caption's key reaches its box.
    QTest::keyClick(&probe, Qt::Key_S, Qt::AltModifier);
    QVERIFY(qobject_cast<QComboBox*>(QApplication::focusWidget()));
  }

  // An open menu is among what the reader walks.
  void anOpenMenuIsRead() {
    InstallReaderAccess();
    QWidget window;
    window.setWindowTitle(u"Menu probe"_qs);
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu menu(&window);
    menu.addAction(u"Probe entry"_qs);
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    const ReaderAnswer where = Read({u"where"_qs, u"Probe entry"_qs, u"menu item"_qs});
    QVERIFY2(where.status == 0, qPrintable(where.text));
    menu.close();
  }
};

CALVORIX_TEST_CLASS_MAIN(ReaderAccessScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  QTemporaryDir folder;
  CSessionBuses buses;
  if (!folder.isValid() || !buses.Start(folder.path())) {
    std::fprintf(stderr, "FAIL: the session's buses did not start\n");
    return 1;
  }
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  QApplication app(argc, argv);
  ReaderAccessScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ReaderAccessScreenTest.moc"
