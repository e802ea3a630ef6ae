// The walk over the attributes of a file record and over the entries of an
// attribute list: name ordinals, the default attribute, the information
// record, the name list and the collection of non-resident attributes. The
// record was validated first, so every attribute header lies inside it.
#include <algorithm>
#include <cstring>
#include <new>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/ntfs/NtfsReadContext.h"

namespace ntfsrec {

namespace {

// As an NTSTATUS this value is negative, yet here it means that a partial result was written. That
// is why the error tests below read "negative and not kOverflow", and why overflow flags in the
// state and the name builder carry the condition between calls.
constexpr NTSTATUS kOverflow = STATUS_BUFFER_OVERFLOW;

// The 8 bytes compared are the four UTF-16 characters. The length is tested first, so a shorter
// name is not read past its end.
bool IsI30(const std::uint8_t* name, std::uint32_t length) {
  static const char16_t kI30[4] = {u'$', u'I', u'3', u'0'};
  return length == 4 && std::memcmp(name, kI30, 8) == 0;
}

// Appends one file name to the caller's list, whose first 4 bytes count the names and whose next 4
// sum their sizes. The value must be that of a file-name attribute.
void AddName(NameListBuilder* names, const std::uint8_t* value) {
  const std::uint32_t name_bytes = 2u * Rd8(value + kFnNameLength);
  const std::uint32_t entry = trevfs::NameListEntrySize(name_bytes);
  std::uint8_t* list = names->list;
  // The header counts every name, so a caller whose buffer was too small
  // learns how much the whole list needs.
  Put32(list, Get32(list) + 1);
  Put32(list + 4, Get32(list + 4) + entry);
  // A name that does not fit leaves next and previous alone, so a shorter name met later can still
  // be stored. The count in the header may then exceed the number of entries in the buffer.
  if (std::uint64_t{names->next} + entry > names->limit) {
    names->overflow = true;
    return;
  }
  // Entries are chained by relative offsets, written into the earlier entry once its successor is
  // known to fit. A previous of 0 marks the first entry, and the last one keeps the 0 written
  // below.
  if (names->previous != 0) Put32(list + names->previous, names->next - names->previous);
  std::uint8_t* e = list + names->next;
  Put32(e + 0, 0);
  Put32(e + 4, Rd8(value + kFnNameKind));
  // Only the low 32 bits of the parent reference are kept, so the sequence number in its top 16
  // bits is dropped.
  Put64(e + 8, Get32(value + kFnParent));
  Put16(e + 16, static_cast<std::uint16_t>(name_bytes));
  std::memcpy(e + 18, value + kFnName, name_bytes);
  Put16(e + 18 + name_bytes, 0);
  names->previous = names->next;
  names->next += entry;
}

// Appends one 8-byte entry of type and ordinal behind the 8-byte header. Unlike the name list, the
// count covers only what was stored.
void AddNonResident(AttributeWalkState* state, std::uint32_t type, std::uint16_t ordinal) {
  std::uint8_t* list = state->nonresident_list;
  const std::uint32_t count = Get32(list);
  // The test is for the header plus count + 1 entries. With a 24-byte buffer, counts 0 and 1 need
  // 16 and 24 bytes and pass, while count 2 needs 32 and sets the overflow.
  if (std::uint64_t{count} * 8 + 16 > state->nonresident_list_size) {
    state->overflow = true;
    return;
  }
  std::uint8_t* e = list + 8 + count * 8;
  Put32(e, type);
  Put16(e + 4, ordinal);
  Put16(e + 6, 0);
  Put32(list, count + 1);
}

// One parsed attribute-list entry.
struct ListEntry {
  // Position of the entry within the list, in bytes.
  std::uint32_t offset;
  std::uint32_t type;
  std::uint32_t name_length;  // characters
  // Points into the list buffer and is not terminated, so the buffer must stay in place while
  // names are compared.
  const std::uint8_t* name;
  std::uint64_t lowest_vcn;
  // Low 32 bits of the file reference, without its sequence number.
  std::uint32_t record;
  std::uint16_t instance;
  // Number of the attribute among those of its type. Parts of one split attribute share it.
  std::uint16_t ordinal;
};

// Reads the list's entries, checking each (the first the standard
// information, the later parts of an attribute at growing virtual
// clusters) and numbering the attributes of each type in order.
NTSTATUS ReadListEntries(const std::uint8_t* list, std::uint32_t end, std::vector<ListEntry>* entries) {
  std::uint32_t pos = 0;
  while (pos < end) {
    // The fixed part of an entry must lie inside the list before its fields are read.
    if (std::uint64_t{pos} + kAleMinimum > end) return STATUS_FILE_CORRUPT_ERROR;
    const std::uint8_t* e = list + pos;
    const std::uint32_t length = Get16(e + kAleLength);
    const std::uint32_t name_length = Rd8(e + kAleNameLength);
    const std::uint32_t name_offset = Rd8(e + kAleNameOffset);
    const std::uint64_t entry_end = std::uint64_t{pos} + length;
    // A length must be a multiple of 8 and at least 28, which makes 32 the smallest accepted. It
    // also means a zero length is refused and the loop moves forward each time. What remains after
    // an entry must be nothing or room for another fixed part.
    if (name_offset < kAleMinimum || name_offset + 2 * name_length > length || length % 8 != 0 || length < 28 ||
        entry_end > end || (entry_end != end && entry_end + kAleMinimum > end)) {
      return STATUS_FILE_CORRUPT_ERROR;
    }
    ListEntry entry{pos,
                    Get32(e + kAleType),
                    name_length,
                    e + name_offset,
                    Get64(e + kAleLowestVcn),
                    static_cast<std::uint32_t>(Get64(e + kAleReference)),
                    Get16(e + kAleInstance),
                    0};
    if (entries->empty()) {
      if (entry.type != kTypeStandardInformation || name_length != 0) return STATUS_FILE_CORRUPT_ERROR;
    } else {
      const ListEntry& previous = entries->back();
      // Types may not decrease. The ordinals and the choice of the default target both rely on
      // equal types standing together.
      if (entry.type < previous.type) return STATUS_FILE_CORRUPT_ERROR;
      const bool same = entry.type == previous.type && name_length == previous.name_length &&
                        (name_length == 0 || std::memcmp(entry.name, previous.name, 2 * name_length) == 0);
      if (same) {
        // Several file names can belong to one record, each starting at cluster 0, so they are
        // exempt from the growth rule. They are unnamed attributes and therefore all get the same
        // ordinal.
        if (entry.type != kTypeFileName && entry.lowest_vcn <= previous.lowest_vcn) return STATUS_FILE_CORRUPT_ERROR;
        entry.ordinal = previous.ordinal;
      } else {
        // A new attribute has to begin with its first part. Otherwise the start of its data would
        // be absent without notice.
        if (entry.lowest_vcn != 0) return STATUS_FILE_CORRUPT_ERROR;
        // Ordinal 0 of a type is kept for the unnamed attribute. An unnamed stream followed by "a"
        // and "b" gives 0, 1, 2, while "a" and "b" alone give 1, 2. WalkRecordAttributes numbers
        // the same way, so a selector means the same with or without a list.
        entry.ordinal = entry.type != previous.type ? (name_length != 0 ? 1 : 0) : previous.ordinal + 1;
      }
    }
    if (entries->empty() && entry.lowest_vcn != 0) return STATUS_FILE_CORRUPT_ERROR;
    try {
      entries->push_back(entry);
    } catch (const std::bad_alloc&) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    pos = static_cast<std::uint32_t>(entry_end);
  }
  return STATUS_SUCCESS;
}

// The default target: the first data or index entry, and an index
// allocation after an index root.
void ChooseDefaultTarget(const std::vector<ListEntry>& entries, std::uint32_t* type, std::uint16_t* ordinal) {
  // The caller passes a type of 0. With types 0x10, 0x30, 0x90, 0xA0 the root is taken first and
  // then replaced by the allocation. With 0x80 the first data entry stays chosen, since the second
  // branch asks for a root.
  for (const ListEntry& e : entries) {
    if (*type == 0 && (e.type == kTypeData || e.type == kTypeIndexRoot || e.type == kTypeIndexAllocation)) {
      *type = e.type;
      *ordinal = e.ordinal;
    } else if (*type == kTypeIndexRoot && e.type == kTypeIndexAllocation) {
      *type = e.type;
      *ordinal = e.ordinal;
      return;
    }
  }
}

}  // namespace

// Remembers type and name of the chosen attribute in the context and, if asked, adds its size to
// the information record. The name is copied because the record buffer may be reused.
void CNtfsReadContext::Select(const std::uint8_t* record, std::uint32_t offset, trevfs::AttributeInformation* info) {
  const std::uint8_t* a = record + offset;
  const std::uint32_t type = Get32(a + kAttrType);
  m_selected = true;
  m_selectedType = type;
  const std::uint32_t name_length = Rd8(a + kAttrNameLength);
  const std::uint8_t* name = a + Get16(a + kAttrNameOffset);
  m_selectedName.resize(name_length);
  if (name_length != 0) std::memcpy(m_selectedName.data(), name, 2 * name_length);
  if (info == nullptr) return;
  // 0x10 is the directory attribute bit. It is added with OR, so the attributes taken from the
  // standard information survive.
  if (type == kTypeIndexRoot || type == kTypeIndexAllocation) info->FileAttributes |= 0x10;
  if (Rd8(a + kAttrNonResident) == 0) {
    info->SizeHigh = 0;
    info->SizeLow = Get32(a + kAttrValueLength);
  } else if (Get64(a + kAttrLowestVcn) == 0) {
    const std::uint64_t size = Get64(a + kAttrDataSize);
    info->SizeHigh = static_cast<std::uint32_t>(size >> 32);
    info->SizeLow = static_cast<std::uint32_t>(size);
  }
}

// Turns the selected attribute into output: a resident value is copied, a non-resident one goes
// through DecodeMappingPairs. For a split attribute this runs once per part with the same state,
// so next_vcn, the counts and the overflow flag carry over.
NTSTATUS CNtfsReadContext::FinishSelection(const std::uint8_t* record, std::uint32_t offset,
                                           AttributeWalkState* state) {
  const std::uint8_t* a = record + offset;
  const std::uint32_t length = Get32(a + kAttrLength);
  if (Rd8(a + kAttrNonResident) == 0) {
    const std::uint32_t value_length = Get32(a + kAttrValueLength);
    state->allocated_size = state->data_size = state->initialized_size = value_length;
    state->resident = true;
    if (state->data != nullptr) {
      // A small attribute kept in the record: its value is the data.
      const std::uint64_t start = state->first_vcn << m_clusterShift;
      if (start < value_length) {
        const std::uint32_t want = value_length - static_cast<std::uint32_t>(start);
        const std::uint32_t room = state->data_capacity - state->data_written;
        // A 700-byte value read from cluster 0 into a 512-byte buffer copies 512 bytes and sets
        // the overflow.
        const std::uint32_t take = std::min(want, room);
        std::memcpy(state->data + state->data_written, a + Get16(a + kAttrValueOffset) + start, take);
        state->data_written += take;
        if (take < want) state->overflow = true;
      }
    }
    return state->overflow ? kOverflow : STATUS_SUCCESS;
  }
  if (Rd8(a + kAttrCompressionUnit) > 4) return STATUS_FILE_CORRUPT_ERROR;
  const std::uint64_t lowest = Get64(a + kAttrLowestVcn);
  const std::int64_t highest = static_cast<std::int64_t>(Get64(a + kAttrHighestVcn));
  // The highest cluster may be one below the lowest: an empty attribute has lowest 0 and highest
  // -1. Cluster numbers must otherwise fit in 32 bits.
  if (lowest > 0xFFFFFFFFull || highest > 0xFFFFFFFFll || highest < static_cast<std::int64_t>(lowest) - 1) {
    return STATUS_FILE_CORRUPT_ERROR;
  }
  if (lowest == 0) {
    state->allocated_size = Get64(a + kAttrAllocatedSize);
    state->data_size = Get64(a + kAttrDataSize);
    state->initialized_size = Get64(a + kAttrInitializedSize);
  }
  // This part ends before the requested range, or is empty. Moving next_vcn past it lets the
  // following part pass the continuity test.
  if (highest < static_cast<std::int64_t>(state->first_vcn)) {
    state->next_vcn = static_cast<std::uint64_t>(highest + 1);
    return state->overflow ? kOverflow : STATUS_SUCCESS;
  }
  // Parts must join without a gap or an overlap, because the extents are built by adding up run
  // lengths from next_vcn.
  if (state->next_vcn != lowest) return STATUS_FILE_CORRUPT_ERROR;
  const std::uint32_t pairs = Get16(a + kAttrPairsOffset);
  NTSTATUS status = DecodeMappingPairs(a + pairs, length - pairs, state);
  if (status < 0 && status != kOverflow) return status;
  return state->overflow ? kOverflow : status;
}

// Walks one record in two ways. Without a filter it numbers the attributes itself and looks for
// the target, or hands over to WalkAttributeListEntries when it meets a list. With a filter, which
// that method passes, it visits just the attribute with that instance number.
NTSTATUS CNtfsReadContext::WalkRecordAttributes(const std::uint8_t* record, AttributeWalkState* state,
                                                trevfs::AttributeInformation* info, NameListBuilder* names,
                                                const std::uint16_t* filter) {
  NTSTATUS status = ValidateRecord(record);
  if (status != STATUS_SUCCESS) return status;
  // Zero stands for "no bound" in both fields. They are replaced here once, in the outer call,
  // before the list walk compares against them.
  if (filter == nullptr && state != nullptr) {
    if (state->last_vcn == 0) state->last_vcn = ~std::uint64_t{0};
    if (state->limit == 0) state->limit = ~std::uint64_t{0};
  }
  // With a non-resident list in the state, the walk only collects: nothing is selected and no
  // mapping pairs of the collected attributes are decoded.
  const bool collecting = state != nullptr && state->nonresident_list != nullptr;
  const bool default_target = m_targetType == 0;
  std::uint32_t default_type = 0;
  bool matched_filter = false;
  bool selected_here = false;
  std::uint32_t selected_offset = 0;
  std::uint32_t previous_type = 0;
  const std::uint8_t* previous_name = nullptr;
  std::uint32_t previous_name_length = 0;
  std::uint16_t ordinal = 0;

  std::uint32_t offset = Get16(record + kRecFirstAttribute);
  for (;;) {
    const std::uint8_t* a = record + offset;
    const std::uint32_t type = Get32(a + kAttrType);
    if (type == kAttrEnd) break;
    const std::uint32_t next = offset + Get32(a + kAttrLength);
    const std::uint32_t next_type = Get32(record + next);
    const std::uint32_t name_length = Rd8(a + kAttrNameLength);
    const std::uint8_t* name = a + Get16(a + kAttrNameOffset);
    if (filter != nullptr && Get16(a + kAttrInstance) != *filter) {
      offset = next;
      continue;
    }
    if (filter != nullptr) {
      // The ordinal comes from the list entry. Counting inside an extension record would start
      // again at the wrong number, as it holds only some of the attributes.
      ordinal = m_visitOrdinal;
    } else {
      if (type != previous_type) {
        ordinal = name_length != 0 ? 1 : 0;
      } else if (name_length != previous_name_length ||
                 (name_length != 0 && std::memcmp(name, previous_name, 2 * name_length) != 0)) {
        ++ordinal;
      }
      previous_type = type;
      previous_name = name;
      previous_name_length = name_length;
    }
    const bool resident = Rd8(a + kAttrNonResident) == 0;
    const std::uint8_t* value = resident ? a + Get16(a + kAttrValueOffset) : nullptr;

    if (type == kTypeStandardInformation && info != nullptr) {
      info->FileAttributes |= Get32(value + kSiFileAttributes);
      info->CreationTime = Get64(value + kSiCreationTime);
      info->LastAccessTime = Get64(value + kSiLastAccessTime);
      info->LastWriteTime = Get64(value + kSiLastWriteTime);
    }
    // The list covers the whole file, so its walk replaces the rest of this one. File names have a
    // higher type than the list and were not counted yet, so no link is counted twice. A filtered
    // visit does not follow the list again.
    if (type == kTypeAttributeList && filter == nullptr) {
      return WalkAttributeListEntries(record, offset, state, info, names);
    }
    if (type == kTypeFileName) {
      // A short name is an alias of a long one and adds no link: a file with one long and one
      // short name counts 1.
      if (info != nullptr && Rd8(value + kFnNameKind) != kNameKindShort) ++info->NumberOfLinks;
      if (names != nullptr) AddName(names, value);
    }
    bool match = false;
    if (filter != nullptr) {
      matched_filter = true;
      if (type == m_targetType) {
        match = true;
      } else if (type != kTypeStandardInformation && type != kTypeFileName && type != kTypeIndexRoot) {
        return STATUS_FILE_CORRUPT_ERROR;
      }
    } else if (default_target) {
      // Without a selector the unnamed data is taken, or else the $I30 index root, which gives way
      // to an index allocation following it.
      if (type == kTypeData && name_length == 0 && default_type == 0) {
        default_type = type;
        match = true;
      } else if (type == kTypeIndexRoot && IsI30(name, name_length)) {
        default_type = type;
        match = true;
      } else if (type == kTypeIndexAllocation && default_type == kTypeIndexRoot) {
        default_type = type;
        match = true;
      }
    } else {
      match = !selected_here && type == m_targetType && ordinal == m_targetOrdinal;
    }
    // Only the part at virtual cluster 0 is collected, so an attribute split over several records
    // is listed once.
    if (collecting && !resident && Get64(a + kAttrLowestVcn) == 0) AddNonResident(state, type, ordinal);
    if (match && !collecting) {
      Select(record, offset, info);
      selected_here = true;
      selected_offset = offset;
    }
    if (filter != nullptr) break;
    // Attributes are ordered by type, so the walk can end early. It goes on after a default index
    // root while an index allocation may still follow, and while file names may still come for the
    // information or the name list.
    if (selected_here && !collecting && !(default_type == kTypeIndexRoot && next_type <= kTypeIndexAllocation) &&
        !((info != nullptr || names != nullptr) && next_type <= kTypeFileName)) {
      break;
    }
    offset = next;
  }

  if (filter != nullptr && !matched_filter) return STATUS_NO_SUCH_FILE;
  // Overflow is reported ahead of a missing target, since the caller then holds a partial list to
  // use.
  if ((state != nullptr && state->overflow) || (names != nullptr && names->overflow)) return kOverflow;
  if (collecting) return STATUS_SUCCESS;
  if (filter != nullptr && !selected_here) return STATUS_SUCCESS;  // a name or the information, visited for them
  if (!selected_here) return STATUS_NO_SUCH_FILE;
  if (state == nullptr) return STATUS_SUCCESS;
  return FinishSelection(record, selected_offset, state);
}

// Supplies the list as one block of memory. A resident list goes into the caller's vector, which
// must outlive the entries parsed from it; a non-resident one is read from its clusters into a
// cache that serves one base record at a time.
NTSTATUS CNtfsReadContext::LoadAttributeList(const std::uint8_t* record, std::uint32_t list_offset,
                                             const std::uint8_t** list, std::uint32_t* list_end,
                                             std::vector<std::uint8_t>* resident_copy) {
  const std::uint8_t* a = record + list_offset;
  if (Rd8(a + kAttrNonResident) == 0) {
    const std::uint32_t length = Get32(a + kAttrValueLength);
    try {
      resident_copy->assign(a + Get16(a + kAttrValueOffset), a + Get16(a + kAttrValueOffset) + length);
    } catch (const std::bad_alloc&) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    *list = resident_copy->data();
    *list_end = length;
    return STATUS_SUCCESS;
  }
  if (m_listCacheRecord != m_baseRecord) {
    // The cache is marked empty before it is refilled, and gets its record number only at the end.
    // A failure in between then cannot leave a half-read list to be taken for a good one.
    m_listCacheRecord = 0xFFFFFFFF;
    // Validation bounds the list to 256 KiB; room for whole clusters of it,
    // behind 32 bytes that take the copy of its first entry.
    const std::uint32_t size = Get32(a + kAttrInitializedSize);
    // Rounds up to whole clusters, which needs a cluster size that is a power of two. With
    // 4096-byte clusters, 4800 bytes of list become 8192.
    const std::uint32_t clusters_bytes = (size + m_clusterSize - 1) & ~(m_clusterSize - 1);
    try {
      m_listCache.assign(std::size_t{clusters_bytes} + 32, 0);
    } catch (const std::bad_alloc&) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    AttributeWalkState list_state;
    list_state.last_vcn = ~std::uint64_t{0};
    list_state.limit = ~std::uint64_t{0};
    list_state.data = m_listCache.data() + 32;
    list_state.data_capacity = clusters_bytes;
    const std::uint32_t pairs = Get16(a + kAttrPairsOffset);
    NTSTATUS status = DecodeMappingPairs(a + pairs, Get32(a + kAttrLength) - pairs, &list_state);
    // The mapping may cover more clusters than the list uses. Running out of buffer is accepted
    // once all initialized bytes have been read.
    if (status < 0 && !(status == kOverflow && list_state.data_written >= size)) return status;
    if (list_state.data_written < size) return STATUS_FILE_CORRUPT_ERROR;
    std::uint8_t* first = m_listCache.data() + 32;
    // The first entry must fill exactly the 32 bytes kept free in front, otherwise the exchange
    // below would cut into its neighbour.
    if (Get32(first + kAleType) != kTypeStandardInformation || Get16(first + kAleLength) != 32 ||
        Rd8(first + kAleNameLength) != 0) {
      return STATUS_FILE_CORRUPT_ERROR;
    }
    // The entry of the standard information moves to the front and its
    // place names the list itself, so that the list takes part in the
    // ordinals and in the collection of non-resident attributes.
    std::memcpy(m_listCache.data(), first, 32);
    std::memset(first, 0, 32);
    Put32(first + kAleType, kTypeAttributeList);
    Put16(first + kAleLength, 32);
    first[kAleNameOffset] = kAleMinimum;
    Put64(first + kAleReference, m_baseRecord);
    // With its real instance number, the made-up entry leads the filtered visit to the list
    // attribute in the base record.
    Put16(first + kAleInstance, Get16(a + kAttrInstance));
    // The list has grown by the entry in front: 4800 bytes now end at 4832.
    m_listCacheEnd = 32 + size;
    m_listCacheRecord = m_baseRecord;
  }
  *list = m_listCache.data();
  *list_end = m_listCacheEnd;
  return STATUS_SUCCESS;
}

// Follows the list over the records that hold the attributes. All entries are parsed first, the
// parts overlapping the requested range are worked out, and each needed entry is then visited by a
// filtered WalkRecordAttributes.
NTSTATUS CNtfsReadContext::WalkAttributeListEntries(const std::uint8_t* record, std::uint32_t list_offset,
                                                    AttributeWalkState* state, trevfs::AttributeInformation* info,
                                                    NameListBuilder* names) {
  // A list names records that must not hold a list of their own; a damaged
  // volume that loops back here is refused rather than followed.
  if (m_listDepth != 0) return STATUS_FILE_CORRUPT_ERROR;
  const std::uint8_t* list = nullptr;
  std::uint32_t end = 0;
  std::vector<std::uint8_t> resident_copy;
  NTSTATUS status = LoadAttributeList(record, list_offset, &list, &end, &resident_copy);
  if (status != STATUS_SUCCESS) return status;

  std::vector<ListEntry> entries;
  if ((status = ReadListEntries(list, end, &entries)) != STATUS_SUCCESS) return status;

  const bool collecting = state != nullptr && state->nonresident_list != nullptr;
  const bool targeting = state != nullptr && !collecting;
  // The choice is stored in the context because the filtered visits compare each attribute with
  // these members.
  if (m_targetType == 0) ChooseDefaultTarget(entries, &m_targetType, &m_targetOrdinal);
  auto is_target = [&](const ListEntry& e) { return e.type == m_targetType && e.ordinal == m_targetOrdinal; };
  // The end of an entry's virtual clusters: the next entry of the same attribute.
  auto range_end = [&](std::size_t i) {
    if (i + 1 < entries.size() && is_target(entries[i + 1])) return entries[i + 1].lowest_vcn;
    return ~std::uint64_t{0};
  };
  // A part is wanted if it overlaps first_vcn to last_vcn. For parts starting at 0, 100 and 250
  // and a range of 120 to 200, only the second is, as it covers 100 up to 250. An index root is
  // never wanted here.
  auto wanted = [&](std::size_t i) {
    return targeting && m_targetType != kTypeIndexRoot && is_target(entries[i]) &&
           entries[i].lowest_vcn <= state->last_vcn && range_end(i) > state->first_vcn;
  };
  std::size_t last_wanted = entries.size();
  if (targeting) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (wanted(i)) last_wanted = i;
    }
    if (last_wanted == entries.size()) return STATUS_NO_SUCH_FILE;
  }

  ++m_listDepth;
  status = STATUS_SUCCESS;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& e = entries[i];
    const bool want = wanted(i);
    if (targeting && is_target(e) && !want && i < last_wanted) {
      // Leading parts are passed over without reading their records. In the example above next_vcn
      // becomes 100, which is where the first wanted part must begin.
      state->next_vcn = range_end(i);
      continue;
    }
    // File names are visited for the information record too: its link
    // count would otherwise miss every name kept in an extension record.
    const bool visit = want || (collecting && e.lowest_vcn == 0) ||
                       (e.type == kTypeFileName && (names != nullptr || info != nullptr)) ||
                       (e.type == kTypeStandardInformation && info != nullptr);
    if (!visit) continue;
    if (collecting) {
      // While collecting, each entry becomes the target in turn, so that its type passes the check
      // in the filtered visit.
      m_targetType = e.type;
      m_targetOrdinal = e.ordinal;
    }
    m_visitOrdinal = e.ordinal;
    if (want && e.lowest_vcn != state->next_vcn) {
      status = STATUS_FILE_CORRUPT_ERROR;
      break;
    }
    NTSTATUS read = QueryFileRecord(e.record, false, m_extension.data());
    if (read != STATUS_SUCCESS) {
      status = read;
      break;
    }
    // An extension record must belong to the record whose list names it.
    const std::uint64_t base = Get64(m_extension.data() + kRecBaseRecord) & 0x0000FFFFFFFFFFFFull;
    if (e.record != m_baseRecord && base != m_baseRecord) {
      status = STATUS_FILE_CORRUPT_ERROR;
      break;
    }
    const std::uint16_t instance = e.instance;
    NTSTATUS walked = WalkRecordAttributes(m_extension.data(), state, info, names, &instance);
    // DecodeMappingPairs treats record 0 specially by this member, so it is set back to the base
    // record after each visit.
    m_currentRecord = m_baseRecord;
    if (walked < 0 && walked != kOverflow) {
      status = walked;
      break;
    }
    if (walked == kOverflow) {
      status = kOverflow;
      // A name walk continues after an overflow so that the header still counts the remaining
      // names. Other walks have nothing to gain from more entries.
      if (names == nullptr) break;
    }
    // File names sort ahead of data and index entries, so stopping at the last wanted part of such
    // a target loses no link.
    if (want && (i == last_wanted || state->delivered >= state->limit)) break;
  }
  // Failures inside the loop use break so that this line is reached. A return there would leave
  // the depth raised, and the next list walk would be refused as corrupt.
  --m_listDepth;
  if (status < 0 && status != kOverflow) return status;
  if ((state != nullptr && state->overflow) || (names != nullptr && names->overflow)) return kOverflow;
  return status;
}

// Decodes the runs of one attribute part, each a header byte, a length and a signed distance from
// the previous run's location. The bytes 21 10 00 02 give 16 clusters at 512. Depending on the
// state, the runs become data read from the volume or pairs of extents.
NTSTATUS CNtfsReadContext::DecodeMappingPairs(const std::uint8_t* pairs, std::uint32_t length,
                                              AttributeWalkState* state) {
  const std::int64_t total_clusters = m_volume.TotalClusters.QuadPart;
  std::int64_t lcn = 0;
  std::uint32_t pos = 0;
  bool first_run = true;
  for (;;) {
    if (pos >= length) return STATUS_FILE_CORRUPT_ERROR;  // no end byte
    const std::uint8_t header = pairs[pos];
    if (header == 0) break;
    const std::uint32_t length_size = header & 0x0F;
    const std::uint32_t offset_size = header >> 4;
    // The record with number 0 is the file table itself, which may not contain holes.
    if (offset_size == 0 && m_currentRecord == 0) return STATUS_FILE_INVALID;
    // The comparison with >= keeps at least one byte after the run for the end byte or the next
    // header. A length with its top bit set would be negative and is refused.
    if (length_size == 0 || length_size > 8 || offset_size > 8 ||
        std::uint64_t{pos} + 1 + length_size + offset_size >= length || (pairs[pos + length_size] & 0x80) != 0 ||
        length_size > 4 || offset_size > 4) {
      return STATUS_FILE_CORRUPT_ERROR;
    }
    std::uint64_t run_length = 0;
    for (std::uint32_t i = length_size; i > 0; --i) run_length = (run_length << 8) | pairs[pos + i];
    bool has_clusters = offset_size != 0;
    if (offset_size != 0) {
      const std::uint8_t* field = pairs + pos + 1 + length_size;
      // A lone FF as the first distance marks a hole and leaves the location at 0. A following
      // distance of 32 then leads to cluster 32, not 31.
      if (first_run && offset_size == 1 && field[0] == 0xFF) {
        has_clusters = false;
      } else {
        // The highest byte brings the sign and the lower ones are added to it: the bytes 38 FF
        // give -1 * 256 + 56 = -200.
        std::int64_t delta = static_cast<std::int8_t>(field[offset_size - 1]);
        for (std::uint32_t i = offset_size - 1; i > 0; --i) delta = delta * 256 + field[i - 1];
        lcn += delta;
        // A location of 0 or -1 counts as a hole too, but the sum is kept and later distances
        // start from it.
        if (lcn == 0 || lcn == -1) has_clusters = false;
      }
    }
    pos += 1 + length_size + offset_size;
    first_run = false;
    if (run_length == 0) return STATUS_FILE_CORRUPT_ERROR;
    if (has_clusters && (lcn < 0 || lcn + static_cast<std::int64_t>(run_length) > total_clusters ||
                         static_cast<std::uint64_t>(lcn) + run_length > 0x100000000ull)) {
      return STATUS_FILE_CORRUPT_ERROR;
    }
    std::uint64_t start = state->next_vcn;
    const std::uint64_t end = start + run_length;
    if (end > 0x100000000ull) return STATUS_FILE_CORRUPT_ERROR;
    // Advanced for skipped and cut runs as well, because the next part of the attribute is checked
    // against it.
    state->next_vcn = end;

    if (end <= state->first_vcn) continue;
    std::uint64_t run_lcn = has_clusters ? static_cast<std::uint64_t>(lcn) : 0;
    std::uint64_t count = run_length;
    if (start < state->first_vcn) {
      // A range may start inside a run with clusters, but not in the middle of a hole.
      if (!has_clusters) return STATUS_INVALID_PARAMETER;
      // With first_vcn 10 and a run of 16 clusters at 100 starting at 0, the cut is 10: 6 clusters
      // at 110 remain.
      const std::uint64_t cut = state->first_vcn - start;
      run_lcn += cut;
      count -= cut;
      start = state->first_vcn;
    }
    // The limit counts clusters on the volume only, so holes pass it freely. Once it is used up,
    // the remaining runs are still decoded and checked.
    if (has_clusters && state->limit != ~std::uint64_t{0}) {
      const std::uint64_t remaining = state->delivered < state->limit ? state->limit - state->delivered : 0;
      if (count > remaining) count = remaining;
      if (count == 0) continue;
    }
    if (state->data != nullptr) {
      const std::uint64_t room = state->data_capacity - state->data_written;
      if ((count << m_clusterShift) > room) {
        state->overflow = true;
        // Only whole clusters are delivered; if not even one fits, nothing is read.
        count = room >> m_clusterShift;
        if (count == 0) return kOverflow;
      }
      std::uint8_t* to = state->data + state->data_written;
      if (has_clusters) {
        NTSTATUS status = ReadVolumeClusters(run_lcn, count, to);
        if (status != STATUS_SUCCESS) return status;
      } else {
        // Holes read as zeros and use up buffer space, though not the limit.
        std::memset(to, 0, static_cast<std::size_t>(count << m_clusterShift));
      }
      state->data_written += static_cast<std::uint32_t>(count << m_clusterShift);
      if (has_clusters) state->delivered += count;
      if (state->overflow) return kOverflow;
      continue;
    }
    if (state->extents != nullptr) {
      if ((std::uint64_t{state->extent_count} + 1) * 16 > state->extent_capacity) {
        state->overflow = true;
        return kOverflow;
      }
      std::uint8_t* pair = state->extents + std::size_t{state->extent_count} * 16;
      // Each pair holds the virtual cluster after the run and the run's location. 16 clusters at
      // 512 followed by a hole of 8 give (16, 512) and (24, kNoLcn), so a run's length is the
      // difference to the pair before it.
      Put64(pair, start + count);
      Put64(pair + 8, has_clusters ? run_lcn : trevfs::kNoLcn);
      ++state->extent_count;
    }
    if (has_clusters) state->delivered += count;
  }
  return STATUS_SUCCESS;
}

}  // namespace ntfsrec
