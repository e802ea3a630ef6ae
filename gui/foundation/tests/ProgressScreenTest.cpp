// The progress bar, the process progress frame with its Stop button, a
// results line and a table with progress cells on a real X server in each
// skin: screenshots kept, the fill's colour checked where the bar is done
// and the track's where it is not.
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include "gui/foundation/PeriodEdit.h"
#include "gui/foundation/ProcessProgressWidget.h"
#include "gui/foundation/ProcessResultsWidget.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/ProgressDelegate.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"

namespace {

class CShownResults : public CProcessResultsWidget {
 public:
  // Every part is filled in and both buttons are shown, so that the screenshot has the complete
  // results line.
  CShownResults() {
    SetResult(u"Analysis complete: 12 items found"_qs, u"status_inprogress_16.png"_qs);
    SetMoreResultsButton(true, u"More Results"_qs);
    SetViewLogButton(true, u"View Log"_qs);
  }
  void RefreshResults() override {}
};

class CShownProgress : public CProcessProgressWidget {
 public:
  // CTranslatable is a virtual base, so the most derived class has to initialise it itself. The
  // two flags ask for a Stop button and the layout that is not compact.
  explicit CShownProgress(QWidget* results)
      : CTranslatable(kProgramTranslationContext), CProcessProgressWidget(results, true, false) {}
};

// The widgets are made without a parent and belong to `window` once the layout takes them, so the
// pointers are valid only as long as this struct.
struct CProgressWindow {
  QWidget window;
  CProgressBar* bar;
  CShownProgress* running;
  CShownProgress* finished;
  QTableView* table;
  QStandardItemModel model{3, 2};

  CProgressWindow() {
    auto* layout = new QVBoxLayout(&window);
    bar = new CProgressBar;
    bar->setValue(50, u"Scanning the registry"_qs);
    bar->setFixedWidth(300);
    running = new CShownProgress(new CShownResults);
    running->ProgressBar()->setValue(30, u"Deleting temporary files"_qs);
    finished = new CShownProgress(new CShownResults);
    // Not running means the results page is in front, so one picture shows both states of the
    // frame.
    finished->SetRunning(false);
    table = new QTableView;
    const double percents[] = {10, 55, 100};
    for (int row = 0; row < 3; ++row) {
      model.setData(model.index(row, 0), QStringLiteral("Drive %1:").arg(QChar(u'C' + row)));
      model.setData(model.index(row, 1), QStringLiteral("%1 %").arg(percents[row]));
      // The delegate takes the bar's length from Qt::UserRole; the display text set above is only
      // what is written in the cell.
      model.setData(model.index(row, 1), percents[row], Qt::UserRole);
    }
    table->setModel(&model);
    // A view does not own its delegate, so the table is also passed as its parent.
    table->setItemDelegate(CreateProgressDelegate(1, u"progress-bar"_qs, true, table));
    table->horizontalHeader()->resizeSection(1, 240);
    table->setFixedHeight(120);
    auto* period = new CPeriodEdit;
    period->SetDays(14);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* widget : {static_cast<QWidget*>(bar), static_cast<QWidget*>(running), static_cast<QWidget*>(finished),
                            static_cast<QWidget*>(table), static_cast<QWidget*>(period)})
      layout->addWidget(widget);
    window.resize(520, 420);
  }
};

}  // namespace

class ProgressScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setStyle(QStyleFactory::create(u"Windows"_qs)); }
  // Runs after every data row, also a failed one, so no skin is carried over into the next.
  void cleanup() { SetCurrentSkin(MakeSkin(0)); }

  void eachSkinPaintsTheProgressWidgets_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("Ocean Blue") << 0;
    QTest::newRow("Frosted Silver") << 1;
    QTest::newRow("Cool Black") << 2;
  }
  void eachSkinPaintsTheProgressWidgets() {
    QFETCH(int, type);
    SetCurrentSkin(MakeSkin(type));
    // The sheet's name comes from the current skin, so the skin has to be set first. The scope is
    // declared before the window and so outlasts it.
    CStyleSheetScope sheet(GetSkinColors().StyleName());
    QVERIFY(sheet.Applied());
    CProgressWindow kit;
    const QImage picture = Screenshot(&kit.window, u"progress-widgets"_qs, GetSkinColors().StyleName());
    QVERIFY2(!picture.isNull(), "the window was not grabbed");

    // Half of the 300-pixel bar is done: fill at its left end, track at its right.
    const QImage fill = LoadSkinPixmap(u"progress-bar-100.png"_qs).toImage();
    const int middle = fill.height() / 2;
    const QColor done = PixelAt(picture, &kit.window, kit.bar->Bar(), QPoint(6, middle));
    // The fill is drawn from (2, 2) inside the bar, so the bar's pixel (6, middle) is the fill's
    // (4, middle - 2). That close to the left end the picture is not stretched. The tolerance of 3
    // allows for small differences in the grab.
    QVERIFY2(SameColour(done, fill.pixelColor(4, middle - 2), 3), qPrintable(ColourText(done)));
    const QColor left = PixelAt(picture, &kit.window, kit.bar->Bar(), QPoint(kit.bar->Bar()->width() - 10, middle));
    // Ten pixels from the right end lies well beyond a half-full fill. The wide tolerance of 40
    // demands a clearly different colour, not just another shade.
    QVERIFY2(!SameColour(left, done, 40), qPrintable(ColourText(left)));
    QVERIFY(kit.running->StopButton()->isVisible());
    QVERIFY(!kit.finished->ProgressBar()->isVisible());
  }
};

CALVORIX_SCREEN_TEST_MAIN(ProgressScreenTest)
#include "ProgressScreenTest.moc"
