// Pictures of the update server's two dialogs under a real X server, kept
// for a person to look at. The dialog manager draws nothing itself: the
// picture is made from the window tree it holds (each control's class,
// place, text, style, font, and the progress bar's range and position),
// one Qt widget per control, so that what is pictured is what the dialog
// procedures and the run set.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <thread>

#include "DialogTemplate.h"
#include "DialogWindows.h"
#include "ScreenTest.h"
#include "Screenshot.h"
#include "UpdateDialogs.h"
#include "win/gdi.h"

namespace {

QString WindowText(HWND window) {
  char16_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return QString::fromUtf16(text);
}

QString ClassOf(HWND window) {
  char16_t name[64] = {};
  GetClassNameW(window, name, 64);
  return QString::fromUtf16(name);
}

// The dialog's tree as widgets at the dialog's pixel places. Controls with
// the stock dialog font get the application's font, the others the
// template's serif face.
QWidget* PictureOf(HWND dialog) {
  RECT rect{};
  GetWindowRect(dialog, &rect);
  auto* window = new QWidget(nullptr, Qt::Dialog);
  window->setWindowTitle(WindowText(dialog));
  window->setFixedSize(rect.right - rect.left, rect.bottom - rect.top);
  const LRESULT stock = reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT));
  std::vector<HWND> children;
  EnumChildWindows(
      dialog, [](HWND child, LPARAM list) { return reinterpret_cast<std::vector<HWND>*>(list)->push_back(child), TRUE; },
      reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    RECT place{};
    GetWindowRect(child, &place);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
    const QString kind = ClassOf(child);
    QWidget* widget = nullptr;
    if (kind == u"Button"_qs) {
      auto* button = new QPushButton(WindowText(child), window);
      button->setDefault((style & 0xF) == BS_DEFPUSHBUTTON);
      button->setEnabled(IsWindowEnabled(child));
      widget = button;
    } else if (kind == u"msctls_progress32"_qs) {
      auto* bar = new QProgressBar(window);
      bar->setRange(static_cast<int>(SendMessageW(child, PBM_GETRANGE, TRUE, 0)),
                    static_cast<int>(SendMessageW(child, PBM_GETRANGE, FALSE, 0)));
      bar->setValue(static_cast<int>(SendMessageW(child, PBM_GETPOS, 0, 0)));
      bar->setTextVisible(false);
      widget = bar;
    } else {
      auto* label = new QLabel(WindowText(child).remove(u'&'), window);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      if (style & WS_BORDER) label->setFrameStyle(QFrame::Box | QFrame::Plain);
      widget = label;
    }
    // The stock dialog font is 8 points; the template's face 10.
    QFont font = SendMessageW(child, WM_GETFONT, 0, 0) == stock ? QApplication::font() : QFont(u"Times New Roman"_qs);
    font.setPointSize(SendMessageW(child, WM_GETFONT, 0, 0) == stock ? 8 : 10);
    widget->setFont(font);
    widget->setGeometry(place.left, place.top, place.right - place.left, place.bottom - place.top);
  }
  return window;
}

HWND WaitForOffer() { return WaitForVisibleWindow(u"Ostrel Software Auto Update"); }

}  // namespace

class UpdateDialogsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void ProgressWindowAndOffer();
};

void UpdateDialogsScreenTest::ProgressWindowAndOffer() {
  HWND progress = CreateProgressDialog(nullptr, nullptr, &ProgressDialogProc);
  QVERIFY(progress != nullptr);
  SetDlgItemTextW(progress, kSoftwareBox, u"Calvorix");
  SetDlgItemTextW(progress, kStatusBox, u"Opening file pkg.exe. 1.5 Megabytes. A status line long enough to wrap.");
  SendDlgItemMessageW(progress, kProgressBar, PBM_SETRANGE, 0, static_cast<LPARAM>(MakeWParam(0, 100)));
  SendDlgItemMessageW(progress, kProgressBar, PBM_SETPOS, 45, 0);
  std::unique_ptr<QWidget> window(PictureOf(progress));
  const QImage shot = Screenshot(window.get(), u"autoupdate-server"_qs, u"progress"_qs);
  QVERIFY(!shot.isNull());
  auto* bar = window->findChild<QProgressBar*>();
  QVERIFY(bar != nullptr);
  QCOMPARE(bar->value(), 45);
  const QColor filled = PixelAt(shot, window.get(), bar, QPoint(bar->width() / 5, bar->height() / 2));
  const QColor open = PixelAt(shot, window.get(), bar, QPoint(bar->width() * 9 / 10, bar->height() / 2));
  QVERIFY2(!SameColour(filled, open, 8), qPrintable(ColourText(filled) + u" "_qs + ColourText(open)));
  window->hide();

  // The offer, shown modally by a thread of its own as the run does.
  INT_PTR answer = 0;
  std::thread run([&] {
    answer = ShowUpdateOfferDialog(nullptr, nullptr, &UpdateOfferDialogProc, u"Calvorix 2.1. Size: 1.5 MB");
  });
  HWND offer = WaitForOffer();
  QVERIFY(offer != nullptr);
  std::unique_ptr<QWidget> dialog(PictureOf(offer));
  const QImage offered = Screenshot(dialog.get(), u"autoupdate-server"_qs, u"offer"_qs);
  QVERIFY(!offered.isNull());
  bool shows_offer = false;
  for (QLabel* label : dialog->findChildren<QLabel*>()) shows_offer |= label->text() == u"Calvorix 2.1. Size: 1.5 MB"_qs;
  QVERIFY(shows_offer);
  PostMessageW(offer, WM_KEYDOWN, VK_ESCAPE, 0);
  run.join();
  QCOMPARE(answer, static_cast<INT_PTR>(IDCANCEL));
  DestroyWindow(progress);
}

CALVORIX_SCREEN_TEST_MAIN(UpdateDialogsScreenTest)
#include "UpdateDialogsScreenTest.moc"
