// The tweak pane on a real X server against a test machine's registry:
// the three tabs and the change dialog as pictures, rows by the caller's
// rights, a change through the dialog (title and question following the
// state, the page rebuilt), a declined change, and a write that the
// registry refuses.
#include <QAbstractButton>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/pages/tools/TweakChangeDialog.h"
#include "gui/pages/tools/TweakManager.h"
#include "gui/pages/tools/TweakPage.h"
#include "gui/pages/tools/TweakRoutines.h"
#include "gui/pages/tools/TweakWidget.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

namespace reg = win::registry;

using tweaks::kDesktop;

// One grid row of a page: its title, state text and button.
struct CRow {
  QString title;
  QString state;
  QPushButton* change = nullptr;
  QString why;  // the state's tool tip
};

QList<CRow> Rows(CTweakPage* page) {
  QList<CRow> rows;
  auto* grid = page->findChild<QGridLayout*>();
  if (!grid) return rows;
  for (int r = 1; r < grid->rowCount(); ++r) {
    auto* title = grid->itemAtPosition(r, 0);
    if (!title || !title->widget()) continue;
    auto* state = static_cast<QLabel*>(grid->itemAtPosition(r, 2)->widget());
    rows.append({static_cast<QLabel*>(title->widget())->text(), state->text(),
                 static_cast<QPushButton*>(grid->itemAtPosition(r, 4)->widget()), state->toolTip()});
  }
  return rows;
}

CRow RowOf(CTweakPage* page, const QString& title) {
  for (const CRow& row : Rows(page)) {
    if (row.title == title) return row;
  }
  return {};
}

// Answers the modal windows that a press opens, as a user would: the
// change dialog with `answer` ("yes", "no" or "close"), every message box
// with OK; and notes what each one said.
class CModalAnswers : public QObject {
 public:
  explicit CModalAnswers(QString answer) : m_answer(std::move(answer)) {
    connect(&m_timer, &QTimer::timeout, this, &CModalAnswers::Answer);
    m_timer.start(20);
  }
  QStringList seen;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    // Each window is answered once: on a slow machine the timer can fire
    // again before the queued answer has closed it, also after a window
    // it opened has been answered and closed.
    if (!modal || m_answered.contains(modal)) return;
    m_answered << modal;
    if (auto* dialog = qobject_cast<CTweakChangeDialog*>(modal)) {
      QStringList texts;
      for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
      seen << u"dialog: "_qs + dialog->windowTitle() + u" | "_qs + texts.join(u" | "_qs);
      if (m_answer == u"close"_qs) {
        Later(dialog, "close");
      } else {
        for (auto* button : dialog->findChildren<QPushButton*>()) {
          if (button->text().compare(m_answer, Qt::CaseInsensitive) == 0) Later(button, "click");
        }
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen << u"box: "_qs + box->windowTitle() + u" | "_qs + box->text();
      Later(box->button(QMessageBox::Ok), "click");
    }
  }
  // A click opens the next modal window, whose own event loop would keep
  // this timer from firing again until it closed: click from the loop.
  static void Later(QObject* target, const char* slot) {
    QMetaObject::invokeMethod(target, slot, Qt::QueuedConnection);
  }
  QString m_answer;
  QTimer m_timer;
  QList<QPointer<QWidget>> m_answered;
};

// Presses a row's button and answers what opens; the old rows are deleted
// before this returns.
QStringList Press(QPushButton* button, const QString& answer, bool by_key = false) {
  CModalAnswers answers(answer);
  if (by_key) {
    button->window()->activateWindow();
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  } else {
    QTest::mouseClick(button, Qt::LeftButton);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return answers.seen;
}

// The registry's key `path` under HKCU with the access list `sddl`.
bool SetKeyAccess(const std::u16string& path, const char16_t* sddl) {
  win::UniqueKey key;
  if (key.Open(HKEY_CURRENT_USER, reinterpret_cast<const WCHAR*>(path.c_str()), READ_CONTROL | WRITE_DAC)) {
    return false;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const WCHAR*>(sddl), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  const LSTATUS status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

}  // namespace

class TweakPageScreenTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

 private slots:
  void initTestCase() {
    m_prefix.emplace("gui-tweak-page");
    QCOMPARE(reg::InitializeMachine(), 0);
    QVERIFY(IsUserAdmin());  // the test's account is the machine's administrator
  }
  void init() {
    // A user who has set a few tweaks; every row readable.
    for (const char16_t* key : {tweaks::kMouse, tweaks::kSound, tweaks::kIeMain, tweaks::kExplorerAdvanced}) {
      QCOMPARE(reg::CreateKey(HKEY_CURRENT_USER, key), 0);
    }
    reg::DeleteTree(HKEY_CURRENT_USER, tweaks::kExplorerPolicies);
    const char mask[] = "\x90\x12\x03\x80";
    QCOMPARE(reg::SetBinary(HKEY_CURRENT_USER, kDesktop, u"UserPreferencesMask", mask, 4), 0);
    QCOMPARE(reg::SetString(HKEY_CURRENT_USER, kDesktop, u"MenuShowDelay", u"400"), 0);
    QCOMPARE(reg::SetString(HKEY_CURRENT_USER, tweaks::kWindowMetrics, u"MinAnimate", u"0"), 0);
    QCOMPARE(reg::SetDword(HKEY_CURRENT_USER, tweaks::kInternetZone, u"1001", 3), 0);
    QCOMPARE(reg::SetDword(HKEY_CURRENT_USER, tweaks::kExplorerPolicies, u"NoSMHelp", 1), 0);
    QCOMPARE(reg::SetDword(HKEY_CURRENT_USER, tweaks::kExplorerPolicies, u"NoDriveTypeAutoRun", 0x91), 0);
  }
  void cleanupTestCase() { m_prefix.reset(); }

  // The pane's three tabs as pictures; an administrator sees every row
  // that can be read (the Flash row is not offered on this Windows).
  void tabs() {
    CTweakWidget widget;
    widget.resize(720, 460);
    const QStringList names = {u"performance"_qs, u"security"_qs, u"appearance"_qs};
    const QList<int> counts = {6, 5, 12};
    for (int i = 0; i < 3; ++i) {
      if (i == 0) QVERIFY(!Screenshot(&widget, u"tweaks"_qs, names[i]).isNull());
      widget.Tabs()->setCurrentIndex(i);
      auto* page = qobject_cast<CTweakPage*>(qobject_cast<QScrollArea*>(widget.Tabs()->widget(i))->widget());
      QVERIFY(page);
      QCOMPARE(Rows(page).size(), counts[i]);
      QVERIFY(!Screenshot(&widget, u"tweaks"_qs, names[i]).isNull());
    }
    QCOMPARE(widget.Tabs()->tabText(2), u"Appearance"_qs);
  }

  void changeDialog() {
    CTweakChangeDialog dialog(u"Enable Fast Menus"_qs,
                              u"Adjust the time that Windows waits before opening a menu to which you point."_qs, 0);
    QCOMPARE(dialog.windowTitle(), u"Set Tweak State to On"_qs);
    QCOMPARE(dialog.NewState(), 1);
    QVERIFY(!Screenshot(&dialog, u"tweaks"_qs, u"change-dialog"_qs).isNull());
    QVERIFY2(dialog.width() >= 400 && dialog.height() >= 200,
             qPrintable(u"%1 x %2"_qs.arg(dialog.width()).arg(dialog.height())));
    CTweakChangeDialog off(u"Disable Window Animation"_qs, u"x"_qs, 1);
    QCOMPARE(off.windowTitle(), u"Set Tweak State to Off"_qs);
    QCOMPARE(off.NewState(), 0);
  }

  // Turning one tweak on and then off from its row: the dialog asks the
  // way the state says, the notice follows "Yes", the page shows the state
  // read afresh.
  void changeFromRow() {
    CTweakPage page(CTweakPage::Performance);
    CRow row = RowOf(&page, u"Enable Fast Menus"_qs);
    QCOMPARE(row.state, u"Off"_qs);
    QStringList seen = Press(row.change, u"yes"_qs);
    QCOMPARE(seen.size(), 2);
    QVERIFY2(seen[0].startsWith(u"dialog: Set Tweak State to On | <b>Enable Fast Menus</b>"_qs), qPrintable(seen[0]));
    QVERIFY(seen[0].contains(u"Would you like to turn this tweak <b>ON</b>?"_qs));
    QCOMPARE(seen[1],
             u"box: Action May Be Required | You may need to logout or reboot your computer for the change "
             u"to take effect."_qs);
    QCOMPARE(RowOf(&page, u"Enable Fast Menus"_qs).state, u"<b>On</b>"_qs);
    std::u16string delay;
    QCOMPARE(reg::GetString(HKEY_CURRENT_USER, kDesktop, u"MenuShowDelay", &delay), 0);
    QCOMPARE(QString::fromStdU16String(delay), u"200"_qs);

    // From the keyboard as well: Space on the focused button.
    seen = Press(RowOf(&page, u"Enable Fast Menus"_qs).change, u"yes"_qs, true);
    QVERIFY(seen.value(0).contains(u"Set Tweak State to Off"_qs));
    QVERIFY(seen.value(0).contains(u"<b>OFF</b>"_qs));
    QCOMPARE(RowOf(&page, u"Enable Fast Menus"_qs).state, u"Off"_qs);
    QCOMPARE(Rows(&page).size(), 6);  // rebuilt, not added to
  }

  void declined_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("no") << u"no"_qs;
    QTest::newRow("closed") << u"close"_qs;
  }
  void declined() {
    QFETCH(QString, answer);
    CTweakPage page(CTweakPage::Appearance);
    const QStringList seen = Press(RowOf(&page, u"Remove Help From Start Menu"_qs).change, answer);
    QCOMPARE(seen.size(), 1);  // the dialog only, no notice
    QCOMPARE(RowOf(&page, u"Remove Help From Start Menu"_qs).state, u"<b>On</b>"_qs);
    DWORD value = 0;
    QCOMPARE(reg::GetDword(HKEY_CURRENT_USER, tweaks::kExplorerPolicies, u"NoSMHelp", &value), 0);
    QCOMPARE(value, DWORD{1});
  }

  // Rows whose state cannot be read are listed and say so, with the
  // reason, and offer no change; the readable rows beside them work.
  void unreadableStatesAreSaid() {
    for (const char16_t* key : {tweaks::kExplorerPolicies, tweaks::kExplorerAdvanced, tweaks::kSound}) {
      QCOMPARE(reg::DeleteTree(HKEY_CURRENT_USER, key), 0);
    }
    CTweakPage page(CTweakPage::Appearance);
    const QList<CRow> rows = Rows(&page);
    QCOMPARE(rows.size(), 12);
    const CRow help = RowOf(&page, u"Remove Help From Start Menu"_qs);
    QCOMPARE(help.state, u"Unknown"_qs);
    QVERIFY(!help.change->isEnabled());
    QVERIFY2(help.why.startsWith(u"The state of this tweak cannot be read: "_qs) && help.why.size() > 41,
             qPrintable(help.why));
    QCOMPARE(RowOf(&page, u"Disable Beep On Errors"_qs).state, u"Unknown"_qs);
    QVERIFY(!Screenshot(&page, u"tweaks"_qs, u"unreadable"_qs).isNull());
    reg::SetDword(HKEY_CURRENT_USER, tweaks::kExplorerPolicies, u"NoSMHelp", 1);
    page.Build(CTweakPage::Appearance);
    QCOMPARE(RowOf(&page, u"Remove Help From Start Menu"_qs).state, u"<b>On</b>"_qs);
    QVERIFY(RowOf(&page, u"Remove Help From Start Menu"_qs).change->isEnabled());
  }

  // A Policies key the user may read but not write: the refusal is shown
  // and the row keeps its state.
  void refusedWrite() {
    QVERIFY(SetKeyAccess(tweaks::kExplorerPolicies, u"D:P(A;OICI;KR;;;WD)"));
    CTweakPage page(CTweakPage::Performance);
    const QStringList seen = Press(RowOf(&page, u"No Warning When Low On Disk Space"_qs).change, u"yes"_qs);
    QVERIFY(SetKeyAccess(tweaks::kExplorerPolicies, u"D:(A;OICI;GA;;;WD)"));
    QCOMPARE(seen.size(), 3);
    QVERIFY2(seen[2].startsWith(u"box: No Warning When Low On Disk Space | The tweak could not be changed: "_qs),
             qPrintable(seen[2]));
    QVERIFY2(seen[2].contains(u"denied"_qs, Qt::CaseInsensitive), qPrintable(seen[2]));
    QCOMPARE(RowOf(&page, u"No Warning When Low On Disk Space"_qs).state, u"Off"_qs);
  }
};

CALVORIX_SCREEN_TEST_MAIN(TweakPageScreenTest)
#include "TweakPageScreenTest.moc"
