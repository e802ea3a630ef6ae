// The duplicate finder's options pane on a real X server over the real
// duplicate finder of the program's application object on a test machine:
// the default exclusion set, loading and saving the finder's avoid lists,
// and screenshots of the pane and of its folder picker.
#include <QTest>

#include "common/settings/ProductKey.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/core/App.h"
#include "gui/pages/options/OptionsDuplicate.h"
#include "gui/pages/options/tests/OptionsPartsOfApp.h"
#include "gui/panels/SingleDirSelectDialog.h"
#include "gui/testsupport/FolderLists.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "win/registry.h"

namespace {

using Paths = std::list<std::u16string>;

// Column 0 holds the folder, column 1 "Y" or "N" for whether its subfolders are excluded too.
QStringList Column(const QAbstractItemModel& model, int column) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) out << model.index(row, column).data().toString();
  return out;
}

}  // namespace

class OptionsDuplicateTest : public QObject {
  Q_OBJECT

 private slots:
  // A failure here makes QTest skip all the test functions.
  void initTestCase() { QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u); }

  void theDefaultSetIsMergedInSortOrder() {
    const struct {
      const char* what;
      std::vector<std::u16string> roots;
      DuplicateExclusionSources sources;
      QStringList plain, recursive;
    } cases[] = {
        {"two drives interleaved, a folder found twice kept twice",
         {u"C:\\", u"D:\\"},
         {{u"D:\\WINDOWS", u"C:\\WINDOWS"},
          {u"C:\\Program Files"},
          {u"D:\\Temp", u"C:\\WINDOWS\\Temp", u"C:\\Temp"},
          {u"C:\\$Recycle.Bin\\", u"C:\\Temp"}},
         {"C:\\", "D:\\"},
         {"C:\\$Recycle.Bin\\", "C:\\Program Files", "C:\\Temp", "C:\\Temp", "C:\\WINDOWS", "C:\\WINDOWS\\Temp",
          "D:\\Temp", "D:\\WINDOWS", "C:\\$ISR\\", "D:\\$ISR\\"}},
        // Code units, not letters: upper case sorts before lower case.
        {"ordinal comparison",
         {u"C:\\"},
         {{u"C:\\windows"}, {u"C:\\Zeta"}, {}, {}},
         {"C:\\"},
         {"C:\\Zeta", "C:\\windows", "C:\\$ISR\\"}},
        {"no drives", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
      // Both lists start with an entry that must disappear: the function replaces their contents,
      // even when there are no drives and the result is empty.
      Paths plain{u"stale"}, recursive{u"stale"};
      BuildDefaultDuplicateExclusions(c.roots, c.sources, &plain, &recursive);
      QVERIFY2(Texts(plain) == c.plain, c.what);
      QVERIFY2(Texts(recursive) == c.recursive, c.what);
    }
  }

  void thePaneLoadsRestoresAndSaves() {
    CNq2DuplicateScannerInterface& finder = GetApp()->Duplicates().Scanner();
    // One folder in each of the finder's two lists, so the loaded rows show that plain ones come
    // first with "N" and recursive ones follow with "Y".
    QCOMPARE(finder.SetAvoidDirectories({u"C:\\Keep"}), S_OK);
    QCOMPARE(finder.SetAvoidDirectoriesRecursive({u"C:\\Deep\\"}), S_OK);
    CNq2ConfigurationInterface configuration(nullptr);
    COptionsDuplicate pane(OptionsPartsOfApp());
    QCOMPARE(pane.Load(configuration), S_OK);
    // This reference is read again after the restore, so the pane has to refill the same model
    // rather than install another.
    const QAbstractItemModel& rows = *pane.Exclusions()->GetTableModel();
    QCOMPARE(Column(rows, 0), (QStringList{"C:\\Keep", "C:\\Deep\\"}));
    QCOMPARE(Column(rows, 1), (QStringList{"N", "Y"}));

    // The restore takes its drives from this shared model. G: is entered before C:, yet the rows
    // must start with C:.
    auto& drives = GetApp()->ModelSet().DuplicatesFreeSpace()->drives;
    drives.clear();
    drives[u"G:\\"] = {};
    drives[u"C:\\"] = {};
    pane.RestoreButton()->click();
    QVERIFY(pane.RestoreButton()->isEnabled());
    const QStringList names = Column(rows, 0), ticks = Column(rows, 1);
    // Two roots, two $ISR folders and at least one folder found on the machine.
    QVERIFY(names.size() >= 5);
    QCOMPARE(names.mid(0, 2), (QStringList{"C:\\", "G:\\"}));
    QCOMPARE(ticks.mid(0, 2), (QStringList{"N", "N"}));
    QCOMPARE(names.mid(names.size() - 2), (QStringList{"C:\\$ISR\\", "G:\\$ISR\\"}));
    // The spelling comes from the machine, so either case is accepted.
    QVERIFY(names.contains(QStringLiteral("C:\\Windows")) || names.contains(QStringLiteral("C:\\WINDOWS")));
    QCOMPARE(ticks.count(QStringLiteral("Y")), names.size() - 2);
    // Cuts off the two roots in front and the two $ISR rows at the end, which are not part of the
    // sorted stretch.
    QStringList sorted = names.mid(2, names.size() - 4);
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toStdU16String() < b.toStdU16String(); });
    QCOMPARE(names.mid(2, names.size() - 4), sorted);
    // Restoring writes nothing; saving does.
    Paths plain, recursive;
    QCOMPARE(finder.GetAvoidDirectories(&plain), S_OK);
    QCOMPARE(Texts(plain), QStringList{"C:\\Keep"});
    pane.resize(720, 560);
    pane.show();
    QVERIFY(!Screenshot(&pane, QStringLiteral("options-duplicates"), QStringLiteral("defaults")).isNull());
    QCOMPARE(pane.Save(configuration), S_OK);
    // `plain` still holds C:\Keep from the call above, so the comparison also shows that the
    // getter replaces the list.
    QCOMPARE(finder.GetAvoidDirectories(&plain), S_OK);
    QCOMPARE(finder.GetAvoidDirectoriesRecursive(&recursive), S_OK);
    QCOMPARE(Texts(plain), (QStringList{"C:\\", "G:\\"}));
    QCOMPARE(Texts(recursive), names.mid(2));
  }

  void theFolderPickerOnScreen() {
    // The drives come from the callback, so the tree's roots do not depend on the application's
    // drive list.
    CSingleDirSelectDialog picker(nullptr, QStringLiteral("Select directories to exclude"), [] {
      return QStringList{"C:\\", "G:\\"};
    });
    picker.show();
    QVERIFY(picker.Tree()->SelectFolder(QStringLiteral("C:\\Windows")));
    // Opens the parent so that the selected folder is visible in the screenshot.
    picker.Tree()->expand(picker.Tree()->currentIndex().parent());
    QVERIFY(picker.AddButton()->isEnabled());
    QVERIFY(!Screenshot(&picker, QStringLiteral("options-duplicates"), QStringLiteral("folder-picker")).isNull());
  }
};

// The screen server and the machine must be up before CApp is built, and as locals they are
// destroyed after it, in reverse order. If either fails to start, the program returns 1 without
// running a test.
CALVORIX_TEST_CLASS_MAIN(OptionsDuplicateTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("options-duplicates");
  // An empty string means success; otherwise it holds the reason.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  OptionsDuplicateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "OptionsDuplicateTest.moc"
