// The progress bar, its container and the table delegate drawn offscreen
// and compared with what the painting helpers make of the same skin
// pictures; the process progress and results frames; the period editor.
// The application object here carries the SkinChanged() signal that the
// program's own has, so that skin changes reach the widgets as they do
// in the program.
#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <optional>

#include "gui/foundation/PeriodEdit.h"
#include "gui/foundation/ProcessProgressWidget.h"
#include "gui/foundation/ProcessResultsWidget.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/ProgressDelegate.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"

class CSkinnedApplication : public QApplication {
  Q_OBJECT

 public:
  using QApplication::QApplication;

 signals:
  void SkinChanged();
};

namespace {

// The skin is switched before the signal goes out, so that whoever reloads in answer to it already
// finds the new pictures. The cast holds only because this file's main creates a
// CSkinnedApplication.
void ChangeSkin(int type) {
  SetCurrentSkin(MakeSkin(type));
  emit static_cast<CSkinnedApplication*>(qApp)->SkinChanged();
}

QImage Transparent(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage Render(QWidget& widget) {
  QImage image = Transparent(widget.size());
  // Empty render flags leave out the window background and the children, so the image holds
  // nothing but the widget's own painting.
  widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// The bar as its pictures make it: the frame across, the fill `fill`
// pixels wide from (2, 2).
QImage ExpectedBar(QSize size, int fill) {
  QImage image = Transparent(size);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.drawPixmap(0, 0, StretchPixmapToWidth(LoadSkinPixmap(u"progress-bar-frame.png"_qs), size.width()));
  // At a width of 0 StretchPixmapToWidth() returns a null pixmap, so an empty bar is the frame
  // alone.
  if (fill > 0) painter.drawPixmap(2, 2, StretchPixmapToWidth(LoadSkinPixmap(u"progress-bar-100.png"_qs), fill));
  return image;
}

class CCountingResults : public CProcessResultsWidget {
 public:
  using CProcessResultsWidget::CProcessResultsWidget;
  // Does nothing, so the line shows just what a test has set.
  void RefreshResults() override {}
};

class CStoppableProgress : public CProcessProgressWidget {
 public:
  CStoppableProgress(QWidget* results, bool stop, bool compact)
      : CTranslatable(kProgramTranslationContext), CProcessProgressWidget(results, stop, compact) {}
  // Replaces the real stopping with a count, by which the test sees that a click got through.
  void Stop() override { ++stops; }
  int stops = 0;
};

class CPaintCounter : public QObject {
 public:
  int paints = 0;
  // Returning false passes the event on, so the watched bar still paints.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class ProgressWidgetsTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

 private slots:
  void initTestCase() { m_prefix.emplace("progress-widgets"); }
  // Runs before every test function and data row, so a test may leave another skin selected behind
  // it.
  void init() { SetCurrentSkin(MakeSkin(0)); }

  void barFillsItsTrackByTheClampedFraction_data() {
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("fill");
    // The track is the width less 2 pixels at each side, 200 - 4 = 196, and half of it is 98.
    QTest::newRow("half of 200 px") << 0 << 100 << 50 << 98;
    QTest::newRow("below the minimum") << 0 << 100 << -5 << 0;
    QTest::newRow("above the maximum") << 0 << 100 << 150 << 196;
    // With minimum equal to maximum there is no fraction to divide out: a value above the range
    // counts as full, one on or below it as empty.
    QTest::newRow("empty range, on it") << 10 << 10 << 10 << 0;
    QTest::newRow("empty range, above") << 10 << 10 << 11 << 196;
    QTest::newRow("empty range, below") << 10 << 10 << 9 << 0;
    // (150 - 100) / (300 - 100) is a quarter, and a quarter of 196 is 49.
    QTest::newRow("offset range") << 100 << 300 << 150 << 49;
  }
  void barFillsItsTrackByTheClampedFraction() {
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(int, fill);
    CProgressBarExWidget bar;
    bar.setRange(minimum, maximum);
    bar.setValue(value);
    // Clamping happens only in the drawing; value() still returns -5 or 150.
    QCOMPARE(bar.value(), value);  // kept as given
    const QSize size(200, bar.sizeHint().height());
    QCOMPARE(size.height(), LoadSkinPixmap(u"progress-bar-frame.png"_qs).height());
    bar.resize(size);
    const QImage drawn = Render(bar);
    QCOMPARE(drawn, ExpectedBar(size, fill));
    // One pixel less must look different, or the comparison above would prove little. It is
    // skipped at 0, where a fill of -1 would give the same bare frame.
    if (fill > 0) QVERIFY(drawn != ExpectedBar(size, fill - 1));
  }

  void longTextIsShortenedWithTheWholeInTheToolTip() {
    CProgressBarExWidget bar;
    bar.resize(200, bar.sizeHint().height());
    bar.setText(u"Scanning"_qs);
    QCOMPARE(bar.text(), u"Scanning"_qs);
    // The tool tip is set only while the text is too long for the bar, and cleared again when a
    // shorter one follows.
    QVERIFY(bar.toolTip().isEmpty());
    const QString long_text =
        u"C:\\Users\\Someone\\AppData\\Local\\Temporary Internet Files\\Content\\a-long-name.tmp"_qs;
    bar.setText(long_text);
    QCOMPARE(bar.toolTip(), long_text);
    QVERIFY(Render(bar) != ExpectedBar(bar.size(), 0));  // the text is drawn
    bar.setText(u"Done"_qs);
    QVERIFY(bar.toolTip().isEmpty());
  }

  void containerStepsTheBarAndRefusesAnUnchangedNumber() {
    CProgressBar progress;
    CPaintCounter counter;
    progress.Bar()->installEventFilter(&counter);
    progress.resize(240, 60);
    progress.show();
    // Paint events come only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&progress));
    QCOMPARE(progress.Bar()->y(), progress.layout()->contentsMargins().top());  // held at the top

    // setValue() returns true when the number changes. From 5, three steps of one lead to 8, and
    // setting 8 again is refused by the container and by the bar inside it.
    QVERIFY(progress.setValue(5));
    for (int step = 0; step < 3; ++step) QVERIFY(progress.setValue(progress.value() + 1));
    QCOMPARE(progress.value(), 8);
    // Painting is done later from the event loop, so the check has to wait for it.
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY(!progress.setValue(8));
    QVERIFY(!progress.Bar()->setValue(8));
    QCOMPARE(progress.value(), 8);

    progress.setValue(8, u"Cleaning"_qs);  // the text even with the number unchanged
    QCOMPARE(progress.Bar()->text(), u"Cleaning"_qs);
    // The overload with a text alone leaves the number at 8.
    progress.setValue(std::u16string(u"Deleting"));
    QCOMPARE(progress.Bar()->text(), u"Deleting"_qs);
    QCOMPARE(progress.value(), 8);
    progress.setRange(0, 50);
    QCOMPARE(progress.maximum(), 50);
    // Resetting also undoes the range of 0 to 50 set just before.
    progress.reset();
    QCOMPARE(progress.value(), 0);
    QCOMPARE(progress.maximum(), 100);
  }

  void barTakesTheNewSkinsPicturesOnSkinChanged() {
    CProgressBarExWidget bar;
    bar.setValue(40);
    bar.resize(150, bar.sizeHint().height());
    const QImage blue = Render(bar);
    SetCurrentSkin(MakeSkin(2));
    // Switching the skin without the signal must change nothing.
    QCOMPARE(Render(bar), blue);  // the pictures are kept until the signal
    ChangeSkin(2);
    // The height follows the skin's frame picture, so the size is taken anew after the change.
    bar.resize(150, bar.sizeHint().height());
    // 40 percent of the 146-pixel track is 58.4, drawn as 58.
    QCOMPARE(Render(bar), ExpectedBar(bar.size(), 58));
    QVERIFY(Render(bar) != blue);
  }

  void delegatePaintsBarsInItsColumnsOnly_data() {
    QTest::addColumn<bool>("beside");
    QTest::addColumn<double>("percent");
    QTest::addColumn<double>("drawnFraction");
    QTest::newRow("beside, half") << true << 50.0 << 0.5;
    QTest::newRow("beside, above full") << true << 150.0 << 1.0;
    QTest::newRow("beside, below empty") << true << -20.0 << 0.0;
    QTest::newRow("inside, a third") << false << 33.0 << 0.33;
  }
  void delegatePaintsBarsInItsColumnsOnly() {
    QFETCH(bool, beside);
    QFETCH(double, percent);
    QFETCH(double, drawnFraction);
    QStandardItemModel model(1, 2);
    model.setData(model.index(0, 0), u"C:\\Temp"_qs);
    model.setData(model.index(0, 1), u"42 files"_qs);
    model.setData(model.index(0, 1), percent, Qt::UserRole);
    QObject owner;
    ProgressDelegate* delegate = CreateProgressDelegate(1, u"progress-bar"_qs, beside, &owner);
    QCOMPARE(delegate->parent(), &owner);

    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 180, 22);
    // The focus flag is set on purpose: the delegate must draw no focus rectangle even for a
    // focused cell.
    option.state = QStyle::State_Enabled | QStyle::State_HasFocus;
    // The lambda captures `option` by reference, so changing its state further down affects the
    // later calls.
    const auto paint = [&](const QAbstractItemDelegate& painter_delegate, const QModelIndex& index) {
      QImage image = Transparent(option.rect.size());
      QPainter painter(&image);
      painter_delegate.paint(&painter, option, index);
      return image;
    };

    // The bar cell.
    QImage expected = Transparent(option.rect.size());
    {
      QPainter painter(&expected);
      const QPixmap full = LoadSkinPixmap(u"progress-bar-100.png"_qs),
                    frame = LoadSkinPixmap(u"progress-bar-frame.png"_qs),
                    empty = LoadSkinPixmap(u"progress-bar-0.png"_qs);
      // With a null picture on both sides the images could match without any track being drawn.
      QVERIFY(!empty.isNull());
      // The order of drawing differs. Beside the bar, the text is right-aligned in the whole cell
      // and drawn first; inside it, the text comes last and lies on top of the bar.
      if (beside) {
        painter.drawText(option.rect, Qt::AlignRight | Qt::AlignVCenter, u"42 files"_qs);
        DrawPixmapProgressBar(&painter, QRect(2, 1, 116, 20), QSize(3, 4), frame, empty, full, drawnFraction);
      } else {
        DrawPixmapProgressBar(&painter, option.rect, QSize(3, 4), frame, empty, full, drawnFraction);
        painter.drawText(option.rect.adjusted(5, 5, 0, 0), Qt::AlignLeft, u"42 files"_qs);
      }
    }
    QCOMPARE(paint(*delegate, model.index(0, 1)), expected);

    // The other column as QItemDelegate paints it, without a focus rectangle.
    QItemDelegate plain;
    const QImage with_delegate = paint(*delegate, model.index(0, 0));
    // The plain delegate would draw the focus rectangle, so the flag is taken away before it
    // paints the image to compare with.
    option.state = QStyle::State_Enabled;
    QCOMPARE(with_delegate, paint(plain, model.index(0, 0)));
  }

  void delegateWithTheDefaultNameAndAfterASkinChange() {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), 100.0, Qt::UserRole);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 120, 20);
    const auto paint = [&](const ProgressDelegate& delegate) {
      QImage image = Transparent(option.rect.size());
      QPainter painter(&image);
      delegate.paint(&painter, option, model.index(0, 0));
      return image;
    };
    // Owns both delegates made below and deletes them at the end of the test.
    QObject owner;
    // The skins hold no pictures under the default name: no bar at all.
    QCOMPARE(paint(*CreateProgressDelegate(0, &owner)), Transparent(option.rect.size()));

    ProgressDelegate* delegate = CreateProgressDelegate(0, u"progress-bar"_qs, false, &owner);
    const QImage blue = paint(*delegate);
    SetCurrentSkin(MakeSkin(2));
    // No signal is sent here: unlike the bar widget, the delegate uses the new skin's pictures at
    // its next paint.
    const QImage black = paint(*delegate);
    QVERIFY(black != blue);
    QImage expected = Transparent(option.rect.size());
    QPainter painter(&expected);
    DrawPixmapProgressBar(&painter, option.rect, QSize(3, 4), LoadSkinPixmap(u"progress-bar-frame.png"_qs),
                          LoadSkinPixmap(u"progress-bar-0.png"_qs), LoadSkinPixmap(u"progress-bar-100.png"_qs), 1.0);
    // The painter shares its scope with the comparison, so it is ended by hand before the image is
    // read.
    painter.end();
    QCOMPARE(black, expected);
    // A full bar is no empty one.
    model.setData(model.index(0, 0), 0.0, Qt::UserRole);
    // Both images are in the same skin and differ only in the percentage, 0 against 100.
    QVERIFY(paint(*delegate) != black);
  }

  void periodEditShowsWholeWeeksAsWeeks_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("weeks");
    QTest::addColumn<int>("readBack");
    QTest::newRow("14") << 14 << 2 << true << 14;
    QTest::newRow("10") << 10 << 10 << false << 10;
    // 35 / 7 is 5 weeks, but the count stops at 4, so 28 days are read back.
    QTest::newRow("35, past four weeks") << 35 << 4 << true << 28;
    // 40 is not a multiple of 7, so it stays in days and is cut to 31.
    QTest::newRow("40, past 31 days") << 40 << 31 << false << 31;
    // 0 divides evenly by 7 and so counts as weeks; the count is raised to its minimum of 1, which
    // reads back as 7 days.
    QTest::newRow("0") << 0 << 1 << true << 7;
    QTest::newRow("7") << 7 << 1 << true << 7;
    // -3 leaves a remainder, so it stays in days and is raised to 1.
    QTest::newRow("negative") << -3 << 1 << false << 1;
  }
  void periodEditShowsWholeWeeksAsWeeks() {
    QFETCH(int, days);
    QFETCH(int, count);
    QFETCH(bool, weeks);
    QFETCH(int, readBack);
    CPeriodEdit edit;
    QCOMPARE(edit.Count()->maximum(), 31);
    QCOMPARE(edit.Unit()->count(), 2);
    // The unit's item data is what tells days (0) from weeks (1).
    QCOMPARE(edit.Unit()->itemData(0).toInt(), 0);
    QCOMPARE(edit.Unit()->itemData(1).toInt(), 1);
    edit.SetDays(days);
    QCOMPARE(edit.Count()->value(), count);
    QCOMPARE(edit.Unit()->currentData().toInt(), weeks ? 1 : 0);
    // The upper limit of the count follows the unit, so it changes along with it.
    QCOMPARE(edit.Count()->maximum(), weeks ? 4 : 31);
    QCOMPARE(edit.GetDays(), readBack);
  }

  void switchingTheUnitKeepsTheCount() {
    CPeriodEdit edit;
    edit.SetDays(20);
    // The count is not converted, only cut to the new limit: 20 days become 4 weeks, that is 28
    // days. Back in days it stays at 4, so the original 20 is lost.
    edit.Unit()->setCurrentIndex(1);
    QCOMPARE(edit.Count()->value(), 4);
    QCOMPARE(edit.GetDays(), 28);
    edit.Unit()->setCurrentIndex(0);
    QCOMPARE(edit.Count()->value(), 4);
    QCOMPARE(edit.GetDays(), 4);
  }

  void resultsLineShowsItsPartsAndPassesPressesOn_data() {
    QTest::addColumn<bool>("withLayout");
    QTest::newRow("own layout") << true;
    QTest::newRow("placed by the page") << false;
  }
  void resultsLineShowsItsPartsAndPassesPressesOn() {
    QFETCH(bool, withLayout);
    CCountingResults results(withLayout);
    QCOMPARE(results.layout() != nullptr, withLayout);
    // The widget is never shown in this test, so isVisible() would be false for all its parts;
    // isHidden() tells whether a part itself was hidden.
    QVERIFY(results.MoreResultsButton()->isHidden());
    QVERIFY(!results.MoreResultsButton()->isEnabled());
    QVERIFY(results.ViewLogButton()->isHidden());

    QSignalSpy more(&results, &CProcessResultsWidget::MoreResults), log(&results, &CProcessResultsWidget::ViewLog);
    results.SetMoreResultsButton(true, u"More Results"_qs);
    results.SetViewLogButton(true, u"View Log"_qs);
    QCOMPARE(results.MoreResultsButton()->text(), u"More Results"_qs);
    QVERIFY(!results.MoreResultsButton()->isHidden());
    QVERIFY(results.MoreResultsButton()->isEnabled());
    // Only a press is sent, without a release: the signals already go out on the press.
    QTest::mousePress(results.MoreResultsButton(), Qt::LeftButton);
    QTest::mousePress(results.ViewLogButton(), Qt::LeftButton);
    QCOMPARE(more.count(), 1);
    QCOMPARE(log.count(), 1);
    results.SetViewLogButton(false, QString());
    QVERIFY(results.ViewLogButton()->isHidden());

    const QString picture = u"status_inprogress_16.png"_qs;
    results.SetResult(u"12 problems fixed"_qs, picture);
    QCOMPARE(results.TextLabel()->text(), u"12 problems fixed"_qs);
    QVERIFY(!results.ImageLabel()->isHidden());
    QCOMPARE(results.ImageLabel()->pixmap().toImage(), LoadSkinPixmap(picture).toImage());
    results.SetImage(QString());
    QVERIFY(results.ImageLabel()->isHidden());
    // Hiding the picture does not forget its name, which the reload after a skin change needs.
    QCOMPARE(results.ImageName(), picture);
    SetCurrentSkin(MakeSkin(2));
    // Called directly, since SetCurrentSkin() alone sends no signal.
    results.SkinChanged();  // reloads into the hidden label
    QCOMPARE(results.ImageLabel()->pixmap().toImage(), LoadSkinPixmap(picture).toImage());
  }

  void progressFrameSwitchesBetweenBarAndResults_data() {
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("compact");
    QTest::newRow("with Stop") << true << false;
    QTest::newRow("compact, without Stop") << false << true;
  }
  void progressFrameSwitchesBetweenBarAndResults() {
    QFETCH(bool, stop);
    QFETCH(bool, compact);
    // Made without a parent; as one of the frame's pages it is deleted together with the frame.
    auto* results_page = new QWidget;
    CStoppableProgress progress(results_page, stop, compact);
    QCOMPARE(progress.Pages()->currentIndex(), 0);
    QCOMPARE(progress.ResultsPage(), results_page);
    progress.SetRunning(false);
    QCOMPARE(progress.Pages()->currentWidget(), results_page);
    progress.SetRunning(true);
    // The front page and the bar may be nested either way round, so both directions are accepted.
    QVERIFY(progress.ProgressBar()->isAncestorOf(progress.Pages()->currentWidget()) ||
            progress.Pages()->currentWidget()->isAncestorOf(progress.ProgressBar()));

    QHBoxLayout* row = progress.ProgressBar()->RowLayout();
    // Without a Stop button there is a null pointer and a row holding just the bar, so the checks
    // below do not apply.
    if (!stop) {
      QVERIFY(progress.StopButton() == nullptr);
      QCOMPARE(row->count(), 1);
      return;
    }
    QCOMPARE(row->count(), 3);  // bar, spacing, button
    QCOMPARE(row->itemAt(2)->widget(), progress.StopButton());
    QCOMPARE(progress.StopButton()->text(), u"Stop"_qs);
    // Equal minimum and maximum fix the button's width at 80.
    QCOMPARE(progress.StopButton()->minimumWidth(), 80);
    QCOMPARE(progress.StopButton()->maximumWidth(), 80);
    progress.resize(400, 120);
    progress.show();
    QVERIFY(QTest::qWaitForWindowExposed(&progress));
    QTest::mouseClick(progress.StopButton(), Qt::LeftButton);
    QCOMPARE(progress.stops, 1);
  }
};

// A main of its own, because the application must be a CSkinnedApplication. It is created before
// the test object and so destroyed after it, once the test's prefix is gone.
CALVORIX_TEST_CLASS_MAIN(ProgressWidgetsTest) {
  CSkinnedApplication app(argc, argv);
  ProgressWidgetsTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "ProgressWidgetsTest.moc"
