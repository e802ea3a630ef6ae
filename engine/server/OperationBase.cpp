// The operation base (see OperationBase.h).
#include "engine/server/OperationBase.h"

#include "common/access/CallerAccess.h"
#include "engine/base/EngineClient.h"
#include "engine/server/DriveManagerHelpers.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kUnmovableFilesKey[] = u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";

// A Win32 code as an HRESULT; a value that is one already passes.
HRESULT HresultOf(DWORD code) {
  if (static_cast<LONG>(code) <= 0) return static_cast<HRESULT>(code);
  return HRESULT_FROM_WIN32(code);
}

std::u16string JoinPath(const std::u16string& directory, const std::u16string& name) {
  if (!directory.empty() && directory.back() == u'\\') return directory + name;
  return directory + u"\\" + name;
}

bool IsDirectory(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A value of the unmovable-files key as text; empty when it cannot be read.
std::u16string ReadPathValue(HKEY key, const std::u16string& name) {
  WCHAR text[COperationBase::kMaxPath + 1] = {};
  DWORD type = 0;
  DWORD size = sizeof text - sizeof(WCHAR);  // room for a terminator the value may lack
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  return std::u16string(text, wcsnlen(text, size / sizeof(WCHAR)));
}

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (towlower(text[i]) != towlower(prefix[i])) return false;
  return true;
}

}  // namespace

LSTATUS EnumRegistryValueNames(HKEY key, std::vector<std::u16string>& names) {
  names.clear();
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    DWORD length = 16384;
    LSTATUS status = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    names.emplace_back(name, length);
  }
}

COperationBase::COperationBase(IOperationVolume& volume, IOperationProgress& relay)
    : CTranslatable("Nq2Engine"),
      m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_relay(relay),
      m_volume(volume) {}

COperationBase::~COperationBase() {
  if (m_stopEvent) CloseHandle(m_stopEvent);
  if (m_driveManager) m_driveManager->Release();
}

HRESULT COperationBase::put_DiskBitmapArraySize(ULONG size) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  m_bitmapArraySize = size;
  return S_OK;
}

HRESULT COperationBase::ReadLayoutMode(DWORD* mode) {
  win::atl::CComPtr<IKvEngineConfig> config;
  HRESULT hr = config.CoCreateInstance(CLSID_KvEngineConfig, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  EManageLayoutIni value = KvSystemFilesOnlyManage;
  hr = config->get_KvManageLayoutIni(&value);
  if (FAILED(hr)) return hr;
  *mode = static_cast<DWORD>(value);
  return S_OK;
}

HRESULT COperationBase::ReadDriveParameters(IDrive* drive, OperationVolumeParameters* p) {
  win::atl::CComBSTR guid, mount_point, display_name, file_system, label;
  HRESULT hr;
  if (FAILED(hr = drive->get_VolumeGuid(&guid)) || FAILED(hr = drive->get_MountPoint(&mount_point)) ||
      FAILED(hr = drive->get_KvVolumeName(&display_name)) ||
      FAILED(hr = drive->get_WarehouseModifiedAge(&p->rarely_modified_days)) ||
      FAILED(hr = drive->get_VolatileModifiedAge(&p->recently_modified_days)) ||
      FAILED(hr = drive->get_FileSystem(&file_system)) ||
      FAILED(hr = drive->get_BytesPerSector(&p->bytes_per_sector)) ||
      FAILED(hr = drive->get_SectorsPerCluster(&p->sectors_per_cluster)) ||
      FAILED(hr = drive->get_NumTotalClusters(&p->total_clusters)) || FAILED(hr = drive->get_VolumeName(&label)))
    return hr;
  p->volume_guid = guid.str();
  p->mount_point = mount_point.str();
  p->display_name = display_name.str();
  p->file_system = file_system.str();
  p->label = label.str();
  return S_OK;
}

HRESULT COperationBase::Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  HRESULT hr = ReadLayoutMode(&m_layoutMode);
  if (FAILED(hr)) return hr;
  OperationVolumeParameters parameters;
  hr = ReadDriveParameters(drive, &parameters);
  if (FAILED(hr)) return hr;
  parameters.stop_event = m_stopEvent;
  parameters.layout_mode = m_layoutMode;
  parameters.progress_text = &COperationBase::OnProgressText;
  parameters.progress_context = this;
  DWORD opened = m_volume.Open(parameters);
  if (opened != 0) return HresultOf(opened);
  m_volume.InitMap(parameters.volume_guid, m_volume.TotalClusters(), nDiskBitmapArraySize);
  m_lastMapPercent = 0;
  return ConnectDriveManager();
}

HRESULT COperationBase::ConnectDriveManager() {
  if (m_driveManager) m_driveManager->Release();
  m_driveManager = nullptr;
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return hr;
  m_driveManager = manager.Detach();
  return hr;
}

HRESULT COperationBase::Start() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  const std::u16string volume = m_volume.VolumeGuid();
  m_volume.PrepareLayoutList();
  if (!m_driveManager) return E_UNEXPECTED;  // not prepared
  win::atl::CComPtr<IDrive> drive;
  win::atl::CComBSTR guid(volume);
  HRESULT hr = m_driveManager->GetDrive(guid, &drive);
  if (SUCCEEDED(hr)) hr = LoadExclusions(drive);
  // The user interface's progress text of the volume is cleared.
  if (FAILED(hr)) m_relay.ReportProgressText(volume, 0, u"");
  return hr;
}

HRESULT COperationBase::Stop() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  SetEvent(m_stopEvent);
  return S_OK;
}

bool COperationBase::IsStopRequested() const { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

void COperationBase::Reset() {
  ResetEvent(m_stopEvent);
  m_relay.ClearCurrentVolume();
  m_volume.Close();
  if (m_driveManager) m_driveManager->Release();
  m_driveManager = nullptr;
  m_layoutMode = KvSystemFilesOnlyManage;
  // The engine runs for months: what the run freed goes back to the
  // system now, or the heap would keep the largest run's memory for good.
  HeapCompact(GetProcessHeap(), 0);
}

void COperationBase::OnProgressText(void* context, const std::u16string& volume, LONG percent,
                                    const std::u16string& text) {
  static_cast<COperationBase*>(context)->m_relay.ReportProgressText(volume, percent, text);
}

HRESULT COperationBase::LoadExclusions(IDrive* drive) {
  if (!drive) return E_POINTER;
  win::atl::CComVariant names;
  HRESULT hr = drive->get_ExcludedFilesAndDirs(&names);
  if (FAILED(hr)) return hr;
  return LoadExclusionList(names);
}

HRESULT COperationBase::LoadExclusionList(const VARIANT& names) {
  if (names.vt != (VT_ARRAY | VT_BSTR) || !names.parray || SafeArrayGetDim(names.parray) != 1)
    return names.vt == VT_EMPTY ? S_OK : E_INVALIDARG;
  LONG low = 0;
  const ULONG count = ArrayElementCount(names.parray, &low);
  for (ULONG n = 0; n < count; ++n) {
    LONG i = static_cast<LONG>(low + static_cast<int64_t>(n));
    BSTR name = nullptr;
    if (FAILED(SafeArrayGetElement(names.parray, &i, &name))) continue;
    std::u16string path = win::TextOf(name);
    SysFreeString(name);
    m_volume.AddExclusion(path);
    if (IsDirectory(path)) AddDirectoryContents(path);
  }
  AddUnmovableFiles();
  return S_OK;
}

void COperationBase::AddDirectoryContents(const std::u16string& directory) { AddDirectoryContentsAt(directory, 0); }

void COperationBase::AddDirectoryContentsAt(const std::u16string& directory, int depth) {
  const std::u16string pattern = JoinPath(directory, u"*.*");
  if (pattern.size() > kMaxPath || depth > kMaxDepth) return;
  WIN32_FIND_DATAW found{};
  win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &found));
  if (!find) return;  // a folder that cannot be searched adds nothing
  do {
    std::u16string name(found.cFileName);
    if (name == u"." || name == u"..") continue;
    std::u16string path = JoinPath(directory, name);
    if (path.size() > kMaxPath) continue;
    m_volume.AddExclusion(path);
    // A link or junction is excluded as itself; following it would leave
    // the folder (for another volume) or come back into it (a cycle).
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      AddDirectoryContentsAt(path, depth + 1);
  } while (FindNextFileW(find.Get(), &found));
}

void ReadUnmovableFilesForVolume(const std::u16string& mount_point, std::vector<std::u16string>& list) {
  list.clear();
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kUnmovableFilesKey, KEY_READ) != ERROR_SUCCESS) return;
  std::vector<std::u16string> names;
  EnumRegistryValueNames(key.Get(), names);
  for (const std::u16string& name : names) {
    if (name.empty()) continue;
    std::u16string path = ReadPathValue(key.Get(), name);
    if (path.empty() || !StartsWithNoCase(path, mount_point)) continue;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    list.push_back(std::move(path));
  }
}

void COperationBase::AddUnmovableFiles() {
  std::vector<std::u16string> kept;
  ReadUnmovableFilesForVolume(m_volume.MountPoint(), kept);
  for (const std::u16string& path : kept) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    m_volume.AddExclusion(path);
    if (IsDirectory(path)) AddDirectoryContents(path);
  }
}
