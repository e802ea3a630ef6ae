// CDrive: the value object that describes one volume to the engine's
// clients and operations: what the volume is (names, file system, type,
// geometry, cluster counts), how the user wants it treated (boot-time pass
// flags, placement ages, packing, threshold, strategy, excluded names) and
// what is happening to it (operation, status, percent, last defragmented).
// Its settings persist as a byte stream (IPersistStream) that the drive
// manager keeps in the registry, one value per volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "win/atl.h"

// Three kinds of state live side by side here, and the methods treat them differently:
// GetLatestDriveInfo refreshes only the volume's facts, Save and Load carry only the two names and
// the user's settings, and Copy takes all of them. A new field needs a decision for each of these
// and for Reset. The methods use the fields without taking a lock.
class CDrive : public win::atl::CComObjectRoot<IDrive, IPersistStream> {
 public:
  CDrive() = default;

  // IDrive
  HRESULT STDMETHODCALLTYPE get_KvVolumeName(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_MountPoint(BSTR* mount_point) override;
  // Raises the first letter to upper case, so a drive's letter compares equal however the client
  // typed it.
  HRESULT STDMETHODCALLTYPE put_MountPoint(BSTR mount_point) override;
  HRESULT STDMETHODCALLTYPE get_VolumeGuid(BSTR* guid) override;
  // Stores the name as given. CanLockDrive and ReadBootStateKey therefore strip a final backslash
  // themselves.
  HRESULT STDMETHODCALLTYPE put_VolumeGuid(BSTR guid) override;
  HRESULT STDMETHODCALLTYPE get_VolumeName(BSTR* label) override;
  HRESULT STDMETHODCALLTYPE put_VolumeName(BSTR label) override;
  HRESULT STDMETHODCALLTYPE get_FileSystem(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE put_FileSystem(BSTR name) override;
  HRESULT STDMETHODCALLTYPE get_DriveType(EDriveType* type) override;
  HRESULT STDMETHODCALLTYPE put_DriveType(EDriveType type) override;
  HRESULT STDMETHODCALLTYPE get_SerialNumber(ULONG* serial) override;
  HRESULT STDMETHODCALLTYPE put_SerialNumber(ULONG serial) override;
  HRESULT STDMETHODCALLTYPE get_BytesPerSector(ULONG* bytes) override;
  HRESULT STDMETHODCALLTYPE put_BytesPerSector(ULONG bytes) override;
  HRESULT STDMETHODCALLTYPE get_SectorsPerCluster(ULONG* sectors) override;
  HRESULT STDMETHODCALLTYPE put_SectorsPerCluster(ULONG sectors) override;
  HRESULT STDMETHODCALLTYPE get_NumTotalClusters(ULONGLONG* clusters) override;
  HRESULT STDMETHODCALLTYPE put_NumTotalClusters(ULONGLONG clusters) override;
  HRESULT STDMETHODCALLTYPE get_NumFreeClusters(ULONGLONG* clusters) override;
  HRESULT STDMETHODCALLTYPE put_NumFreeClusters(ULONGLONG clusters) override;
  HRESULT STDMETHODCALLTYPE get_NumUsedClusters(ULONGLONG* clusters) override;
  HRESULT STDMETHODCALLTYPE put_NumUsedClusters(ULONGLONG clusters) override;
  HRESULT STDMETHODCALLTYPE get_OfflineDefragFlags(ULONG* flags) override;
  HRESULT STDMETHODCALLTYPE put_OfflineDefragFlags(ULONG flags) override;
  HRESULT STDMETHODCALLTYPE get_WarehouseModifiedAge(ULONG* days) override;
  HRESULT STDMETHODCALLTYPE put_WarehouseModifiedAge(ULONG days) override;
  HRESULT STDMETHODCALLTYPE get_VolatileModifiedAge(ULONG* days) override;
  HRESULT STDMETHODCALLTYPE put_VolatileModifiedAge(ULONG days) override;
  HRESULT STDMETHODCALLTYPE get_FreeSpacePackingFactor(ULONG* clusters) override;
  HRESULT STDMETHODCALLTYPE put_FreeSpacePackingFactor(ULONG clusters) override;
  HRESULT STDMETHODCALLTYPE get_FragmentationThreshold(ULONG* percent) override;
  HRESULT STDMETHODCALLTYPE put_FragmentationThreshold(ULONG percent) override;
  HRESULT STDMETHODCALLTYPE get_Operation(EDriveOperation* operation) override;
  HRESULT STDMETHODCALLTYPE put_Operation(EDriveOperation operation) override;
  HRESULT STDMETHODCALLTYPE get_Status(EDriveStatus* status) override;
  HRESULT STDMETHODCALLTYPE put_Status(EDriveStatus status) override;
  HRESULT STDMETHODCALLTYPE get_LastDefragged(DATE* when) override;
  HRESULT STDMETHODCALLTYPE put_LastDefragged(DATE when) override;
  HRESULT STDMETHODCALLTYPE get_CompletionPercent(ULONG* percent) override;
  HRESULT STDMETHODCALLTYPE put_CompletionPercent(ULONG percent) override;
  // What this returns is more than what is stored: the machine's unmovable files are added with a
  // leading "?", which the setter filters out again.
  HRESULT STDMETHODCALLTYPE get_ExcludedFilesAndDirs(VARIANT* names) override;
  HRESULT STDMETHODCALLTYPE put_ExcludedFilesAndDirs(VARIANT names) override;
  // Has no setter and no field behind it; the answer is worked out at each call.
  HRESULT STDMETHODCALLTYPE get_HasPageFile(VARIANT_BOOL* has_page_file) override;
  HRESULT STDMETHODCALLTYPE get_DefaultAlgorithm(EDefragStrategy* strategy) override;
  HRESULT STDMETHODCALLTYPE put_DefaultAlgorithm(EDefragStrategy strategy) override;
  HRESULT STDMETHODCALLTYPE ClearExcludedLst() override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  // Also overwrites the mount point and volume GUID, which are part of what Save writes.
  HRESULT STDMETHODCALLTYPE GetLatestDriveInfo(BSTR guid_or_letter) override;
  HRESULT STDMETHODCALLTYPE Copy(IDrive* source) override;

  // IPersistStream
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  // Must read exactly what Save writes, in the same order. Load fills the fields directly, without
  // the setters.
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

 private:
  // May be empty, for a volume known only by its GUID path. After GetLatestDriveInfo with a letter
  // it is a root such as "C:\".
  std::u16string m_mountPoint;
  // Holds either a volume GUID path or just "X:" when the drive was described by its letter, so it
  // cannot be taken for a GUID path unchecked.
  std::u16string m_volumeGuid;
  std::u16string m_volumeName;
  std::u16string m_fileSystem;
  std::int32_t m_driveType = DriveType_Fixed;
  std::uint32_t m_serialNumber = 0;
  // Multiplied by the sectors per cluster this gives the cluster size: 512 bytes times 8 sectors
  // is 4096 bytes.
  std::uint32_t m_bytesPerSector = 0;
  std::uint32_t m_sectorsPerCluster = 0;
  std::uint64_t m_totalClusters = 0;
  std::uint64_t m_freeClusters = 0;
  // GetLatestDriveInfo derives this as total less free, but the setters store the three counts
  // independently, so the sum holds only if the client keeps it.
  std::uint64_t m_usedClusters = 0;
  // The low three bits set. Reset builds its default from Directories, SystemFiles and Pagefile,
  // and the two must stay equal.
  std::uint32_t m_offlineDefragFlags = 7;
  std::uint32_t m_warehouseModifiedAge = 60;
  std::uint32_t m_volatileModifiedAge = 30;
  std::uint32_t m_freeSpacePackingFactor = 1024;
  std::uint32_t m_fragmentationThreshold = 0;
  // The operation, the status and the percentage are state of the moment: Copy passes them on,
  // Save leaves them out.
  std::int32_t m_operation = 0;
  std::int32_t m_status = 0;
  std::uint32_t m_completionPercent = 0;
  // IsDirty answers from this flag, and Reset lowers it.
  bool m_dirty = false;
  // A null entry (a stored n = 0) is kept apart from an empty text.
  std::vector<std::optional<std::u16string>> m_excluded;
  // An automation DATE: whole days since 30 December 1899 with the time as a fraction, so 2.5 is
  // noon on 1 January 1900.
  double m_lastDefragged = 0;
  // Reset assigns DefragStrategy_Stratify instead of a number; keep the two defaults in agreement.
  std::int32_t m_defaultAlgorithm = 0;
};

// A new drive object (one reference) through the engine's own class.
HRESULT CreateDriveObject(IDrive** drive);
