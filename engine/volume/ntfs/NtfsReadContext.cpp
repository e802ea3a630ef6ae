// The reader context: setting up from the volume data, reading file records
// through the file system and clusters from the volume, and checking a
// record and its attribute records before anything in them is trusted.
#include "engine/volume/ntfs/NtfsReadContext.h"

#include <cstring>
#include <new>

#include "driver/contract/NtfsLayout.h"

namespace ntfsrec {

namespace {

// Supplies validated file records and raw clusters to the code that decodes NTFS metadata. Create
// checks the volume geometry, derives the shifts and sizes that the other methods rely on, and
// takes over buffers left by an earlier context on the same thread. Record reads pass through the
// reply buffer, where the answer is checked before it is copied to the caller. The validation
// routines work on a record already in memory and bound its offsets and lengths against the record
// size. Update sequence restoration stands apart from the context and changes the record in place.
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Gives the base-two logarithm of a power of two, for instance 12 for 4096. Create calls it only
// after PowerOfTwo has accepted the value.
std::uint32_t Shift(std::uint32_t v) {
  std::uint32_t shift = 0;
  while (v > 1) {
    v >>= 1;
    ++shift;
  }
  return shift;
}

// The record buffers of the last context that ended on this thread. Each
// query makes a context of its own, several per record of a scan: taking
// the buffers again spares allocating and zero-filling them every time.
// Every buffer is written by a whole record read before anything reads it.
struct SpareBuffers {
  std::vector<std::uint8_t> reply, record, extension;
};
// Being per thread, the spares need no lock. A second context made while the first is alive cannot
// share its buffers, because they were moved out and not copied.
thread_local SpareBuffers t_spare;

// A spare of the right size is taken with its old contents still in it. Only a different size,
// such as after switching to a volume with other record sizes, causes a zero-filled assignment.
void Fit(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& spare, std::size_t size) {
  buffer = std::move(spare);
  if (buffer.size() != size) buffer.assign(size, 0);
}

}  // namespace

// Hands the buffers on to the next context of this thread, so pointers into them must not be used
// after the context ends.
CNtfsReadContext::~CNtfsReadContext() {
  t_spare.reply = std::move(m_reply);
  t_spare.record = std::move(m_record);
  t_spare.extension = std::move(m_extension);
}

NTSTATUS CNtfsReadContext::Create(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume,
                                  std::unique_ptr<CNtfsReadContext>* context) {
  // Cleared first, so the caller holds no context after any failure.
  context->reset();
  const std::uint32_t sector = volume.BytesPerSector;
  const std::uint32_t cluster = volume.BytesPerCluster;
  const std::uint32_t record = volume.BytesPerFileRecordSegment;
  // Sizes that no NTFS volume has would make the shifts and the record
  // arithmetic meaningless, so they are refused before anything is read.
  if (source == nullptr || !PowerOfTwo(sector) || sector < 256 || sector > 4096 || !PowerOfTwo(cluster) ||
      cluster < sector || cluster > (2u << 20) || !PowerOfTwo(record) || record < 256 || record > 65536 ||
      volume.TotalClusters.QuadPart <= 0) {
    return STATUS_INVALID_PARAMETER;
  }
  std::unique_ptr<CNtfsReadContext> made(new (std::nothrow) CNtfsReadContext());
  if (!made) return STATUS_INSUFFICIENT_RESOURCES;
  made->m_source = source;
  made->m_volume = volume;
  made->m_recordSize = record;
  made->m_clusterSize = cluster;
  made->m_sectorShift = Shift(sector);
  made->m_clusterShift = Shift(cluster);
  // A reply is the output header followed by one whole record, and the reads below demand exactly
  // this size.
  made->m_replySize = record + static_cast<std::uint32_t>(NTFS_FILE_RECORD_OUTPUT_HEADER);
  try {
    Fit(made->m_reply, t_spare.reply, made->m_replySize);
    Fit(made->m_record, t_spare.record, record);
    Fit(made->m_extension, t_spare.extension, record);
  } catch (const std::bad_alloc&) {
    // The partly built context is destroyed on return, and its destructor gives back the spares it
    // had already taken.
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *context = std::move(made);
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsReadContext::QueryFileRecord(std::uint32_t record, bool base_only, std::uint8_t* destination) {
  std::uint64_t asked = record;
  for (;;) {
    std::uint32_t returned = 0;
    NTSTATUS status = m_source->GetFileRecord(asked, m_reply.data(), m_replySize, &returned);
    // NTSTATUS warnings and errors are negative, so a buffer overflow warning ends the read here
    // too.
    if (status < 0) return status;
    if (returned != m_replySize || Get32(m_reply.data() + 8) != m_recordSize) return STATUS_BUFFER_TOO_SMALL;
    // The low 48 bits of a file reference are the record number; the upper 16 hold a sequence
    // number and are masked off.
    const std::uint64_t number = Get64(m_reply.data()) & 0x0000FFFFFFFFFFFFull;
    const std::uint8_t* got = m_reply.data() + NTFS_FILE_RECORD_OUTPUT_HEADER;
    // A file system that answered a higher number than asked would make
    // this loop go on for ever.
    if (number > asked) return STATUS_FILE_CORRUPT_ERROR;
    if ((Get16(got + kRecFlags) & kRecFlagInUse) == 0) {
      if (number == 0) return STATUS_NO_SUCH_FILE;
      asked = number - 1;
      continue;
    }
    if (number != asked) return STATUS_NO_SUCH_FILE;
    // A base record has a zero base reference. An extension record points to its owner and is
    // refused when the caller wants base records only.
    if (base_only && Get64(got + kRecBaseRecord) != 0) return STATUS_NO_SUCH_FILE;
    // Copied only after the checks pass, so a failed read leaves the destination as it was. The
    // destination must have room for one full record.
    std::memcpy(destination, got, m_recordSize);
    m_currentRecord = static_cast<std::uint32_t>(number);
    return STATUS_SUCCESS;
  }
}

// Steps down until it meets a record that is both in use and a base record. If 50 is asked and the
// answer is extension record 48, the next request is for 47. Each answer is at most the number
// asked, so the requests strictly fall and the loop ends.
NTSTATUS CNtfsReadContext::QueryNearestBaseRecord(std::uint32_t record, std::uint8_t* destination,
                                                  std::uint32_t* found) {
  std::uint64_t asked = record;
  for (;;) {
    std::uint32_t returned = 0;
    NTSTATUS status = m_source->GetFileRecord(asked, m_reply.data(), m_replySize, &returned);
    if (status < 0) return status;
    if (returned != m_replySize || Get32(m_reply.data() + 8) != m_recordSize) return STATUS_BUFFER_TOO_SMALL;
    const std::uint64_t number = Get64(m_reply.data()) & 0x0000FFFFFFFFFFFFull;
    const std::uint8_t* got = m_reply.data() + NTFS_FILE_RECORD_OUTPUT_HEADER;
    if (number > asked) return STATUS_FILE_CORRUPT_ERROR;
    if ((Get16(got + kRecFlags) & kRecFlagInUse) == 0 || Get64(got + kRecBaseRecord) != 0) {
      // Stops at record 0, where subtracting one would wrap to a huge unsigned number.
      if (number == 0) return STATUS_NO_SUCH_FILE;
      asked = number - 1;
      continue;
    }
    std::memcpy(destination, got, m_recordSize);
    m_currentRecord = static_cast<std::uint32_t>(number);
    *found = static_cast<std::uint32_t>(number);
    return STATUS_SUCCESS;
  }
}

NTSTATUS CNtfsReadContext::ReadVolumeClusters(std::uint64_t first, std::uint64_t count, std::uint8_t* destination) {
  const std::uint64_t length = count << m_clusterShift;
  // The volume read takes a 32-bit length. With 4096-byte clusters the largest accepted count is
  // 1048575, since one more makes exactly 4 GB.
  if (length > 0xFFFFFFFFull) return STATUS_INVALID_PARAMETER;
  std::uint32_t done = 0;
  NTSTATUS status =
      m_source->ReadVolume(first << m_clusterShift, destination, static_cast<std::uint32_t>(length), &done);
  if (status < 0) return status;
  // A read that succeeds but comes up short is an error here, so success means that every
  // requested cluster was filled.
  return done < length ? STATUS_END_OF_FILE : STATUS_SUCCESS;
}

bool CNtfsReadContext::IsValidAttributeRecord(const std::uint8_t* record, std::uint32_t offset) const {
  const std::uint64_t size = m_recordSize;
  // The common header must fit before any field is read. In a 1024-byte record, offset 1000 fails
  // because 1000 + 24 reaches the end.
  if (offset % 8 != 0 || std::uint64_t{offset} + 24 >= size) return false;
  const std::uint8_t* a = record + offset;
  const std::uint32_t length = Get32(a + kAttrLength);
  // The sum is taken in 64 bits so a huge length cannot wrap past the check. Ending strictly
  // before the record's end leaves at least 8 bytes for the end marker, as both values are
  // multiples of 8. That same multiple makes 24 the smallest length that passes.
  if (static_cast<std::int32_t>(length) < 0 || std::uint64_t{offset} + length >= size || length < 23 ||
      length % 8 != 0) {
    return false;
  }
  // The name is compared byte for byte when ordinals are counted, so it
  // must lie inside the attribute.
  const std::uint32_t name_length = Rd8(a + kAttrNameLength);
  // The name length counts 16-bit characters: a name of 4 at offset 24 ends at 32, which may not
  // exceed the attribute's length.
  if (name_length != 0 && std::uint32_t{Get16(a + kAttrNameOffset)} + 2 * name_length > length) return false;

  const std::uint8_t form = Rd8(a + kAttrNonResident);
  std::uint32_t value_length = 0;
  if (form == 0) {
    const std::uint32_t value_offset = Get16(a + kAttrValueOffset);
    value_length = Get32(a + kAttrValueLength);
    if (value_offset < 23 || std::uint64_t{offset} + 23 >= size || static_cast<std::int32_t>(value_length) < 0 ||
        std::uint64_t{value_offset} + value_length > length) {
      return false;
    }
  } else if (form == 1) {
    // The sizes are read from the header up to byte 64, and the mapping
    // pairs run from their offset to the end of the attribute.
    const std::uint32_t pairs_offset = Get16(a + kAttrPairsOffset);
    if (length < kAttrNonResidentHeader || pairs_offset < 39 || pairs_offset >= length ||
        std::uint64_t{offset} + 39 >= size) {
      return false;
    }
  } else {
    return false;
  }

  // Null for a non-resident attribute, so the cases below must test the form before they read the
  // value.
  const std::uint8_t* value = form == 0 ? a + Get16(a + kAttrValueOffset) : nullptr;
  switch (Get32(a + kAttrType)) {
    case kTypeStandardInformation:
      return form == 0 && value_length >= 40;
    case kTypeFileName:
      // The value has 66 fixed bytes and 2 per character, so a 10-character name needs 86. The
      // test for 68 comes first so that the length byte is known to lie inside the value.
      return form == 0 && value_length >= 68 && value_length >= 66u + 2u * Rd8(value + kFnNameLength);
    case kTypeVolumeInformation:
      return form == 0 && value_length >= 12;
    case kTypeAttributeList: {
      // A non-resident list must be uncompressed, start at cluster 0, be fully initialized and
      // hold between 8 and 0x40000 bytes. The upper bound limits how much a reader has to take in
      // for one list.
      if (form == 0) return true;
      const std::uint64_t allocated = Get64(a + kAttrAllocatedSize);
      const std::uint64_t data = Get64(a + kAttrDataSize);
      return Rd8(a + kAttrCompressionUnit) == 0 && Get64(a + kAttrLowestVcn) == 0 && allocated % m_clusterSize == 0 &&
             data <= 0x40000 && data <= allocated && data % 8 == 0 && Get64(a + kAttrInitializedSize) == data &&
             data != 0;
    }
    default:
      // Other types pass on the header checks alone, so code that decodes their values must check
      // the contents itself.
      return true;
  }
}

NTSTATUS CNtfsReadContext::ValidateRecord(const std::uint8_t* record) const {
  const std::uint32_t size = m_recordSize;
  if (Get32(record) != kRecordSignature) return STATUS_FILE_CORRUPT_ERROR;
  if (Get32(record + kRecBytesAllocated) != size) return STATUS_FILE_CORRUPT_ERROR;
  const std::uint32_t in_use = Get32(record + kRecBytesInUse);
  const std::uint32_t first = Get16(record + kRecFirstAttribute);
  // The first attribute may start no later than 8 bytes before the end, which leaves room for at
  // least an end marker.
  if (in_use % 8 != 0 || in_use > size || first % 8 != 0 || first > size - 8) return STATUS_FILE_CORRUPT_ERROR;
  if ((Get16(record + kRecFlags) & kRecFlagInUse) == 0) return STATUS_NO_SUCH_FILE;
  std::uint32_t offset = first;
  std::uint32_t previous_type = 0;
  for (;;) {
    if (std::uint64_t{offset} + 4 > size) return STATUS_FILE_CORRUPT_ERROR;
    const std::uint32_t type = Get32(record + offset);
    if (type == kAttrEnd) break;
    // NTFS keeps attributes in ascending type order. Equal types may follow each other, as a file
    // can have several attributes of one type.
    if (!IsValidAttributeRecord(record, offset) || type < previous_type) return STATUS_FILE_CORRUPT_ERROR;
    previous_type = type;
    // An accepted length is at least 24, so the offset grows on each pass and the loop cannot
    // stall.
    offset += Get32(record + offset + kAttrLength);
  }
  // The used size must end just after the 4-byte end marker, rounded up to 8. A marker at offset
  // 336 gives (336 + 11) rounded down to 344.
  if (in_use != ((offset + 4 + 7) & ~7u)) return STATUS_FILE_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

// NTFS replaces the last two bytes of each sector with a common number when it writes a record and
// keeps the real bytes in an array. This puts them back.
NTSTATUS ApplyUpdateSequence(std::uint8_t* record, std::uint32_t size, std::uint32_t bytes_per_sector) {
  if (bytes_per_sector < 256 || size < bytes_per_sector || size % bytes_per_sector != 0)
    return STATUS_INVALID_PARAMETER;
  const std::uint32_t array_offset = Get16(record + kRecUsaOffset);
  const std::uint32_t count = Get16(record + kRecUsaCount);
  // The array holds the number plus one entry per sector, so 1024 bytes in 512-byte sectors need a
  // count of 3. It must end before the first sector's last two bytes, or restoring them would
  // overwrite the array.
  if (count != size / bytes_per_sector + 1 || array_offset % 2 != 0 || array_offset < 8 ||
      std::uint64_t{array_offset} + 2ull * count > bytes_per_sector - 2) {
    return STATUS_FILE_CORRUPT_ERROR;
  }
  const std::uint16_t number = Get16(record + array_offset);
  // All sectors are compared before any is changed, so a mismatch, the sign of an incomplete
  // write, leaves the record unmodified.
  for (std::uint32_t i = 1; i < count; ++i) {
    if (Get16(record + i * bytes_per_sector - 2) != number) return STATUS_FILE_CORRUPT_ERROR;
  }
  for (std::uint32_t i = 1; i < count; ++i) {
    Put16(record + i * bytes_per_sector - 2, Get16(record + array_offset + 2 * i));
  }
  return STATUS_SUCCESS;
}

}  // namespace ntfsrec
