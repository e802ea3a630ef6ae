// The update server's two dialogs on a real X server, as the platform's
// dialog manager shows them: the widgets follow the window tree (texts,
// enable states, the progress position), a click, a key or the close box
// comes back to the dialog procedure as its command, and pictures of both
// dialogs are grabbed from the screen and kept for a person to look at.
// The offer runs modally on a thread of its own, as the run does.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "autoupdate/server/DialogTemplate.h"
#include "autoupdate/server/UpdateDialogs.h"
#include "autoupdate/server/tests/DialogWindows.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

constexpr int kShowLimitMs = 60000;

// The shown dialog that has an item `id`, null when none is.
QWidget* ShownDialog(int id) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->objectName() == u"dialog"_qs &&
        window->findChild<QWidget*>(QString::number(id)) != nullptr)
      return window;
  return nullptr;
}

template <typename Widget>
Widget* Item(QWidget* dialog, int id) {
  return dialog ? dialog->findChild<Widget*>(QString::number(id)) : nullptr;
}

}  // namespace

class UpdateDialogsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void ProgressWindowFollowsItsTree();
  void OfferAnswersComeBackAsCommands();
};

void UpdateDialogsScreenTest::ProgressWindowFollowsItsTree() {
  HWND progress = CreateProgressDialog(nullptr, nullptr, &ProgressDialogProc);
  QVERIFY(progress != nullptr);
  CenterOnWorkArea(progress);
  ShowWindow(progress, SW_SHOW);
  SetDlgItemTextW(progress, kSoftwareBox, u"Calvorix");
  SetDlgItemTextW(progress, kStatusBox, u"Opening file pkg.exe. 1.5 Megabytes. A status line long enough to wrap.");
  SendDlgItemMessageW(progress, kProgressBar, PBM_SETRANGE, 0, static_cast<LPARAM>(MakeWParam(0, 100)));
  SendDlgItemMessageW(progress, kProgressBar, PBM_SETPOS, 45, 0);
  QTRY_VERIFY_WITH_TIMEOUT(ShownDialog(kProgressBar) != nullptr, kShowLimitMs);
  QWidget* window = ShownDialog(kProgressBar);
  QCOMPARE(window->windowTitle(), u"Ostrel Software Auto Update"_qs);
  RECT rect{};
  QVERIFY(GetWindowRect(progress, &rect));
  QCOMPARE(window->size(), QSize(rect.right - rect.left, rect.bottom - rect.top));
  auto* bar = Item<QProgressBar>(window, kProgressBar);
  QVERIFY(bar != nullptr);
  QTRY_COMPARE(bar->value(), 45);
  QTRY_COMPARE(Item<QLabel>(window, kStatusBox)->text(),
               u"Opening file pkg.exe. 1.5 Megabytes. A status line long enough to wrap."_qs);
  QCOMPARE(Item<QLabel>(window, kSoftwareBox)->text(), u"Calvorix"_qs);
  QCOMPARE(Item<QLabel>(window, kSoftwareLabel)->text(), u"Software:"_qs);
  QCOMPARE(Item<QPushButton>(window, kCancelButton)->text(), u"&Cancel"_qs);

  const QImage shot = Screenshot(window, u"autoupdate-server"_qs, u"progress"_qs);
  QVERIFY(!shot.isNull());
  const QColor filled = PixelAt(shot, window, bar, QPoint(bar->width() / 5, bar->height() / 2));
  const QColor open = PixelAt(shot, window, bar, QPoint(bar->width() * 9 / 10, bar->height() / 2));
  QVERIFY2(!SameColour(filled, open, 8), qPrintable(ColourText(filled) + u" "_qs + ColourText(open)));

  // Changes of the tree reach the widgets.
  EnableWindow(GetDlgItem(progress, kCancelButton), FALSE);
  SetDlgItemTextW(progress, kStatusBox, u"Downloading.");
  SendDlgItemMessageW(progress, kProgressBar, PBM_SETPOS, 90, 0);
  QTRY_VERIFY(!Item<QPushButton>(window, kCancelButton)->isEnabled());
  QTRY_COMPARE(Item<QLabel>(window, kStatusBox)->text(), u"Downloading."_qs);
  QTRY_COMPARE(bar->value(), 90);

  // A click on the enabled Cancel button is the window's command: the
  // transfer is asked to stop.
  EnableWindow(GetDlgItem(progress, kCancelButton), TRUE);
  QTRY_VERIFY(Item<QPushButton>(window, kCancelButton)->isEnabled());
  CancelTransferEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  QTest::mouseClick(Item<QPushButton>(window, kCancelButton), Qt::LeftButton);
  PumpMessages(progress);
  QCOMPARE(WaitForSingleObject(CancelTransferEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(CancelTransferEvent);
  CancelTransferEvent = nullptr;

  // Gone with its window.
  QPointer<QWidget> shown(window);
  DestroyWindow(progress);
  QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), kShowLimitMs);
}

void UpdateDialogsScreenTest::OfferAnswersComeBackAsCommands() {
  struct Case {
    const char* what;
    std::function<void(QWidget*)> answer;
    INT_PTR result;
  };
  const Case cases[] = {
      {"Install clicked", [](QWidget* d) { QTest::mouseClick(Item<QPushButton>(d, kInstallButton), Qt::LeftButton); },
       kInstallButton},
      {"Cancel clicked", [](QWidget* d) { QTest::mouseClick(Item<QPushButton>(d, kCancelButton), Qt::LeftButton); },
       kCancelButton},
      {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDCANCEL},
      {"the close box", [](QWidget* d) { d->close(); }, IDCANCEL},
  };
  bool pictured = false;
  for (const Case& c : cases) {
    INT_PTR answer = 0;
    std::thread run([&] {
      answer = ShowUpdateOfferDialog(nullptr, nullptr, &UpdateOfferDialogProc, u"Calvorix 2.1. Size: 1.5 MB");
    });
    QTRY_VERIFY_WITH_TIMEOUT(ShownDialog(kOfferText) != nullptr, kShowLimitMs);
    QWidget* dialog = ShownDialog(kOfferText);
    QTRY_COMPARE(Item<QLabel>(dialog, kOfferText)->text(), u"Calvorix 2.1. Size: 1.5 MB"_qs);
    QCOMPARE(Item<QLabel>(dialog, kOfferCaption)->text(), u"The following update is available:"_qs);
    QVERIFY(Item<QPushButton>(dialog, kInstallButton)->isDefault());
    if (!pictured) {
      const QImage offered = Screenshot(dialog, u"autoupdate-server"_qs, u"offer"_qs);
      QVERIFY(!offered.isNull());
      pictured = true;
    }
    QPointer<QWidget> shown(dialog);
    c.answer(dialog);
    run.join();
    QVERIFY2(answer == c.result, c.what);
    QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), kShowLimitMs);
  }
}

CALVORIX_SCREEN_TEST_MAIN(UpdateDialogsScreenTest)
#include "UpdateDialogsScreenTest.moc"
