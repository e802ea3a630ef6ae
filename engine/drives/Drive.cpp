// CDrive (see Drive.h): properties, the excluded list with the machine's
// unmovable entries, the live volume facts and the settings stream.
#include "engine/drives/Drive.h"

#include <bit>
#include <cstring>

#include "common/bytes/ByteReader.h"
#include "common/bytes/StreamFields.h"
#include "engine/base/PagingFiles.h"
#include "engine/drives/VolumeInformation.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/OperationBase.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

using win::TextOf;

// Copies by explicit length, so an empty text leaves as an allocated zero-length string and a null
// result can only mean that memory ran out. The caller frees the string.
HRESULT CopyOut(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Both arguments must agree on T. Getters whose field is stored in another type therefore name the
// interface's type or cast to it, as get_DriveType does with its integer field.
template <typename T>
HRESULT ValueOut(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// A short read is damage; a short write a full medium.

// The page-file list is read into room for this many units; a longer value
// lists no page file.
constexpr std::size_t kPagingFilesUnits = 5120;

// A drive letter's case: ASCII letters only, whatever the locale.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A null text becomes a bare count of 0 with nothing after it, which ReadCounted turns back into
// null. A plain string passed in converts to an optional that holds a value, so it never takes
// that branch, even when empty.
HRESULT WriteCounted(IStream* stream, const std::optional<std::u16string>& text) {
  return text ? WriteStreamText(stream, *text, STG_E_MEDIUMFULL) : WriteStreamU32(stream, 0, STG_E_MEDIUMFULL);
}

// A counted string (n = 0: a null text). When its count or its n bytes do
// not all arrive, the stream goes back to the start of the count and the
// answer is the read's failure, a short read being E_FAIL. The text is the
// units of its first n - 2 bytes up to the first zero unit: the last unit
// is the terminator's place, whatever it holds.
HRESULT ReadCounted(IStream* stream, std::optional<std::u16string>& text) {
  // Seeking by zero from the current position only asks where the stream stands; fail() needs that
  // place, so the stream must be seekable.
  LARGE_INTEGER zero{};
  ULARGE_INTEGER start{};
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
  if (FAILED(hr)) return hr;
  // Restores the position and makes a short read a real failure. S_FALSE counts as a success code,
  // so handing it on would slip through the FAILED tests in Load. The result of the seek back is
  // not looked at, so the first error is the one reported.
  auto fail = [&](HRESULT result) {
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return result == S_FALSE ? E_FAIL : result;
  };
  std::uint32_t n = 0;
  hr = ReadStreamU32(stream, n, S_FALSE);
  // Compared with S_OK rather than tested with FAILED, because the S_FALSE passed in above marks a
  // short read.
  if (hr != S_OK) return fail(hr);
  // A count of 0 is the whole record of a null text; no terminator follows it.
  if (n == 0) {
    text.reset();
    return S_OK;
  }
  // Room for n - 2 bytes and a terminator cannot be made of fewer.
  if (n < 2) return E_OUTOFMEMORY;
  // Bytes the stream does not hold would never arrive: nothing is
  // allocated for them.
  std::uint64_t left = 0;
  hr = StreamBytesLeft(stream, left);
  if (FAILED(hr)) return fail(hr);
  // With a count of 0xFFFFFFFF and 40 bytes left, the answer is given here and the vector of 4 GB
  // is never asked for.
  if (n > left) return fail(S_FALSE);
  std::vector<BYTE> bytes(n);
  hr = ReadStreamExact(stream, bytes.data(), n, S_FALSE);
  if (hr != S_OK) return fail(hr);
  std::u16string units;
  // The reader stops short of the last two bytes. For "C:\" stored with its terminator n is 8, so
  // 6 bytes are read as three units; with n = 2 nothing is read and the text is empty, not null.
  CByteReader reader(bytes.data(), n - 2);
  for (std::uint16_t unit = 0; reader.U16(&unit) && unit != 0;) units.push_back(static_cast<char16_t>(unit));
  // The caller's text changes only here and in the n = 0 case, so a failed read leaves it as it
  // was.
  text = std::move(units);
  return S_OK;
}

// A fixed field in one read: a failure is the answer, but bytes that do
// not arrive are not missed (the field keeps its own past those that did).
template <typename T>
HRESULT ReadFixed(IStream* stream, T& field) {
  static_assert(std::endian::native == std::endian::little, "the stream is little-endian");
  BYTE bytes[sizeof(T)];
  // Starting from the field's present bytes is what lets a short read keep the rest. If the field
  // holds 60 (3C 00 00 00) and only the byte 05 arrives, it becomes 5; if nothing arrives it stays
  // 60, and the answer is still S_OK.
  std::memcpy(bytes, &field, sizeof(T));
  ULONG got = 0;
  const HRESULT hr = stream->Read(bytes, sizeof bytes, &got);
  if (FAILED(hr)) return hr;
  std::memcpy(&field, bytes, sizeof(T));
  return S_OK;
}

}  // namespace

// The mount point is preferred as the name, and the volume GUID serves for a volume that has none.
HRESULT CDrive::get_KvVolumeName(BSTR* name) {
  return CopyOut(m_mountPoint.empty() ? m_volumeGuid : m_mountPoint, name);
}
HRESULT CDrive::get_MountPoint(BSTR* v) { return CopyOut(m_mountPoint, v); }
HRESULT CDrive::put_MountPoint(BSTR v) {
  m_mountPoint = TextOf(v);
  // Only the first unit is raised, so "c:\data" becomes "C:\data" and the rest of a path keeps its
  // case. The emptiness test guards the index.
  if (!m_mountPoint.empty()) m_mountPoint[0] = AsciiUpper(m_mountPoint[0]);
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
// The field is a plain 32-bit integer, so it is cast back to the enumeration on its way out; the
// operation, status and strategy getters do the same.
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
  // 100 itself is accepted. A refused value leaves both the old threshold and the dirty flag
  // untouched.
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
  // The same range as the threshold: 0 to 100, with the old value kept on refusal.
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

// Answers one array with the drive's own entries first and the machine's unmovable files after
// them, the latter read anew on each call. On success the caller owns the array and releases it
// with VariantClear.
HRESULT CDrive::get_ExcludedFilesAndDirs(VARIANT* names) {
  if (!names) return E_POINTER;
  // From here on a failure leaves the caller an empty variant that can be cleared. VariantInit
  // does not release earlier contents, so the caller must not pass a variant that still owns
  // something.
  VariantInit(names);
  std::vector<std::u16string> unmovable;
  ReadUnmovableFilesForVolume(m_mountPoint, unmovable);
  const ULONG count = static_cast<ULONG>(m_excluded.size() + unmovable.size());
  // The vector is sized for both lists together, and the index below runs on through both loops,
  // from 0 to count - 1.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, count);
  if (!array) return E_OUTOFMEMORY;
  LONG index = 0;
  // SafeArrayPutElement stores its own copy of the string, so the local one is freed whether or
  // not the call succeeded. A null entry goes in as a null string.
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
  // The "?" sets these entries apart from the user's own, so a client can hand the whole array
  // back to put_ExcludedFilesAndDirs, which drops them again.
  for (const auto& path : unmovable)
    if (SUCCEEDED(hr)) hr = put(u"?" + path);
  if (FAILED(hr)) {
    // Destroying the array also frees the strings already placed in it.
    SafeArrayDestroy(array);
    return hr;
  }
  names->vt = VT_ARRAY | VT_BSTR;
  names->parray = array;
  return S_OK;
}

// Replaces the drive's own list. Entries starting with "?" and null elements are dropped, while
// empty strings are kept: an array of "a", "", "?b" and null leaves "a" and "".
HRESULT CDrive::put_ExcludedFilesAndDirs(VARIANT names) {
  // Only an array of strings: another element type with the string bit
  // (an array of VARIANTs) would be read as BSTRs it does not hold.
  if (names.vt != (VT_ARRAY | VT_BSTR) || !names.parray || SafeArrayGetDim(names.parray) != 1) return E_INVALIDARG;
  LONG low = 0;
  const ULONG count = ArrayElementCount(names.parray, &low);
  std::vector<std::optional<std::u16string>> list;
  for (ULONG n = 0; n < count; ++n) {
    // The array's lower bound need not be 0. With low = -2 and three elements the indexes are -2,
    // -1 and 0; the sum is made in 64 bits because n is unsigned and would otherwise turn a
    // negative bound into a large number.
    LONG i = static_cast<LONG>(low + static_cast<int64_t>(n));
    BSTR element = nullptr;
    if (FAILED(SafeArrayGetElement(names.parray, &i, &element))) continue;
    // The machine's unmovable entries that the getter added come back with
    // their "?" and are not the drive's own.
    if (element && SysStringLen(element) > 0 && element[0] != u'?')
      list.emplace_back(TextOf(element));
    else if (element && SysStringLen(element) == 0)
      list.emplace_back(std::u16string());
    // SafeArrayGetElement hands out a copy that belongs to this loop. Freeing a null string does
    // nothing.
    SysFreeString(element);
  }
  // The new list is built aside and moved in last, so an argument refused above leaves the old
  // exclusions in place.
  m_excluded = std::move(list);
  return S_OK;
}

// Looks the answer up on each call by comparing drive letters. IsLockableDrive relies on it to
// refuse locking a volume with a page file.
HRESULT CDrive::get_HasPageFile(VARIANT_BOOL* has_page_file) {
  if (!has_page_file) return E_POINTER;
  *has_page_file = VARIANT_FALSE;
  // Without a mount point there is no letter to compare, and the answer is "no page file" with
  // S_OK.
  if (m_mountPoint.empty()) return S_OK;
  const char16_t drive = AsciiLower(m_mountPoint[0]);
  for (const std::u16string& entry : ReadPagingFilesWithin(kPagingFilesUnits)) {
    // Both sides are lowered first, so an entry starting with "d:" matches the mount point "D:\".
    // Indexing an empty entry yields a zero unit, which matches no letter.
    if (AsciiLower(entry[0]) == drive) {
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

// Puts the fields back to defaults and drops the dirty mark. The values 60, 30 and 1024 are
// repeated in the initialisers in Drive.h; change both places together, or a reset drive will
// differ from a new one.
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

// Refreshes what the volume is (names, file system, serial number, type, geometry, cluster counts)
// and leaves the user's settings alone. Fields are written as the steps succeed, so after a
// failure the drive already carries the new name beside older facts.
HRESULT CDrive::GetLatestDriveInfo(BSTR guid_or_letter) {
  const std::u16string name = TextOf(guid_or_letter);
  if (name.empty()) return E_INVALIDARG;
  std::u16string root;
  // Up to three units are taken as a drive letter: "c", "c:" and "c:\" all give the volume name
  // "C:" and the root and mount point "C:\".
  if (name.size() <= 3) {
    m_volumeGuid = std::u16string(1, towupper(name[0])) + u":";
    root = m_volumeGuid + u"\\";
    m_mountPoint = root;
  } else {
    // A longer name must come without its final backslash, since one is added for the root. The
    // stored name stays without it.
    m_volumeGuid = name;
    root = name + u"\\";
    FindMountPoint(root, m_mountPoint);
  }
  WCHAR label[513] = {}, file_system[513] = {};
  DWORD serial = 0;
  // This call needs the root with its final backslash, which both branches above provide.
  if (!GetVolumeInformationW(root.c_str(), label, 513, &serial, nullptr, nullptr, file_system, 513))
    return HRESULT_FROM_WIN32(GetLastError());
  m_serialNumber = serial;
  m_volumeName = label;
  m_fileSystem = file_system;
  m_driveType = DriveType_Fixed;
  const UINT type = GetDriveTypeW(root.c_str());
  // Only a volume on USB or 1394 leaves the type Fixed: a fixed one becomes External and a
  // removable one Flash. Any other drive, a removable one on another bus included, stays Fixed.
  if ((type == DRIVE_FIXED || type == DRIVE_REMOVABLE) && IsUsbOr1394Volume(root))
    m_driveType = type == DRIVE_FIXED ? DriveType_External : DriveType_Flash;
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  // The counts go into locals first, so a failure here keeps the previous geometry instead of
  // storing zeros.
  const DWORD error = GetVolumeFreeSpace(root, &sectors, &bytes, &free, &total);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  m_sectorsPerCluster = sectors;
  m_bytesPerSector = bytes;
  m_freeClusters = free;
  m_totalClusters = total;
  // With 1000 clusters in all and 400 free, 600 are used. The cast makes the subtraction in the
  // field's 64-bit type.
  m_usedClusters = static_cast<std::uint64_t>(total) - free;
  return S_OK;
}

// Reads the source through its public interface, so any IDrive will do. Values go straight into
// the fields rather than through the setters: no range check, no upper-casing and no dirty mark. A
// getter that fails leaves that field as it was, and the answer is still S_OK.
HRESULT CDrive::Copy(IDrive* source) {
  if (!source) return E_POINTER;
  win::atl::CComBSTR text;
  auto take = [&](HRESULT (STDMETHODCALLTYPE IDrive::*getter)(BSTR*), std::u16string& field) {
    // The string of the previous getter is released first; the next one overwrites the pointer and
    // would leak it.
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
  // When the getter fails or gives anything but an array of strings, the present list stays.
  if (SUCCEEDED(source->get_ExcludedFilesAndDirs(&names)) && names.vt == (VT_ARRAY | VT_BSTR) && names.parray) {
    // Every element, the "?" entries included.
    std::vector<std::optional<std::u16string>> list;
    LONG low = 0;
    const ULONG count = ArrayElementCount(names.parray, &low);
    for (ULONG n = 0; n < count; ++n) {
      LONG i = static_cast<LONG>(low + static_cast<int64_t>(n));
      BSTR element = nullptr;
      if (FAILED(SafeArrayGetElement(names.parray, &i, &element))) continue;
      // Null elements are kept as null entries here, whereas put_ExcludedFilesAndDirs drops them.
      if (element)
        list.emplace_back(TextOf(element));
      else
        list.emplace_back(std::nullopt);
      SysFreeString(element);
    }
    m_excluded = std::move(list);
  }
  // Both locals are shared by the getters below. Each is stored only after its own getter
  // succeeded, so a value left from the one before is not taken over.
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

// Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED would be true
// either way.
HRESULT CDrive::IsDirty() { return m_dirty ? S_OK : S_FALSE; }

HRESULT CDrive::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

// Writes names, five settings, the excluded list, the date and the strategy, in exactly the order
// Load reads them. The stream has no version or field tags, so a field added, removed or moved
// here changes the meaning of settings already stored. Besides the counted texts it takes 36
// bytes: 20 for the settings, 4 for the list's count, 8 for the date and 4 for the strategy. The
// first failure stops all later writes.
HRESULT CDrive::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = WriteCounted(stream, m_mountPoint);
  if (SUCCEEDED(hr)) hr = WriteCounted(stream, m_volumeGuid);
  for (std::uint32_t value : {m_offlineDefragFlags, m_warehouseModifiedAge, m_volatileModifiedAge,
                              m_freeSpacePackingFactor, m_fragmentationThreshold})
    if (SUCCEEDED(hr)) hr = WriteStreamU32(stream, value, STG_E_MEDIUMFULL);
  const std::uint32_t count = static_cast<std::uint32_t>(m_excluded.size());
  // The count goes ahead of the entries because Load has no other sign of where the list ends.
  if (SUCCEEDED(hr)) hr = WriteStreamU32(stream, count, STG_E_MEDIUMFULL);
  for (const auto& entry : m_excluded)
    if (SUCCEEDED(hr)) hr = WriteCounted(stream, entry);
  if (SUCCEEDED(hr)) hr = WriteStreamF64(stream, m_lastDefragged, STG_E_MEDIUMFULL);
  if (SUCCEEDED(hr)) hr = WriteStreamU32(stream, static_cast<std::uint32_t>(m_defaultAlgorithm), STG_E_MEDIUMFULL);
  return hr;
}

// Each field takes its new value as it is read: a damaged stream ends the
// load with its answer and leaves the fields read before it as read.
HRESULT CDrive::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::optional<std::u16string> text;
  HRESULT hr = ReadCounted(stream, text);
  if (FAILED(hr)) return hr;
  // A null text and an empty one both become an empty mount point; only the excluded list keeps
  // them apart.
  m_mountPoint = text.value_or(std::u16string());
  hr = ReadCounted(stream, text);
  if (FAILED(hr)) return hr;
  m_volumeGuid = text.value_or(std::u16string());
  // The same five fields in the same order as in Save. They are unlike in meaning but equal in
  // size, so a swap would load without an error and mix up the settings.
  for (std::uint32_t* field : {&m_offlineDefragFlags, &m_warehouseModifiedAge, &m_volatileModifiedAge,
                               &m_freeSpacePackingFactor, &m_fragmentationThreshold}) {
    hr = ReadFixed(stream, *field);
    if (FAILED(hr)) return hr;
  }
  // Starting from 0 means that a stream ending before the count gives an empty list.
  std::int32_t count = 0;
  hr = ReadFixed(stream, count);
  if (FAILED(hr)) return hr;
  // The old entries go only once the count has been read; after a damaged entry the list holds the
  // new ones read before it.
  m_excluded.clear();
  // No room is reserved from the count. A negative one reads no entries, and one that is too large
  // ends at the first entry the stream cannot supply.
  for (std::int32_t i = 0; i < count; ++i) {
    hr = ReadCounted(stream, text);
    if (FAILED(hr)) return hr;
    // Moving from the text is fine because each successful ReadCounted sets it anew before it is
    // used again.
    m_excluded.push_back(std::move(text));
  }
  hr = ReadFixed(stream, m_lastDefragged);
  if (FAILED(hr)) return hr;
  hr = ReadFixed(stream, m_defaultAlgorithm);
  if (FAILED(hr)) return hr;
  return S_OK;
}

// Goes through COM's class lookup rather than constructing CDrive directly, so the calling thread
// must have initialised COM and the class must be registered. The pointer is null on failure.
HRESULT CreateDriveObject(IDrive** drive) {
  if (!drive) return E_POINTER;
  *drive = nullptr;
  return CoCreateInstance(CLSID_Drive, nullptr, CLSCTX_INPROC_SERVER, IID_IDrive, reinterpret_cast<void**>(drive));
}
