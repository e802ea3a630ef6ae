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
// then sleeps without reading, to be stopped by the test. "[--as-nobody]
// class-walk <clsid> ..." calls every state-changing entry point of every
// class given (those the engine publishes) and checks each refuses without
// calling into an object the caller passed; "[--as-nobody] mount-and-names
// <disk> <volume>" mounts and unmounts a disk file it may read and asks a
// file name on a volume it may not read. Exit code 0 when every answer was
// as expected, else the number of the first step that was not.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EngineProbe.h"
#include "Nq2Engine.h"
#include "common/notify/NotificationSlot.h"
#include "common/notify/SubscriberAddress.h"
#include "tests/support/include/SubscribeFlood.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/ipc.h"
#include "win/oleauto.h"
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
  if (probe->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(u"..\\..\\pipe\\engine")) != E_INVALIDARG) return 15;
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

// A drive object of this process that counts the engine's calls into it
// and answers none: the engine must refuse a request before it calls into
// an object the caller passed.
class CWatchedDrive : public win::atl::CComObjectRoot<IDrive> {
 public:
  static std::atomic<int> calls;
  HRESULT Touched() {
    ++calls;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_KvVolumeName(BSTR*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_MountPoint(BSTR*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_MountPoint(BSTR) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_VolumeGuid(BSTR*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_VolumeGuid(BSTR) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_VolumeName(BSTR*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_VolumeName(BSTR) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_FileSystem(BSTR*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_FileSystem(BSTR) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_DriveType(EDriveType*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_DriveType(EDriveType) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_SerialNumber(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_SerialNumber(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_BytesPerSector(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_BytesPerSector(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_SectorsPerCluster(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_SectorsPerCluster(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_NumTotalClusters(ULONGLONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_NumTotalClusters(ULONGLONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_NumFreeClusters(ULONGLONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_NumFreeClusters(ULONGLONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_NumUsedClusters(ULONGLONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_NumUsedClusters(ULONGLONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_OfflineDefragFlags(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_OfflineDefragFlags(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_WarehouseModifiedAge(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_WarehouseModifiedAge(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_VolatileModifiedAge(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_VolatileModifiedAge(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_FreeSpacePackingFactor(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_FreeSpacePackingFactor(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_FragmentationThreshold(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_FragmentationThreshold(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_Operation(EDriveOperation*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_Operation(EDriveOperation) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_Status(EDriveStatus*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_Status(EDriveStatus) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_LastDefragged(DATE*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_LastDefragged(DATE) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_CompletionPercent(ULONG*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_CompletionPercent(ULONG) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_ExcludedFilesAndDirs(VARIANT*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_ExcludedFilesAndDirs(VARIANT) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_HasPageFile(VARIANT_BOOL*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE get_DefaultAlgorithm(EDefragStrategy*) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE put_DefaultAlgorithm(EDefragStrategy) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE ClearExcludedLst() override { return Touched(); }
  HRESULT STDMETHODCALLTYPE Reset() override { return Touched(); }
  HRESULT STDMETHODCALLTYPE GetLatestDriveInfo(BSTR) override { return Touched(); }
  HRESULT STDMETHODCALLTYPE Copy(IDrive*) override { return Touched(); }
};
std::atomic<int> CWatchedDrive::calls{0};

std::u16string Wide(const char* text);

// Every state-changing entry point of every class the engine publishes,
// called by an ordinary account: each refuses, and none calls into an
// object the caller passed. A class the walk does not know fails it, so
// that a newly published class is walked too.
int ClassWalk(char** args, int count) {
  win::atl::CComPtr<IDriveManager> manager;
  if (FAILED(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 60;
  win::atl::CComPtr<IDrive> drive;
  if (manager->GetDrive(win::atl::CComBSTR(u"C:"), &drive) != S_OK || !drive) return 61;
  win::atl::CComPtr<IDrive> watched;
  if (FAILED(win::atl::CComObject<CWatchedDrive>::CreateInstance(IID_IDrive, reinterpret_cast<void**>(&watched))))
    return 62;
  const CLSID operations[] = {CLSID_Analyze,     CLSID_OfflineDefrag, CLSID_DefragOnly, CLSID_ConsolidateFreeSpace,
                              CLSID_DefragFiles, CLSID_Stratify};
  std::vector<CLSID> published;
  for (int i = 0; i < count; ++i) {
    CLSID clsid{};
    if (FAILED(CLSIDFromString(Wide(args[i]).c_str(), &clsid))) return 63;
    published.push_back(clsid);
  }
  bool all_refused = true;
  const auto expect = [&](const char* what, HRESULT got, HRESULT wanted = E_ACCESSDENIED) {
    if (got == wanted) return;
    std::fprintf(stderr, "%s: 0x%08x\n", what, static_cast<unsigned>(got));
    all_refused = false;
  };
  for (const CLSID& clsid : published) {
    const bool operation = std::find(std::begin(operations), std::end(operations), clsid) != std::end(operations);
    if (operation) {
      win::atl::CComPtr<IOperation> run;
      expect("operation created", run.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
      if (!run) continue;
      expect("put_DiskBitmapArraySize", run->put_DiskBitmapArraySize(64));
      expect("Prepare", run->Prepare(drive, 64));
      expect("Prepare with the caller's object", run->Prepare(watched, 64));
      expect("Start", run->Start());
      expect("Stop", run->Stop());
    } else if (clsid == CLSID_DriveManager) {
      for (IDrive* given : {static_cast<IDrive*>(drive), static_cast<IDrive*>(watched)}) {
        VARIANT series;
        VariantInit(&series);
        series.vt = VT_ARRAY | VT_UNKNOWN;
        series.parray = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
        LONG first = 0;
        SafeArrayPutElement(series.parray, &first, given);
        expect("Analyze", manager->Analyze(given, ePriorityManual));
        expect("DefragOnline", manager->DefragOnline(given, DefragStrategy_Stratify, ePriorityManual));
        expect("DefragOnlineInSeries",
               manager->DefragOnlineInSeries(series, DefragStrategy_DefragOnly, ePriorityManual));
        expect("DefragFiles", manager->DefragFiles(given, win::atl::CComBSTR(u"C:\\a.txt"), ePriorityManual));
        expect("DefragOffline", manager->DefragOffline(given, SystemFiles, ePriorityManual));
        expect("CanLockDrive", manager->CanLockDrive(given, VARIANT_FALSE));
        expect("ScheduleDriveForBootTimeDefrag", manager->ScheduleDriveForBootTimeDefrag(given, Directories));
        expect("RemoveDriveFromBootTimeDefrag", manager->RemoveDriveFromBootTimeDefrag(given));
        expect("Stop", manager->Stop(given, ePriorityManual));
        expect("SaveDrive", manager->SaveDrive(given));
        VariantClear(&series);
      }
      expect("StopAll", manager->StopAll(ePriorityManual));
      expect("UpdateDriveStatus", manager->UpdateDriveStatus(win::atl::CComBSTR(u"C:"), Status_Idle, 0));
      expect("UnMountVmFileAsDrive", manager->UnMountVmFileAsDrive(win::atl::CComBSTR(u"C:")));
    } else if (clsid == CLSID_KvEngineConfig) {
      win::atl::CComPtr<IKvEngineConfig> config;
      expect("configuration created", config.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
      if (!config) continue;
      const win::atl::CComBSTR text(u"*.x");
      expect("put_EnableDebug", config->put_EnableDebug(1));
      expect("put_KvManageLayoutIni", config->put_KvManageLayoutIni(KvSystemFilesOnlyManage));
      expect("put_PriorityClass", config->put_PriorityClass(0x20));
      expect("put_IoThrottling", config->put_IoThrottling(1));
      expect("put_FileGroupName", config->put_FileGroupName(0, text));
      expect("put_FileGroupMask", config->put_FileGroupMask(0, text));
      expect("put_AllowExternalHardDrives", config->put_AllowExternalHardDrives(1));
      expect("put_AllowFlashDrives", config->put_AllowFlashDrives(1));
      expect("put_VSSMode", config->put_VSSMode(static_cast<EVSSMode>(0)));
      expect("Save", config->Save());
    } else if (clsid == CLSID_Drive) {
      // A drive object is the caller's own: its setters change that object
      // alone, and only the refused SaveDrive would keep them.
      win::atl::CComPtr<IDrive> own;
      expect("drive created", own.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
      if (!own) continue;
      expect("own drive's put_FragmentationThreshold", own->put_FragmentationThreshold(1), S_OK);
      expect("SaveDrive of an own drive", manager->SaveDrive(own));
    } else {
      WCHAR text[40] = {};
      StringFromGUID2(clsid, text, 40);
      for (const WCHAR* c = text; *c; ++c) std::fputc(static_cast<int>(*c), stderr);
      std::fputs(": a published class the walk does not know\n", stderr);
      return 59;
    }
  }
  if (!all_refused) return 64;
  return CWatchedDrive::calls == 0 ? 0 : 58;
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
  return ::SubscribeFlood(manager.get(), count, 70, &slots);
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

// Mounts a disk file as this account and unmounts it again, then asks for
// a file name on a volume this account may not read.
int MountAndNames(char** args) {
  win::atl::CComPtr<IDriveManager> manager;
  if (FAILED(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER))) return 70;
  win::atl::CComBSTR letter;
  if (manager->MountVmFileAsDrive(win::atl::CComBSTR(Wide(args[0])), &letter) != S_OK) return 71;
  if (manager->UnMountVmFileAsDrive(letter) != S_OK) return 72;
  win::atl::CComBSTR name;
  if (manager->GetFileNameFromId(win::atl::CComBSTR(Wide(args[1])), 5, &name) != E_ACCESSDENIED) return 73;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 253;
  if (argc <= first) return 254;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result =
      std::strcmp(argv[first], "refusals") == 0         ? Refusals()
      : std::strcmp(argv[first], "drive-refusals") == 0 ? DriveRefusals()
      : std::strcmp(argv[first], "class-walk") == 0     ? ClassWalk(argv + first + 1, argc - first - 1)
      : std::strcmp(argv[first], "mount-and-names") == 0 && argc >= first + 3  ? MountAndNames(argv + first + 1)
      : std::strcmp(argv[first], "request-refusals") == 0 && argc >= first + 5 ? RequestRefusals(argv + first + 1)
      : std::strcmp(argv[first], "unsubscribe-other") == 0 && argc > first + 1 ? UnsubscribeOther(argv[first + 1])
      : std::strcmp(argv[first], "subscribe-flood") == 0 && argc > first + 1
          ? SubscribeFlood(std::atoi(argv[first + 1]))
      : std::strcmp(argv[first], "hold-slot") == 0 && argc > first + 1 ? HoldSlot(argv[first + 1])
                                                                       : 254;
  CoUninitialize();
  return result;
}
