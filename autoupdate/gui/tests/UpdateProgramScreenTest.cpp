// The update program's window and offer under a real X server, in both
// skins: pictures kept for a person to look at, the skin's colours, and
// every text whole and readable (LookFaults.h). The CTest entries also run
// it on 800 x 600 and scaled twice.
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "autoupdate/gui/AutoUpdGui.h"
#include "autoupdate/gui/MessageBoxes.h"
#include "autoupdate/gui/ProgressBarExWidgetBase.h"
#include "autoupdate/gui/UpdateWorker.h"
#include "gui/testsupport/LookFaults.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

class UpdateProgramScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void WindowAndOfferInBothSkins();
  void WindowAndBoxesOpenCentredOnTheScreen();
  void TheOffersButtonsAnswerTheirMnemonics();
};

namespace {

// How far the window's middle lies from the middle of the screen's free
// area, in pixels.
int OffCentre(const QWidget* window) {
  const QPoint middle = window->frameGeometry().center();
  return (middle - QGuiApplication::primaryScreen()->availableGeometry().center()).manhattanLength();
}

}  // namespace

// The window the run shows and the boxes it raises before the window is
// up (nothing new, a failure, the offer) open in the middle of the screen,
// titled with the program's name.
void UpdateProgramScreenTest::WindowAndBoxesOpenCentredOnTheScreen() {
  {
    MyAutoUpdGui window(false);
    int boxOffCentre = -1;
    QString boxTitle;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(QApplication::activeModalWidget());
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(QTest::qWaitForWindowExposed(box));
      boxOffCentre = OffCentre(box);
      boxTitle = box->windowTitle();
      QVERIFY(!Screenshot(box, u"autoupdate"_qs, u"nothing-new-box"_qs).isNull());
      box->close();
    });
    ShowProgramBox(EBoxKind::kInformation, &window, AutoUpdCaption(), u"No updates are available."_qs);
    // Qt centres a message box at the size it has before it lays its text
    // out: near the middle, far from the corner.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(boxOffCentre >= 0 && boxOffCentre <= (free.width() + free.height()) / 10,
             qPrintable(QString::number(boxOffCentre)));
    QCOMPARE(boxTitle, AutoUpdCaption());

    window.ShowUpdateDlg();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(OffCentre(&window) <= 4, qPrintable(QString::number(OffCentre(&window))));
    QCOMPARE(window.windowTitle(), AutoUpdCaption());
    QVERIFY(!Screenshot(&window, u"autoupdate"_qs, u"window-centred"_qs).isNull());
  }
}

void UpdateProgramScreenTest::WindowAndOfferInBothSkins() {
  for (const bool grey : {true, false}) {
    const QString skin = grey ? u"gray"_qs : u"blue"_qs;
    const QColor background = grey ? QColor(234, 235, 239) : QColor(219, 239, 250);
    MyAutoUpdGui window(grey);
    window.SetSoftwareName(u"Calvorix"_qs);
    window.Status(u"Opening file pkg.exe..."_qs);
    window.Progress(45);
    const QImage shot = Screenshot(&window, u"autoupdate"_qs, u"window-"_qs + skin);
    QVERIFY(!shot.isNull());
    QVERIFY(window.ProgressBar()->isVisible());
    QVERIFY(window.CancelButton()->isVisible());
    QVERIFY2(SameColour(PixelAt(shot, &window, &window, QPoint(2, 2)), background),
             qPrintable(ColourText(PixelAt(shot, &window, &window, QPoint(2, 2)))));
    // The bar's filled part and its empty part differ.
    CProgressBarExWidgetBase* bar = window.ProgressBar();
    const QColor filled = PixelAt(shot, &window, bar, QPoint(bar->width() / 5, bar->height() / 2));
    const QColor open = PixelAt(shot, &window, bar, QPoint(bar->width() * 4 / 5, bar->height() / 2));
    QVERIFY2(!SameColour(filled, open, 8), qPrintable(ColourText(filled) + u" "_qs + ColourText(open)));
    const QStringList faults = CutWidgetTexts(&window) + LowContrastTexts(&window, shot) + UnnamedControls(&window);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

    CMyDownloadDialog dialog(&window);
    dialog.SetText(u"Calvorix 2.1. Size: 1.5 MB"_qs);
    const QImage offer = Screenshot(&dialog, u"autoupdate"_qs, u"offer-"_qs + skin);
    QVERIFY(!offer.isNull());
    const QStringList offerFaults =
        CutWidgetTexts(&dialog) + LowContrastTexts(&dialog, offer) + UnnamedControls(&dialog);
    QVERIFY2(offerFaults.isEmpty(), qPrintable(offerFaults.join(u'\n')));
    QVERIFY2(SameColour(PixelAt(offer, &dialog, &dialog, QPoint(2, 2)), background),
             qPrintable(ColourText(PixelAt(offer, &dialog, &dialog, QPoint(2, 2)))));
    dialog.hide();
    window.hide();
  }
}

// The offer's Install and Cancel by their mnemonics, Alt+I and Alt+C, and
// their names as a screen reader reads them.
void UpdateProgramScreenTest::TheOffersButtonsAnswerTheirMnemonics() {
  for (const auto& [key, answer] : {std::pair{Qt::Key_I, true}, std::pair{Qt::Key_C, false}}) {
    CMyDownloadDialog dialog;
    dialog.SetText(u"Calvorix 2.1. Size: 1.5 MB"_qs);
    QStringList names;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
      names << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
    QCOMPARE(names, (QStringList{u"Install"_qs, u"Cancel"_qs}));
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, key, Qt::AltModifier);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.Answer(), answer);
  }
}

CALVORIX_SCREEN_TEST_MAIN(UpdateProgramScreenTest)
#include "UpdateProgramScreenTest.moc"
