// The program's main window as a user meets it, on a real X server over the
// real engine and agent of a test machine with a FAT32 image drive: the
// free-space and duplicates Actions following the drives, options and file
// types the user ticks; Analyze after the engine was stopped; the
// statistics report saved and printed from the statistics tab's context
// menu into the machine's documents (the PDF read back); and the free-space
// table's "Free" after a clean and after F5. Screenshots of each.
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/core/SpaceDriveMap.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/pages/home/ButtonsPanel.h"
#include "gui/pages/home/ScanAndFixPanes.h"
#include "gui/pages/optimize/ButtonsOptimizePaneWidget.h"
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"
#include "gui/pages/optimize/OptimizeWidget.h"
#include "gui/pages/space/DuplicatesWidget.h"
#include "gui/pages/space/RecycleTableModel.h"
#include "gui/pages/space/RecycleWidget.h"
#include "gui/pages/space/Row.h"
#include "gui/pages/space/TempRecycleWidget.h"
#include "gui/panels/MainNav.h"
#include "gui/program/MainWindowParts.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "tests/support/include/ServiceControl.h"
#include "win/fs.h"
#include "win/shell.h"

namespace {

constexpr int kWaitMs = 180000;
constexpr char kImageDrive = 'H';
const std::u16string kImageRoot = u"H:\\";
// A folder drive on a memory file system of its own: its free space moves
// only with what is written there, unlike the host disk under C:.
constexpr char16_t kFreeDrive = u'E';
const std::u16string kFreeRoot = u"E:\\";
const std::u16string kBin = u"E:\\$Recycle.Bin\\S-1-5-21-7-7-7-1001\\";
constexpr int kFillMB = 64;

QString Shot(QWidget* window, const QString& name) {
  return Screenshot(window, u"program-window"_qs, name).isNull() ? u"no picture of "_qs + name : QString();
}

// Answers, in turn, the windows a step opens: each act is given the next
// popup menu or modal window once it is up and returns true when it dealt
// with it. An act may open the next window itself (a menu entry's
// dialog), which the next act answers from that window's own loop.
class CWindowAnswers : public QObject {
 public:
  using Act = std::function<bool(QWidget*)>;
  explicit CWindowAnswers(QList<Act> acts) : m_acts(std::move(acts)) {
    connect(&m_poll, &QTimer::timeout, this, &CWindowAnswers::Look);
    m_poll.start(20);
  }
  bool Done() const { return m_acts.isEmpty(); }

 private:
  void Look() {
    if (m_acts.isEmpty()) return m_poll.stop();
    QWidget* window = QApplication::activePopupWidget();
    if (!window) window = QApplication::activeModalWidget();
    if (!window || !window->isVisible() || window == m_last) return;
    m_last = window;
    const Act act = m_acts.takeFirst();
    if (!qobject_cast<QMenu*>(window)) {
      if (!act(window)) m_acts.prepend(act);
      return;
    }
    // A menu's entry opens the next window, whose loop runs inside the
    // act: from a call of its own, since this timer does not fire again
    // inside its own handler.
    QPointer<QWidget> target = window;
    QTimer::singleShot(0, this, [this, act, target] {
      if (!target || !act(target)) m_acts.prepend(act);
    });
  }
  QList<Act> m_acts;
  QTimer m_poll;
  QPointer<QWidget> m_last;
};

// Picks the entry `text` of the popup menu.
CWindowAnswers::Act ChooseFromMenu(const QString& text) {
  return [text](QWidget* window) {
    auto* menu = qobject_cast<QMenu*>(window);
    if (!menu) return false;
    for (QAction* action : menu->actions()) {
      if (action->text() != text) continue;
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
      return true;
    }
    return false;
  };
}

// The free megabytes of a drive as the machine reports them now.
double FreeMB(char16_t letter) {
  FreeSpaceDrive drive;
  return ReadSpaceDrive(letter, &drive) ? drive.FreeSpaceMB : -1.0;
}

// Hears the end of a drive's optimisation run and of a free-space run.
struct CEndView : IView {
  void OptimizeCompleted(const std::u16string& volume) override { completed.push_back(volume); }
  void SpaceResultsReady(int section) override { spaceEnded += section == SectionTempFiles; }
  void SpaceAdviceReady(int section) override { spaceEnded += section == SectionTempFiles; }
  void SpaceStopped(int section) override { spaceEnded += section == SectionTempFiles; }
  std::list<std::u16string> completed;
  int spaceEnded = 0;
};

QString PdfText(const QString& pdf) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  if (!process.waitForFinished(kWaitMs) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

// Every menu that opens while it lives: where it opens and its entries,
// each closed at once; and whether a Shift key came after.
class CMenuWatch : public QObject {
 public:
  CMenuWatch() { qApp->installEventFilter(this); }
  ~CMenuWatch() override { qApp->removeEventFilter(this); }

  QList<QPoint> shown;
  QStringList entries;
  bool sawShift = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched)) {
      auto* menu = static_cast<QMenu*>(watched);
      shown << menu->pos();
      entries.clear();
      for (QAction* action : menu->actions()) entries << action->text();
      QTimer::singleShot(0, menu, &QMenu::close);
    }
    if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) sawShift = true;
    return false;
  }
};

class ProgramWindowScreenTest : public QObject {
  Q_OBJECT

  CMainWindow& Window() { return *m_window; }
  CButtonsPanel& Panel() { return *m_window->findChild<CButtonsPanel*>(); }
  CRecycleWidget& Recycle() { return *m_window->findChild<CRecycleWidget*>(); }
  COptimizeWidget& Optimize() { return *m_window->findChild<COptimizeWidget*>(); }

  std::u16string ImageVolume() {
    for (const auto& [volume, drive] : GetApp()->ModelSet().Defrager()->drives)
      if (drive.Name == kImageRoot) return volume;
    return {};
  }

  // The free-space page's (or the duplicates page's) table's "Free" cell of
  // the drive `root`.
  QModelIndex FreeCell(const std::u16string& root, bool duplicates = false) {
    QAbstractItemModel* model = duplicates ? Recycle().DuplicatesPage()->DriveTable()->model()
                                           : Recycle().TempRecyclePage()->DriveTable()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, CSpaceDriveTableModel::ColumnName).data().toString() == QString::fromStdU16String(root))
        return model->index(row, CSpaceDriveTableModel::ColumnFree);
    return {};
  }

  // Ticks or clears the box, as a click would.
  static void SetBox(QCheckBox* box, bool on) {
    if (box->isChecked() != on) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    QCOMPARE(box->isChecked(), on);
  }

 private slots:
  void initTestCase() {
    m_window = std::make_unique<CMainWindow>();
    m_window->resize(1100, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    GetApp()->Optimize().RefreshOptimizeDrives();
    QVERIFY(!ImageVolume().empty());
  }

  void cleanupTestCase() { m_window.reset(); }

  // Drives and four file types ticked as the finder starts: Actions usable.
  // Every file type cleared, or no drive chosen: not.
  void duplicatesActionsFollowTheDrivesAndFileTypes() {
    GetApp()->SetPane(MainPaneRecycle);
    Recycle().Tabs()->setCurrentIndex(1);
    QCOMPARE(Panel().currentIndex(), int(CButtonsPanel::DuplicatesIndex));
    CMainNavSubButton* actions = Panel().DuplicatesPane()->ActionsButton();
    QVERIFY(!GetApp()->ModelSet().DuplicatesFreeSpace()->selectedDrives.empty());
    QVERIFY2(actions->isEnabled(), "Actions unusable at the start");
    QVERIFY(Shot(&Window(), u"duplicates-ready"_qs).isEmpty());

    const std::list<CRow*>& rows = Recycle().DuplicatesPage()->Rows();
    QVERIFY(!rows.empty());
    QList<bool> ticked;
    for (CRow* row : rows) ticked << row->CheckBox()->isChecked();
    for (CRow* row : rows) SetBox(row->CheckBox(), false);
    QVERIFY(!actions->isEnabled());
    QVERIFY(Shot(&Window(), u"duplicates-no-file-type"_qs).isEmpty());
    SetBox(rows.front()->CheckBox(), true);
    QVERIFY(actions->isEnabled());

    const std::list<std::u16string> drives = GetApp()->ModelSet().DuplicatesFreeSpace()->selectedDrives;
    for (const std::u16string& drive : drives) GetApp()->Duplicates().DeselectDuplicatesDrive(drive);
    QVERIFY(!actions->isEnabled());
    for (const std::u16string& drive : drives) GetApp()->Duplicates().SelectDuplicatesDrive(drive);
    QVERIFY(actions->isEnabled());
    int i = 0;
    for (CRow* row : rows) SetBox(row->CheckBox(), ticked.value(i++));
  }

  // Reclaim Free Space: Actions follows the option boxes as well as the
  // drives.
  void freeSpaceActionsFollowTheDrivesAndOptions() {
    GetApp()->SetPane(MainPaneRecycle);
    Recycle().Tabs()->setCurrentIndex(0);
    QCOMPARE(Panel().currentIndex(), int(CButtonsPanel::FreeSpaceIndex));
    CTempRecycleWidget& page = *Recycle().TempRecyclePage();
    CMainNavSubButton* actions = Panel().FreeSpacePane()->ActionsButton();
    SetBox(page.RecycleBinBox(), true);
    QVERIFY(actions->isEnabled());
    SetBox(page.RecycleBinBox(), false);
    SetBox(page.TempFilesBox(), false);
    QVERIFY2(!actions->isEnabled(), "Actions usable with nothing to clean");
    QVERIFY(Shot(&Window(), u"free-space-no-option"_qs).isEmpty());
    SetBox(page.RecycleBinBox(), true);
    QVERIFY2(actions->isEnabled(), "Actions unusable with the recycle bin ticked");
    SetBox(page.TempFilesBox(), true);

    const std::list<std::u16string> drives = GetApp()->ModelSet().FreeSpace()->selectedDrives;
    QVERIFY(!drives.empty());
    for (const std::u16string& drive : drives) GetApp()->FreeSpace().DeselectFreeSpaceDrive(drive);
    QVERIFY(!actions->isEnabled());
    GetApp()->FreeSpace().SelectFreeSpaceDrives(drives);
    QVERIFY(actions->isEnabled());
    QVERIFY(Shot(&Window(), u"free-space-ready"_qs).isEmpty());
  }

  // The account's choice of what to clean holds at its next start, where
  // the cleaner (held only while it runs) is new and holds neither.
  void theChoiceOfWhatToCleanIsKeptForTheNextStart() {
    CFreeSpaceController& freeSpace = GetApp()->FreeSpace();
    for (const uint32_t chosen : {uint32_t(CModelFreeSpace::kTempFiles), uint32_t(CModelFreeSpace::kRecycleBin),
                                  uint32_t(CModelFreeSpace::kRecycleBin | CModelFreeSpace::kTempFiles)}) {
      freeSpace.SetFreeSpaceOptions(chosen);
      QCOMPARE(freeSpace.Cleaner().ClearOptionBits(0), S_OK);
      freeSpace.LoadFreeSpaceState();
      QCOMPARE(GetApp()->ModelSet().FreeSpace()->Options(), chosen);
      bool tempFiles = false;
      bool recycleBin = false;
      QCOMPARE(freeSpace.Cleaner().IsCleanTempFiles(&tempFiles), S_OK);
      QCOMPARE(freeSpace.Cleaner().IsCleanRecycleBin(&recycleBin), S_OK);
      QCOMPARE(tempFiles, (chosen & CModelFreeSpace::kTempFiles) != 0);
      QCOMPARE(recycleBin, (chosen & CModelFreeSpace::kRecycleBin) != 0);
    }
  }

  // The engine stopped while the program runs: Analyze starts it again and
  // the analysis runs, without an error.
  void analyzeAfterTheEngineStopped() {
    GetApp()->SetPane(MainPaneOptimize);
    GetApp()->Optimize().SetSelectedDrives({ImageVolume()});
    // Stopped after the choice: Analyze is the first call to meet the
    // lost engine.
    QVERIFY(ControlTestService(u"Nq2Engine", false));
    CEndView end;
    GetApp()->RegisterView(&end);
    CBoxAnswers boxes({QMessageBox::Ok});
    QAction* analyze = nullptr;
    for (QAction* action : Panel().OptimizePane()->findChildren<QAction*>())
      if (action->text() == u"Analyze"_qs) analyze = action;
    QVERIFY(analyze);
    analyze->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!end.completed.empty() || !boxes.seen.isEmpty(), kWaitMs);
    GetApp()->UnregisterView(&end);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join(u'\n')));
    QCOMPARE(end.completed.front(), ImageVolume());
    QVERIFY(Shot(&Window(), u"analysed-after-engine-stop"_qs).isEmpty());
  }

  // The report of the analysed image drive, saved and printed from the
  // statistics tab's context menu into the machine's documents folder.
  void theStatisticsReportFromTheTabsMenu() {
    GetApp()->SetPane(MainPaneOptimize);
    GetApp()->Optimize().SetSelectedDrives({ImageVolume()});
    Optimize().Tabs()->setCurrentIndex(COptimizeWidget::TabStatistics);
    QWidget* tab = Optimize().StatisticsTab();
    QCOMPARE(tab->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(QTest::qWaitForWindowExposed(tab->window()));
    const QString documents = MachineDocumentsFolder();
    QVERIFY(documents.startsWith(QString::fromStdString(machine->Prefix().string())));
    const QString saved = documents + u"/H report.htm"_qs;
    const QString printed = documents + u"/H report.pdf"_qs;
    QFile::remove(saved);
    QFile::remove(printed);

    const auto openMenu = [tab] {
      QWidget* target = tab->childAt(tab->rect().center());
      if (!target) target = tab;
      const QPoint local = target->mapFrom(tab, tab->rect().center());
      QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
      QApplication::sendEvent(target, &event);
    };
    QString startFolder;
    CWindowAnswers save({ChooseFromMenu(u"Save Statistics To File"_qs), [&](QWidget* window) {
                           auto* dialog = qobject_cast<QFileDialog*>(window);
                           if (!dialog) return false;
                           startFolder = dialog->directory().absolutePath();
                           dialog->selectFile(saved);
                           QMetaObject::invokeMethod(dialog, "accept");
                           return true;
                         }});
    openMenu();
    QTRY_VERIFY_WITH_TIMEOUT(save.Done(), kWaitMs);
    QCOMPARE(startFolder, documents);
    QFile file(saved);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(saved));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xFF\xFE"));
    const QString html = QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    QVERIFY(html.contains(u"<title>Calvorix  Statistics</title>"_qs));
    QVERIFY2(html.contains(u"System and Drive Information"_qs), qPrintable(html.left(400)));
    QVERIFY(html.contains(u"FAT32"_qs));

    QString offered;
    QStringList cut;
    CWindowAnswers print({ChooseFromMenu(u"Print"_qs), [&](QWidget* window) {
                            auto* dialog = qobject_cast<QPrintDialog*>(window);
                            if (!dialog) return false;
                            auto* name = dialog->findChild<QLineEdit*>(u"filename"_qs);
                            if (!name) return false;
                            offered = name->text();
                            // Every button shows its whole text in the skin.
                            if (QString fault = Shot(dialog, u"print-dialog"_qs); !fault.isEmpty()) cut << fault;
                            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                              if (button->isVisible() && button->width() < button->sizeHint().width())
                                cut << button->text();
                            name->setText(printed);
                            QMetaObject::invokeMethod(dialog, "accept");
                            return true;
                          }});
    openMenu();
    QTRY_VERIFY_WITH_TIMEOUT(print.Done(), kWaitMs);
    QVERIFY2(offered.startsWith(documents), qPrintable(offered));
    QVERIFY2(cut.isEmpty(), qPrintable(u"cut in the print dialog: "_qs + cut.join(u", "_qs)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(printed), kWaitMs);
    const QString text = PdfText(printed);
    QVERIFY2(text.contains(u"System and Drive Information"_qs), qPrintable(text.left(400)));
    QVERIFY(text.contains(u"FAT32"_qs));
    QVERIFY(Shot(&Window(), u"statistics-tab"_qs).isEmpty());

    // From the keyboard, as the X server delivers the keys, with the focus
    // on a cell of the tab's table: Shift+F10 and the Menu key each open
    // the menu once, at that cell.
    QAbstractItemView* table = nullptr;
    for (QAbstractItemView* view : tab->findChildren<QAbstractItemView*>())
      if (view->isVisible() && view->model() && view->model()->rowCount() > 1 && !table) table = view;
    QVERIFY2(table, "no table in the statistics tab");
    Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Window()));
    for (const char* keys : {"shift+F10", "Menu"}) {
      table->setFocus();
      table->setCurrentIndex(table->model()->index(1, 0));
      const QRect cell(table->viewport()->mapToGlobal(table->visualRect(table->currentIndex()).topLeft()),
                       table->visualRect(table->currentIndex()).size());
      CMenuWatch menus;
      QCOMPARE(QProcess::execute(u"xdotool"_qs, {u"key"_qs, QString::fromLatin1(keys)}), 0);
      QTRY_VERIFY_WITH_TIMEOUT(!menus.shown.isEmpty(), 10000);
      // The server delivers a later key after all the first one brought.
      QCOMPARE(QProcess::execute(u"xdotool"_qs, {u"key"_qs, u"shift"_qs}), 0);
      QTRY_VERIFY_WITH_TIMEOUT(menus.sawShift, 10000);
      QCOMPARE(menus.shown.size(), 1);
      QCOMPARE(menus.entries, (QStringList{u"Save Statistics To File"_qs, u"Print"_qs}));
      QVERIFY2(cell.adjusted(-2, -2, 2, 2).contains(menus.shown.front()),
               qPrintable(QStringLiteral("%1: the menu opens at %2,%3, the cell is at %4,%5 %6x%7")
                              .arg(QString::fromLatin1(keys))
                              .arg(menus.shown.front().x())
                              .arg(menus.shown.front().y())
                              .arg(cell.x())
                              .arg(cell.y())
                              .arg(cell.width())
                              .arg(cell.height())));
    }
  }

  // The drive table's "Free" as the drive has it: after F5 and after a
  // clean of the recycle bin.
  void theFreeFigureFollowsF5AndAClean() {
    GetApp()->SetPane(MainPaneRecycle);
    Recycle().Tabs()->setCurrentIndex(0);
    QVERIFY2(FreeCell(kFreeRoot).isValid(), "E: is not in the table");
    const double before = FreeCell(kFreeRoot).data(Qt::UserRole).toDouble();
    MakeFile(kBin + u"$RFREE01.dat", std::string(size_t(kFillMB) << 20, 'f'));
    const double filled = FreeMB(kFreeDrive);
    QVERIFY(filled < before - kFillMB + 2);

    Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Window()));
    QTest::keyClick(&Window(), Qt::Key_F5);
    QVERIFY2(qAbs(FreeCell(kFreeRoot).data(Qt::UserRole).toDouble() - filled) < 2,
             qPrintable(FreeCell(kFreeRoot).data().toString()));
    QVERIFY(Shot(&Window(), u"free-after-f5"_qs).isEmpty());

    GetApp()->FreeSpace().ClearFreeSpaceSelection();
    GetApp()->FreeSpace().SelectFreeSpaceDrives({kFreeRoot});
    GetApp()->FreeSpace().SetFreeSpaceOptions(CModelFreeSpace::kRecycleBin);
    CEndView end;
    GetApp()->RegisterView(&end);
    QVERIFY(GetApp()->FreeSpace().CleanFreeSpaceNow());
    QTRY_VERIFY_WITH_TIMEOUT(end.spaceEnded > 0, kWaitMs);
    GetApp()->UnregisterView(&end);
    const double cleaned = FreeMB(kFreeDrive);
    QVERIFY(cleaned > filled + kFillMB - 2);
    const double shown = FreeCell(kFreeRoot).data(Qt::UserRole).toDouble();
    QVERIFY2(qAbs(shown - cleaned) < 2, qPrintable(FreeCell(kFreeRoot).data().toString()));
    auto* proxy = qobject_cast<QAbstractProxyModel*>(Recycle().TempRecyclePage()->DriveTable()->model());
    QVERIFY(proxy);
    QCOMPARE(FreeCell(kFreeRoot).data().toString(),
             static_cast<CSpaceDriveTableModel*>(proxy->sourceModel())->DriveSizeText(shown));
    // The duplicates tab lists the same drives: it shows the same figure
    // without an F5.
    QVERIFY2(FreeCell(kFreeRoot, true).isValid(), "E: is not in the duplicates table");
    QVERIFY2(qAbs(FreeCell(kFreeRoot, true).data(Qt::UserRole).toDouble() - cleaned) < 2,
             qPrintable(FreeCell(kFreeRoot, true).data().toString()));
    QVERIFY(Shot(&Window(), u"free-after-clean"_qs).isEmpty());
  }

 public:
  static inline CGuiTestMachine* machine = nullptr;

 private:
  std::unique_ptr<CMainWindow> m_window;
};

CALVORIX_TEST_CLASS_MAIN(ProgramWindowScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("program-window");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  if (const std::string image = machine.AttachFat32Image(kImageDrive); !image.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", image.c_str());
    return 1;
  }
  const std::filesystem::path memory =
      std::filesystem::path("/dev/shm") / ("calvorix-free-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(memory);
  struct Removed {
    std::filesystem::path path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{memory};
  if (win::fs::AttachDrive(char(kFreeDrive), memory) != 0) {
    std::fprintf(stderr, "FAIL: drive E:\n");
    return 1;
  }
  ProgramWindowScreenTest::machine = &machine;
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  CApp app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  InstallMainWindowParts();
  ProgramWindowScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ProgramWindowScreenTest.moc"
