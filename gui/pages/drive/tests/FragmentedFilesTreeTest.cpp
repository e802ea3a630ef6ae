// The fragmented-files tree over a FAT image written in pieces, with the
// real engine's extent counts checked against sleuthkit's view of where
// each file lies: a file of seven runs reads "7 fragments" and can be
// picked, a file of one run is greyed out and hidden until all files are
// shown, only the current drive is listed, and no count is asked twice.
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/foundation/AccLabel.h"
#include "gui/pages/drive/DefragTreeView.h"
#include "gui/pages/drive/DirectoryViewer.h"
#include "gui/pages/drive/FragDirModel.h"
#include "gui/pages/drive/FragmentedFilesProxy.h"
#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"

namespace {

constexpr int kTreeWaitMs = 60000;

}  // namespace

class FragmentedFilesTreeTest : public QObject {
  Q_OBJECT

 private:
  CGuiTestMachine m_machine{"fragmented-files"};
  CNq2EngineInterface m_engine;
  std::string m_image;

  QModelIndex Child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex index = model.index(row, 0, parent);
      if (index.data().toString().compare(name, Qt::CaseInsensitive) == 0) return index;
    }
    return {};
  }

 private slots:
  void initTestCase() {
    const std::string failed = StartWithFragmentedFiles(m_machine, &m_image);
    QVERIFY2(failed.empty(), failed.c_str());
    QCOMPARE(SleuthkitRuns(m_image, "BIG.BIN"), 7);
    QCOMPARE(SleuthkitRuns(m_image, "f0.bin"), 1);
    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
  }

  void countsComeFromTheEngineAndDecideWhatIsListed() {
    CFragDirModel model({QStringLiteral("C:\\"), QStringLiteral("G:\\")}, EngineFragmentCounter(&m_engine));
    CFragmentedFilesProxy proxy(&model, QStringLiteral("G:\\"));
    QCOMPARE(proxy.rowCount(), 1);
    const QModelIndex drive = proxy.index(0, 0);
    QCOMPARE(drive.data().toString(), QStringLiteral("G:\\"));

    const QModelIndex big = model.IndexOfPath(QStringLiteral("G:\\BIG.BIN"));
    const QModelIndex single = model.IndexOfPath(QStringLiteral("G:\\f0.bin"));
    QVERIFY(big.isValid() && single.isValid());
    // Until the answer comes the cell says so and the file cannot be picked.
    proxy.rowCount(drive);
    QTRY_COMPARE_WITH_TIMEOUT(big.siblingAtColumn(2).data().toString(), QStringLiteral("7 fragments"), kTreeWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(single.siblingAtColumn(2).data().toString(), QStringLiteral("not fragmented"),
                              kTreeWaitMs);
    QCOMPARE(model.flags(big), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(single), Qt::NoItemFlags);
    const QModelIndex dir = model.IndexOfPath(QStringLiteral("G:\\dir"));
    QCOMPARE(dir.siblingAtColumn(2).data().toString(), QStringLiteral(" "));

    // Only fragmented files and every folder, the empty one too; folders
    // first.
    QStringList shown;
    for (int row = 0; row < proxy.rowCount(drive); ++row)
      shown << proxy.index(row, 0, drive).data().toString().toLower();
    QCOMPARE(shown, QStringList({"dir", "empty", "hid", "many", "big.bin"}));
    // A folder of only hidden and system files has no expand mark.
    QVERIFY(!proxy.hasChildren(Child(proxy, drive, "hid")));
    QVERIFY(proxy.hasChildren(Child(proxy, drive, "dir")));

    // All files: the single-run ones appear, greyed; back: hidden again;
    // nothing is counted twice.
    const int asked = model.CountsAsked();
    proxy.UpdateFileFilter(true);
    QVERIFY(Child(proxy, drive, "f0.bin").isValid());
    QTRY_COMPARE_WITH_TIMEOUT(proxy.rowCount(drive), 4 + 1 + 7, kTreeWaitMs);
    proxy.UpdateFileFilter(false);
    QVERIFY(!Child(proxy, drive, "f0.bin").isValid());
    QCOMPARE(model.CountsAsked(), asked);

    // Forgotten counts are asked again.
    model.Clear();
    const QModelIndex again = model.IndexOfPath(QStringLiteral("G:\\BIG.BIN"));
    QCOMPARE(again.siblingAtColumn(2).data().toString(), QStringLiteral("\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(again.siblingAtColumn(2).data().toString(), QStringLiteral("7 fragments"), kTreeWaitMs);
  }

  void theWindowKeepsUpToTwentyFragmentedFilesNewestFirst() {
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    settings.beginGroup("2.0");
    CDirectoryViewer viewer(QStringLiteral("G:\\"), EngineFragmentCounter(&m_engine), settings);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Defragment Selected Files"));
    // 600 x 400, wider where its contents need it and the screen has room.
    QCOMPARE(viewer.height(), 400);
    QVERIFY(viewer.width() >= 600 && viewer.width() <= viewer.screen()->availableGeometry().width());
    QCOMPARE(viewer.DriveLabel()->text(), QStringLiteral("Fragmented Files On G:\\"));
    viewer.ShowAllButton()->setChecked(true);
    QCOMPARE(viewer.DriveLabel()->text(), QStringLiteral("All Files On G:\\"));
    viewer.FragmentedOnlyButton()->setChecked(true);

    CFragDirModel* files = viewer.Files();
    files->CountFolder(files->IndexOfPath(QStringLiteral("G:\\MANY")));
    auto pair = [&](int i) {
      return files->IndexOfPath(QStringLiteral("G:\\MANY\\P%1.BIN").arg(i, 2, 10, QLatin1Char('0')));
    };
    QTRY_COMPARE_WITH_TIMEOUT(pair(21).siblingAtColumn(2).data().toString(), QStringLiteral("2 fragments"),
                              kTreeWaitMs);
    auto pick = [&](int i) {
      viewer.Tree()->setCurrentIndex(viewer.Proxy()->mapFromSource(pair(i)));
      return viewer.AddButton()->isEnabled();
    };
    for (int i : {0, 1, 2}) {
      QVERIFY(pick(i));
      viewer.OnAdd();
      QVERIFY(!viewer.AddButton()->isEnabled());
    }
    QCOMPARE(viewer.ChosenPaths(),
             std::list<std::u16string>({u"G:\\MANY\\P02.BIN", u"G:\\MANY\\P01.BIN", u"G:\\MANY\\P00.BIN"}));
    QCOMPARE(viewer.Table()->item(0, 1)->text(), QStringLiteral("2 fragments"));
    // Once in the table, a file is not added again, by button or double click.
    QVERIFY(pick(1));
    viewer.OnAdd();
    emit viewer.Tree()->doubleClicked(viewer.Tree()->currentIndex());
    QCOMPARE(viewer.Table()->rowCount(), 3);
    // A file of one run, shown with all files, cannot be picked.
    viewer.ShowAllButton()->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(
        files->IndexOfPath(QStringLiteral("G:\\MANY\\G000.BIN")).siblingAtColumn(2).data().toString(),
        QStringLiteral("not fragmented"), kTreeWaitMs);
    viewer.Tree()->setCurrentIndex(
        viewer.Proxy()->mapFromSource(files->IndexOfPath(QStringLiteral("G:\\MANY\\G000.BIN"))));
    // A greyed-out file never becomes the tree's current item.
    QCOMPARE(viewer.Tree()->currentIndex().data().toString(), QStringLiteral("P01.BIN"));
    viewer.FragmentedOnlyButton()->setChecked(true);

    for (int i = 3; i < 20; ++i) {
      QVERIFY(pick(i));
      viewer.OnAdd();
    }
    QCOMPARE(viewer.Table()->rowCount(), 20);
    QVERIFY(!pick(20));
    viewer.OnAdd();
    QCOMPARE(viewer.Table()->rowCount(), 20);
    // Remove and Clear All follow the table's selection.
    viewer.Table()->selectRow(5);
    QVERIFY(viewer.RemoveButton()->isEnabled() && viewer.ClearButton()->isEnabled());
    viewer.OnRemove();
    QCOMPARE(viewer.Table()->rowCount(), 19);
    QVERIFY(viewer.AddButton()->isEnabled());  // P20, the current item, fits now
    viewer.Table()->clearSelection();
    QVERIFY(!viewer.RemoveButton()->isEnabled() && !viewer.ClearButton()->isEnabled());
    viewer.Table()->setCurrentCell(0, 0);
    emit viewer.Table()->cellDoubleClicked(0, 0);
    QCOMPARE(viewer.Table()->rowCount(), 18);
    QVERIFY(viewer.DefragmentButton()->isEnabled());
    viewer.OnClear();
    QCOMPARE(viewer.Table()->rowCount(), 0);
    QVERIFY(!viewer.DefragmentButton()->isEnabled());

    // The geometry is kept by Cancel and Defragment.
    viewer.setGeometry(40, 50, 700, 480);
    const QRect kept = viewer.geometry();
    viewer.Reject();
    CDirectoryViewer second(QStringLiteral("G:\\"), EngineFragmentCounter(&m_engine), settings);
    QCOMPARE(second.geometry(), kept);
  }

  void withoutADriveTheWindowSaysSoAndGivesNothing() {
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    CDirectoryViewer viewer(QString(), EngineFragmentCounter(&m_engine), settings);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("ERROR: NO DRIVES FOUND."));
    QCOMPARE(viewer.Proxy()->rowCount(), 0);
    QVERIFY(viewer.ChosenPaths().empty());
  }

  void withoutACurrentDriveNothingIsListed() {
    CFragDirModel model({QStringLiteral("G:\\")}, EngineFragmentCounter(&m_engine));
    CFragmentedFilesProxy proxy(&model, QString());
    QCOMPARE(proxy.rowCount(), 0);
  }
};

CALVORIX_GUI_TEST_MAIN(FragmentedFilesTreeTest)
#include "FragmentedFilesTreeTest.moc"
