/*
 * Packs and unpacks the numbers of a volume record, builds its names and opens the file or stream
 * it stands for. A record with a file reference gets its names by querying the volume, climbing
 * from parent to parent for a full path; one without a reference relies on its name node. Open
 * chooses between the two in the same way, and OpenById falls back to the full path when the
 * reference leads to no file. Handles returned by the open functions belong to the caller, which
 * CLocalScopeFileOpen can relieve of closing them.
 */
#include "engine/volume/FileOb.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/defragapi/include/ListQueries.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/io.h"
#include "win/littleendian.h"

namespace {

constexpr std::uint32_t kTypeAttributeList = 0x20;
constexpr std::uint32_t kTypeData = 0x80;
constexpr std::uint32_t kTypeIndexAllocation = 0xA0;
constexpr std::uint32_t kTypeBitmap = 0xB0;
constexpr std::uint32_t kTypeReparsePoint = 0xC0 + 0x30;
constexpr std::uint32_t kNameBufferStep = 4096;
constexpr std::size_t kNameCapacity = 513;

// A zero-filled name buffer that the walk can grow; freed on every path.
struct NameBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  ~NameBuffer() { std::free(data); }
  // The old block is freed first, so its contents are lost; on failure the buffer is left empty
  // with size 0, which the destructor can still free.
  bool Take(std::uint32_t bytes) {
    std::free(data);
    size = 0;
    data = static_cast<std::uint8_t*>(std::calloc(1, bytes));
    if (data == nullptr) return false;
    size = bytes;
    return true;
  }
};

}  // namespace

bool CFileOb::HasRegionIn(std::uint32_t first, std::uint32_t last) const {
  if (last == ~0u) last = first;
  // The bound of 32 keeps the shift within the mask's width, whatever `last` is.
  for (std::uint32_t r = first; r <= last && r < 32; ++r) {
    if ((m_regionMask & (1u << r)) != 0) return true;
  }
  return false;
}

bool CFileOb::CountMoveAttempt() {
  // The counter fills the top byte of the flags and stops at 255, so it cannot wrap to 0. The 30th
  // attempt makes the record unmovable and yields false, so 29 attempts yield true.
  const std::uint32_t attempts = std::min<std::uint32_t>(GetMoveAttempts() + 1, 0xFF);
  m_flags = (m_flags & 0x00FFFFFFu) | (attempts << 24);
  if (attempts >= kMaxMoveAttempts) {
    SetUnmovable(true);
    return false;
  }
  return true;
}

// Six bytes hold the reference: 16 bits of sequence and 32 of record number. Sequence 5 with
// record 0x1234 gives 0x0005000000001234; bits 32 to 47 are not stored and read back as 0. All
// ones in both fields is the mark for no reference, which is what storing kNoReference leaves
// behind.
std::uint64_t CFileOb::GetFileReference() const {
  const std::uint16_t sequence = Get<std::uint16_t>(kOffSequence);
  const std::uint32_t record = Get<std::uint32_t>(kOffRecord);
  if (sequence == 0xFFFF && record == 0xFFFFFFFFu) return kNoReference;
  return (std::uint64_t{sequence} << 48) | record;
}

void CFileOb::SetFileReference(std::uint64_t reference) {
  Put<std::uint16_t>(kOffSequence, static_cast<std::uint16_t>(reference >> 48));
  Put<std::uint32_t>(kOffRecord, static_cast<std::uint32_t>(reference));
}

std::uint64_t CFileOb::GetFirstCluster() const {
  // Only five bytes are copied in, so the upper three must already be zero.
  std::uint64_t v = 0;
  std::memcpy(&v, m_packed + kOffFirstCluster, 5);
  return v;
}

void CFileOb::SetFirstCluster(std::uint64_t cluster) {
  // Clamped because only the low 40 bits are stored: 2^40 would otherwise read back as cluster 0.
  const std::uint64_t v = cluster > kMaxFirstCluster ? kMaxFirstCluster : cluster;
  std::memcpy(m_packed + kOffFirstCluster, &v, 5);
}

std::uint32_t CFileOb::GetFragments() const {
  std::uint32_t v = 0;
  std::memcpy(&v, m_packed + kOffFragments, 3);
  return v;
}

void CFileOb::SetFragments(std::uint64_t fragments) {
  const std::uint32_t v = fragments > kMaxFragments ? kMaxFragments : static_cast<std::uint32_t>(fragments);
  std::memcpy(m_packed + kOffFragments, &v, 3);
}

// A sparse or compressed file can span more virtual clusters than it has allocated: with a span of
// 16 and 10 allocated the last one is 15. The count used must not be 0, as the subtraction is
// unsigned.
std::uint64_t CFileOb::GetLastVcn(bool bySpan) const {
  if (IsCompressed() || IsSparse()) return std::max<std::uint64_t>(GetVcnSpan(), GetAllocatedClusters()) - 1;
  return (bySpan ? std::uint64_t{GetVcnSpan()} : std::uint64_t{GetAllocatedClusters()}) - 1;
}

// Callers put one colon in front of the result. A named index allocation $I30 thus becomes
// :$I30:$INDEX_ALLOCATION, while an unnamed attribute list becomes ::$ATTRIBUTE_LIST, where the
// empty part between the colons is the missing stream name. An unnamed index allocation adds
// nothing, so the directory itself is addressed.
std::u16string CFileOb::GetStreamSuffix() const {
  std::u16string text = m_nameNode != nullptr ? std::u16string(m_nameNode->Name()) : std::u16string();
  switch (m_attribute.TypeCode) {
    case kTypeAttributeList:
      text += u":$ATTRIBUTE_LIST";
      break;
    case kTypeIndexAllocation:
      if (m_nameNode != nullptr) text += u":$INDEX_ALLOCATION";
      break;
    case kTypeBitmap:
      text += u":$BITMAP";
      break;
    case kTypeReparsePoint:
      text += u":$REPARSE_POINT";
      break;
    default:
      break;
  }
  return text;
}

// Makes do with what the record holds and never queries the volume, so a record with a file
// reference shows its number rather than its file name.
void CFileOb::GetDisplayName(std::u16string& text) const {
  const std::u16string number = [&] {
    std::string digits = std::to_string(GetRecordNumber());
    return std::u16string(digits.begin(), digits.end());
  }();
  const std::uint32_t type = m_attribute.TypeCode;
  if (m_nameNode == nullptr && (type == kTypeData || type == kTypeIndexAllocation)) {
    text = number;
  } else if (!HasFileReference()) {
    text.clear();
    if (m_nameNode != nullptr) text = m_nameNode->BuildPath();
  } else {
    text = number + u":" + GetStreamSuffix();
    if (text.size() > kNameCapacity - 1) text.resize(kNameCapacity - 1);
  }
}

// The buffer is the caller's and is replaced here when the list does not fit; pointer and size
// come back updated, so a walk over many records keeps the larger one. If growing fails they come
// back as null and 0.
bool ReadPrimaryName(HANDLE volume, const VolumeInfoRecord* info, std::uint32_t record, std::uint8_t*& buffer,
                     std::uint32_t& size, std::u16string& name, std::uint64_t& parent) {
  DWORD error;
  while ((error = DefragQueryNameInformation(volume, info, record, 0, size, buffer)) == ERROR_MORE_DATA) {
    std::free(buffer);
    size += kNameBufferStep;
    buffer = static_cast<std::uint8_t*>(std::calloc(1, size));
    if (buffer == nullptr) {
      size = 0;
      return false;
    }
  }
  if (error != ERROR_SUCCESS) return false;
  name.clear();
  const std::uint32_t count = win::Get32(buffer);
  std::uint32_t at = sizeof(trevfs::NameListHeader);
  for (std::uint32_t i = 0; i < count && at + sizeof(trevfs::NameListEntry) <= size; ++i) {
    trevfs::NameListEntry entry;
    std::memcpy(&entry, buffer + at, sizeof entry);
    if (entry.NameKind <= 3) {
      const std::uint32_t characters = std::min<std::uint32_t>(entry.NameLength / 2, kNameCapacity - 1);
      // The name has to end inside the buffer; the 64-bit sum cannot wrap.
      if (at + sizeof entry + 2ull * characters > size) break;
      name.assign(reinterpret_cast<const char16_t*>(buffer + at + sizeof entry), characters);
      parent = entry.ParentRecord;
      // Kind 1 ends the search; a name of another accepted kind stands only until a later one
      // replaces it.
      if (entry.NameKind == 1) break;
    }
    if (entry.NextEntryOffset == 0) break;
    at += entry.NextEntryOffset;
  }
  return !name.empty();
}

// Climbs from the record to the root directory, putting each parent's name in front: c, then b\c,
// then the root text. No separator is added after `root`, so it must bring its own. For the root
// directory's own record the loop does not run and the path is `root` plus any suffix.
void CFileOb::GetFullPath(const std::u16string& root, HANDLE volume, const VolumeInfoRecord* info,
                          std::u16string& text) const {
  text.clear();
  if (!HasFileReference()) {
    if (m_nameNode != nullptr) text = m_nameNode->BuildPath();
    return;
  }
  NameBuffer buffer;
  if (!buffer.Take(kNameBufferStep)) return;
  std::uint64_t current = GetRecordNumber();
  bool complete = true;
  std::u16string name;
  for (int depth = 0; current != ntfsrec::kRootDirectoryRecord; ++depth) {
    std::uint64_t parent = kNoReference;
    // A damaged directory chain that loops would never reach the root.
    if (depth > 4096 ||
        !ReadPrimaryName(volume, info, static_cast<std::uint32_t>(current), buffer.data, buffer.size, name, parent)) {
      complete = false;
      break;
    }
    text = text.empty() ? name : name + u"\\" + text;
    // Keeps the low 32 bits, the width in which the next query and the root test take a record
    // number.
    current = parent & 0xFFFFFFFFull;
  }
  if (!complete) return;
  text.insert(0, root);
  const std::u16string suffix = GetStreamSuffix();
  if (!suffix.empty()) text += u":" + suffix;
}

void CFileOb::QueryName(HANDLE volume, const VolumeInfoRecord* info, std::u16string& text) const {
  text.clear();
  if (!HasFileReference()) {
    if (m_nameNode != nullptr) text = m_nameNode->Name();
    return;
  }
  NameBuffer buffer;
  if (!buffer.Take(kNameBufferStep)) return;
  std::uint64_t parent = 0;
  if (!ReadPrimaryName(volume, info, GetRecordNumber(), buffer.data, buffer.size, text, parent)) return;
  const std::u16string suffix = GetStreamSuffix();
  if (!suffix.empty()) text += u":" + suffix;
}

std::uint64_t CFileOb::QueryParentRecord(HANDLE volume, const VolumeInfoRecord* info) const {
  // Only the list's header and first entry are read: asked once per record
  // of every scan, the buffer is one per thread, kept, grown and never
  // cleared (a fresh one per record made the heap grow and shrink each time).
  thread_local std::vector<std::uint8_t> buffer;
  std::uint32_t size = kNameBufferStep;
  for (;;) {
    try {
      if (buffer.size() < size) buffer.resize(size);
    } catch (const std::bad_alloc&) {
      return kNoReference;
    }
    const DWORD error = defragapi::QueryNameList(volume, info, GetRecordNumber(), size, buffer.data(), false);
    // Doubles the size and asks again; the thread's buffer keeps its growth, though the next call
    // starts by offering 4096 bytes again.
    if (error == ERROR_MORE_DATA) {
      size *= 2;
      continue;
    }
    // With a count of 0 there is no first entry, and the uncleared buffer could still show an
    // earlier record's parent.
    if (error != ERROR_SUCCESS || win::Get32(buffer.data()) == 0) return kNoReference;
    return win::Get32(buffer.data() + 16);
  }
}

HANDLE OpenFileObject(const std::u16string& path, bool directory) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     directory ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
}

HANDLE CFileOb::Open(HANDLE driver, HANDLE volume, const std::u16string& root, const VolumeInfoRecord* info) const {
  if (!HasFileReference()) {
    std::u16string path;
    if (m_nameNode != nullptr) path = m_nameNode->BuildPath();
    return OpenFileObject(path, GetKind() == kKindDirectory);
  }
  return OpenById(driver, volume, root, info);
}

// Opens the file by its reference first, then any stream relative to that handle. The last error
// is set on each path, so callers can read it after a failure.
HANDLE CFileOb::OpenById(HANDLE driver, HANDLE volume, const std::u16string& root, const VolumeInfoRecord* info) const {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = DefragOpenFile(driver, volume, GetFileReference(), &file);
  if (error == ERROR_SUCCESS) {
    const std::u16string suffix = GetStreamSuffix();
    if (suffix.empty()) {
      SetLastError(ERROR_SUCCESS);
      return file;
    }
    std::u16string stream = u":" + suffix;
    UNICODE_STRING name{static_cast<USHORT>(stream.size() * 2), static_cast<USHORT>(stream.size() * 2), stream.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, file, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    const NTSTATUS status =
        NtCreateFile(&opened, SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, nullptr, 0);
    // The base handle serves as the root directory of the relative open, so it can be closed only
    // now, whether or not the stream opened.
    CloseHandle(file);
    if (NT_SUCCESS(status)) {
      SetLastError(ERROR_SUCCESS);
      return opened;
    }
    // The native call reports a status, not a last error. Translated, a missing stream can reach
    // the same path fallback as a missing record.
    error = RtlNtStatusToDosError(status);
  }
  if (error == ERROR_FILE_NOT_FOUND) {
    // The record may have been deleted and its name reused, or the driver
    // may not know the volume: the path still names the file.
    std::u16string path;
    // The path already includes the stream suffix, so this open aims at the same stream.
    GetFullPath(root, volume, info, path);
    return OpenFileObject(path, GetKind() == kKindDirectory);
  }
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The object owns the handle: code using GetHandle must neither close it nor keep it beyond the
// block. A failed open leaves nothing to close.
CLocalScopeFileOpen::~CLocalScopeFileOpen() {
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
}
