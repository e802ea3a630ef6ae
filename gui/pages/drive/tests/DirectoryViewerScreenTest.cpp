// The Defragment Selected Files window on a real X server: while the
// counts come in, with three fragmented files chosen, and after the real
// engine has defragmented them, when sleuthkit finds each in one run and
// the FAT checker finds the image clean.
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/pages/drive/DefragTreeView.h"
#include "gui/pages/drive/DirectoryViewer.h"
#include "gui/pages/drive/FragDirModel.h"
#include "gui/pages/drive/FragmentedFilesProxy.h"
#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "tests/support/include/TestSupport.h"

namespace {
// Drives the file selection window and the real engine through one full round on the fragmented
// FAT image. The setup starts the machine, connects the engine client and finds the engine's key
// for G:. The test then waits for fragment counts, adds three files, passes the chosen paths to
// the engine and waits for its completion signal. The result is checked twice, on the image with
// outside tools and in the window after its counts were cleared. This limit, two minutes, bounds
// each of the waits.
constexpr int kViewerWaitMs = 120000;
}

class DirectoryViewerScreenTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the engine client, so it is destroyed after it: the machine outlasts the
  // client that is connected to its engine.
  CGuiTestMachine m_machine{"directory-viewer"};
  CNq2EngineInterface m_engine;
  std::string m_image;
  std::u16string m_volume;

 private slots:
  void initTestCase() {
    const std::string failed = StartWithFragmentedFiles(m_machine, &m_image);
    QVERIFY2(failed.empty(), failed.c_str());
    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
    std::list<std::u16string> volumes;
    QCOMPARE(m_engine.GetVolumeGuids(&volumes), S_OK);
    for (const std::u16string& volume : volumes) {
      std::u16string name;
      // The engine names volumes by its own keys, so the key for G: is found through the display
      // name. If no name begins with "G:", m_volume stays empty and the setup fails below.
      if (SUCCEEDED(m_engine.GetDriveDisplayName(volume, &name)) && name.rfind(u"G:", 0) == 0) m_volume = volume;
    }
    QVERIFY(!m_volume.empty());
  }

  void chosenFilesAreDefragmentedByTheEngine() {
    const CStyleSheetScope sheet(QStringLiteral("skin-blue"));
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    CDirectoryViewer viewer(QStringLiteral("G:\\"), EngineFragmentCounter(&m_engine), settings);
    CFragDirModel* files = viewer.Files();
    // The tree shows the proxy, so each index of the file model has to be mapped before the tree
    // can use it.
    const QModelIndex many = viewer.Proxy()->mapFromSource(files->IndexOfPath(QStringLiteral("G:\\MANY")));
    viewer.ShowAllButton()->setChecked(true);
    viewer.Tree()->expand(many);
    QVERIFY(!Screenshot(&viewer, QStringLiteral("defragment-files"), QStringLiteral("counting")).isNull());

    // Looks the file up by path on each call, so no index is kept across a filter change or Clear.
    // The number is padded to two digits: pair(3) is P03.BIN.
    auto pair = [&](int i) {
      return files->IndexOfPath(QStringLiteral("G:\\MANY\\P%1.BIN").arg(i, 2, 10, QLatin1Char('0')));
    };
    QTRY_COMPARE_WITH_TIMEOUT(pair(21).siblingAtColumn(2).data().toString(), QStringLiteral("2 fragments"),
                              kViewerWaitMs);
    viewer.FragmentedOnlyButton()->setChecked(true);
    // The folder is mapped and expanded again because the filter has changed which rows the proxy
    // holds.
    viewer.Tree()->expand(viewer.Proxy()->mapFromSource(files->IndexOfPath(QStringLiteral("G:\\MANY"))));
    for (int i : {0, 1, 2}) {
      viewer.Tree()->setCurrentIndex(viewer.Proxy()->mapFromSource(pair(i)));
      viewer.OnAdd();
    }
    QCOMPARE(viewer.Table()->rowCount(), 3);
    QVERIFY(!Screenshot(&viewer, QStringLiteral("defragment-files"), QStringLiteral("chosen")).isNull());

    const std::list<std::u16string> chosen = viewer.ChosenPaths();
    // The spy is attached before the request, so a quick completion cannot be missed.
    QSignalSpy completed(&m_engine, &CNq2EngineInterface::OpCompleted);
    QCOMPARE(m_engine.DefragFiles(m_volume, chosen), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty(), kViewerWaitMs);
    for (const char* name : {"MANY/P00.BIN", "MANY/P01.BIN", "MANY/P02.BIN"}) QCOMPARE(SleuthkitRuns(m_image, name), 1);
    // P03 was not chosen and must still be in two runs, which shows that the engine moved only the
    // files it was given.
    QCOMPARE(SleuthkitRuns(m_image, "MANY/P03.BIN"), 2);
    QCOMPARE(RunProgram("/usr/sbin/fsck.fat", {"-n", m_image}), 0);

    // Counted anew, the three read "not fragmented" and leave the list.
    files->Clear();
    viewer.Tree()->setRootIndex(viewer.Proxy()->mapFromSource(files->IndexOfPath(QStringLiteral("G:\\"))).parent());
    viewer.Tree()->expand(viewer.Proxy()->mapFromSource(files->IndexOfPath(QStringLiteral("G:\\"))));
    viewer.ShowAllButton()->setChecked(true);
    viewer.Tree()->expand(viewer.Proxy()->mapFromSource(files->IndexOfPath(QStringLiteral("G:\\MANY"))));
    QTRY_COMPARE_WITH_TIMEOUT(pair(0).siblingAtColumn(2).data().toString(), QStringLiteral("not fragmented"),
                              kViewerWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(pair(3).siblingAtColumn(2).data().toString(), QStringLiteral("2 fragments"),
                              kViewerWaitMs);
    QVERIFY(!Screenshot(&viewer, QStringLiteral("defragment-files"), QStringLiteral("after")).isNull());
  }
};

CALVORIX_SCREEN_TEST_MAIN(DirectoryViewerScreenTest)
#include "DirectoryViewerScreenTest.moc"
