// The update server's update object and hidden window, in process on a
// test machine: what CheckForUpdate accepts and hands to its run, and how
// the window answers the ends of a session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "autoupdate/server/AutoUpdHiddenWnd.h"
#include "autoupdate/server/DialogTemplate.h"
#include "autoupdate/server/PrevUpdaterIniInterface.h"
#include "autoupdate/server/PrevUpdaterInterface.h"
#include "autoupdate/server/ServerFrontEnd.h"
#include "autoupdate/server/UpdateDialogs.h"
#include "autoupdate/server/tests/DialogWindows.h"
#include "tests/support/include/TestMachine.h"
#include "win/atl.h"
#include "win/gdi.h"
#include "win/oleauto.h"
#include "win/sync.h"

namespace {

using win::atl::CComObject;
using win::atl::CComPtr;

// A VARIANT holding a one-dimensional array of `type` with `count` elements
// numbered from `low`, each element i holding 100 + i.
struct CArrayVariant {
  VARIANT value;
  // Only VT_I4 and VT_I2 elements get numbers. An array of another type keeps the elements it was
  // created with, which is enough for cases that are refused.
  CArrayVariant(VARTYPE type, ULONG count, LONG low = 0) {
    VariantInit(&value);
    value.vt = static_cast<VARTYPE>(VT_ARRAY | type);
    value.parray = SafeArrayCreateVector(type, low, count);
    for (ULONG i = 0; i < count && (type == VT_I4 || type == VT_I2); ++i) {
      // SafeArrayPutElement takes the array's own numbering, not an offset: with low 5 and count 2
      // the indices are 5 and 6, and they hold 100 and 101.
      LONG index = low + static_cast<LONG>(i);
      LONG number = 100 + static_cast<LONG>(i);
      SHORT small = static_cast<SHORT>(number);
      // The element is copied from the pointer at the array's element width, so a VT_I2 array
      // needs a real SHORT to read from, not the LONG.
      SafeArrayPutElement(value.parray, &index, type == VT_I4 ? static_cast<void*>(&number) : &small);
    }
  }
  // Clearing the variant destroys the array it holds, so a test must not use a copy of `value`
  // after this object is gone.
  ~CArrayVariant() { VariantClear(&value); }
};

std::vector<DWORD> Ids(const CPrevUpdaterInterface::ProcessIds& ids) { return {std::begin(ids), std::end(ids)}; }

TEST(UpdateObjectTest, OnlyTenOrFewer32BitIdsAreTaken) {
  struct Case {
    VARTYPE type;
    ULONG count;
    LONG low;
    HRESULT result;
  };
  // The accepted cases include the limits: no ids at all, exactly ten, and an array that does not
  // start at 0. Eleven is the first count refused; the last three cases fail on the element type,
  // though their counts are small enough.
  const Case cases[] = {
      {VT_I4, 3, 0, S_OK},           {VT_I4, 10, 0, S_OK},
      {VT_I4, 0, 0, S_OK},           {VT_I4, 2, 5, S_OK},
      {VT_I4, 11, 0, E_INVALIDARG},  {VT_I2, 3, 0, E_INVALIDARG},
      {VT_BSTR, 1, 0, E_INVALIDARG}, {VT_VARIANT, 1, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    CArrayVariant ids(c.type, c.count, c.low);
    CPrevUpdaterInterface::ProcessIds read;
    // Filled with 7 first, so the zeros expected below must have been written by ReadProcessIds
    // itself, on a refusal too.
    std::fill(std::begin(read), std::end(read), 7u);
    EXPECT_EQ(CPrevUpdaterInterface::ReadProcessIds(ids.value, read), c.result) << c.type << " x" << c.count;
    // The ids come first and zeros fill the rest: two ids numbered from 5 give 100, 101 and then
    // zeros. For a refused array all slots are expected to be zero.
    std::vector<DWORD> expected(CUpdateRun::kMaxProcessIds, 0);
    for (ULONG i = 0; c.result == S_OK && i < c.count; ++i) expected[i] = 100 + i;
    EXPECT_EQ(Ids(read), expected) << c.type << " x" << c.count;
  }
  // A plain number is no array.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 42;
  CPrevUpdaterInterface::ProcessIds read;
  EXPECT_EQ(CPrevUpdaterInterface::ReadProcessIds(number, read), E_INVALIDARG);
}

TEST(UpdateObjectTest, CheckForUpdateRunsOnItsOwnThreadWithTheGivenIds) {
  CComObject<CPrevUpdaterInterface>* updater = nullptr;
  ASSERT_EQ(CComObject<CPrevUpdaterInterface>::CreateInstance(&updater), S_OK);
  // The smart pointer holds its own reference before Release gives up the other, so the raw
  // pointer stays usable for as long as `keep` lives.
  CComPtr<INQ2AutoUpdInterface> keep(updater);
  updater->Release();
  CComObject<CPrevUpdaterIniInterface>* settings = nullptr;
  ASSERT_EQ(CComObject<CPrevUpdaterIniInterface>::CreateInstance(&settings), S_OK);
  CComPtr<INQ2AutoUpdIniInterface> keep_settings(settings);
  settings->Release();
  // A location that cannot be loaded: the run ends early, and with
  // SilentNotify it shows nothing.
  win::atl::CComBSTR location(u"HKLM\\Software\\Ostrel\\Nowhere\\");
  EXPECT_EQ(settings->Load(location), E_FAIL);
  ASSERT_EQ(updater->put_SilentNotify(VARIANT_TRUE), S_OK);
  VARIANT_BOOL silent = 0;
  ASSERT_EQ(updater->get_SilentNotify(&silent), S_OK);
  EXPECT_EQ(silent, VARIANT_TRUE);

  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  // Both refusals come before the accepted call and must leave no run behind: while a run is
  // waiting, a further check is answered with ERROR_BUSY.
  EXPECT_EQ(updater->CheckForUpdate(keep_settings, number), E_INVALIDARG);
  CArrayVariant eleven(VT_I4, 11);
  EXPECT_EQ(updater->CheckForUpdate(keep_settings, eleven.value), E_INVALIDARG);

  CArrayVariant three(VT_I4, 3);
  ASSERT_EQ(updater->CheckForUpdate(keep_settings, three.value), S_OK);
  // The run ends on its own; wait for it with a generous bound.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both conditions are needed: this object's run has ended, and no run counts as under way any
  // more. The loop also stops when the time is up, so `ended` is asserted afterwards.
  while (!(updater->LastRun().ended && !UpdateRunUnderWay()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const CPrevUpdaterInterface::CLastRun last = updater->LastRun();
  ASSERT_TRUE(last.ended);
  const std::vector<DWORD> expected{100, 101, 102, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<DWORD>(std::begin(last.ids), std::end(last.ids)), expected);
}

// The window's answers: the restart manager's close and a log-off are
// let through; a shut-down only while no run is under way.
bool g_run_under_way = false;
// The window takes a plain function pointer, which cannot carry a capture, so the answer the cases
// switch lives in a global.
bool RunUnderWay() { return g_run_under_way; }

TEST(AutoUpdHiddenWndTest, AnswersEachEndOfSessionByItsFlags) {
  MSG msg;
  // Peeking makes the system create this thread's message queue before the window is given the
  // thread's id; a message posted to a thread without a queue fails.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  CAutoUpdHiddenWnd window(GetCurrentThreadId(), &RunUnderWay);
  ASSERT_NE(window.CreateHiddenWindow(), nullptr);
  struct Case {
    LPARAM lparam;
    bool run;
    LRESULT answer;
  };
  const Case cases[] = {
      {ENDSESSION_CLOSEAPP, false, TRUE},
      {ENDSESSION_CLOSEAPP, true, TRUE},
      {ENDSESSION_LOGOFF, false, TRUE},
      {ENDSESSION_LOGOFF, true, TRUE},
      {0, false, TRUE},
      {0, true, FALSE},
  };
  for (const Case& c : cases) {
    g_run_under_way = c.run;
    EXPECT_EQ(SendMessageW(window.Window(), WM_QUERYENDSESSION, 0, c.lparam), c.answer) << c.lparam << " " << c.run;
  }
  g_run_under_way = false;

  // Only the restart manager's end, when it happens, quits the server.
  SendMessageW(window.Window(), WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
  // WM_ENDSESSION with TRUE means the session really ends, with FALSE that it was called off.
  // SendMessageW returns only once the window has handled the message, so one look at the queue
  // afterwards covers all three sends.
  SendMessageW(window.Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  SendMessageW(window.Window(), WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  SendMessageW(window.Window(), WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  // PM_REMOVE matters here: a WM_QUIT left in the queue would end the message loop of a dialog
  // shown later on this thread.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
}

TEST(UpdateDialogsTest, OnlyTheInstallButtonInstalls) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM wparam;
    int button;  // the item the message goes to; 0: the dialog
    INT_PTR result;
  };
  const Case cases[] = {
      {"Install", BM_CLICK, 0, kInstallButton, kInstallButton},
      {"Enter: the default Install button", WM_KEYDOWN, VK_RETURN, 0, kInstallButton},
      {"Cancel", BM_CLICK, 0, kCancelButton, kCancelButton},
      {"Escape", WM_KEYDOWN, VK_ESCAPE, 0, IDCANCEL},
      {"the close box", WM_SYSCOMMAND, SC_CLOSE, 0, IDCANCEL},
  };
  for (const Case& c : cases) {
    std::u16string offer_seen;
    // The offer dialog blocks the calling thread until it is answered, so the user has to act from
    // a second thread, started beforehand.
    std::thread user([&] {
      HWND dialog = WaitForVisibleWindow(u"Ostrel Software Auto Update");
      if (!dialog) return;
      offer_seen = ItemText(dialog, kOfferText);
      // Posted rather than sent, so that a key passes through the dialog's message loop, which
      // turns Enter into the default button and Escape into IDCANCEL.
      PostMessageW(c.button ? GetDlgItem(dialog, c.button) : dialog, c.message, c.wparam, 0);
    });
    const INT_PTR result =
        ShowUpdateOfferDialog(nullptr, nullptr, &UpdateOfferDialogProc, u"Calvorix 2.1. Size: 1.5 MB");
    // The join also orders the other thread's write of `offer_seen` before the read below.
    user.join();
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(offer_seen, u"Calvorix 2.1. Size: 1.5 MB") << c.what;
  }
}

TEST(UpdateDialogsTest, TheProgressWindowIsCentredWithItsSixItems) {
  HWND window = CreateProgressDialog(nullptr, nullptr, &ProgressDialogProc);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  CenterOnWorkArea(window);
  RECT rect{}, area{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  // Left plus right is twice the centre, which avoids halving. A difference of 1 is half a pixel:
  // a 300 wide window in an area from 0 to 1001 may sit at 350 to 650, giving 1000 against 1001.
  EXPECT_LE(std::abs((rect.left + rect.right) - (area.left + area.right)), 1);
  EXPECT_LE(std::abs((rect.top + rect.bottom) - (area.top + area.bottom)), 1);
  const HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  struct Item {
    int id;
    const char16_t* text;
    bool gui_font;
  };
  const Item items[] = {{kSoftwareLabel, u"Software:", true}, {kSoftwareBox, u"Box", true},
                        {kStatusLabel, u"Status:", true},     {kStatusBox, u"Box", true},
                        {kProgressBar, u"", false},           {kCancelButton, u"&Cancel", true}};
  for (const Item& item : items) {
    ASSERT_NE(GetDlgItem(window, item.id), nullptr) << item.id;
    EXPECT_EQ(ItemText(window, item.id), item.text) << item.id;
    EXPECT_EQ(SendDlgItemMessageW(window, item.id, WM_GETFONT, 0, 0) == reinterpret_cast<LRESULT>(font), item.gui_font)
        << item.id;
  }
  // Every command of the window asks the transfer to stop.
  CancelTransferEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  // The posted key does nothing until this thread dispatches it. The event starts unsignalled, so
  // a wait of 0 ms succeeds only if handling the key has set it.
  PumpMessages(window);
  EXPECT_EQ(WaitForSingleObject(CancelTransferEvent, 0), WAIT_OBJECT_0);
  CloseHandle(CancelTransferEvent);
  // The event is a global shared with the dialog code, so it must not keep a closed handle.
  CancelTransferEvent = nullptr;
  DestroyWindow(window);
}

}  // namespace
