// CDrive (see Drive.h): properties, the excluded list with the machine's
// unmovable entries, the live volume facts and the settings stream.
#include "Drive.h"

#include <cstring>

#include "ByteReader.h"
#include "DriveManagerHelpers.h"
#include "OperationBase.h"
#include "PagingFiles.h"
#include "StreamFields.h"
#include "win/uniquehandle.h"
#include "VolumeInformation.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/strings.h"

namespace {


using win::TextOf;

HRESULT CopyOut(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <typename T>
HRESULT ValueOut(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// A short read is damage; a short write a full medium.
const HRESULT kDamaged = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

HRESULT WriteCounted(IStream* stream, const std::optional<std::u16string>& text) {
  return text ? WriteStreamText(stream, *text, STG_E_MEDIUMFULL) : WriteStreamU32(stream, 0, STG_E_MEDIUMFULL);
}

// A counted string: n = 0 is a null text; otherwise n is even, at least
// one terminator unit long, within the limit, and its last unit is 0.
HRESULT ReadCounted(IStream* stream, std::optional<std::u16string>& text) {
  std::uint32_t n = 0;
  HRESULT hr = ReadStreamU32(stream, n, kDamaged);
  if (FAILED(hr)) return hr;
  if (n == 0) {
    text.reset();
    return S_OK;
  }
  if (n % 2 != 0 || n < 2 || n > CDrive::kMaxStreamStringBytes) return kDamaged;
  std::vector<BYTE> bytes(n);
  hr = ReadStreamExact(stream, bytes.data(), n, kDamaged);
  if (FAILED(hr)) return hr;
  if (bytes[n - 1] != 0 || bytes[n - 2] != 0) return kDamaged;
  std::u16string units;
  CByteReader(bytes.data(), n - 2).Units((n - 2) / 2, &units);
  text = std::move(units);
  return S_OK;
}

HRESULT ReadText(IStream* stream, std::u16string& text) {
  std::optional<std::u16string> read;
  HRESULT hr = ReadCounted(stream, read);
  if (SUCCEEDED(hr)) text = read.value_or(std::u16string());
  return hr;
}

}  // namespace

HRESULT CDrive::get_KvVolumeName(BSTR* name) { return CopyOut(m_mountPoint.empty() ? m_volumeGuid : m_mountPoint, name); }
HRESULT CDrive::get_MountPoint(BSTR* v) { return CopyOut(m_mountPoint, v); }
HRESULT CDrive::put_MountPoint(BSTR v) {
  m_mountPoint = TextOf(v);
  if (!m_mountPoint.empty()) m_mountPoint[0] = towupper(m_mountPoint[0]);
  return S_OK;
}
HRESULT CDrive::get_VolumeGuid(BSTR* v) { return CopyOut(m_volumeGuid, v); }
HRESULT CDrive::put_VolumeGuid(BSTR v) {
  m_volumeGuid = TextOf(v);
  return S_OK;
}
HRESULT CDrive::get_VolumeName(BSTR* v) { return CopyOut(m_volumeName, v); }
HRESULT CDrive::put_VolumeName(BSTR v) {
  m_volumeName = TextOf(v);
  return S_OK;
}
HRESULT CDrive::get_FileSystem(BSTR* v) { return CopyOut(m_fileSystem, v); }
HRESULT CDrive::put_FileSystem(BSTR v) {
  m_fileSystem = TextOf(v);
  return S_OK;
}
HRESULT CDrive::get_DriveType(EDriveType* v) { return ValueOut(static_cast<EDriveType>(m_driveType), v); }
HRESULT CDrive::put_DriveType(EDriveType v) {
  m_driveType = v;
  return S_OK;
}
HRESULT CDrive::get_SerialNumber(ULONG* v) { return ValueOut<ULONG>(m_serialNumber, v); }
HRESULT CDrive::put_SerialNumber(ULONG v) {
  m_serialNumber = v;
  return S_OK;
}
HRESULT CDrive::get_BytesPerSector(ULONG* v) { return ValueOut<ULONG>(m_bytesPerSector, v); }
HRESULT CDrive::put_BytesPerSector(ULONG v) {
  m_bytesPerSector = v;
  return S_OK;
}
HRESULT CDrive::get_SectorsPerCluster(ULONG* v) { return ValueOut<ULONG>(m_sectorsPerCluster, v); }
HRESULT CDrive::put_SectorsPerCluster(ULONG v) {
  m_sectorsPerCluster = v;
  return S_OK;
}
HRESULT CDrive::get_NumTotalClusters(ULONGLONG* v) { return ValueOut<ULONGLONG>(m_totalClusters, v); }
HRESULT CDrive::put_NumTotalClusters(ULONGLONG v) {
  m_totalClusters = v;
  return S_OK;
}
HRESULT CDrive::get_NumFreeClusters(ULONGLONG* v) { return ValueOut<ULONGLONG>(m_freeClusters, v); }
HRESULT CDrive::put_NumFreeClusters(ULONGLONG v) {
  m_freeClusters = v;
  return S_OK;
}
HRESULT CDrive::get_NumUsedClusters(ULONGLONG* v) { return ValueOut<ULONGLONG>(m_usedClusters, v); }
HRESULT CDrive::put_NumUsedClusters(ULONGLONG v) {
  m_usedClusters = v;
  return S_OK;
}
HRESULT CDrive::get_OfflineDefragFlags(ULONG* v) { return ValueOut<ULONG>(m_offlineDefragFlags, v); }
HRESULT CDrive::put_OfflineDefragFlags(ULONG v) {
  m_offlineDefragFlags = v;
  m_dirty = true;
  return S_OK;
}
HRESULT CDrive::get_WarehouseModifiedAge(ULONG* v) { return ValueOut<ULONG>(m_warehouseModifiedAge, v); }
HRESULT CDrive::put_WarehouseModifiedAge(ULONG v) {
  m_warehouseModifiedAge = v;
  m_dirty = true;
  return S_OK;
}
HRESULT CDrive::get_VolatileModifiedAge(ULONG* v) { return ValueOut<ULONG>(m_volatileModifiedAge, v); }
HRESULT CDrive::put_VolatileModifiedAge(ULONG v) {
  m_volatileModifiedAge = v;
  m_dirty = true;
  return S_OK;
}
HRESULT CDrive::get_FreeSpacePackingFactor(ULONG* v) { return ValueOut<ULONG>(m_freeSpacePackingFactor, v); }
HRESULT CDrive::put_FreeSpacePackingFactor(ULONG v) {
  m_freeSpacePackingFactor = v;
  return S_OK;
}
HRESULT CDrive::get_FragmentationThreshold(ULONG* v) { return ValueOut<ULONG>(m_fragmentationThreshold, v); }
HRESULT CDrive::put_FragmentationThreshold(ULONG v) {
  if (v > 100) return E_INVALIDARG;
  m_fragmentationThreshold = v;
  m_dirty = true;
  return S_OK;
}
HRESULT CDrive::get_Operation(EDriveOperation* v) { return ValueOut(static_cast<EDriveOperation>(m_operation), v); }
HRESULT CDrive::put_Operation(EDriveOperation v) {
  m_operation = v;
  return S_OK;
}
HRESULT CDrive::get_Status(EDriveStatus* v) { return ValueOut(static_cast<EDriveStatus>(m_status), v); }
HRESULT CDrive::put_Status(EDriveStatus v) {
  m_status = v;
  return S_OK;
}
HRESULT CDrive::get_LastDefragged(DATE* v) { return ValueOut<DATE>(m_lastDefragged, v); }
HRESULT CDrive::put_LastDefragged(DATE v) {
  m_lastDefragged = v;
  m_dirty = true;
  return S_OK;
}
HRESULT CDrive::get_CompletionPercent(ULONG* v) { return ValueOut<ULONG>(m_completionPercent, v); }
HRESULT CDrive::put_CompletionPercent(ULONG v) {
  if (v > 100) return E_INVALIDARG;
  m_completionPercent = v;
  return S_OK;
}
HRESULT CDrive::get_DefaultAlgorithm(EDefragStrategy* v) {
  return ValueOut(static_cast<EDefragStrategy>(m_defaultAlgorithm), v);
}
HRESULT CDrive::put_DefaultAlgorithm(EDefragStrategy v) {
  m_defaultAlgorithm = v;
  m_dirty = true;
  return S_OK;
}

HRESULT CDrive::get_ExcludedFilesAndDirs(VARIANT* names) {
  if (!names) return E_POINTER;
  VariantInit(names);
  std::vector<std::u16string> unmovable;
  ReadUnmovableFilesForVolume(m_mountPoint, unmovable);
  const ULONG count = static_cast<ULONG>(m_excluded.size() + unmovable.size());
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, count);
  if (!array) return E_OUTOFMEMORY;
  LONG index = 0;
  auto put = [&](const std::optional<std::u16string>& text) {
    BSTR element = text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
    HRESULT hr = SafeArrayPutElement(array, &index, element);
    SysFreeString(element);
    ++index;
    return hr;
  };
  HRESULT hr = S_OK;
  for (const auto& entry : m_excluded)
    if (SUCCEEDED(hr)) hr = put(entry);
  for (const auto& path : unmovable)
    if (SUCCEEDED(hr)) hr = put(u"?" + path);
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  names->vt = VT_ARRAY | VT_BSTR;
  names->parray = array;
  return S_OK;
}

HRESULT CDrive::put_ExcludedFilesAndDirs(VARIANT names) {
  // Only an array of strings: another element type with the string bit
  // (an array of VARIANTs) would be read as BSTRs it does not hold.
  if (names.vt != (VT_ARRAY | VT_BSTR) || !names.parray ||
      SafeArrayGetDim(names.parray) != 1)
    return E_INVALIDARG;
  LONG low = 0;
  const ULONG count = ArrayElementCount(names.parray, &low);
  std::vector<std::optional<std::u16string>> list;
  for (ULONG n = 0; n < count; ++n) {
    LONG i = static_cast<LONG>(low + static_cast<int64_t>(n));
    BSTR element = nullptr;
    if (FAILED(SafeArrayGetElement(names.parray, &i, &element))) continue;
    // The machine's unmovable entries that the getter added come back with
    // their "?" and are not the drive's own.
    if (element && SysStringLen(element) > 0 && element[0] != u'?') list.emplace_back(TextOf(element));
    else if (element && SysStringLen(element) == 0) list.emplace_back(std::u16string());
    SysFreeString(element);
  }
  m_excluded = std::move(list);
  return S_OK;
}

HRESULT CDrive::get_HasPageFile(VARIANT_BOOL* has_page_file) {
  if (!has_page_file) return E_POINTER;
  *has_page_file = VARIANT_FALSE;
  if (m_mountPoint.empty()) return S_OK;
  const char16_t drive = towlower(m_mountPoint[0]);
  for (const std::u16string& entry : ReadPagingFiles()) {
    if (!entry.empty() && towlower(entry[0]) == drive) {
      *has_page_file = VARIANT_TRUE;
      break;
    }
  }
  return S_OK;
}

HRESULT CDrive::ClearExcludedLst() {
  m_excluded.clear();
  return S_OK;
}

HRESULT CDrive::Reset() {
  m_mountPoint.clear();
  m_volumeGuid.clear();
  m_volumeName.clear();
  m_fileSystem.clear();
  m_driveType = DriveType_Fixed;
  m_serialNumber = m_bytesPerSector = m_sectorsPerCluster = 0;
  m_totalClusters = m_freeClusters = m_usedClusters = 0;
  m_offlineDefragFlags = Directories | SystemFiles | Pagefile;
  m_warehouseModifiedAge = 60;
  m_volatileModifiedAge = 30;
  m_freeSpacePackingFactor = 1024;
  m_fragmentationThreshold = 0;
  m_operation = m_status = 0;
  m_completionPercent = 0;
  m_dirty = false;
  m_excluded.clear();
  m_lastDefragged = 0;
  m_defaultAlgorithm = DefragStrategy_Stratify;
  return S_OK;
}

HRESULT CDrive::GetLatestDriveInfo(BSTR guid_or_letter) {
  const std::u16string name = TextOf(guid_or_letter);
  if (name.empty()) return E_INVALIDARG;
  std::u16string root;
  if (name.size() <= 3) {
    m_volumeGuid = std::u16string(1, towupper(name[0])) + u":";
    root = m_volumeGuid + u"\\";
    m_mountPoint = root;
  } else {
    m_volumeGuid = name;
    root = name + u"\\";
    FindMountPoint(root, m_mountPoint);
  }
  WCHAR label[513] = {}, file_system[513] = {};
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.c_str(), label, 513, &serial, nullptr, nullptr, file_system, 513))
    return HRESULT_FROM_WIN32(GetLastError());
  m_serialNumber = serial;
  m_volumeName = label;
  m_fileSystem = file_system;
  m_driveType = DriveType_Fixed;
  const UINT type = GetDriveTypeW(root.c_str());
  if ((type == DRIVE_FIXED || type == DRIVE_REMOVABLE) && IsUsbOr1394Volume(root))
    m_driveType = type == DRIVE_FIXED ? DriveType_External : DriveType_Flash;
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  const DWORD error = GetVolumeFreeSpace(root, &sectors, &bytes, &free, &total);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  m_sectorsPerCluster = sectors;
  m_bytesPerSector = bytes;
  m_freeClusters = free;
  m_totalClusters = total;
  m_usedClusters = static_cast<std::uint64_t>(total) - free;
  return S_OK;
}

HRESULT CDrive::Copy(IDrive* source) {
  if (!source) return E_POINTER;
  win::atl::CComBSTR text;
  auto take = [&](HRESULT (STDMETHODCALLTYPE IDrive::*getter)(BSTR*), std::u16string& field) {
    text.Empty();
    if (SUCCEEDED((source->*getter)(&text))) field = text.str();
  };
  take(&IDrive::get_MountPoint, m_mountPoint);
  take(&IDrive::get_VolumeGuid, m_volumeGuid);
  take(&IDrive::get_VolumeName, m_volumeName);
  take(&IDrive::get_FileSystem, m_fileSystem);
  EDriveType type = DriveType_Fixed;
  if (SUCCEEDED(source->get_DriveType(&type))) m_driveType = type;
  win::atl::CComVariant names;
  if (SUCCEEDED(source->get_ExcludedFilesAndDirs(&names)) && names.vt == (VT_ARRAY | VT_BSTR) && names.parray) {
    // Every element, the "?" entries included.
    std::vector<std::optional<std::u16string>> list;
    LONG low = 0;
    const ULONG count = ArrayElementCount(names.parray, &low);
    for (ULONG n = 0; n < count; ++n) {
      LONG i = static_cast<LONG>(low + static_cast<int64_t>(n));
      BSTR element = nullptr;
      if (FAILED(SafeArrayGetElement(names.parray, &i, &element))) continue;
      if (element) list.emplace_back(TextOf(element));
      else list.emplace_back(std::nullopt);
      SysFreeString(element);
    }
    m_excluded = std::move(list);
  }
  ULONG value = 0;
  ULONGLONG large = 0;
  if (SUCCEEDED(source->get_SerialNumber(&value))) m_serialNumber = value;
  if (SUCCEEDED(source->get_BytesPerSector(&value))) m_bytesPerSector = value;
  if (SUCCEEDED(source->get_SectorsPerCluster(&value))) m_sectorsPerCluster = value;
  if (SUCCEEDED(source->get_NumTotalClusters(&large))) m_totalClusters = large;
  if (SUCCEEDED(source->get_NumFreeClusters(&large))) m_freeClusters = large;
  if (SUCCEEDED(source->get_NumUsedClusters(&large))) m_usedClusters = large;
  if (SUCCEEDED(source->get_OfflineDefragFlags(&value))) m_offlineDefragFlags = value;
  if (SUCCEEDED(source->get_WarehouseModifiedAge(&value))) m_warehouseModifiedAge = value;
  if (SUCCEEDED(source->get_VolatileModifiedAge(&value))) m_volatileModifiedAge = value;
  if (SUCCEEDED(source->get_FreeSpacePackingFactor(&value))) m_freeSpacePackingFactor = value;
  if (SUCCEEDED(source->get_FragmentationThreshold(&value))) m_fragmentationThreshold = value;
  EDriveOperation operation = Operation_Idle;
  if (SUCCEEDED(source->get_Operation(&operation))) m_operation = operation;
  EDriveStatus status = Status_Idle;
  if (SUCCEEDED(source->get_Status(&status))) m_status = status;
  if (SUCCEEDED(source->get_CompletionPercent(&value))) m_completionPercent = value;
  DATE when = 0;
  if (SUCCEEDED(source->get_LastDefragged(&when))) m_lastDefragged = when;
  EDefragStrategy strategy = DefragStrategy_Stratify;
  if (SUCCEEDED(source->get_DefaultAlgorithm(&strategy))) m_defaultAlgorithm = strategy;
  return S_OK;
}

HRESULT CDrive::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_Drive;
  return S_OK;
}

HRESULT CDrive::IsDirty() { return m_dirty ? S_OK : S_FALSE; }

HRESULT CDrive::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT CDrive::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = WriteCounted(stream, m_mountPoint);
  if (SUCCEEDED(hr)) hr = WriteCounted(stream, m_volumeGuid);
  for (std::uint32_t value : {m_offlineDefragFlags, m_warehouseModifiedAge, m_volatileModifiedAge,
                              m_freeSpacePackingFactor, m_fragmentationThreshold})
    if (SUCCEEDED(hr)) hr = WriteStreamU32(stream, value, STG_E_MEDIUMFULL);
  const std::uint32_t count = static_cast<std::uint32_t>(m_excluded.size());
  if (SUCCEEDED(hr)) hr = WriteStreamU32(stream, count, STG_E_MEDIUMFULL);
  for (const auto& entry : m_excluded)
    if (SUCCEEDED(hr)) hr = WriteCounted(stream, entry);
  if (SUCCEEDED(hr)) hr = WriteStreamF64(stream, m_lastDefragged, STG_E_MEDIUMFULL);
  if (SUCCEEDED(hr)) hr = WriteStreamU32(stream, static_cast<std::uint32_t>(m_defaultAlgorithm), STG_E_MEDIUMFULL);
  return hr;
}

HRESULT CDrive::ReadSettings(IStream* stream, StoredSettings& s) {
  HRESULT hr = ReadText(stream, s.mountPoint);
  if (SUCCEEDED(hr)) hr = ReadText(stream, s.volumeGuid);
  for (std::uint32_t* field : {&s.offlineFlags, &s.warehouseAge, &s.volatileAge, &s.packing, &s.threshold})
    if (SUCCEEDED(hr)) hr = ReadStreamU32(stream, *field, kDamaged);
  std::uint32_t count = 0;
  if (SUCCEEDED(hr)) hr = ReadStreamU32(stream, count, kDamaged);
  if (SUCCEEDED(hr) && count > static_cast<std::uint32_t>(kMaxStreamEntries)) hr = kDamaged;
  for (std::uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    std::optional<std::u16string> entry;
    hr = ReadCounted(stream, entry);
    if (SUCCEEDED(hr)) s.excluded.push_back(std::move(entry));
  }
  if (SUCCEEDED(hr)) hr = ReadStreamF64(stream, s.lastDefragged, kDamaged);
  std::uint32_t algorithm = 0;
  if (SUCCEEDED(hr)) hr = ReadStreamU32(stream, algorithm, kDamaged);
  if (SUCCEEDED(hr)) s.defaultAlgorithm = static_cast<std::int32_t>(algorithm);
  return hr;
}

// A damaged stream (a count out of range, a string without its terminator,
// bytes missing anywhere) changes nothing and is answered with its error.
HRESULT CDrive::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  StoredSettings settings;
  HRESULT hr = ReadSettings(stream, settings);
  if (FAILED(hr)) return hr;
  m_mountPoint = std::move(settings.mountPoint);
  m_volumeGuid = std::move(settings.volumeGuid);
  m_offlineDefragFlags = settings.offlineFlags;
  m_warehouseModifiedAge = settings.warehouseAge;
  m_volatileModifiedAge = settings.volatileAge;
  m_freeSpacePackingFactor = settings.packing;
  m_fragmentationThreshold = settings.threshold;
  m_excluded = std::move(settings.excluded);
  m_lastDefragged = settings.lastDefragged;
  m_defaultAlgorithm = settings.defaultAlgorithm;
  return S_OK;
}

HRESULT CreateDriveObject(IDrive** drive) {
  if (!drive) return E_POINTER;
  *drive = nullptr;
  return CoCreateInstance(CLSID_Drive, nullptr, CLSCTX_INPROC_SERVER, IID_IDrive, reinterpret_cast<void**>(drive));
}
