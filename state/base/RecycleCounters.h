// The recycle-bin callbacks of the walkers: CRecycleBinCounter measures a
// bin, CRecycleDeleteAllFilter empties it; and the drive-level measuring
// and emptying built on them. Both leave the bin's own files
// alone (the per-user folders' desktop.ini, INFO and INFO2, and anything
// lying directly in the bin root) and tell the recycle index files ("$I…",
// 544 bytes, in a per-user folder) from the data files.
#pragma once

#include <string>
#include <vector>

#include "state/base/FolderWalkers.h"
#include "win/core.h"

class CRecycleBaseCounter : public IFileCallBack {
 public:
  // `bin_root` with its trailing backslash (such as C:\$Recycle.Bin\);
  // `fat_layout` for a bin on a FAT, FAT32 or exFAT volume.
  CRecycleBaseCounter(const std::u16string& bin_root, bool fat_layout);

  bool SkipFile(const std::u16string& path) override;
  bool KeepFolder(const std::u16string&) override { return false; }

  bool IsRecycleIndexFile(const std::u16string& path, ULONGLONG size) const;

 protected:
  bool m_fatLayout;
  std::u16string m_binRoot;  // in its short form
  bool m_newerSystem;        // an operating system above major version 5
};

class CRecycleDeleteAllFilter : public CRecycleBaseCounter {
 public:
  using CRecycleBaseCounter::CRecycleBaseCounter;

  // Counts only files that were deleted: a file that failed to go was not
  // reclaimed.
  void OnFile(const std::u16string& path, ULONGLONG size, DWORD error) override;
  // Keeps the per-user folders directly under the bin root.
  bool KeepFolder(const std::u16string& path) override;

  ULONGLONG AllBytes() const { return m_allBytes; }
  ULONGLONG AllFiles() const { return m_allFiles; }
  ULONGLONG DataBytes() const { return m_dataBytes; }
  ULONGLONG DataFiles() const { return m_dataFiles; }

 private:
  ULONGLONG m_allBytes = 0;
  ULONGLONG m_allFiles = 0;
  ULONGLONG m_dataBytes = 0;
  ULONGLONG m_dataFiles = 0;
};

class CRecycleBinCounter : public CRecycleBaseCounter {
 public:
  using CRecycleBaseCounter::CRecycleBaseCounter;

  void OnFile(const std::u16string& path, ULONGLONG size, DWORD error) override;

  ULONGLONG Bytes() const { return m_bytes; }
  ULONGLONG Files() const { return m_files; }

 private:
  ULONGLONG m_bytes = 0;
  ULONGLONG m_files = 0;
};

struct RecycleCount {
  ULONGLONG bytes = 0;
  ULONGLONG files = 0;
  HRESULT result = S_OK;
};
// Measures the drive's recycle folders (none on a file system other than
// the FAT family and NTFS).
RecycleCount CountRecycleBin(const std::u16string& drive);
// Empties them; bytes and files count the data files deleted.
RecycleCount EmptyRecycleBin(const std::u16string& drive, HANDLE stop);
// EmptyRecycleBin over each drive, adding the counts; a negative result ends it.
RecycleCount EmptyRecycleBins(const std::vector<std::u16string>& drives, HANDLE stop);
