// The duplicates results pane on a real X server with the real duplicate
// finder of the program's application object on a test machine: a scanned
// tree's groups in the table, the marks and figures, the confirmation and
// the whole-group refusal before deleting, and the per-file outcome after
// it. Screenshots: the marked groups and the clean-up's outcome.
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Win32ErrorText.h"
#include "gui/pages/space/DuplicatesResultsWidget.h"
#include "gui/pages/space/IconExtensionDlg.h"
#include "gui/pages/space/SelectiveDuplicateScanDialog.h"
#include "gui/pages/space/tests/BoxAnswer.h"
#include "gui/pages/space/tests/DuplicatesRunEnd.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/FolderLists.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingDuplicatesController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "win/registry.h"

namespace {

// Only an upper limit of two minutes; the waits that use it end as soon as their condition holds.
constexpr int kResultsWaitMs = 120000;

// Formats the expected figures with the program's own function, so the label checks are about the
// amounts and not about how a size is written.
QString Size(uint64_t bytes) { return QString::fromStdU16String(FormatSizeOneDecimal(static_cast<int64_t>(bytes))); }

// A group as the host's file identities it holds: hard links of one file
// are one member, whichever of their names a finder shows.
using Identities = std::set<std::pair<dev_t, ino_t>>;
using GroupSet = std::set<Identities>;

// A file that cannot be read is passed over, and a group with fewer than two identities is
// dropped. For example, doc.txt and its hard link share one device and inode pair, so the two
// alone make no group.
void AddGroup(GroupSet& groups, const std::vector<std::filesystem::path>& files) {
  Identities group;
  for (const std::filesystem::path& file : files) {
    // lstat describes a symbolic link itself and not its target, so a link is not taken for the
    // file it leads to.
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0) group.insert({info.st_dev, info.st_ino});
  }
  if (group.size() >= 2) groups.insert(group);
}

// The groups `jdupes -r` finds below a host folder (links not followed).
GroupSet JdupesGroups(const std::filesystem::path& top) {
  GroupSet groups;
  // jdupes prints one path per line and a blank line after a group. Its error output is thrown
  // away, and if the pipe cannot be opened the result is an empty set.
  FILE* pipe = ::popen(("jdupes -r -q '" + top.string() + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return groups;
  std::vector<std::filesystem::path> files;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    // fgets keeps the line end. Once it is cut off, a blank line is an empty string, which the
    // next test takes as the end of a group.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) {
      AddGroup(groups, files);
      files.clear();
    } else {
      files.emplace_back(text);
    }
  }
  // Catches a last group that no blank line closed. If one did, the list is empty and AddGroup
  // drops it.
  AddGroup(groups, files);
  ::pclose(pipe);
  return groups;
}

// A second pane over the same scan, its files marked as `shown` marks them,
// that hands what the user asks of it to `controller` instead of the finder.
std::unique_ptr<CDuplicatesResultsWidget> MarkedLike(const CDuplicatesResultsWidget& shown,
                                                     IDuplicatesController& controller) {
  // The marks are carried over by path, so the two panes need not list their rows in the same
  // order.
  std::set<std::u16string> marked;
  for (const DuplicateFileRow& row : shown.GroupsModel()->Rows())
    if (row.marked) marked.insert(row.path);
  // The pane is wired to the caller's controller, which therefore has to outlive it; the callers
  // declare the controller first for that reason.
  auto pane = std::make_unique<CDuplicatesResultsWidget>(SpacePartsOfApp(nullptr, &controller));
  pane->ShowDuplicateGroups();
  CRecycleDuplicatesModel& groups = *pane->GroupsModel();
  // Each row is set one way or the other, so the copy does not depend on the marks the new pane
  // starts with. The groups must already be shown, as there are no rows to mark before that.
  for (int row = 0; row < groups.rowCount(); ++row)
    groups.setData(groups.index(row, 0), marked.count(groups.Rows()[size_t(row)].path) ? Qt::Checked : Qt::Unchecked,
                   Qt::CheckStateRole);
  return pane;
}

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
    CRecordingDuplicatesController controller;
    CDuplicatesResultsWidget pane(SpacePartsOfApp(nullptr, &controller));
    // The table has no model until groups or results are shown.
    QCOMPARE(pane.Table()->model(), nullptr);
    QVERIFY(!pane.SelectButton()->isEnabled() && !pane.UnselectButton()->isEnabled() &&
            !pane.RemoveButton()->isEnabled());
    QCOMPARE(pane.SpaceLabel()->text(), QStringLiteral("Free Space To Reclaim: 0"));
    // Building the pane is enough to make this one call; no button has been pressed.
    QCOMPARE(controller.CallsOf("DisableDuplicatesFix").size(), 1);
    pane.ShowProgressPage(true);
    QCOMPARE(pane.Stack()->currentIndex(), 1);
  }

  void theNamesOfAPath() {
    const struct {
      const char16_t* path;
      const char16_t* folder;
      // The folder keeps its closing backslash, so folder and name put together give the path
      // again. A path without a backslash is all name and has an empty folder.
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
    CModelDuplicatesFreeSpace& model = *GetApp()->ModelSet().DuplicatesFreeSpace();
    // The finder is shared by the whole application object, so both lists of folders to avoid are
    // emptied to be sure that nothing below C:\Dups is skipped.
    QCOMPARE(GetApp()->Duplicates().Scanner().SetAvoidDirectories({}), S_OK);
    QCOMPARE(GetApp()->Duplicates().Scanner().SetAvoidDirectoriesRecursive({}), S_OK);
    // Created before the scan starts, so that the end of a very short scan is not missed.
    CDuplicatesRunEnd scan;
    QVERIFY(GetDuplicatesController()->ScanDuplicates({u"C:\\Dups"}, {}, {}));
    QTRY_VERIFY_WITH_TIMEOUT(scan.ended, kResultsWaitMs);
    // The finder tells of the end a little before its pass lets go.
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->Duplicates().Scanner()), kResultsWaitMs);

    CDuplicatesResultsWidget pane(SpacePartsOfApp());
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
    // The test does not rely on which group comes first. It looks at the size of the first row and
    // expects the header that belongs to that order.
    const bool triple_first = groups.Rows().front().size == 300;
    QCOMPARE(header, triple_first ? (QStringList{"1", "", "", "2", ""}) : (QStringList{"1", "", "2", "", ""}));
    QCOMPARE(groups.TotalSize(), 3u * 300 + 2 * 50);
    // Each group keeps one file: two copies of 300 bytes and one of 50.
    QCOMPARE(pane.SpaceLabel()->text(), QStringLiteral("Free Space To Reclaim: ") + Size(2 * 300 + 50));
    QVERIFY(pane.SelectButton()->isEnabled() && !pane.RemoveButton()->isEnabled());
    for (const DuplicateFileRow& row : groups.Rows()) QVERIFY(row.folder.rfind(u"C:\\Dups\\", 0) == 0);

    // Every file of a group marked: refused, nothing deleted.
    pane.PressSelectAll();
    QCOMPARE(groups.MarkedCount(), 3);
    QCOMPARE(pane.SelectedLabel()->text(), QStringLiteral("Selected: ") + Size(2 * 300 + 50));
    // The pane hands its marks on to the application's model, which has to follow the table.
    QCOMPARE(model.markedFiles.size(), size_t(3));
    QVERIFY(groups.setData(groups.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // Row 0 is the first group's own file, so that group is now wholly marked. The size becomes
    // 650 + 300 = 950 or 650 + 50 = 700, depending on which group came first, so it is taken from
    // the model.
    QCOMPARE(pane.SelectedLabel()->text(), QStringLiteral("Selected: ") + Size(groups.MarkedSize()));
    {
      CRecordingDuplicatesController controller;
      // The warnings are tried on a second pane with a recording controller, so the files stay on
      // disk for the real clean-up further down.
      const std::unique_ptr<CDuplicatesResultsWidget> recorded = MarkedLike(pane, controller);
      CBoxAnswer answer(QMessageBox::Ok);
      QTest::mouseClick(recorded->RemoveButton(), Qt::LeftButton);
      QCOMPARE(answer.seen.size(), 1);
      QVERIFY(answer.seen.front().startsWith("Remove Duplicates|Every file of a group is marked"));
      QVERIFY(controller.CallsOf("DeleteDuplicates").isEmpty());
    }
    // Gives the first group back the file it keeps; otherwise the panes copied from this one below
    // would be refused as well.
    QVERIFY(groups.setData(groups.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    {
      CRecordingDuplicatesController controller;
      // Makes the recorded deletion report failure, so two boxes are seen: the question, answered
      // with Yes, and then the message that it did not work.
      controller.SetResult(QStringLiteral("DeleteDuplicates"), false);
      const std::unique_ptr<CDuplicatesResultsWidget> recorded = MarkedLike(pane, controller);
      CBoxAnswer answer(QMessageBox::Yes);
      recorded->OnDoClean();
      QCOMPARE(answer.seen.size(), 2);
      QCOMPARE(answer.seen.back(), QStringLiteral("Remove Duplicates|The duplicates could not be deleted."));
    }
    {
      CRecordingDuplicatesController controller;
      const std::unique_ptr<CDuplicatesResultsWidget> recorded = MarkedLike(pane, controller);
      CBoxAnswer answer(QMessageBox::No);
      recorded->OnDoClean();
      // Two copies of 300 bytes and one of 50 are marked, hence 3 files and 650 bytes in the
      // question.
      QCOMPARE(answer.seen, QStringList{"Remove Duplicates|Delete the 3 marked files (" + Size(650) + ")?"});
      QVERIFY(controller.CallsOf("DeleteDuplicates").isEmpty());
    }

    QVERIFY(!Screenshot(&pane, QStringLiteral("duplicates-results"), QStringLiteral("groups-marked")).isNull());
    std::vector<std::u16string> marked, kept;
    // The paths are copied before the clean-up, because the table drops both groups afterwards and
    // could no longer name the files.
    for (const DuplicateFileRow& row : groups.Rows()) (row.marked ? marked : kept).push_back(row.path);
    CDuplicatesRunEnd clean;
    {
      CBoxAnswer answer(QMessageBox::Yes);
      pane.OnDoClean();
      QCOMPARE(answer.seen.size(), 1);
    }
    // OnDoClean returns before the files are gone, so the test waits for the end of the run and
    // then for the finder to be idle.
    QTRY_VERIFY_WITH_TIMEOUT(clean.ended, kResultsWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->Duplicates().Scanner()), kResultsWaitMs);
    pane.ShowCleanResults();
    QCOMPARE(pane.Table()->model(), static_cast<QAbstractItemModel*>(pane.ResultsModel()));
    QCOMPARE(pane.ResultsModel()->rowCount(), 3);
    // Each deleted file shows the system's text for error 0, the code for success.
    for (int row = 0; row < 3; ++row) QCOMPARE(pane.ResultsModel()->index(row, 3).data().toString(), Win32ErrorText(0));
    QCOMPARE(groups.MarkedCount(), 0);
    // Each group kept only its own file: nothing is left to reclaim, and
    // the label says so at once.
    QCOMPARE(groups.rowCount(), 0);
    QCOMPARE(pane.SelectedLabel()->text(), QStringLiteral("Selected: ") + Size(0));
    QCOMPARE(pane.SpaceLabel()->text(), QStringLiteral("Free Space To Reclaim: ") + Size(0));
    QVERIFY(!pane.RemoveButton()->isEnabled());
    for (const std::u16string& path : marked) QVERIFY(!std::filesystem::exists(Host(path)));
    for (const std::u16string& path : kept) QVERIFY(std::filesystem::exists(Host(path)));
    QVERIFY(std::filesystem::exists(Host(u"C:\\Dups\\single.txt")));
    QVERIFY(!Screenshot(&pane, QStringLiteral("duplicates-results"), QStringLiteral("cleaned")).isNull());
  }

  void theGroupsEqualThoseOfAnIndependentFinder() {
    // Copies in several folders, a hard link, files alike up to their last
    // byte, a picture pair and a link that leads back to the top.
    const std::string text(5000, 't'), picture(9000, 'j');
    std::string almost(70000, 'a'), almost_other = almost;
    // The two contents have the same length and differ only in byte 70000, so a finder that
    // compared sizes or the beginning alone would wrongly group big-2 with the others.
    almost_other.back() = 'b';
    for (const char16_t* path : {u"C:\\Tree\\A\\doc.txt", u"C:\\Tree\\B\\doc copy.txt", u"C:\\Tree\\C\\D\\doc.txt"})
      MakeFile(path, text);
    MakeFile(u"C:\\Tree\\pic.jpg", picture);
    MakeFile(u"C:\\Tree\\B\\pic.jpg", picture);
    MakeFile(u"C:\\Tree\\big-1.txt", almost);
    MakeFile(u"C:\\Tree\\big-2.txt", almost_other);
    MakeFile(u"C:\\Tree\\C\\big-3.txt", almost);
    // As long as the doc files but with other content, so equal size alone must not make it a
    // copy.
    MakeFile(u"C:\\Tree\\alone.txt", std::string(5000, 'u'));
    // A second name for the same data. It takes no space of its own, and a finder may show either
    // name, which is why groups are compared by identity and not by path.
    std::filesystem::create_hard_link(Host(u"C:\\Tree\\A\\doc.txt"), Host(u"C:\\Tree\\A\\doc link.txt"));
    // The link makes the tree endless for a search that follows it: C:\Tree\C\Back leads to
    // C:\Tree again.
    QVERIFY(CreateSymbolicLinkW(u"C:\\Tree\\C\\Back", u"C:\\Tree", SYMBOLIC_LINK_FLAG_DIRECTORY));

    CNq2DuplicateScannerInterface& finder = GetApp()->Duplicates().Scanner();
    QCOMPARE(finder.SetAvoidDirectories({}), S_OK);
    QCOMPARE(finder.SetAvoidDirectoriesRecursive({}), S_OK);
    QCOMPARE(finder.SetCategoryExtensions({u".txt"}, 0), S_OK);
    QCOMPARE(finder.SetCategoryExtensions({u".jpg"}, 3), S_OK);
    // Sets all five categories outright, as earlier tests share this finder. Only 0 and 3, given
    // .txt and .jpg above, take part.
    for (int category = 0; category < 5; ++category)
      QCOMPARE(finder.SetCategoryValue(category == 0 || category == 3, category), S_OK);
    CDuplicatesRunEnd scan;
    // The same folder twice, in another case, is searched once.
    QVERIFY(GetDuplicatesController()->ScanDuplicates({u"C:\\Tree", u"c:\\tree\\C"}, {}, {}));
    QTRY_VERIFY_WITH_TIMEOUT(scan.ended, kResultsWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(finder), kResultsWaitMs);

    CDuplicatesResultsWidget pane(SpacePartsOfApp());
    pane.resize(760, 360);
    pane.ShowDuplicateGroups();
    pane.show();
    CRecycleDuplicatesModel& groups = *pane.GroupsModel();
    std::map<int32_t, std::vector<std::filesystem::path>> shown;
    // Rows are collected by member, which is the same for a whole group; the group number would
    // not do, as it marks only a group's first file.
    for (const DuplicateFileRow& row : groups.Rows()) shown[row.member].push_back(Host(row.path));
    GroupSet found;
    std::set<std::u16string> paths;
    // insert reports false for a path already present, so this fails if C:\Tree\C, which also lies
    // below C:\Tree, is listed twice.
    for (const DuplicateFileRow& row : groups.Rows()) QVERIFY(paths.insert(row.path).second);  // each file once
    for (const auto& [member, files] : shown) AddGroup(found, files);
    const GroupSet expected = JdupesGroups(Host(u"C:\\Tree"));
    // The three groups are the doc files, the two pictures, and big-1 with big-3. Checking the
    // number first also shows that jdupes really ran, since a failed run gives an empty set.
    QCOMPARE(expected.size(), size_t(3));
    QCOMPARE(found.size(), expected.size());
    QVERIFY(found == expected);

    // Every copy but each group's own file goes, after the user's yes.
    pane.PressSelectAll();
    QVERIFY(!Screenshot(&pane, QStringLiteral("duplicates-results"), QStringLiteral("tree-marked")).isNull());
    std::vector<std::u16string> marked, kept;
    for (const DuplicateFileRow& row : groups.Rows()) (row.marked ? marked : kept).push_back(row.path);
    QCOMPARE(kept.size(), size_t(3));
    CDuplicatesRunEnd clean;
    {
      CBoxAnswer answer(QMessageBox::Yes);
      pane.OnDoClean();
      QCOMPARE(answer.seen.size(), 1);
      // The number is taken from the marks and not written out, because the count depends on
      // whether the hard link is listed as a row of its own.
      QVERIFY(answer.seen.front().startsWith(
          QStringLiteral("Remove Duplicates|Delete the %1 marked files").arg(marked.size())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(clean.ended, kResultsWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(finder), kResultsWaitMs);
    for (const std::u16string& path : marked) QVERIFY(!std::filesystem::exists(Host(path)));
    for (const std::u16string& path : kept) QVERIFY(std::filesystem::exists(Host(path)));
    QVERIFY(std::filesystem::exists(Host(u"C:\\Tree\\big-2.txt")));
    QVERIFY(std::filesystem::exists(Host(u"C:\\Tree\\alone.txt")));
    // The second finder confirms the result from the disk itself. Two names left for one file
    // would not count, as AddGroup sees them as a single identity.
    QVERIFY(JdupesGroups(Host(u"C:\\Tree")).empty());
    pane.ShowCleanResults();
    QVERIFY(!Screenshot(&pane, QStringLiteral("duplicates-results"), QStringLiteral("tree-cleaned")).isNull());
  }

  void theFolderSearchAndTheFileGroupEditorOnScreen() {
    // The drive has to be listed before the dialog is built, because the dialog takes its drive
    // names from that model in its constructor arguments.
    ListOptimizerDrive(u"C:\\");
    CSelectiveDuplicateScanDialog dialog({GetApp()->Duplicates(), GetApp()->Settings(),
                                          CDriveProxyFilter::DriveNamesFrom(*GetApp()->ModelSet().Defrager())});
    // C:\Tree was made by the test before this one. Qt Test runs the slots in the order they are
    // declared, so this one has to stay after it; the clean-up removed files there but not the
    // folder.
    QVERIFY(dialog.Viewer()->Tree()->SelectFolder(QStringLiteral("C:\\Tree")));
    dialog.Viewer()->AddButton()->click();
    QVERIFY(dialog.ScanButton()->isEnabled());
    dialog.show();
    QVERIFY(!Screenshot(&dialog, QStringLiteral("duplicates-results"), QStringLiteral("folder-search")).isNull());
    dialog.Tabs()->setCurrentIndex(1);
    QVERIFY(!Screenshot(&dialog, QStringLiteral("duplicates-results"), QStringLiteral("folder-search-exclusions"))
                 .isNull());

    CIconExtensionDlg editor(QStringLiteral("Text Documents"), QStringLiteral("Extensions of text documents"));
    editor.SetCategoryLists(0, {{{u".txt", u".tmp"}, {}, {}, {}, {}}});
    editor.show();
    QVERIFY(!Screenshot(&editor, QStringLiteral("duplicates-results"), QStringLiteral("file-group-editor")).isNull());
  }

  void aFailedDeletionShowsTheSystemsText() {
    CDuplicatesResultsModel model;
    DuplicateCleanResultRow row;
    row.name = u"locked.txt";
    // The row carries finished text and not a code, so the model has only to pass it on. Error 5
    // is the system's "access denied".
    row.result = Win32ErrorText(5).toStdU16String();
    model.SetResults({row});
    QCOMPARE(model.index(0, 3).data().toString(), Win32ErrorText(5));
    QVERIFY(!model.index(0, 3).data().toString().isEmpty());
    // Guards the check above: if both codes gave the same text, a failure would look like a
    // success in the table.
    QVERIFY(Win32ErrorText(5) != Win32ErrorText(0));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
  }
};

CALVORIX_TEST_CLASS_MAIN(DuplicatesResultsTest) {
  CXvfbServer server;
  // The screen server has to run before CApp is built, because the application connects to its
  // display on construction. Declared first, the server is also destroyed last, after the
  // application has gone.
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
