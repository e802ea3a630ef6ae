// What a screen reader and the keyboard meet in a window, read over a real
// session's accessibility bus by the main job's page reader
// (scripts/page): the faults it reports in a window as Qt makes it alone
// (controls without access keys, a combo box named by its value, two
// buttons, two fields or two links of one name, the focus on a link where
// Return belongs to the default button, a key that moves between a
// window's pages, Tab going up), none once the program's access keys,
// Tab order and accessible objects are installed, and an open menu among
// what the reader finds; a table's editor read as the box it is, with its
// open list, and one object focused wherever the focus is.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "gui/foundation/AccessKeys.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/PeriodEdit.h"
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

// A settings dialog: a combo box with its caption, a period with its
// caption, two buttons that change one thing each, two Learn More links,
// OK and Cancel; its controls made bottom first, so that Tab as Qt links it
// goes up.
struct CProbe : QDialog {
  explicit CProbe(bool named) {
    setWindowTitle(u"Probe"_qs);
    auto* ok = new QPushButton(u"OK"_qs, this);
    auto* cancel = new QPushButton(u"Cancel"_qs, this);
    auto* colour = new QPushButton(u"Change"_qs, this);
    auto* size = new QPushButton(u"Change"_qs, this);
    auto* box = new QComboBox(this);
    box->addItems({u"Ocean"_qs, u"Comfort"_qs});
    auto* period = new CPeriodEdit(this);
    links = {new CClickHereWidget(this), new CClickHereWidget(this)};
    auto* form = new QFormLayout;
    form->addRow(u"Skin:"_qs, box);
    form->addRow(u"Continue every:"_qs, period);
    auto* linkRow = new QHBoxLayout;
    for (CClickHereWidget* link : links) linkRow->addWidget(link);
    form->addRow(linkRow);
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
      period->SetAccessibleName(u"Continue every:"_qs);
      links[0]->SetHelpKey(u"StatusDetailsLearnMore"_qs);
      links[1]->SetHelpKey(u"TweakInfoLearnMore"_qs);
    } else {
      // The fields of one period, and the links, named alike.
      period->Count()->setAccessibleName(u"Continue every:"_qs);
      period->Unit()->setAccessibleName(u"Continue every:"_qs);
      for (CClickHereWidget* link : links) link->SetHelpKey(u"NoSuchHelp"_qs);
    }
  }
  std::array<CClickHereWidget*, 2> links{};
};

// A wizard's page: Next, and on the second page a field whose caption
// (keyed before buttons) takes Next's first letter, unless Next keeps its
// own.
struct CWizardProbe : QDialog {
  explicit CWizardProbe(bool ownKey) {
    setWindowTitle(u"Wizard probe"_qs);
    next = new QPushButton(ownKey ? u"&Next>"_qs : u"Next>"_qs, this);
    secondPage = new QWidget(this);
    auto* field = new QHBoxLayout(secondPage);
    field->addWidget(new QLabel(u"Name:"_qs, secondPage));
    field->addWidget(new QLineEdit(secondPage));
    secondPage->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(secondPage);
    layout->addWidget(next);
  }
  QPushButton* next;
  QWidget* secondPage;
};

// Edits a drive's Next Run with a box, kept open over the cells.
struct CNextRunDelegate : QStyledItemDelegate {
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* box = new QComboBox(parent);
    box->addItems({u"Automatic"_qs, u"Weekly"_qs, u"Never"_qs});
    return box;
  }
};

// A drives table as the optimise page shows it: a current row, the Next
// Run boxes open, a button beside it and the drive's tabs below.
struct CDriveTableProbe : QWidget {
  CDriveTableProbe() {
    setWindowTitle(u"Drive table probe"_qs);
    model.setHorizontalHeaderLabels({u"Drive"_qs, u"Next Run"_qs, u"Status"_qs});
    for (const QString& drive : {u"C:\\"_qs, u"D:\\"_qs}) {
      auto* nextRun = new QStandardItem(u"Automatic"_qs);
      model.appendRow({new QStandardItem(drive), nextRun, new QStandardItem(u"Idle"_qs)});
    }
    table = new QTableView(this);
    table->verticalHeader()->hide();
    table->setModel(&model);
    table->setItemDelegateForColumn(1, new CNextRunDelegate(table));
    for (int row = 0; row < model.rowCount(); ++row) table->openPersistentEditor(model.index(row, 1));
    table->setCurrentIndex(model.index(1, 0));
    button = new QPushButton(u"&Analyze"_qs, this);
    tabs = new QTabWidget(this);
    tabs->addTab(new QLabel(u"The map"_qs), u"Drive &Map"_qs);
    tabs->addTab(new QLabel(u"The figures"_qs), u"&Statistics"_qs);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(button);
    layout->addWidget(tabs);
    resize(420, 260);
  }
  QComboBox* Box(int row) const { return qobject_cast<QComboBox*>(table->indexWidget(model.index(row, 1))); }
  QStandardItemModel model;
  QTableView* table = nullptr;
  QPushButton* button = nullptr;
  QTabWidget* tabs = nullptr;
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
    for (const QString& fault :
         {u"push button 'OK' has no access key"_qs, u"two of push button are named 'Change'"_qs,
          u"combo box 'Ocean' is named by its value"_qs, u"two of label are named 'Learn More'"_qs})
      QVERIFY2(checked.text.contains(fault), qPrintable(checked.text));
    // The focus on a link, where Return would not press OK.
    probe.links[0]->setFocus();
    QTRY_VERIFY(probe.links[0]->hasFocus());
    const ReaderAnswer onLink = Read({u"check"_qs});
    QVERIFY2(onLink.text.contains(u"the focus is on the link 'Learn More', where Return does not press 'OK'"_qs),
             qPrintable(onLink.text));
    const ReaderAnswer tabbed = Read({u"tab"_qs, u"12"_qs});
    QCOMPARE(tabbed.status, 1);
    QVERIFY2(tabbed.text.contains(u"Tab goes up"_qs), qPrintable(tabbed.text));
  }

  // A button whose key moves between two pages of one window: the reader
  // keeps the keys it heard in the file $PAGE_KEYS names.
  void aKeyThatMovesBetweenPagesIsFound_data() {
    QTest::addColumn<bool>("ownKey");
    QTest::newRow("as the window gives keys") << false;
    QTest::newRow("Next keeps its own") << true;
  }
  void aKeyThatMovesBetweenPagesIsFound() {
    QFETCH(bool, ownKey);
    InstallKeyboardAccess();
    QTemporaryDir folder;
    qputenv("PAGE_KEYS", folder.filePath(u"keys"_qs).toUtf8());
    CWizardProbe wizard(ownKey);
    QVERIFY(Show(wizard));
    AssignAccessKeys(&wizard);
    const ReaderAnswer first = Read({u"check"_qs});
    QVERIFY2(first.status == 0, qPrintable(first.text));
    wizard.secondPage->show();
    AssignAccessKeys(&wizard);
    const ReaderAnswer second = Read({u"check"_qs});
    qunsetenv("PAGE_KEYS");
    if (ownKey) {
      QVERIFY2(second.status == 0, qPrintable(second.text));
    } else {
      QCOMPARE(second.status, 1);
      QVERIFY2(second.text.contains(u"push button 'Next>' has Alt+E, where it had Alt+N"_qs), qPrintable(second.text));
    }
  }

  // The two fields of a period named alike, once combo boxes are named by
  // their labels.
  void twoFieldsOfOneNameAreFound() {
    InstallReaderAccess();
    CProbe probe(false);
    QVERIFY(Show(probe));
    const ReaderAnswer checked = Read({u"check"_qs});
    QCOMPARE(checked.status, 1);
    QVERIFY2(checked.text.contains(u"spin button and combo box are both named 'Continue every:'"_qs),
             qPrintable(checked.text));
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

  // A greyed button keeps its key for the reader, as it keeps its marked
  // letter on screen.
  void aDisabledButtonsKeyIsRead() {
    InstallReaderAccess();
    QDialog dialog;
    dialog.setWindowTitle(u"Kept cookies probe"_qs);
    auto* remove = new QPushButton(u"&Remove"_qs, &dialog);
    auto* ok = new QPushButton(u"&OK"_qs, &dialog);
    ok->setDefault(true);
    remove->setEnabled(false);
    auto* layout = new QHBoxLayout(&dialog);
    layout->addWidget(remove);
    layout->addWidget(ok);
    QVERIFY(Show(dialog));
    const ReaderAnswer checked = Read({u"check"_qs});
    QVERIFY2(checked.status == 0, qPrintable(checked.text));
    // Its action does nothing while it is greyed.
    int clicks = 0;
    connect(remove, &QPushButton::clicked, &dialog, [&] { ++clicks; });
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(remove);
    QCOMPARE(button->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
             QStringList{u"Alt+R"_qs});
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    QCOMPARE(clicks, 0);
  }

  // Wherever the focus is in a window with a table that has a current
  // cell, the reader hears one object focused.
  void oneObjectIsFocusedBesideATable_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("a button") << u"button"_qs;
    QTest::newRow("the table") << u"table"_qs;
    QTest::newRow("an editor in the table") << u"editor"_qs;
    QTest::newRow("the tabs") << u"tabs"_qs;
  }
  void oneObjectIsFocusedBesideATable() {
    QFETCH(QString, where);
    InstallReaderAccess();
    CDriveTableProbe window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget* focus = where == u"button"_qs  ? static_cast<QWidget*>(window.button)
                     : where == u"table"_qs ? static_cast<QWidget*>(window.table)
                                            : static_cast<QWidget*>(window.Box(0));
    focus->setFocus();
    QTRY_VERIFY(focus->hasFocus());
    const ReaderAnswer checked = Read({u"check"_qs});
    QVERIFY2(checked.status == 0, qPrintable(checked.text));
  }

  // The boxes over a table's cells are read as boxes named by their
  // column, their open list among what the reader walks, and the row is
  // read by its cells as before.
  void aTablesEditorIsReadAsABox() {
    InstallReaderAccess();
    CDriveTableProbe window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const ReaderAnswer row = Read({u"row"_qs, u"D:\\"_qs});
    QVERIFY2(row.status == 0, qPrintable(row.text));
    QCOMPARE(row.text, u"Drive: D:\\\nNext Run: Automatic\nStatus: Idle\n"_qs);
    const ReaderAnswer box = Read({u"where"_qs, u"Next Run"_qs, u"combo box"_qs});
    QVERIFY2(box.status == 0, qPrintable(box.text));
    window.Box(1)->showPopup();
    QTRY_VERIFY(window.Box(1)->view()->isVisible());
    const ReaderAnswer item = Read({u"where"_qs, u"Weekly"_qs});
    QVERIFY2(item.status == 0, qPrintable(item.text));
    window.Box(1)->hidePopup();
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
