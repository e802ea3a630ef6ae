// CDuplicateScanEngine: finds files with identical contents under a set of
// search folders, one pass per extension. A pass walks the search folders
// into a tree of path nodes (folders under their short names), files the
// candidates under the MD5 digest of their first block, and confirms each
// set of candidates sharing that digest by size and by the MD5 digest of
// the whole contents, computed only when needed and once per file. Hard
// links and second paths to one file (through junctions) never enter one
// group twice; each group is ordered by last-write time, the oldest file
// first (the kept one), and is the record the finder's advice carries
// (Md5FileDuplicateEntry).
//
// Candidates whose size no other candidate of the pass has are never read:
// they cannot belong to a group, so leaving their first block unread
// changes no result. The others are read folder by folder: the folder is
// opened once (from its drive's root, following no link) and each of its
// files opened relative to it, its first block read and given a fast
// fingerprint; only candidates whose fingerprint meets another's of their
// size get the MD5 digests (first block and whole file), from an open of
// their own by their long paths. MD5 thus runs on the files that may be
// duplicates rather than on every file, and the host walks a whole path
// only for those and once per folder. Files of a folder reached through a
// link are opened by their long paths (the short form of every folder
// would have to be looked up again at every open). Every open takes a
// plain file only and never waits (win::fs::OpenPlainFileToRead, or the
// held folder's own open): a FIFO, socket or device another account puts
// among the files, even after it was listed, is left out and named to the
// notifier rather than holding the scan.
//
// The host's opens and reads are most of the reading's cost, so the files
// may be read by two threads, a stretch of a folder at a time each. The
// second starts only while the scanning thread is seen to get a processor
// to itself: on a busy machine a second thread only takes turns with the
// others, and spends more processor time for the same work. Threads made
// by the scanning thread carry its file-system identity, so they reach
// only what it may.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/records/StateToolRecords.h"
#include "win/fs.h"
#include "win/types.h"

// The engine's progress and stop interface, implemented by the duplicate
// finder; every operation does nothing by default. Never deleted through
// this interface: its destructor is protected and not virtual.
class MD5Notifier {
 public:
  virtual bool IsStopRequested() { return false; }
  virtual void OnGroupingStarted(const std::u16string& /*extension*/) {}
  virtual void OnCollectStarted(const std::u16string& /*extension*/) {}
  virtual void OnReserved() {}
  // `path`: the folder being searched, in its long form.
  virtual void OnScanProgress(const std::u16string& /*path*/, double /*percent*/) {}
  virtual void OnFinished() {}
  virtual void OnStopped() {}
  virtual void OnError(DWORD /*code*/) {}
  virtual void OnDeleting(const std::u16string& /*path*/, double /*percent*/) {}
  // A candidate left out because it is no plain file (a FIFO, a socket or
  // a device another account made), by its long path; told on the
  // scanning thread.
  virtual void OnSkippedFile(const std::u16string& /*path*/) {}
  virtual void FreeBuffer(BYTE* array) { delete[] array; }

 protected:
  ~MD5Notifier() = default;
};

// Volume serial number and file index, as the by-handle information gives them.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator<(const FileIdentity& o) const {
    return std::tie(volume, index_high, index_low) < std::tie(o.volume, o.index_high, o.index_low);
  }
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && index_high == o.index_high && index_low == o.index_low;
  }
};

// A node of a pass's path tree: a folder (with children) or a file.
class PathNode {
 public:
  PathNode(std::u16string name, PathNode* parent, bool folder);

  std::u16string GetPath() const;
  // A folder child of that name (without case) or a new one; a file always
  // a new one; null under a file.
  PathNode* FindOrAddChild(const std::u16string& name, bool folder);
  PathNode* FindDeepestNode(const std::u16string& path, std::size_t position);
  PathNode* FindOrCreatePath(const std::u16string& path, bool folder);

  // The long form of the path, which the engine opens files by: a folder's
  // is set when it is scanned, a file's is its folder's and its name.
  std::u16string GetOpenPath() const;
  void SetOpenPath(std::u16string path) { m_openPath = std::move(path); }
  // A folder's long path, as set when it was scanned.
  const std::u16string& FolderOpenPath() const { return m_openPath; }

  bool IsFolder() const { return m_children != nullptr; }
  const std::u16string& Name() const { return m_name; }
  bool Visited() const { return m_visited; }
  void SetVisited() { m_visited = true; }

 private:
  void AppendPath(std::u16string& path) const;

  std::unique_ptr<std::vector<std::unique_ptr<PathNode>>> m_children;
  PathNode* m_parent;
  std::u16string m_name;
  std::u16string m_openPath;  // folders: without a trailing backslash
  bool m_visited = false;
};

using Md5Digest = std::array<std::uint8_t, 16>;

class CDuplicateScanEngine {
 public:
  explicit CDuplicateScanEngine(MD5Notifier* notifier);
  ~CDuplicateScanEngine();
  CDuplicateScanEngine(const CDuplicateScanEngine&) = delete;
  CDuplicateScanEngine& operator=(const CDuplicateScanEngine&) = delete;

  // Each entry normalised (short form, no trailing backslash). A folder is
  // skipped with everything below it when an avoid-recursive entry names it
  // or a folder above it (at a separator: C:\Temp never covers
  // C:\Temporary); its own files are skipped when an avoid entry names it.
  void SetAvoidDirectoriesRecursive(const std::vector<std::u16string>& list);
  void SetAvoidDirectories(const std::vector<std::u16string>& list);

  // When the second reading thread starts: as above (the default), with
  // the first file read, or never.
  enum class ESecondReader { kWhenProcessorFree, kAlways, kNever };
  void SetSecondReader(ESecondReader when) { m_secondReader = when; }

  // One pass per extension ("*.*" and ".*" stand for every file), groups
  // appended to `results`; progress from `low` to `high` percent. 0 done,
  // E_FAIL stopped on request, else the Win32 error that ended the scan.
  DWORD Run(const std::vector<std::u16string>& search_folders, std::vector<Md5FileDuplicateEntry>& results,
            const std::vector<std::u16string>& extensions, double low, double high);

  // The 8.3 form of a folder without its trailing backslash.
  static std::u16string NormaliseFolderPath(const std::u16string& path);
  static std::u16string ShortPathOrSelf(const std::u16string& path);

 private:
  struct DuplicateCandidate;
  struct CandidateSet;
  struct FirstBlock;
  class NameBlocks;
  struct DigestContext;
  struct Reader;

  DWORD ScanExtension(const std::vector<std::u16string>& search_folders, std::vector<Md5FileDuplicateEntry>& results,
                      const std::u16string& extension, double low, double high);
  DWORD CollectCandidates(const std::vector<std::u16string>& search_folders, CandidateSet& set, double low,
                          double high);
  // `path` in the stored (short) form, `open_path` the same folder's long form.
  DWORD ScanFolder(const std::u16string& path, const std::u16string& open_path, CandidateSet& set, PathNode* node,
                   double low, double high, int depth);
  // Files a candidate for the file `entry` of the folder `folder_node`;
  // its digests are taken later, only where another file has its size.
  DWORD AddCandidate(PathNode* folder_node, const WIN32_FIND_DATAW& entry, CandidateSet& set);
  DWORD DigestSharedSizes(CandidateSet& set);
  DWORD SameContent(DuplicateCandidate& a, DuplicateCandidate& b, bool* same);
  // MD5 of the candidate's file up to the digest limit into `digest`; its
  // size, last write and identity refreshed from the same open.
  DWORD ComputeFileDigest(DuplicateCandidate& candidate, Md5Digest* digest, bool* whole);
  // Opens the block's candidate (in `folder`, its folder held open, or by
  // its path) and reads the bytes the first-block digest covers into it,
  // with their fingerprint; the handle stays open.
  DWORD ReadFirstBlock(DigestContext& digest, FirstBlock& block, const win::fs::CLinkSafeFolder* folder);
  // `work(reader, item)` for each of `count` items, on this thread and the
  // second reader when it starts; 0, or E_FAIL once an item failed so.
  template <typename Work>
  DWORD ReadShared(std::size_t count, Work work);
  // The first-block digest of the block read and, reading on through its
  // handle, the whole-file digest (left for SameContent when only the
  // whole read fails); the candidate refreshed from the handle.
  DWORD DigestFirstBlockAndWhole(DigestContext& digest, FirstBlock& block);
  // Reads on from the file pointer in blocks, a stop check before the
  // first and every 64th, until the end or past `limit` bytes in all; each
  // block to `take`.
  template <typename Take>
  DWORD ReadBlocks(DigestContext& digest, HANDLE file, ULONGLONG limit, ULONGLONG* total, bool* ended, Take take);
  void ReportScanProgress(const std::u16string& path, double percent);
  // Notes the candidate as skipped when `error` says it is no plain file
  // (`folder`: the held folder it was opened in, else it was opened by its
  // path); any thread.
  void NoteIfSkipped(DWORD error, const DuplicateCandidate& candidate, const win::fs::CLinkSafeFolder* folder);
  // Tells the notifier of the files noted since; the scanning thread.
  void TellSkipped();
  bool StopRequested() { return m_notifier && m_notifier->IsStopRequested(); }

  std::vector<std::u16string> m_avoidRecursive;
  std::vector<std::u16string> m_avoid;
  ULONGLONG m_digestLimit = ~0ull;
  ESecondReader m_secondReader = ESecondReader::kWhenProcessorFree;
  MD5Notifier* m_notifier;
  std::mutex m_skippedLock;
  std::vector<std::u16string> m_skipped;
  std::unique_ptr<DigestContext> m_digest;
};

// Opens the file for reading (a plain file only, never waiting: see
// win::fs::OpenPlainFileToRead) and reads its identity: 0 or the Win32
// error, ERROR_FILE_INVALID for a FIFO, socket or device.
DWORD GetFileIdentity(const std::u16string& path, FileIdentity* identity);
