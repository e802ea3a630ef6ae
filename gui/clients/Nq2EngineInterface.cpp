// The engine client's connection, volumes, drives and drive settings
// (Nq2EngineInterface.h). Runs and notifications are in
// Nq2EngineRuns.cpp, the volume data in Nq2EngineData.cpp.
#include "gui/clients/Nq2EngineInterface.h"

#include <algorithm>
#include <iterator>

#include "common/notify/LocalComputerName.h"
#include "win/atl.h"
#include "win/logon.h"
#include "win/oleauto.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

std::u16string FromBstr(const CComBSTR& text) { return text.str(); }

// Clearing a string does not erase its characters from memory, so they are overwritten first, with
// a call the compiler may not drop.
void Wipe(std::u16string& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// The description the object's error information gives for the last
// failure on this thread; empty when it has none.
std::u16string DescriptionOfFailure(IUnknown* object) {
  // Must run on the thread of the failed call and before another COM call there, since the error
  // information belongs to the thread and can be replaced.
  if (!object) return {};
  CComPtr<IUnknown> unknown;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) return {};
  CComPtr<ISupportErrorInfo> support;
  if (FAILED(unknown->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) return {};
  CComPtr<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE when there is no error object, which FAILED would let through,
  // hence the comparison with S_OK. The call also takes the object off the thread, so a second one
  // would find nothing.
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  CComBSTR description;
  if (FAILED(info->GetDescription(&description))) return {};
  return FromBstr(description);
}

}  // namespace

// The offline drive verification counts as analysing, while the other offline stages listed count
// as defragmenting. A status not listed, such as one added later, is idle.
uint ActivityOfStatus(uint32_t status) {
  switch (status) {
    case Status_Analyze:
    case Status_DefragOfflineVerifyDrive:
      return 1;
    case Status_DefragOnline:
    case Status_DefragOfflineDirectories:
    case Status_DefragOfflineSystemFiles:
    case Status_DefragOfflinePagefile:
      return 2;
    default:
      return 0;
  }
}

// Goes by the range between two constants and so depends on the order of the enumeration. Unlike
// ActivityOfStatus it has no separate case for the drive verification.
int ActivityOfDriveStatus(int status) {
  if (status == Status_Analyze) return 1;
  if (status >= Status_DefragOnline && status <= Status_DefragOfflinePagefile) return 2;
  return 0;
}

// For "a||b" the ends found are 1, 2 and 4: the first pass adds "a", the second finds nothing
// between the bars, the third adds "b", and the position 5 then ends the loop. An empty text gives
// an empty list.
std::list<std::u16string> SplitVolumeList(std::u16string_view text) {
  std::list<std::u16string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    // A missing bar makes find return npos, which the minimum turns into the end of the text, so
    // the last part needs no bar after it.
    const size_t end = std::min(text.find(u'|', at), text.size());
    if (end > at) parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

CNq2EngineInterface::CNq2EngineInterface(QObject* parent) : QObject(parent), CTranslatable(kProgramTranslationContext) {
  RegisterClientMetaTypes();
}

// Disconnect unsubscribes and stops the watch and the listener while the members they use still
// exist.
CNq2EngineInterface::~CNq2EngineInterface() {
  Disconnect();
  Wipe(m_password);
}

// ------------------------------------------------------------------ connection

HRESULT CNq2EngineInterface::Init(const std::u16string& computer, const std::u16string& user,
                                  const std::u16string& password, const std::u16string& domain) {
  {
    // Whether the engine can be reached at all, before anything is kept.
    CRemoteConnection probe(computer, domain, user, password);
    // A failed probe leaves the present connection and the kept account as they were, and only
    // m_lastFailure changes. The probe's own connection ends with this block, before Connect makes
    // the lasting one.
    const HRESULT hr = probe.Connect(CLSID_DriveManager, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
      m_lastFailure = hr;
      return hr;
    }
  }
  m_computer = computer;
  m_user = user;
  // The old characters are overwritten before the assignment, which might otherwise move to a new
  // buffer and leave them behind.
  Wipe(m_password);
  m_password = password;
  m_domain = domain;
  return Connect();
}

// Builds the connection anew in a fixed order: activation, marshalled manager, listener,
// subscription, watch on the process. Every failure on the way leaves the client unconnected with
// the cause in m_lastFailure. Only a full success sets m_reached, which lets EnsureConnected try
// again later.
HRESULT CNq2EngineInterface::Connect() {
  Disconnect();
  m_connection = std::make_unique<CRemoteConnection>(m_computer, m_domain, m_user, m_password);
  HRESULT hr = m_connection->Connect(CLSID_DriveManager, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    m_connection.reset();
    m_lastFailure = hr;
    return hr;
  }
  // A manager that cannot be marshalled cannot serve a single call: the
  // connect fails rather than leave a client that fails every call.
  auto holder = std::make_unique<CManagerHolder>();
  hr = holder->Create(m_connection->Manager());
  if (FAILED(hr)) {
    m_connection.reset();
    m_lastFailure = hr;
    return hr;
  }
  // IsConnected looks at m_manager alone, so the client counts as connected from here on. A later
  // failure therefore has to go through Disconnect rather than just drop m_connection.
  m_manager = std::move(holder);
  // The listener starts before the subscription because Subscribe needs the id made here, and
  // because a notice may come as soon as the engine knows of this client.
  StartListeningWithNewId(&m_connectionId);
  AdmitServer(m_connection->Manager());
  std::u16string here;
  GetLocalComputerName(here);
  hr = m_connection->Manager()->Subscribe(CComBSTR(here), CComBSTR(m_connectionId));
  if (FAILED(hr)) {
    // A client that never hears of its runs' ends is worse than none: the
    // next operation that reconnects subscribes again.
    Disconnect();
    // Set after Disconnect, which clears this flag. In the opposite order a first connect that
    // failed here would leave EnsureConnected with no reason to try again.
    m_subscriptionFailed = true;
    m_lastFailure = hr;
    return hr;
  }
  m_reached = true;
  m_lastFailure = S_OK;
  WatchServerProcess();
  return S_OK;
}

void CNq2EngineInterface::WatchServerProcess() {
  // The mailslot says nothing of a server that was killed: its process's
  // end is the word that its runs are over.
  DWORD pid = 0;
  // Without a process id there is no watch, but the connection stands. The engine's end is then
  // noticed only when a call fails.
  if (!win::com::ServerProcessOf(m_connection->Manager(), &pid)) return;
  // The callback carries the number of the connection it was made for. If this is 5, a Disconnect
  // makes it 6 and the next watch 7, so a late word still carrying 5 is dropped by OnServerEnded.
  const unsigned generation = ++m_generation;
  // The callback only queues the work. OnServerEnded then runs in this object's thread and not
  // inside the watch's own callback, which matters because it stops that watch.
  m_endWatch.Start(pid, [this, generation] {
    QMetaObject::invokeMethod(
        this, [this, generation] { OnServerEnded(generation); }, Qt::QueuedConnection);
  });
}

void CNq2EngineInterface::OnServerEnded(unsigned generation) {
  if (generation != m_generation || !IsConnected()) return;
  // The connection stays as it is: the next call meets the server's absence
  // and connects again (CallWithReconnect), which starts the engine through
  // the service manager.
  m_endWatch.Stop();
  emit ServerEnded();
}

// Before any connect has got as far as the subscription this does not connect, as no account has
// been proven yet: Init has to come first. While a manager is held the engine is not asked, so
// true does not prove that its process still runs.
bool CNq2EngineInterface::EnsureConnected() {
  if (!IsConnected() && (m_subscriptionFailed || m_reached)) Connect();
  return IsConnected();
}

// May be called at any time and repeatedly, and Connect itself begins with it. Raising the
// generation makes words already queued by the old watch worthless. m_reached is kept, so
// EnsureConnected can connect again afterwards.
void CNq2EngineInterface::Disconnect() {
  m_endWatch.Stop();
  ++m_generation;
  if (m_manager) {
    std::u16string here;
    GetLocalComputerName(here);
    CComPtr<IDriveManager> manager;
    // The engine is given the same computer name and id as in Subscribe, so this has to come
    // before m_connectionId is cleared. The result is ignored because the engine may already be
    // gone, and the local side is taken down in either case.
    if (SUCCEEDED(m_manager->Get(&manager))) manager->UnSubscribe(CComBSTR(here), CComBSTR(m_connectionId));
    m_manager.reset();
  }
  m_connection.reset();
  m_connectionId.clear();
  m_subscriptionFailed = false;
  StopListening();
}

// The caller owns the proxy it gets and must release it. The proxy belongs to the connection of
// this moment, so it should be taken after any step that may reconnect.
HRESULT CNq2EngineInterface::GetManager(IDriveManager** manager) {
  if (!IsConnected()) return E_UNEXPECTED;
  return m_manager->Get(manager);
}

// The callable may run twice and must bear that: what it captures has to be fit for a second pass.
// Only the one result that says the server is unavailable leads to a repeat; any other failure is
// the engine's answer and goes straight back.
template <typename Call>
HRESULT CNq2EngineInterface::CallWithReconnect(Call call) {
  CComPtr<IDriveManager> manager;
  HRESULT hr = GetManager(&manager);
  if (FAILED(hr)) return hr;
  hr = call(manager.get());
  if (hr != HRESULT_RPC_SERVER_UNAVAILABLE) return hr;
  // This proxy belongs to the lost engine and is let go before the pointer is filled from the new
  // connection.
  manager.Release();
  // The result is not needed here: a failed connect leaves m_manager null, which the next step
  // meets, and keeps its cause in m_lastFailure.
  Connect();
  hr = GetFromHolder(m_manager.get(), &manager);
  if (FAILED(hr)) return hr;
  return call(manager.get());
}

// ------------------------------------------------------------------ volumes and drives

HRESULT CNq2EngineInterface::GetVolumeGuids(std::list<std::u16string>* volumes) {
  if (!EnsureConnected()) return E_UNEXPECTED;
  CComBSTR text;
  const HRESULT hr = CallWithReconnect([&](IDriveManager* manager) { return manager->get_VolumeGuids(&text); });
  if (FAILED(hr)) return hr;
  *volumes = SplitVolumeList(FromBstr(text));
  return S_OK;
}

// LostDrive is emitted when the look-up itself fails, after the repeat if there was one. It is not
// emitted when the client is unconnected, when the engine gives no drive object, or when the
// security settings fail.
HRESULT CNq2EngineInterface::GetDrive(const std::u16string& volume, IDrive** drive) {
  if (!EnsureConnected()) return E_UNEXPECTED;
  CComPtr<IDrive> found;
  std::u16string description;
  HRESULT hr = CallWithReconnect([&](IDriveManager* manager) {
    const HRESULT result = manager->GetDrive(CComBSTR(volume), &found);
    // Read inside the callable, directly after the failure, while the proxy that failed is at hand
    // and the thread's error information is still its own. If a repeat succeeds the text is simply
    // not used.
    if (FAILED(result)) description = DescriptionOfFailure(manager);
    return result;
  });
  if (FAILED(hr)) {
    emit LostDrive(volume, description);
    return hr;
  }
  if (!found) return E_POINTER;
  if (m_connection) {
    // Done before anyone calls the drive. If it fails, the drive is released here and not handed
    // out.
    hr = m_connection->ApplySecurity(found);
    if (FAILED(hr)) return hr;
  }
  if (!drive) return E_POINTER;
  *drive = found.Detach();
  return S_OK;
}

HRESULT CNq2EngineInterface::CanLockDrive(const std::u16string& volume, bool force_dismount) {
  return RunOnDrive(volume, [&](IDriveManager* manager, IDrive* drive) {
    return manager->CanLockDrive(drive, force_dismount ? VARIANT_BOOL(1) : VARIANT_BOOL(0));
  });
}

// The texts are indexed by the status value, so their order must follow EDriveStatus and a new
// status needs its text in the same place. Values outside 0 to 8 give the translation of an empty
// text.
std::u16string CNq2EngineInterface::DriveStatusText(EDriveStatus status) const {
  static constexpr const char* kTexts[] = {"Idle",
                                           "Analyzing",
                                           "Defragmenting",
                                           "Verifying",
                                           "Verifying directories",
                                           "Defragmenting system files",
                                           "Defragmenting page file",
                                           "Done",
                                           "Stopped"};
  const int index = static_cast<int>(status);
  return Translate(index >= 0 && index < static_cast<int>(std::size(kTexts)) ? kTexts[index] : "");
}

// Gives both references to the caller or neither, and the caller releases them.
HRESULT CNq2EngineInterface::GetManagerAndDrive(const std::u16string& volume, IDriveManager** manager, IDrive** drive) {
  if (!EnsureConnected()) return E_UNEXPECTED;
  // The drive first: its look-up reconnects to an engine that went away,
  // and the manager taken before that would be the lost engine's.
  HRESULT hr = GetDrive(volume, drive);
  if (FAILED(hr)) return hr;
  CComPtr<IDriveManager> proxy;
  hr = GetManager(&proxy);
  // The drive is already in the caller's hands at this point, so it is released and its pointer
  // nulled to keep the failure free of a stray reference.
  if (FAILED(hr)) {
    (*drive)->Release();
    *drive = nullptr;
    return hr;
  }
  *manager = proxy.Detach();
  return S_OK;
}

// Fails only when the manager or the drive cannot be had. The map and its date are read in either
// case, and with_map decides whether they are stored: without it the entry keeps the cluster map
// it had.
HRESULT CNq2EngineInterface::GetDriveInfo(std::u16string volume, DriveEntry* entry, bool with_map) {
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  const HRESULT hr = GetManagerAndDrive(volume, &manager, &drive);
  if (FAILED(hr)) return hr;
  // A read that fails leaves its field empty or zero.
  CComBSTR name, file_system;
  drive->get_KvVolumeName(&name);
  drive->get_FileSystem(&file_system);
  EDriveStatus status = Status_Idle;
  // A failed call may have touched its output, so the value is set again; the dates below are
  // treated the same way.
  if (FAILED(drive->get_Status(&status))) status = Status_Idle;
  ULONG bytes_per_sector = 0, sectors_per_cluster = 0;
  ULONGLONG clusters = 0;
  double capacity = 0;
  // The capacity needs all three numbers and stays 0 if one is missing. The product is formed in
  // doubles, so it cannot overflow 32 bits: 512 bytes by 8 sectors by 262144 clusters is
  // 1073741824 bytes.
  if (SUCCEEDED(drive->get_BytesPerSector(&bytes_per_sector)) &&
      SUCCEEDED(drive->get_SectorsPerCluster(&sectors_per_cluster)) &&
      SUCCEEDED(drive->get_NumTotalClusters(&clusters)))
    capacity = static_cast<double>(bytes_per_sector) * sectors_per_cluster * static_cast<double>(clusters);
  DATE last_run = 0;
  if (FAILED(drive->get_LastDefragged(&last_run))) last_run = 0;
  DATE as_of = 0;
  if (FAILED(manager->GetVolumeBitmapAsOf(CComBSTR(volume), &as_of))) as_of = 0;
  std::vector<uint32_t> blocks;
  // An unread map still has its full 3600 blocks, all of the unread kind, so whoever draws it
  // meets the usual length.
  if (FAILED(ReadMap(manager, volume, &blocks))) blocks.assign(kMapBlocks, kUnreadBlock);

  entry->Name = FromBstr(name);
  entry->volumeGuid = volume;
  entry->EngineFileSystem = QString::fromStdU16String(FromBstr(file_system));
  entry->LastRun = last_run;
  // Cut to whole bytes, then divided as a double so that parts of a megabyte survive: 1073741824
  // bytes give 1024.
  entry->SizeMB = static_cast<double>(static_cast<uint64_t>(capacity)) / 1048576.0;
  entry->activity = ActivityOfDriveStatus(status);
  if (with_map) {
    entry->clusterMap.asOf = as_of;
    entry->clusterMap.blocks = std::move(blocks);
  }
  return S_OK;
}

// ------------------------------------------------------------------ drive properties

template <typename Getter, typename Value>
HRESULT CNq2EngineInterface::GetProperty(const std::u16string& volume, Getter getter, Value* value) {
  CComPtr<IDrive> drive;
  HRESULT hr = GetDrive(volume, &drive);
  if (FAILED(hr)) return hr;
  // The engine writes straight into the caller's variable, so after a failure its content means
  // nothing. The callers that need a conversion read into a local and copy only on success.
  hr = (drive.get()->*getter)(value);
  // Other success codes are flattened to S_OK, which leaves S_FALSE free for GetLastDefragged to
  // give its own meaning.
  return FAILED(hr) ? hr : S_OK;
}

// Puts the value on the drive object and then has the manager save that drive. The save's result
// is the method's result, so a failure can mean that the value was put but not saved.
template <typename Setter, typename Value>
HRESULT CNq2EngineInterface::SetProperty(const std::u16string& volume, Setter setter, Value value) {
  CComPtr<IDrive> drive;
  HRESULT hr = GetDrive(volume, &drive);
  if (FAILED(hr)) return hr;
  hr = (drive.get()->*setter)(value);
  if (FAILED(hr)) return hr;
  // Taken after GetDrive, which may have reconnected, so that drive and manager come from the same
  // engine.
  CComPtr<IDriveManager> manager;
  hr = GetManager(&manager);
  if (FAILED(hr)) return hr;
  return manager->SaveDrive(drive);
}

// Both proxies are released when the callable returns, so it must not keep the bare pointers. Only
// the drive's look-up reconnects; the callable itself runs at most once.
HRESULT CNq2EngineInterface::RunOnDrive(const std::u16string& volume,
                                        const std::function<HRESULT(IDriveManager*, IDrive*)>& call) {
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  const HRESULT hr = GetManagerAndDrive(volume, &manager, &drive);
  return FAILED(hr) ? hr : call(manager.get(), drive.get());
}

// Reads the same property that GetDriveInfo puts into the entry's Name. GetVolumeLabel reads a
// different one, so the two are not interchangeable.
HRESULT CNq2EngineInterface::GetDriveDisplayName(const std::u16string& volume, std::u16string* name) {
  CComBSTR value;
  const HRESULT hr = GetProperty(volume, &IDrive::get_KvVolumeName, &value);
  if (SUCCEEDED(hr)) *name = FromBstr(value);
  return hr;
}

HRESULT CNq2EngineInterface::GetVolumeLabel(const std::u16string& volume, std::u16string* label) {
  CComBSTR value;
  const HRESULT hr = GetProperty(volume, &IDrive::get_VolumeName, &value);
  if (SUCCEEDED(hr)) *label = FromBstr(value);
  return hr;
}

HRESULT CNq2EngineInterface::GetFileSystem(const std::u16string& volume, std::u16string* file_system) {
  CComBSTR value;
  const HRESULT hr = GetProperty(volume, &IDrive::get_FileSystem, &value);
  if (SUCCEEDED(hr)) *file_system = FromBstr(value);
  return hr;
}

HRESULT CNq2EngineInterface::GetDriveType(const std::u16string& volume, int* type) {
  EDriveType value{};
  const HRESULT hr = GetProperty(volume, &IDrive::get_DriveType, &value);
  if (SUCCEEDED(hr)) *type = value;
  return hr;
}

// Uses the same conversion as GetDriveInfo, so both report the same activity for a status.
HRESULT CNq2EngineInterface::GetDriveActivity(const std::u16string& volume, int* activity) {
  EDriveStatus status{};
  const HRESULT hr = GetProperty(volume, &IDrive::get_Status, &status);
  if (SUCCEEDED(hr)) *activity = ActivityOfDriveStatus(status);
  return hr;
}

// S_FALSE passes SUCCEEDED, so a caller that must tell a missing run from a real date has to
// compare with S_OK.
HRESULT CNq2EngineInterface::GetLastDefragged(const std::u16string& volume, DATE* when) {
  const HRESULT hr = GetProperty(volume, &IDrive::get_LastDefragged, when);
  if (FAILED(hr)) return hr;
  return *when == 0.0 ? S_FALSE : S_OK;
}

namespace {

// Bytes of `clusters` clusters of the drive.
HRESULT ClusterBytes(IDrive* drive, HRESULT (STDMETHODCALLTYPE IDrive::*count)(ULONGLONG*), double* bytes) {
  ULONG bytes_per_sector = 0, sectors_per_cluster = 0;
  ULONGLONG clusters = 0;
  // Each read happens only if the one before it succeeded. The first failure is returned and the
  // output is left alone.
  HRESULT hr = drive->get_BytesPerSector(&bytes_per_sector);
  if (SUCCEEDED(hr)) hr = drive->get_SectorsPerCluster(&sectors_per_cluster);
  if (SUCCEEDED(hr)) hr = (drive->*count)(&clusters);
  if (FAILED(hr)) return hr;
  *bytes = static_cast<double>(bytes_per_sector) * sectors_per_cluster * static_cast<double>(clusters);
  return S_OK;
}

}  // namespace

HRESULT CNq2EngineInterface::GetCapacity(const std::u16string& volume, double* bytes) {
  CComPtr<IDrive> drive;
  const HRESULT hr = GetDrive(volume, &drive);
  return FAILED(hr) ? hr : ClusterBytes(drive, &IDrive::get_NumTotalClusters, bytes);
}

// Differs from GetCapacity only in the counter handed to ClusterBytes: 1000 free clusters of 8
// sectors with 512 bytes give 4096000.
HRESULT CNq2EngineInterface::GetFreeBytes(const std::u16string& volume, double* bytes) {
  CComPtr<IDrive> drive;
  const HRESULT hr = GetDrive(volume, &drive);
  return FAILED(hr) ? hr : ClusterBytes(drive, &IDrive::get_NumFreeClusters, bytes);
}

HRESULT CNq2EngineInterface::GetClusterSize(const std::u16string& volume, uint32_t* bytes) {
  CComPtr<IDrive> drive;
  HRESULT hr = GetDrive(volume, &drive);
  if (FAILED(hr)) return hr;
  // Both factors are needed, so the output is written only after both reads succeed: 512 bytes by
  // 8 sectors give 4096.
  ULONG bytes_per_sector = 0, sectors_per_cluster = 0;
  hr = drive->get_BytesPerSector(&bytes_per_sector);
  if (SUCCEEDED(hr)) hr = drive->get_SectorsPerCluster(&sectors_per_cluster);
  if (FAILED(hr)) return hr;
  *bytes = bytes_per_sector * sectors_per_cluster;
  return S_OK;
}

namespace {

// A cluster count read as unsigned 64 bits, given as a double.
template <typename Read>
HRESULT CountAsDouble(Read read, double* out) {
  ULONGLONG value = 0;
  const HRESULT hr = read(&value);
  // A double holds whole numbers exactly up to 2 to the power of 53; a larger count would be
  // rounded.
  if (SUCCEEDED(hr)) *out = static_cast<double>(value);
  return hr;
}

}  // namespace

// The property needs a 64-bit integer to write into, so the read is wrapped in a callable and
// CountAsDouble supplies that variable and converts it.
HRESULT CNq2EngineInterface::GetNumTotalClusters(const std::u16string& volume, double* clusters) {
  return CountAsDouble([&](ULONGLONG* value) { return GetProperty(volume, &IDrive::get_NumTotalClusters, value); },
                       clusters);
}

HRESULT CNq2EngineInterface::GetNumFreeClusters(const std::u16string& volume, double* clusters) {
  return CountAsDouble([&](ULONGLONG* value) { return GetProperty(volume, &IDrive::get_NumFreeClusters, value); },
                       clusters);
}

HRESULT CNq2EngineInterface::GetNumUsedClusters(const std::u16string& volume, double* clusters) {
  return CountAsDouble([&](ULONGLONG* value) { return GetProperty(volume, &IDrive::get_NumUsedClusters, value); },
                       clusters);
}

HRESULT CNq2EngineInterface::GetSerialNumber(const std::u16string& volume, uint32_t* serial) {
  // ULONG and uint32_t are different types on Windows although both have 32 bits, so a pointer to
  // one cannot stand for the other and a local goes between them.
  ULONG value = 0;
  const HRESULT hr = GetProperty(volume, &IDrive::get_SerialNumber, &value);
  if (SUCCEEDED(hr)) *serial = value;
  return hr;
}

// Makes the getter and setter of one ULONG property. The name is pasted into the method names as
// well as into get_ and put_ of IDrive, so it must match both the class declaration and the
// engine's interface. A failed read leaves the caller's value alone.
#define CALVORIX_ENGINE_ULONG_PROPERTY(Name)                                              \
  HRESULT CNq2EngineInterface::Get##Name(const std::u16string& volume, uint32_t* value) { \
    ULONG read = 0;                                                                       \
    const HRESULT hr = GetProperty(volume, &IDrive::get_##Name, &read);                   \
    if (SUCCEEDED(hr)) *value = read;                                                     \
    return hr;                                                                            \
  }                                                                                       \
  HRESULT CNq2EngineInterface::Set##Name(const std::u16string& volume, uint32_t value) {  \
    return SetProperty(volume, &IDrive::put_##Name, static_cast<ULONG>(value));           \
  }

CALVORIX_ENGINE_ULONG_PROPERTY(FragmentationThreshold)
CALVORIX_ENGINE_ULONG_PROPERTY(WarehouseModifiedAge)
CALVORIX_ENGINE_ULONG_PROPERTY(VolatileModifiedAge)
CALVORIX_ENGINE_ULONG_PROPERTY(OfflineDefragFlags)
#undef CALVORIX_ENGINE_ULONG_PROPERTY

namespace {
// Mind the sense: zero is the value that turns packing on.
constexpr ULONG kPackingOn = 0;
constexpr ULONG kPackingOff = 1024;
}  // namespace

HRESULT CNq2EngineInterface::GetFreeSpacePackingFactor(const std::u16string& volume, bool* packing) {
  ULONG factor = 0;
  const HRESULT hr = GetProperty(volume, &IDrive::get_FreeSpacePackingFactor, &factor);
  // With another factor, say 512, the call succeeds and writes nothing, so the caller should set a
  // default beforehand.
  if (SUCCEEDED(hr) && (factor == kPackingOn || factor == kPackingOff)) *packing = factor == kPackingOn;
  return hr;
}

HRESULT CNq2EngineInterface::SetFreeSpacePackingFactor(const std::u16string& volume, bool packing) {
  return SetProperty(volume, &IDrive::put_FreeSpacePackingFactor, packing ? kPackingOn : kPackingOff);
}

// The list is emptied first, so a failure leaves no old names. A value that holds no array is not
// an error: it gives S_OK with an empty list.
HRESULT CNq2EngineInterface::GetExcludedFilesAndDirs(const std::u16string& volume, std::list<std::u16string>* names) {
  names->clear();
  win::atl::CComVariant value;
  HRESULT hr = GetProperty(volume, &IDrive::get_ExcludedFilesAndDirs, &value);
  if (FAILED(hr)) return hr;
  if ((value.vt & VT_ARRAY) && (value.vt & VT_BSTR) && value.parray) {
    // These starting bounds describe an empty array, so if the real ones cannot be read the loop
    // makes no pass. The loop counts from the lower bound: bounds 1 to 3 give the indexes 1, 2 and
    // 3.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    for (LONG i = 0; i <= upper - lower; ++i) {
      BSTR name = nullptr;
      LONG index = lower + i;
      if (SUCCEEDED(SafeArrayGetElement(value.parray, &index, &name))) {
        // SafeArrayGetElement hands out a copy of the string, which is freed here once its
        // characters are taken. A null string is an empty one by COM's convention, and it keeps
        // its place in the list.
        names->emplace_back(name ? std::u16string(name, SysStringLen(name)) : std::u16string());
        SysFreeString(name);
      }
    }
  }
  return S_OK;
}

HRESULT CNq2EngineInterface::SetExcludedFilesAndDirs(const std::u16string& volume,
                                                     const std::list<std::u16string>& names) {
  win::atl::CComVariant value;
  value.vt = VT_ARRAY | VT_BSTR;
  // An empty list still makes an array, one without elements, and is sent to the engine like any
  // other. The variant owns the array and frees it on every way out.
  value.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  // The type was set before the array existed, so it is put back to empty to keep the variant from
  // being cleaned up as an array.
  if (!value.parray) {
    value.vt = VT_EMPTY;
    return E_OUTOFMEMORY;
  }
  LONG index = 0;
  for (const std::u16string& name : names) {
    CComBSTR text(name);
    // The array takes its own copy of the string, so the local one may go at the end of each pass.
    SafeArrayPutElement(value.parray, &index, static_cast<BSTR>(text));
    ++index;
  }
  return SetProperty(volume, &IDrive::put_ExcludedFilesAndDirs, static_cast<VARIANT>(value));
}

HRESULT CNq2EngineInterface::GetDefaultAlgorithm(const std::u16string& volume, int* strategy) {
  EDefragStrategy value{};
  const HRESULT hr = GetProperty(volume, &IDrive::get_DefaultAlgorithm, &value);
  if (SUCCEEDED(hr)) *strategy = value;
  return hr;
}

// The number goes to the engine as given, and SetProperty then has the drive saved.
HRESULT CNq2EngineInterface::SetDefaultAlgorithm(const std::u16string& volume, int strategy) {
  return SetProperty(volume, &IDrive::put_DefaultAlgorithm, static_cast<EDefragStrategy>(strategy));
}

// Stops at the first failure without undoing anything: if the third of four volumes fails, the
// first two keep the new algorithm and the fourth is not tried.
HRESULT CNq2EngineInterface::SetDefaultAlgorithmForAllDrives(int strategy) {
  std::list<std::u16string> volumes;
  HRESULT hr = GetVolumeGuids(&volumes);
  if (FAILED(hr)) return hr;
  for (const std::u16string& volume : volumes) {
    hr = SetDefaultAlgorithm(volume, strategy);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
