// The folder walkers of the disk-space and privacy tools: one that lists
// and measures the files below a folder, one that deletes them, and one that
// deletes them and removes the folders they leave, each handing every file
// to an IFileCallBack that decides what is left alone and records what
// happened; the list runners that apply a walker to several folders; and
// DeleteFileTracked, which deletes one file and records the outcome.
//
// Links: the deleting walkers work from the platform's link-safe folders
// (win::fs::CLinkSafeFolder): the folder is opened from its drive's root
// without following a link, every subfolder from the one above it, and
// every file is deleted relative to its open folder while it is still the
// file listed, so a folder swapped for a link during the walk carries
// nothing outside the tree being emptied. They never enter a junction or a
// symbolic link to a folder; the purging walker removes such a link
// itself, and a symbolic link to a file is deleted as a link, never its
// target. A file that changed between the listing and its deletion is
// reported with ERROR_FILE_INVALID and left. The listing walker enters
// links, each link target once per walk, so a junction cycle ends, unless
// it is told to leave them out.
#pragma once

#include <string>
#include <vector>

#include "common/records/FileRecords.h"
#include "win/types.h"

class IFileCallBack {
 public:
  virtual ~IFileCallBack() = default;
  // A file met (and, by the deleting walkers, deleted unless `error` says
  // why not); `error` is 0 when the walker met no error.
  virtual void OnFile(const std::u16string& path, ULONGLONG size, DWORD error) = 0;
  // True leaves the file alone: neither reported nor deleted.
  virtual bool SkipFile(const std::u16string& path) = 0;
  // A subfolder whose contents were just processed: true keeps it, false
  // lets the purging walker remove it.
  virtual bool KeepFolder(const std::u16string& path) = 0;
};

// Whether the listing walker enters links to folders below the folder it
// is given (each target once per walk) or leaves them out, as a walk that
// must see only what the deleting walkers would reach does.
enum class ELinkRule { kEnterOnce, kSkip };

// Reports every file below `folder` with the size of its directory entry,
// changing nothing. Returns 0.
DWORD WalkFolderRecursive(const std::u16string& folder, IFileCallBack& callback,
                          ELinkRule links = ELinkRule::kEnterOnce);
// Deletes every file below `folder` that the callback does not skip and
// reports it with its size and error; read-only files fail with
// ERROR_ACCESS_DENIED and folders stay. Ends quietly (0) when `stop` is signalled.
DWORD WalkFolderRecursiveStoppable(const std::u16string& folder, IFileCallBack& callback, HANDLE stop);
// The same, but read-only files are deleted too, and each subfolder
// (or folder link) is removed after its contents unless the callback keeps it.
DWORD PurgeFolderRecursiveStoppable(const std::u16string& folder, IFileCallBack& callback, HANDLE stop);

// WalkFolderRecursive over each folder in order; 0 or the first negative code.
DWORD WalkFolderList(const std::vector<std::u16string>& folders, IFileCallBack& callback);
// PurgeFolderRecursiveStoppable over each folder in order, the stop event
// tested before each; 0 or the first negative code.
DWORD PurgeFolderListStoppable(const std::vector<std::u16string>& folders, IFileCallBack& callback, HANDLE stop);

// Deletes one file (a link itself, not what it points at) from its folder
// opened without following a link, read-only files too when
// `clear_read_only`. The record gets the path, the error (0 when deleted)
// and the file's size; when the file is not found the record's size is
// left as the caller set it. Returns 0.
DWORD DeleteFileTracked(const std::u16string& path, DeletedFileRecord& record, bool clear_read_only);

// The trackers: every file reported, kept until they go; they skip nothing
// and keep no folder.
class CFileDelTracker : public IFileCallBack {
 public:
  void OnFile(const std::u16string& path, ULONGLONG size, DWORD error) override {
    m_files.push_back({path, size, error});
  }
  bool SkipFile(const std::u16string&) override { return false; }
  bool KeepFolder(const std::u16string&) override { return false; }
  const std::vector<DeletedFileRecord>& Files() const { return m_files; }

 private:
  std::vector<DeletedFileRecord> m_files;
};

class CFileFindTracker : public IFileCallBack {
 public:
  void OnFile(const std::u16string& path, ULONGLONG size, DWORD) override { m_files.push_back({path, size}); }
  bool SkipFile(const std::u16string&) override { return false; }
  bool KeepFolder(const std::u16string&) override { return false; }
  const std::vector<FoundFileRecord>& Files() const { return m_files; }

 private:
  std::vector<FoundFileRecord> m_files;
};
