// The map legend's two states and its help link from a test machine's
// registry, and the drive filter over a model of drives.
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>
#include <optional>

#include "common/settings/ProductKey.h"
#include "gui/pages/space/FileLightLegend.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

// Exercises the map legend and the drive filter on their own, with no page around them. QtTest
// runs initTestCase first, and the slots then run in the order they are declared. The legend slots
// check visibility, line breaking and the help link; the link slot reads the registry, writes a
// value and reads again, and that value stays for whatever runs later. The filter slot runs once
// for each row of its data table, with a new model and a new filter each time.
class LegendAndDriveFilterTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_prefix.emplace("space-legend");
    QCOMPARE(win::registry::InitializeMachine(), 0);
  }

  void legendStates() {
    CFileLightLegend legend;
    legend.resize(600, 78);
    // isVisible() is true only while the label and its parents are shown, so without this call the
    // positive checks would fail.
    legend.show();
    // Compares the label's raw text, markup included. A text that no label carries counts as not
    // visible, so the negative checks mean something only because the same texts are also found
    // visible in the other state.
    auto visible = [&](const QString& text) {
      for (QLabel* label : legend.findChildren<QLabel*>())
        if (label->text() == text) return label->isVisible();
      return false;
    };
    const QString instruction =
        "You must first Analyze the selected folder.<br>Click the Analyze button on the toolbar.";
    const QString description = "Space distribution between files and folders inside the directory";
    QVERIFY(visible(instruction));
    QVERIFY(legend.AnalyzeButton()->isVisible());
    QVERIFY(!visible(description) && !visible("Files") && !visible("Folders"));
    // The spy records only what is emitted after it is made, so it has to come before the click.
    QSignalSpy analyze(&legend, &CFileLightLegend::AnalyzeRequested);
    QTest::mouseClick(legend.AnalyzeButton(), Qt::LeftButton);
    QCOMPARE(analyze.size(), 1);
    legend.SetBuildDone();
    QVERIFY(!visible(instruction));
    QVERIFY(!legend.AnalyzeButton()->isVisible());
    QVERIFY(visible(description) && visible("Files") && visible("Folders"));
  }

  // A pane too narrow for the instructions and the Analyze button in one
  // line shows the button below them, both whole inside the legend, which
  // grows to hold them: the explorer's tree keeps its room.
  void aNarrowLegendShowsAnalyzeBelowTheInstructions() {
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    // Without margins the legend is as wide as the pane, which the width check after the resize
    // relies on.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* legend = new CFileLightLegend;
    layout->addWidget(legend);
    layout->addStretch();
    // The narrowest width at which both still fit in one line: at this width the button stays
    // beside the text, and one pixel less has to move it below.
    const int one_line = legend->sizeHint().width();
    pane.resize(one_line, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QLabel* instruction = nullptr;
    // Matched by its beginning, because the full text goes on with a line break tag.
    for (QLabel* label : legend->findChildren<QLabel*>())
      if (label->text().startsWith(u"You must first Analyze"_qs)) instruction = label;
    QVERIFY(instruction != nullptr);
    QPushButton* analyze = legend->AnalyzeButton();
    QVERIFY(analyze->y() <= instruction->geometry().bottom());

    pane.resize(one_line - 1, 300);
    // Layout requests are posted events. Sending them now settles the legend's new height before
    // any geometry is read.
    QApplication::sendPostedEvents();
    // Shows that the legend really became narrower and that no minimum width held it at the old
    // size.
    QCOMPARE(legend->width(), one_line - 1);
    QVERIFY(analyze->y() > instruction->geometry().bottom());
    // A widget at least as wide as its size hint is not cut off.
    QVERIFY(instruction->width() >= instruction->sizeHint().width());
    QVERIFY(analyze->width() >= analyze->sizeHint().width());
    QVERIFY(legend->rect().contains(instruction->geometry()));
    QVERIFY(legend->rect().contains(analyze->geometry()));
  }

  void helpLinkFromTheRegistry() {
    // Has to come before the write below: with no value stored, the default address is returned.
    QCOMPARE(CFileLightLegend::ReadInstructionsUrl(), QString(CFileLightLegend::kDefaultInstructionsUrl));
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, u"SpaceExplorerInstructionsUrl",
                                      u"https://help.example/space"),
             0);
    QCOMPARE(CFileLightLegend::ReadInstructionsUrl(), QString("https://help.example/space"));
    // Built after the write, so that its label can carry the stored address.
    CFileLightLegend legend;
    bool found = false;
    for (QLabel* label : legend.findChildren<QLabel*>())
      if (label->text().contains("Space Explorer Resources")) {
        found = true;
        QVERIFY2(label->text().contains("href='https://help.example/space'"), qPrintable(label->text()));
        QVERIFY(label->openExternalLinks());
      }
    // Without this a legend lacking the link would pass, as the checks in the loop would never
    // run.
    QVERIFY(found);
  }

  void driveFilter_data() {
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QStringList>("shown");
    // X: is known but not in the model, D: is in the model but not known. G: is named first yet
    // comes out last, because the model's order decides.
    QTest::newRow("two of three, model order") << QStringList{"G:\\", "C:\\", "X:\\"} << QStringList{"C:\\", "G:\\"};
    // A lower-case letter or a missing backslash is enough to keep the model's D: out.
    QTest::newRow("written differently") << QStringList{"d:\\", "D:"} << QStringList{};
    // An empty list of known drives hides every drive; it does not switch the filter off.
    QTest::newRow("no drives") << QStringList{} << QStringList{};
  }

  void driveFilter() {
    QFETCH(QStringList, known);
    QFETCH(QStringList, shown);
    QStandardItemModel drives;
    // The model writes drives with a forward slash and the known list with a backslash, so the
    // filter has to match across the two. Each drive gets two children, the first of which holds
    // one file.
    for (const char* name : {"C:/", "D:/", "G:/"}) {
      auto* drive = new QStandardItem(name);
      auto* folder = new QStandardItem("Folder");
      folder->appendRow(new QStandardItem("file.txt"));
      drive->appendRow(folder);
      drive->appendRow(new QStandardItem("Other"));
      drives.appendRow(drive);
    }
    // The callback returns the current value of known, which is declared earlier and so outlives
    // the filter.
    CDriveProxyFilter filter(nullptr, [&] { return known; });
    filter.setSourceModel(&drives);
    filter.RefreshDrives();
    filter.invalidate();
    QStringList rows;
    for (int row = 0; row < filter.rowCount(); ++row) {
      const QModelIndex drive = filter.index(row, 0);
      // Put into the spelling of the expected list before comparing.
      rows << drive.data().toString().replace('/', '\\');
      // Everything below an accepted drive is shown.
      QCOMPARE(filter.rowCount(drive), 2);
      QCOMPARE(filter.rowCount(filter.index(0, 0, drive)), 1);
    }
    QCOMPARE(rows, shown);
  }

 private:
  // A member, so that the prefix lasts until the test object goes; optional, so that it is made in
  // initTestCase and not in the constructor.
  std::optional<TestPrefix> m_prefix;
};

CALVORIX_GUI_TEST_MAIN(LegendAndDriveFilterTest)
#include "LegendAndDriveFilterTest.moc"
