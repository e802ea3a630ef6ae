// The duplicates results pane on a real X server with the real duplicate
// finder of the program's application object on a test machine: a scanned
// tree's groups in the table, the marks and figures, the confirmation and
// the whole-group refusal before deleting, and the per-file outcome after
// it. Screenshots: the marked groups and the clean-up's outcome.
#include <QtTest>

#include <filesystem>

#include "App.h"
#include "BoxAnswer.h"
#include "DuplicatesResultsWidget.h"
#include "DuplicatesRunEnd.h"
#include "GuiTestMachine.h"
#include "Numbers.h"
#include "ProductKey.h"
#include "ScreenTest.h"
#include "Screenshot.h"
#include "RecordingController.h"
#include "ToolTestFiles.h"
#include "Win32ErrorText.h"
#include "win/registry.h"

namespace {

constexpr int kWaitMs = 120000;

QString Size(uint64_t bytes) { return QString::fromStdU16String(FormatSizeOneDecimal(static_cast<int64_t>(bytes))); }

}  // namespace

class DuplicatesResultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The finder keeps its folder lists under the product's key, which the
    // installer makes.
    QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u);
  }

  void aFreshPaneOffersNothing() {
    CRecordingController controller;
    CDuplicatesResultsWidget pane;
    QCOMPARE(pane.Table()->model(), nullptr);
    QVERIFY(!pane.SelectButton()->isEnabled() && !pane.UnselectButton()->isEnabled() && !pane.RemoveButton()->isEnabled());
    QCOMPARE(pane.SpaceLabel()->text(), QStringLiteral("Free Space To Reclaim: 0"));
    QCOMPARE(controller.CallsOf("DisableDuplicatesFix").size(), 1);
    pane.ShowProgressPage(true);
    QCOMPARE(pane.Stack()->currentIndex(), 1);
  }

  void theNamesOfAPath() {
    const struct {
      const char16_t* path;
      const char16_t* folder;
      const char16_t* name;
    } cases[] = {{u"C:\\Gone\\x.txt", u"C:\\Gone\\", u"x.txt"}, {u"plain.txt", u"", u"plain.txt"}};
    for (const auto& c : cases) {
      std::u16string folder, name;
      SplitShownPath(c.path, folder, name);
      QCOMPARE(QString::fromStdU16String(folder), QString::fromStdU16String(c.folder));
      QCOMPARE(QString::fromStdU16String(name), QString::fromStdU16String(c.name));
    }
  }

  void aScannedTreeIsShownMarkedAndCleaned() {
    const std::string words(300, 'w');
    MakeFile(u"C:\\Dups\\one.txt", words);
    MakeFile(u"C:\\Dups\\Sub\\two.txt", words);
    MakeFile(u"C:\\Dups\\Sub\\Deep\\three.txt", words);
    MakeFile(u"C:\\Dups\\pair-a.txt", std::string(50, 'p'));
    MakeFile(u"C:\\Dups\\pair-b.txt", std::string(50, 'p'));
    MakeFile(u"C:\\Dups\\single.txt", std::string(70, 's'));
    CModelDuplicatesFreeSpace& model = *GetDuplicatesModel();
    QCOMPARE(GetApp()->DuplicateScanner().SetAvoidDirectories({}), S_OK);
    QCOMPARE(GetApp()->DuplicateScanner().SetAvoidDirectoriesRecursive({}), S_OK);
    CDuplicatesRunEnd scan;
    QVERIFY(GetController()->ScanDuplicates({u"C:\\Dups"}, {}, {}));
    QTRY_VERIFY_WITH_TIMEOUT(scan.ended, kWaitMs);
    // The finder tells of the end a little before its pass lets go.
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->DuplicateScanner()), kWaitMs);

    CDuplicatesResultsWidget pane;
    pane.resize(760, 360);
    pane.ShowDuplicateGroups();
    CRecycleDuplicatesModel& groups = *pane.GroupsModel();
    QCOMPARE(pane.Table()->model(), static_cast<QAbstractItemModel*>(&groups));
    QCOMPARE(groups.rowCount(), 5);
    QStringList header, sizes;
    for (int row = 0; row < groups.rowCount(); ++row) {
      header << groups.headerData(row, Qt::Vertical).toString();
      sizes << groups.index(row, 2).data().toString();
    }
    const bool triple_first = groups.Rows().front().size == 300;
    QCOMPARE(header, triple_first ? (QStringList{"1", "", "", "2", ""}) : (QStringList{"1", "", "2", "", ""}));
    QCOMPARE(groups.TotalSize(), 3u * 300 + 2 * 50);
    QCOMPARE(pane.SpaceLabel()->text(), QStringLiteral("Free Space To Reclaim: ") + Size(1000));
    QVERIFY(pane.SelectButton()->isEnabled() && !pane.RemoveButton()->isEnabled());
    for (const DuplicateFileRow& row : groups.Rows()) QVERIFY(row.folder.rfind(u"C:\\Dups\\", 0) == 0);

    // Every file of a group marked: refused, nothing deleted.
    pane.PressSelectAll();
    QCOMPARE(groups.MarkedCount(), 3);
    QCOMPARE(pane.SelectedLabel()->text(), QStringLiteral("Selected: ") + Size(2 * 300 + 50));
    QCOMPARE(model.markedFiles.size(), size_t(3));
    QVERIFY(groups.setData(groups.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(pane.SelectedLabel()->text(), QStringLiteral("Selected: ") + Size(groups.MarkedSize()));
    {
      CRecordingController controller;
      CBoxAnswer answer(QMessageBox::Ok);
      QTest::mouseClick(pane.RemoveButton(), Qt::LeftButton);
      QCOMPARE(answer.seen.size(), 1);
      QVERIFY(answer.seen.front().startsWith("Remove Duplicates|Every file of a group is marked"));
      QVERIFY(controller.CallsOf("DeleteDuplicates").isEmpty());
    }
    QVERIFY(groups.setData(groups.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    {
      CRecordingController controller;
      controller.SetResult(QStringLiteral("DeleteDuplicates"), false);
      CBoxAnswer answer(QMessageBox::Yes);
      pane.OnDoClean();
      QCOMPARE(answer.seen.size(), 2);
      QCOMPARE(answer.seen.back(), QStringLiteral("Remove Duplicates|The duplicates could not be deleted."));
    }
    {
      CRecordingController controller;
      CBoxAnswer answer(QMessageBox::No);
      pane.OnDoClean();
      QCOMPARE(answer.seen, QStringList{"Remove Duplicates|Delete the 3 marked files (" + Size(650) + ")?"});
      QVERIFY(controller.CallsOf("DeleteDuplicates").isEmpty());
    }

    QVERIFY(!Screenshot(&pane, QStringLiteral("duplicates-results"), QStringLiteral("groups-marked")).isNull());
    std::vector<std::u16string> marked, kept;
    for (const DuplicateFileRow& row : groups.Rows()) (row.marked ? marked : kept).push_back(row.path);
    CDuplicatesRunEnd clean;
    {
      CBoxAnswer answer(QMessageBox::Yes);
      pane.OnDoClean();
      QCOMPARE(answer.seen.size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(clean.ended, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->DuplicateScanner()), kWaitMs);
    pane.ShowCleanResults();
    QCOMPARE(pane.Table()->model(), static_cast<QAbstractItemModel*>(pane.ResultsModel()));
    QCOMPARE(pane.ResultsModel()->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
      QCOMPARE(pane.ResultsModel()->index(row, 3).data().toString(), Win32ErrorText(0));
    QCOMPARE(groups.MarkedCount(), 0);
    QCOMPARE(groups.rowCount(), 5);
    QCOMPARE(pane.SelectedLabel()->text(), QStringLiteral("Selected: ") + Size(0));
    QCOMPARE(pane.SpaceLabel()->text(), QStringLiteral("Free Space To Reclaim: ") + Size(1000));
    QVERIFY(!pane.RemoveButton()->isEnabled());
    for (const std::u16string& path : marked) QVERIFY(!std::filesystem::exists(Host(path)));
    for (const std::u16string& path : kept) QVERIFY(std::filesystem::exists(Host(path)));
    QVERIFY(std::filesystem::exists(Host(u"C:\\Dups\\single.txt")));
    QVERIFY(!Screenshot(&pane, QStringLiteral("duplicates-results"), QStringLiteral("cleaned")).isNull());
  }

  void aFailedDeletionShowsTheSystemsText() {
    CDuplicatesResultsModel model;
    DuplicateCleanResultRow row;
    row.name = u"locked.txt";
    row.result = Win32ErrorText(5).toStdU16String();
    model.SetResults({row});
    QCOMPARE(model.index(0, 3).data().toString(), Win32ErrorText(5));
    QVERIFY(!model.index(0, 3).data().toString().isEmpty());
    QVERIFY(Win32ErrorText(5) != Win32ErrorText(0));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
  }
};

int main(int argc, char** argv) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("duplicates-results");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  DuplicatesResultsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DuplicatesResultsTest.moc"
