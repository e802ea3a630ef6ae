// The reader of NTFS file records used when the platform's NTFS has the
// volume mounted: the engine fetches raw records through the file system
// (FSCTL_GET_NTFS_FILE_RECORD), reads clusters of the volume itself, and
// decodes the records here. The replies it builds have the driver's layouts
// (TrevfsRequests.h), so callers cannot tell which side served them.
//
// Every offset read from a record is checked against the record, the entry or
// the list first: a damaged record gives STATUS_FILE_CORRUPT_ERROR, never a
// read outside the buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/contract/TrevfsRequests.h"
#include "win/errors.h"
#include "win/ioctl.h"
#include "win/types.h"

namespace ntfsrec {

// Where the records and clusters come from: the volume handle in the engine,
// an image file in tests.
class INtfsVolumeSource {
 public:
  virtual ~INtfsVolumeSource() = default;
  // FSCTL_GET_NTFS_FILE_RECORD: the nearest record in use at or below
  // `record`, as NTFS_FILE_RECORD_OUTPUT_BUFFER (fix-ups applied).
  virtual NTSTATUS GetFileRecord(std::uint64_t record, void* reply, std::uint32_t reply_size,
                                 std::uint32_t* returned) = 0;
  // Reads `length` bytes of the volume at byte `offset`.
  virtual NTSTATUS ReadVolume(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* done) = 0;
};

// What a walk must deliver (all zero unless set).
struct AttributeWalkState {
  std::uint64_t first_vcn = 0;
  std::uint64_t last_vcn = 0;  // ~0 = no limit
  std::uint64_t next_vcn = 0;
  std::uint64_t delivered = 0;
  std::uint64_t limit = 0;  // ~0 = no limit
  std::uint64_t allocated_size = 0;
  std::uint64_t data_size = 0;
  std::uint64_t initialized_size = 0;
  bool resident = false;
  // Non-resident attribute collection into a NonResidentAttributeList.
  std::uint8_t* nonresident_list = nullptr;
  std::uint32_t nonresident_list_size = 0;
  // Data destination: the attribute's clusters are read into it.
  std::uint8_t* data = nullptr;
  std::uint32_t data_capacity = 0;
  std::uint32_t data_written = 0;
  // Extent destination: ExtentPair entries.
  std::uint8_t* extents = nullptr;
  std::uint32_t extent_capacity = 0;
  std::uint32_t extent_count = 0;
  bool overflow = false;
};

// Builds a NameList in the caller's buffer.
struct NameListBuilder {
  std::uint8_t* list = nullptr;  // the NameList header
  std::uint32_t previous = 0;    // offset of the previous entry, 0 for none
  std::uint32_t next = 8;        // next free byte
  std::uint32_t limit = 0;       // an entry must end at or before this offset
  bool overflow = false;
};

class CNtfsReadContext {
 public:
  // STATUS_INVALID_PARAMETER when the volume data cannot describe an NTFS
  // volume (sizes zero or not powers of two), STATUS_INSUFFICIENT_RESOURCES
  // when memory runs out.
  static NTSTATUS Create(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume,
                         std::unique_ptr<CNtfsReadContext>* context);
  // Leaves its record buffers to the next context made on this thread.
  ~CNtfsReadContext();
  CNtfsReadContext(const CNtfsReadContext&) = delete;
  CNtfsReadContext& operator=(const CNtfsReadContext&) = delete;

  const NTFS_VOLUME_DATA_BUFFER& Volume() const { return m_volume; }
  std::uint32_t RecordSize() const { return m_recordSize; }
  std::uint32_t ClusterSize() const { return m_clusterSize; }

  // Reads one record into `destination` (RecordSize() bytes). With
  // `base_only`, the record must be exactly `record` and a base record.
  NTSTATUS QueryFileRecord(std::uint32_t record, bool base_only, std::uint8_t* destination);
  // The nearest in-use base record at or below `record`; its number in *found.
  NTSTATUS QueryNearestBaseRecord(std::uint32_t record, std::uint8_t* destination, std::uint32_t* found);
  NTSTATUS ReadVolumeClusters(std::uint64_t first, std::uint64_t count, std::uint8_t* destination);

  // Checks the record header and every attribute record.
  NTSTATUS ValidateRecord(const std::uint8_t* record) const;
  bool IsValidAttributeRecord(const std::uint8_t* record, std::uint32_t offset) const;

  // Walks the attributes of one validated record in order, delivering what
  // `state`, `info` and `names` ask for. `filter` is the instance of the one
  // attribute to visit when the record was named by an attribute-list entry.
  NTSTATUS WalkRecordAttributes(const std::uint8_t* record, AttributeWalkState* state,
                                trevfs::AttributeInformation* info, NameListBuilder* names,
                                const std::uint16_t* filter);
  NTSTATUS DecodeMappingPairs(const std::uint8_t* pairs, std::uint32_t length, AttributeWalkState* state);

  // The attribute to select: type 0 = the default (unnamed data, or a
  // directory's "$I30" index).
  void SetTarget(std::uint32_t type, std::uint16_t ordinal) {
    m_targetType = type;
    m_targetOrdinal = ordinal;
  }
  void SetBaseRecord(std::uint32_t record) { m_baseRecord = m_currentRecord = record; }
  std::uint8_t* RecordBuffer() { return m_record.data(); }

  // The selected attribute after a walk.
  bool HasSelection() const { return m_selected; }
  const std::vector<char16_t>& SelectedName() const { return m_selectedName; }

 private:
  CNtfsReadContext() = default;
  NTSTATUS WalkAttributeListEntries(const std::uint8_t* record, std::uint32_t list_offset, AttributeWalkState* state,
                                    trevfs::AttributeInformation* info, NameListBuilder* names);
  NTSTATUS LoadAttributeList(const std::uint8_t* record, std::uint32_t list_offset, const std::uint8_t** list,
                             std::uint32_t* list_end, std::vector<std::uint8_t>* resident_copy);
  NTSTATUS FinishSelection(const std::uint8_t* record, std::uint32_t offset, AttributeWalkState* state);
  void Select(const std::uint8_t* record, std::uint32_t offset, trevfs::AttributeInformation* info);

  INtfsVolumeSource* m_source = nullptr;
  NTFS_VOLUME_DATA_BUFFER m_volume{};
  std::uint32_t m_recordSize = 0;
  std::uint32_t m_clusterSize = 0;
  std::uint32_t m_sectorShift = 0;
  std::uint32_t m_clusterShift = 0;
  std::uint32_t m_replySize = 0;
  std::vector<std::uint8_t> m_reply;
  std::vector<std::uint8_t> m_record;     // the base record
  std::vector<std::uint8_t> m_extension;  // records visited through an attribute list
  std::uint32_t m_baseRecord = 0;
  std::uint32_t m_currentRecord = 0;
  // The non-resident attribute list, kept for the base record it belongs to.
  std::uint32_t m_listCacheRecord = 0xFFFFFFFF;
  std::vector<std::uint8_t> m_listCache;
  std::uint32_t m_listCacheEnd = 0;
  std::uint16_t m_ordinal = 0;
  std::uint32_t m_targetType = 0;
  std::uint16_t m_targetOrdinal = 0;
  std::uint16_t m_visitOrdinal = 0;  // ordinal of the list entry being visited
  bool m_selected = false;
  std::uint32_t m_selectedType = 0;
  std::vector<char16_t> m_selectedName;
  int m_listDepth = 0;
};

// Applies the update sequence (fix-ups) of a multi-sector record read raw
// from the volume: STATUS_FILE_CORRUPT_ERROR when a sector's last two bytes
// do not hold the sequence number or the array does not fit.
NTSTATUS ApplyUpdateSequence(std::uint8_t* record, std::uint32_t size, std::uint32_t bytes_per_sector);

}  // namespace ntfsrec
