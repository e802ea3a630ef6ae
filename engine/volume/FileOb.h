// CFileOb: one record of the volume model: a file or directory on the FAT
// family, one non-resident attribute of a file record on NTFS. Records are
// kept by the hundred thousand in a paged array, so the numbers are packed:
// the file reference, first cluster, allocated clusters, virtual-cluster
// span and fragment count share 22 bytes without alignment.
//
// This file also holds the record's names and opens: the display name, the
// full path, the stream suffix of a non-data attribute, and
// CLocalScopeFileOpen, which holds an opened record for one block of code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "driver/contract/TrevfsRequests.h"
#include "engine/base/FileKinds.h"
#include "engine/base/FileNameTree.h"
#include "engine/volume/defragapi/include/DefragApi.h"

class CExtent;

// Progress of one file's move: user data, text, percent, extra text.
using MoveProgressCallback = void (*)(void* userData, const std::u16string& text, std::uint32_t percent,
                                      const std::u16string& extra);

class CFileOb {
 public:
  static constexpr std::uint64_t kNoReference = ~0ull;
  static constexpr std::uint32_t kFlagUnmovable = 1u << 16;
  static constexpr std::uint32_t kFlagCompressed = 1u << 17;
  static constexpr std::uint32_t kFlagSkipped = 1u << 18;
  static constexpr std::uint32_t kFlagRetryCompressed = 1u << 19;
  // Runs without clusters, no compression: the allocated runs move as
  // ordinary runs, laid one after another (holes take no clusters).
  static constexpr std::uint32_t kFlagSparse = 1u << 20;
  // Its runs are as an earlier run's scan found them: read again before
  // the file is moved (CVolume::AdoptScan).
  static constexpr std::uint32_t kFlagUnread = 1u << 21;
  // Moved out of the way of another file in this run: a file in one piece
  // is not moved out of the way again.
  static constexpr std::uint32_t kFlagMovedAside = 1u << 22;
  static constexpr std::uint32_t kMaxMoveAttempts = 30;
  static constexpr std::uint64_t kMaxFirstCluster = (1ull << 40) - 1;
  static constexpr std::uint32_t kMaxFragments = (1u << 24) - 1;

  CFileOb() { SetFileReference(kNoReference); }

  CFileNameNode* GetNameNode() const { return m_nameNode; }
  void SetNameNode(CFileNameNode* node) { m_nameNode = node; }
  CExtent*& FirstExtent() { return m_firstExtent; }
  CExtent* GetFirstExtent() const { return m_firstExtent; }

  // Region mask: bit r when the file has clusters in region r.
  void SetRegion(std::uint32_t region) { m_regionMask |= 1u << region; }
  void ClearRegions() { m_regionMask = 0; }
  // Any of regions first..last (only `first` when last is -1).
  bool HasRegionIn(std::uint32_t first, std::uint32_t last) const;

  std::uint32_t GetKind() const { return m_flags & 0xFFFF; }
  void SetKind(std::uint32_t kind) { m_flags = (m_flags & 0xFFFF0000u) | (kind & 0xFFFF); }
  bool IsUnmovable() const { return (m_flags & kFlagUnmovable) != 0; }
  void SetUnmovable(bool on) { SetFlag(kFlagUnmovable, on); }
  bool IsCompressed() const { return (m_flags & kFlagCompressed) != 0; }
  void SetCompressed(bool on) { SetFlag(kFlagCompressed, on); }
  bool IsSkipped() const { return (m_flags & kFlagSkipped) != 0; }
  void SetSkipped(bool on) { SetFlag(kFlagSkipped, on); }
  bool IsSparse() const { return (m_flags & kFlagSparse) != 0 && !IsCompressed(); }
  void SetSparse(bool on) { SetFlag(kFlagSparse, on); }
  bool IsUnread() const { return (m_flags & kFlagUnread) != 0; }
  void SetUnread(bool on) { SetFlag(kFlagUnread, on); }
  bool WasMovedAside() const { return (m_flags & kFlagMovedAside) != 0; }
  void SetMovedAside(bool on) { SetFlag(kFlagMovedAside, on); }
  bool IsRetryCompressed() const { return (m_flags & kFlagRetryCompressed) != 0; }
  void SetRetryCompressed(bool on) { SetFlag(kFlagRetryCompressed, on); }
  std::uint32_t GetMoveAttempts() const { return m_flags >> 24; }
  // Counts one move attempt; false (and unmovable) once the 30th is reached.
  bool CountMoveAttempt();

  // Moves [firstVcn, firstVcn + count) of the opened file to `target` in
  // requests of at most `largestChunk` clusters (0: one request), checking
  // the stop event before each; true when the range now lies contiguously
  // at the target, as the volume reports it afterwards.
  bool MoveRange(HANDLE driver, HANDLE volume, HANDLE file, std::uint32_t largestChunk, std::uint64_t firstVcn,
                 std::uint64_t target, std::uint64_t count, MoveProgressCallback progress, void* userData,
                 const std::u16string& text, const std::u16string& extra, HANDLE stopEvent) const;

  const trevfs::AttributeSelector& GetAttribute() const { return m_attribute; }
  void SetAttribute(const trevfs::AttributeSelector& selector) { m_attribute = selector; }

  // (sequence << 48) | record number; -1 when there is none.
  std::uint64_t GetFileReference() const;
  void SetFileReference(std::uint64_t reference);
  bool HasFileReference() const { return GetFileReference() != kNoReference; }
  std::uint32_t GetRecordNumber() const { return Get<std::uint32_t>(kOffRecord); }

  std::uint64_t GetFirstCluster() const;
  void SetFirstCluster(std::uint64_t cluster);
  std::uint32_t GetAllocatedClusters() const { return Get<std::uint32_t>(kOffAllocated); }
  void SetAllocatedClusters(std::uint64_t clusters) { Put<std::uint32_t>(kOffAllocated, Clamp32(clusters)); }
  std::uint32_t GetVcnSpan() const { return Get<std::uint32_t>(kOffSpan); }
  void SetVcnSpan(std::uint64_t span) { Put<std::uint32_t>(kOffSpan, Clamp32(span)); }
  std::uint32_t GetFragments() const;
  void SetFragments(std::uint64_t fragments);
  bool IsFragmented() const { return GetFragments() > 1; }
  // The names the placement passes use for the same two fields.
  std::uint32_t GetClusterCount() const { return GetAllocatedClusters(); }
  std::uint32_t GetFragmentCount() const { return GetFragments(); }
  // The last virtual cluster: of the larger of span and allocated for a
  // compressed or sparse file, else of the span (`bySpan`) or of the
  // allocated clusters.
  std::uint64_t GetLastVcn(bool bySpan) const;
  // The virtual clusters a move of the whole file covers: its allocated
  // clusters, or the span with the holes of a sparse file.
  std::uint64_t GetMoveVcnCount() const {
    return IsSparse() ? std::max<std::uint64_t>(GetVcnSpan(), GetAllocatedClusters()) : GetAllocatedClusters();
  }

  // Names and opens (the volume handle and record are those of the model).
  std::u16string GetStreamSuffix() const;
  void GetDisplayName(std::u16string& text) const;
  void GetFullPath(const std::u16string& root, HANDLE volume, const VolumeInfoRecord* info, std::u16string& text) const;
  void QueryName(HANDLE volume, const VolumeInfoRecord* info, std::u16string& text) const;
  std::uint64_t QueryParentRecord(HANDLE volume, const VolumeInfoRecord* info) const;
  // The opened file or stream, INVALID_HANDLE_VALUE on failure (last error set).
  HANDLE Open(HANDLE driver, HANDLE volume, const std::u16string& root, const VolumeInfoRecord* info) const;
  HANDLE OpenById(HANDLE driver, HANDLE volume, const std::u16string& root, const VolumeInfoRecord* info) const;

 private:
  static constexpr std::size_t kOffSequence = 0, kOffRecord = 2, kOffFirstCluster = 6, kOffAllocated = 11,
                               kOffSpan = 15, kOffFragments = 19, kPackedSize = 22;
  template <typename T>
  T Get(std::size_t at) const {
    T v;
    std::memcpy(&v, m_packed + at, sizeof v);
    return v;
  }
  template <typename T>
  void Put(std::size_t at, T v) {
    std::memcpy(m_packed + at, &v, sizeof v);
  }
  static std::uint32_t Clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
  }
  void SetFlag(std::uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }

  CFileNameNode* m_nameNode = nullptr;
  CExtent* m_firstExtent = nullptr;
  std::uint32_t m_regionMask = 0;
  std::uint32_t m_flags = 0;
  trevfs::AttributeSelector m_attribute{};
  std::uint8_t m_packed[kPackedSize] = {};
};

// Opens a path as the model opens records without a file reference: no
// access rights, every sharing, backup semantics for a directory.
HANDLE OpenFileObject(const std::u16string& path, bool directory);

// The record's primary name (the first long name, else the last listed)
// and its parent record; false when the record has no name to give.
bool ReadPrimaryName(HANDLE volume, const VolumeInfoRecord* info, std::uint32_t record, std::uint8_t*& buffer,
                     std::uint32_t& size, std::u16string& name, std::uint64_t& parent);

class CLocalScopeFileOpen {
 public:
  CLocalScopeFileOpen(const CFileOb& file, HANDLE driver, HANDLE volume, const std::u16string& root,
                      const VolumeInfoRecord* info)
      : m_handle(file.Open(driver, volume, root, info)) {}
  virtual ~CLocalScopeFileOpen();
  CLocalScopeFileOpen(const CLocalScopeFileOpen&) = delete;
  CLocalScopeFileOpen& operator=(const CLocalScopeFileOpen&) = delete;
  HANDLE GetHandle() const { return m_handle; }

 private:
  HANDLE m_handle;
};
