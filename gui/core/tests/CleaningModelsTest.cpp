// The cleaning models' readiness and selection rules, the table models'
// header alignment, and the duplicates model's readiness asked of the real
// duplicate finder of a test machine through its client.
#include <QTest>

#include "gui/clients/Nq2DuplicateScannerInterface.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"

// Sets options on the registry, trace, free space and duplicates models and checks what each then
// reports as selected or ready. Most tests run a table of cases whose last field is the expected
// answer. The first three models and the table headers are judged from values held in the process.
// The duplicates model instead reads its categories and extension lists from a finder reached
// through a client, so that test needs a started machine, an initialised client and SetScanner
// before any case can be ready.
class CleaningModelsTest : public QObject {
  Q_OBJECT

 private slots:
  void registryAreasAndSummary() {
    CModelCleanRegistry model;
    QVERIFY(model.IsReady());
    QVERIFY(!model.IsBusy());
    const struct {
      unsigned mask;
      // Bit 0x8000000 alone does not count as a section, while 0x100 or 0x1 alone does. In
      // 0x80001FF the lower bits make the answer true.
      bool any;
    } cases[] = {{0, false}, {0x8000000, false}, {0x100, true}, {0x1, true}, {0x80001FF, true}};
    for (const auto& c : cases) {
      model.SetOptions(c.mask);
      QCOMPARE(model.AnySectionSelected(), c.any);
    }
    // A progress entry is enough to make the model busy; no cleaning is started here.
    model.progress.Set("x", 1);
    QVERIFY(model.IsBusy());

    auto* first = new CCleanRunSummary;
    model.SetAdviceTree(first);
    // Setting the tree that is already held must leave it in place. The test deletes none of the
    // summaries it hands over.
    model.SetAdviceTree(first);
    QCOMPARE(model.AdviceTree(), first);
    // The new summary is allocated while the model still holds the first, so the two addresses
    // must differ.
    model.SetAdviceTree(new CCleanRunSummary);
    QVERIFY(model.AdviceTree() != first);

    CRegCleanerAdvice advice;
    advice.lists[kFonts].push_back({3, u"k", u"", {}});
    model.SetAdvice(advice);
    QVERIFY(model.GetAdvice() == advice);
  }

  void traceSelectionsByPane() {
    const struct {
      unsigned method, selected, available;
      size_t shred_files;
      CModelCommon::TPaneType pane;
      // Browser kinds need a browser both chosen and available: 2 & 1 is 0, so nothing is
      // selected, while 3 & 1 is 1. Methods 8 and 16 pass without such a match. The optimize pane
      // looks at the shred files alone, and the free space pane answers false even with everything
      // set.
      bool any;
    } cases[] = {
        {1, 2, 1, 0, CModelCommon::PaneTraces, false},  // the chosen browser is not there
        {1, 3, 1, 0, CModelCommon::PaneTraces, true},
        {8, 0, 0, 0, CModelCommon::PaneTraces, true},  // a computer kind needs no browser
        {16, 2, 1, 0, CModelCommon::PaneTraces, true},
        {0, 15, 15, 0, CModelCommon::PaneTraces, false},
        {0, 0, 0, 1, CModelCommon::PaneOptimize, true},  // 15: the file shredder
        {31, 15, 15, 0, CModelCommon::PaneOptimize, false},
        {31, 15, 15, 1, CModelCommon::PaneFreeSpace, false},
    };
    for (const auto& c : cases) {
      // A fresh model for each case keeps shred files and masks from leaking into the next.
      CModelEraseTraces model;
      model.SetCleaningMethod(c.method);
      model.SetSelectedBrowsers(c.selected);
      model.SetAvailableBrowsers(c.available);
      for (size_t i = 0; i < c.shred_files; ++i) model.shredFiles.push_back(u"C:\\f" + std::u16string(1, u'0' + i));
      QCOMPARE(model.IsAnySelected(c.pane), c.any);
    }
    CModelEraseTraces model;
    QVERIFY(model.IsReady());
    QVERIFY(model.BrowserAdviceModel() != nullptr);
    model.SetDefaultOptions();
    // 31 sets the five method bits 1, 2, 4, 8 and 16, and 15 sets the four browser bits.
    QCOMPARE(model.CleaningMethod(), 31u);
    QCOMPARE(model.SelectedBrowsers(), 15u);
    model.shredFiles = {u"a", u"b"};
    QCOMPARE(model.ShredFileAt(1), std::u16string(u"b"));
  }

  void freeSpaceReadiness() {
    const struct {
      unsigned options;
      bool drives;
      // Ready takes a drive and option 1 or 2. Option 4 alone is not enough, even with a drive.
      bool ready;
    } cases[] = {{1, false, false}, {0, true, false}, {1, true, true}, {2, true, true}, {4, true, false}};
    for (const auto& c : cases) {
      CModelFreeSpace model;
      model.SetOptions(c.options);
      if (c.drives) model.drives[u"D:\\"] = FreeSpaceDrive{};
      model.CollectSelectedDrives();
      QCOMPARE(model.IsReady(), c.ready);
    }
    CModelFreeSpace model;
    model.SetOptions(4);
    model.SetDefaultOptions();
    // 7 is 1 + 2 + 4, so the defaults also turn on the two options that were off.
    QCOMPARE(model.Options(), 7u);
    model.drives[u"E:\\"] = {};
    model.drives[u"C:\\"] = {};
    // A leftover selection. CollectSelectedDrives must drop X: and list the keys of drives, in map
    // order: C: before E:, though E: was added first.
    model.selectedDrives = {u"X:\\"};
    model.CollectSelectedDrives();
    QCOMPARE(model.selectedDrives, (std::list<std::u16string>{u"C:\\", u"E:\\"}));
    QVERIFY(model.CleanRecycleBin() && model.CleanTempFiles());
    model.ClearOptions();
    QCOMPARE(model.Options(), 0u);
  }

  void tableHeadersAlignColumnsOnly() {
    CBrowserAdviceModel table;
    // 0x81 is Qt::AlignLeft (0x01) with Qt::AlignVCenter (0x80).
    QCOMPARE(table.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 0x81);
    QCOMPARE(table.headerData(0, Qt::Vertical, Qt::TextAlignmentRole),
             table.QAbstractItemModel::headerData(0, Qt::Vertical, Qt::TextAlignmentRole));
    // The columns are 0 to 2, so section 3 is answered by the base class.
    QCOMPARE(table.headerData(3, Qt::Horizontal, Qt::DisplayRole),
             table.QAbstractItemModel::headerData(3, Qt::Horizontal, Qt::DisplayRole));
  }

  // Readiness asks the finder for its categories and their extension
  // lists: the first chosen category with extensions in the order text
  // documents, pictures, videos, music; "other" only after them.
  void duplicatesReadinessFromTheRealFinder() {
    CGuiTestMachine machine("cleaning-models");
    const std::string failed = machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    CNq2DuplicateScannerInterface scanner;
    QCOMPARE(scanner.Init(), S_OK);
    CModelDuplicatesFreeSpace model;
    // Without a client the model must answer false, not fail.
    QVERIFY(!model.IsReady());  // no client yet
    model.SetScanner(&scanner);
    model.drives[u"D:\\"] = {};
    model.CollectSelectedDrives();

    const struct {
      unsigned categories;                    // model bits chosen on the finder
      std::list<std::u16string> text, other;  // extension lists of categories 0 and 4
      bool drives;
      // The second case chooses a category whose list is empty; the text list does not help
      // because text is not chosen. In the fourth, text is chosen but empty, so the search goes on
      // to the other category. The last lacks nothing but a drive.
      bool ready;
    } cases[] = {
        {0, {u"txt"}, {u"bin"}, true, false},
        {CModelDuplicatesFreeSpace::kOther, {u"txt"}, {}, true, false},
        {CModelDuplicatesFreeSpace::kOther, {}, {u"bin"}, true, true},
        {CModelDuplicatesFreeSpace::kTextDocuments | CModelDuplicatesFreeSpace::kOther, {}, {u"bin"}, true, true},
        {CModelDuplicatesFreeSpace::kTextDocuments, {u"txt"}, {}, false, false},
    };
    // Model bits and finder codes run in different orders: pictures have code 3, videos 1 and
    // music 2. A mix-up shows in CategoryMask below.
    const std::pair<unsigned, int> codes[] = {{CModelDuplicatesFreeSpace::kTextDocuments, 0},
                                              {CModelDuplicatesFreeSpace::kPictures, 3},
                                              {CModelDuplicatesFreeSpace::kVideos, 1},
                                              {CModelDuplicatesFreeSpace::kMusic, 2},
                                              {CModelDuplicatesFreeSpace::kOther, 4}};
    // Emptying all five lists first leaves codes 0 and 4, filled by each case, as the only ones
    // that can make a category usable.
    for (const auto& [bit, code] : codes) QCOMPARE(scanner.SetCategoryExtensions({}, code), S_OK);
    for (const auto& c : cases) {
      // All five values are written each time because the finder keeps the choices of the case
      // before.
      for (const auto& [bit, code] : codes) QCOMPARE(scanner.SetCategoryValue((c.categories & bit) != 0, code), S_OK);
      QCOMPARE(scanner.SetCategoryExtensions(c.text, 0), S_OK);
      QCOMPARE(scanner.SetCategoryExtensions(c.other, 4), S_OK);
      if (c.drives) {
        model.CollectSelectedDrives();
      } else {
        // The drives map keeps D:, but readiness depends on the selected list, so clearing that is
        // enough.
        model.selectedDrives.clear();
      }
      // Confirms that the choices made on the finder come back as model bits before readiness is
      // judged.
      QCOMPARE(model.CategoryMask(), c.categories);
      QCOMPARE(model.IsReady(), c.ready);
    }
    scanner.Disconnect();
  }
};

CALVORIX_GUI_TEST_MAIN(CleaningModelsTest)
#include "CleaningModelsTest.moc"
