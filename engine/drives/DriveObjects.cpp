// CDriveManager's drive objects in and out: GetDrive (stored settings, live
// facts or the boot-time run's snapshot, run state), SaveDrive (the
// settings stream in the registry and the driver's boot-mount intent) and
// the list of volumes clients may work on; the snapshots of volumes a
// boot-time run holds.
#include <algorithm>

#include "common/access/CallerAccess.h"
#include "common/settings/ProductKey.h"
#include "common/settings/RegistryStream.h"
#include "common/translation/FormatArg.h"
#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/drives/DriverStartType.h"
#include "engine/drives/VolumeInformation.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineServiceModule.h"
#include "engine/volume/BootState.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// The drives' own settings, below the product key.
const std::u16string& DriveSettingsKey() {
  static const std::u16string key = std::u16string(kProductKey) + u"\\DriveSettings";
  return key;
}

using win::TextOf;

CFormatText HresultArg(const CFormatText& text, HRESULT hr) { return FormatArgNumber(text, static_cast<int>(hr)); }

// The one value a volume's settings are stored under, whichever of its
// names a caller uses ("E", "E:", "E:\\" or its volume GUID path): the
// volume GUID path without its final backslash, so that a console, the
// main program and a scheduled run naming one volume differently share one
// record. A name no volume answers stays as it is.
std::u16string SettingsValueName(const std::u16string& name) {
  std::u16string text = name;
  if (!text.empty() && text.back() == u'\\') text.pop_back();
  const bool letter = (text.size() == 1 || (text.size() == 2 && text[1] == u':')) &&
                      ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
  if (!letter) return text;
  const std::u16string root{text[0], u':', u'\\'};
  WCHAR volume[MAX_PATH] = {};
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH)) return name;
  std::u16string guid = volume;
  if (!guid.empty() && guid.back() == u'\\') guid.pop_back();
  return guid;
}

// Loads the stored stream of the volume `name` names into the drive: its
// one record, else (a record written under the name itself before names
// were shared) the value of that very name; S_FALSE when neither is stored.
HRESULT LoadStoredSettings(IDrive* drive, const std::u16string& name) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, DriveSettingsKey().c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return S_FALSE;
  win::atl::CComPtr<IStream> stream;
  if ((ReadRegistryValueAsStream(key.Get(), SettingsValueName(name).c_str(), &stream) != 0 || !stream) &&
      (ReadRegistryValueAsStream(key.Get(), name.c_str(), &stream) != 0 || !stream))
    return S_FALSE;
  win::atl::CComQIPtr<IPersistStream> persist(drive);
  if (!persist) return E_NOINTERFACE;
  return persist->Load(stream);
}

}  // namespace

HRESULT CDriveManager::GetDriveByName(const std::u16string& name, IDrive** drive) {
  return GetDrive(win::atl::CComBSTR(name), drive);
}

HRESULT CDriveManager::GetDrive(BSTR guid_or_letter, IDrive** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::u16string name = TextOf(guid_or_letter);
  win::atl::CComPtr<IDrive> drive;
  HRESULT hr = CreateDriveObject(&drive);
  if (FAILED(hr)) {
    ReportError(HresultArg(Translate("A COM error occurred during creation of the drive object (%1)."), hr));
    return hr;
  }
  drive->Reset();
  Lock lock(m_lock);
  hr = LoadStoredSettings(drive, name);
  if (FAILED(hr)) {
    ReportError(
        HresultArg(FormatArg(Translate("An error occurred while loading the drive settings %1 (%2)"), name), hr));
    return hr;
  }
  if (HasOfflineSnapshot(name)) {
    FillFromOfflineSnapshot(drive, name);
  } else {
    hr = drive->GetLatestDriveInfo(win::atl::CComBSTR(name));
    if (FAILED(hr)) {
      ReportError(HresultArg(
          FormatArg(Translate("An error occurred while querying the drive properties for drive %1 (%2)"), name), hr));
      return E_FAIL;
    }
  }
  win::atl::CComPtr<IDrive> running;
  if (SUCCEEDED(GetRunningDrive(name, &running))) {
    EDriveOperation operation = Operation_Idle;
    EDriveStatus status = Status_Idle;
    ULONG percent = 0;
    running->get_Operation(&operation);
    running->get_Status(&status);
    running->get_CompletionPercent(&percent);
    drive->put_Operation(operation);
    drive->put_Status(status);
    drive->put_CompletionPercent(percent);
  }
  *out = drive.Detach();
  return S_OK;
}

HRESULT CDriveManager::SaveDrive(IDrive* drive) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  win::atl::CComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  win::atl::CComBSTR display, volume;
  if (FAILED(hr = drive->get_KvVolumeName(&display)) || FAILED(hr = drive->get_VolumeGuid(&volume))) return hr;
  win::atl::CComQIPtr<IPersistStream> persist(drive);
  hr = persist ? persist->Save(stream, TRUE) : E_NOINTERFACE;
  if (FAILED(hr)) {
    ReportError(
        HresultArg(FormatArg(Translate("Failed to save settings for drive %1 to stream (%2)."), display.str()), hr));
    return hr;
  }
  Lock lock(m_lock);
  {
    // The key is made on the first save of a fresh machine.
    HKEY key = nullptr;
    const LSTATUS error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, DriveSettingsKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                          nullptr, &key, nullptr);
    const HRESULT written = error == ERROR_SUCCESS
                                ? WriteStreamToRegistryValue(key, SettingsValueName(volume.str()).c_str(), stream)
                                : error;
    if (key) RegCloseKey(key);
    if (written != 0) {
      ReportError(
          FormatArgNumber(FormatArg(Translate("Failed to save settings for drive %1 to stream (%2)."), display.str()),
                          static_cast<int>(written)));
      return E_FAIL;
    }
  }
  // The driver mounts the system volume at boot only for a pass that needs
  // it: with no boot state file, or only FAT volumes in it, the intent goes.
  BYTE* boot_state = ReadBootStateFile(GetProcessHeap());
  if (!boot_state || AllBootTimeVolumesAreFat()) {
    win::UniqueKey service;
    if (service.Open(HKEY_LOCAL_MACHINE, kSupportDriverKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) ==
        ERROR_SUCCESS)
      DefragClearBootMountIntent(service.Get());
  }
  if (boot_state) HeapFree(GetProcessHeap(), 0, boot_state);
  return S_OK;
}

bool CDriveManager::AllBootTimeVolumesAreFat() {
  BYTE* file = ReadBootStateFile(GetProcessHeap());
  if (!file) return true;
  const auto* header = reinterpret_cast<const BootStateHeader*>(file);
  const auto* entries = reinterpret_cast<const BootStateEntry*>(file + kBootStateHeaderSize);
  bool all_fat = true;
  for (DWORD i = 0; i < header->EntryCount && all_fat; ++i) {
    WCHAR volume[kBootStateTextUnits + 1] = {};
    std::copy(entries[i].VolumeGuid, entries[i].VolumeGuid + kBootStateTextUnits, volume);
    win::atl::CComPtr<IDrive> drive;
    win::atl::CComBSTR file_system;
    if (FAILED(GetDriveByName(volume, &drive)) || FAILED(drive->get_FileSystem(&file_system))) continue;
    all_fat = file_system.str() == u"FAT" || file_system.str() == u"FAT32";
  }
  HeapFree(GetProcessHeap(), 0, file);
  return all_fat;
}

HRESULT CDriveManager::get_VolumeGuids(BSTR* guids) {
  if (!guids) return E_POINTER;
  *guids = nullptr;
  win::atl::CComPtr<IKvEngineConfig> config;
  HRESULT hr = config.CoCreateInstance(CLSID_KvEngineConfig, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  LONG external = 1, flash = 1;
  if (FAILED(hr = config->get_AllowExternalHardDrives(&external)) || FAILED(hr = config->get_AllowFlashDrives(&flash)))
    return hr;
  win::atl::CComVariant eligible, other;
  EnumerateVolumes(external != 0, flash != 0, &eligible, &other);
  std::vector<std::u16string> list, rest;
  VariantToStringList(eligible, list);
  VariantToStringList(other, rest);
  for (const std::u16string& volume : rest)
    if (!FindRunningOperation(volume).volume.empty()) list.push_back(volume);
  *guids = win::atl::CComBSTR(JoinStrings(list, u"|")).Detach();
  return *guids ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------- snapshots

namespace {

// A volume a boot-time run holds is asked for by its volume path or, by a
// client that knows it by its letter, by its mount point.
bool SnapshotOf(const OfflineDriveSnapshot& snapshot, const std::u16string& name) {
  return SameVolume(snapshot.volumeGuid, name) ||
         (!snapshot.mountPoint.empty() && SameVolume(snapshot.mountPoint, name));
}

}  // namespace

bool CDriveManager::HasOfflineSnapshot(const std::u16string& volume) {
  Lock lock(m_lock);
  for (const OfflineDriveSnapshot& snapshot : m_offlineSnapshots)
    if (SnapshotOf(snapshot, volume)) return true;
  return false;
}

void CDriveManager::AddOfflineSnapshot(const std::u16string& volume, int drive_type) {
  OfflineDriveSnapshot snapshot;
  snapshot.volumeGuid = volume;
  snapshot.driveType = drive_type;
  const std::u16string root = volume + u"\\";
  WCHAR label[MAX_PATH + 1] = {}, file_system[MAX_PATH + 1] = {};
  DWORD serial = 0;
  if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, file_system, MAX_PATH + 1)) {
    snapshot.label = label;
    snapshot.fileSystem = file_system;
    snapshot.serialNumber = serial;
  }
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free, &total)) {
    snapshot.sectorsPerCluster = sectors;
    snapshot.bytesPerSector = bytes;
    snapshot.freeClusters = free;
    snapshot.totalClusters = total;
    snapshot.usedClusters = static_cast<std::uint64_t>(total) - free;
  }
  if (root.size() >= 1 && root.size() <= 4)
    snapshot.mountPoint = root;
  else
    FindMountPoint(root, snapshot.mountPoint);
  Lock lock(m_lock);
  m_offlineSnapshots.push_back(std::move(snapshot));
}

void CDriveManager::FillFromOfflineSnapshot(IDrive* drive, const std::u16string& name) {
  Lock lock(m_lock);
  for (const OfflineDriveSnapshot& s : m_offlineSnapshots) {
    if (!SnapshotOf(s, name)) continue;
    drive->put_VolumeGuid(win::atl::CComBSTR(s.volumeGuid));
    drive->put_VolumeName(win::atl::CComBSTR(s.label));
    drive->put_FileSystem(win::atl::CComBSTR(s.fileSystem));
    drive->put_DriveType(static_cast<EDriveType>(s.driveType));
    drive->put_SerialNumber(s.serialNumber);
    drive->put_SectorsPerCluster(s.sectorsPerCluster);
    drive->put_BytesPerSector(s.bytesPerSector);
    drive->put_NumFreeClusters(s.freeClusters);
    drive->put_NumUsedClusters(s.usedClusters);
    drive->put_NumTotalClusters(s.totalClusters);
    drive->put_MountPoint(win::atl::CComBSTR(s.mountPoint));
    return;
  }
}

void CDriveManager::RemoveOfflineSnapshot(const std::u16string& volume) {
  Lock lock(m_lock);
  std::erase_if(m_offlineSnapshots, [&](const OfflineDriveSnapshot& s) { return SameVolume(s.volumeGuid, volume); });
}
