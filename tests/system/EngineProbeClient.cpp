// A client of the engine in a process of its own, optionally under an
// ordinary account: "[--as-nobody] refusals" checks that a state-changing
// call is refused with E_ACCESSDENIED, that reading is allowed, and that a
// subscription naming another computer or a malformed id is refused while
// the caller's own subscription is taken; "[--as-nobody] drive-refusals"
// checks the same of the real engine's drive manager; "[--as-nobody]
// request-refusals <file> <profile> <password> <disk>" checks that the
// drive manager's file, boot-time and maintenance requests refuse what the
// account may not do: the extents of a file it cannot read, scheduling and
// lock tests, a shutdown with its own (ordinary) account or a wrong
// password, mounting a disk file it cannot read and purging another
// account's profile. Against the drive manager's subscriptions:
// "[--as-nobody] unsubscribe-other <id>" checks that another account's
// subscription of this computer cannot be ended; "[--as-nobody]
// subscribe-flood <n>" subscribes n mailslots of its own and checks that the
// engine takes only a bounded number and refuses the rest; "[--as-nobody]
// hold-slot <ready file>" subscribes a mailslot, creates the ready file and
// then sleeps without reading, to be stopped by the test. Exit code 0 when
// every answer was as expected, else the number of the first step that was
// not.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineProbe.h"
#include "NotificationSlot.h"
#include "SubscriberAddress.h"
#include "Nq2Engine.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/ipc.h"
#include "win/strings.h"

namespace {

int Refusals() {
  win::atl::CComPtr<IEngineProbe> probe;
  HRESULT hr = probe.CoCreateInstance(CLSID_EngineProbe, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
    return 10;
  }
  if (probe->PlayRecording(win::atl::CComBSTR(u"X:\\")) != E_ACCESSDENIED) return 11;
  LONG busy = -1;
  if (probe->BusyStatus(&busy) != S_OK) return 12;
  const std::u16string id = NewConnectionId();
  std::u16string upper = id;
  CharUpperBuffW(upper.data(), 36);
  if (probe->Subscribe(win::atl::CComBSTR(u"otherhost"), win::atl::CComBSTR(id)) != E_INVALIDARG) return 13;
  if (probe->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(upper)) != E_INVALIDARG) return 14;
  if (probe->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(u"..\\..\\pipe\\engine")) != E_INVALIDARG)
    return 15;
  // The caller's own mailslot: subscribed and left again.
  HANDLE slot = CreateMailslotW((u"\\\\.\\mailslot\\" + id).c_str(), 0, 0, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return 16;
  if (probe->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(id)) != S_OK) return 17;
  if (probe->UnSubscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(id)) != S_OK) return 18;
  CloseHandle(slot);
  return 0;
}

// The drive manager of Nq2Engine.exe: an ordinary account may read and
// learns that it may only read; starting or stopping runs is refused.
int DriveRefusals() {
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
    return 30;
  }
  ULONG capabilities = 0;
  if (manager->CheckAccess(&capabilities) != S_OK || capabilities != 0x1) return 31;
  win::atl::CComBSTR volumes;
  if (manager->get_VolumeGuids(&volumes) != S_OK) return 32;
  if (manager->StopAll(ePriorityManual) != E_ACCESSDENIED) return 33;
  win::atl::CComPtr<IDrive> drive;
  if (manager->GetDrive(win::atl::CComBSTR(u"C:"), &drive) != S_OK || !drive) return 34;
  if (manager->Analyze(drive, ePriorityManual) != E_ACCESSDENIED) return 35;
  if (manager->SaveDrive(drive) != E_ACCESSDENIED) return 36;
  // A refused subscription address is answered as such.
  CNotificationSlot slot(0);
  std::u16string upper = slot.ConnectionId();
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  if (manager->Subscribe(win::atl::CComBSTR(u"otherhost"), win::atl::CComBSTR(slot.ConnectionId())) != E_INVALIDARG)
    return 37;
  if (manager->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(upper)) != E_INVALIDARG) return 38;
  return 0;
}

int UnsubscribeOther(const char* id) {
  win::atl::CComPtr<IDriveManager> manager;
  if (FAILED(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 60;
  std::u16string connection;
  for (const char* c = id; *c; ++c) connection.push_back(static_cast<char16_t>(*c));
  if (manager->UnSubscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(connection)) != E_ACCESSDENIED) return 61;
  return 0;
}

int SubscribeFlood(int count) {
  win::atl::CComPtr<IDriveManager> manager;
  if (FAILED(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 70;
  std::vector<std::unique_ptr<CNotificationSlot>> slots;
  int taken = 0, refused = 0;
  for (int i = 0; i < count; ++i) {
    slots.push_back(std::make_unique<CNotificationSlot>(0));
    if (!slots.back()->IsOpen()) return 71;
    const HRESULT hr = manager->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(slots.back()->ConnectionId()));
    if (hr == S_OK && refused == 0) {
      ++taken;
    } else if (hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA)) {
      ++refused;
    } else {
      std::fprintf(stderr, "subscription %d: 0x%08x\n", i, static_cast<unsigned>(hr));
      return 72;
    }
  }
  std::fprintf(stderr, "%d subscriptions taken, %d refused\n", taken, refused);
  return refused > 0 && taken > 0 ? 0 : 73;
}

int HoldSlot(const char* ready_file) {
  win::atl::CComPtr<IDriveManager> manager;
  if (FAILED(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 80;
  CNotificationSlot slot(0);
  if (!slot.IsOpen()) return 83;
  if (manager->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(slot.ConnectionId())) != S_OK) return 81;
  std::FILE* ready = std::fopen(ready_file, "w");
  if (!ready) return 82;
  std::fclose(ready);
  for (;;) ::pause();
}

std::u16string Wide(const char* text) {
  std::u16string wide;
  for (; *text; ++text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return wide;
}

int RequestRefusals(char** args) {
  win::atl::CComPtr<IDriveManager> manager;
  if (FAILED(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 40;
  const win::atl::CComBSTR file(Wide(args[0])), profile(Wide(args[1])), password(Wide(args[2])), disk(Wide(args[3]));
  // The file is opened as this account: access denied (5) is the reason.
  ULONG count = 0;
  if (manager->GetFileExtentsCount(file, &count) != E_FAIL) return 41;
  win::atl::CComPtr<IErrorInfo> info;
  win::atl::CComBSTR description;
  if (GetErrorInfo(0, &info) != S_OK || !info || FAILED(info->GetDescription(&description))) return 42;
  const std::u16string text = description.str();
  if (text.size() < 3 || text.compare(text.size() - 3, 3, u"  5") != 0) {
    for (char16_t c : text) std::fputc(c < 128 ? static_cast<int>(c) : '?', stderr);
    std::fputc('\n', stderr);
    return 43;
  }
  win::atl::CComPtr<IDrive> drive;
  if (manager->GetDrive(win::atl::CComBSTR(u"C:"), &drive) != S_OK || !drive) return 44;
  if (manager->ScheduleDriveForBootTimeDefrag(drive, Directories) != E_ACCESSDENIED) return 45;
  if (manager->RemoveDriveFromBootTimeDefrag(drive) != E_ACCESSDENIED) return 46;
  if (manager->CanLockDrive(drive, VARIANT_TRUE) != E_ACCESSDENIED) return 47;
  VARIANT_BOOL scheduled = VARIANT_TRUE;
  if (manager->GetBootTimeDefragStatus(drive, &scheduled) != S_OK || scheduled != VARIANT_FALSE) return 48;
  const win::atl::CComBSTR me(u"nobody"), none(u"");
  if (manager->ShutdownWithUserCredentials(me, none, win::atl::CComBSTR(u"not it")) !=
      HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE))
    return 49;
  if (manager->ShutdownWithUserCredentials(me, none, password) != HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD))
    return 50;
  win::atl::CComBSTR letter;
  if (manager->MountVmFileAsDrive(disk, &letter) != E_ACCESSDENIED) return 51;
  if (manager->PurgeFileOnReboot(profile, 0) != E_ACCESSDENIED) return 52;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 253;
    first = 2;
  }
  if (argc <= first) return 254;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = std::strcmp(argv[first], "refusals") == 0         ? Refusals()
               : std::strcmp(argv[first], "drive-refusals") == 0 ? DriveRefusals()
               : std::strcmp(argv[first], "request-refusals") == 0 && argc >= first + 5 ? RequestRefusals(argv + first + 1)
               : std::strcmp(argv[first], "unsubscribe-other") == 0 && argc > first + 1 ? UnsubscribeOther(argv[first + 1])
               : std::strcmp(argv[first], "subscribe-flood") == 0 && argc > first + 1 ? SubscribeFlood(std::atoi(argv[first + 1]))
               : std::strcmp(argv[first], "hold-slot") == 0 && argc > first + 1 ? HoldSlot(argv[first + 1])
                                                                  : 254;
  CoUninitialize();
  return result;
}
