// The recycle-bin callbacks (see RecycleCounters.h).
#include "state/base/RecycleCounters.h"

#include "state/base/PathUtilities.h"
#include "state/base/TempFolders.h"
#include "win/errors.h"
#include "win/sysinfo.h"

namespace {

// Decides which files of a recycle bin are counted, deleted or left, and totals them per drive.
// The drive functions ask for the file-system kind, take the bin folders it implies and hand each
// one, with a callback object of its own, to a walker. The object answers whether to skip a file
// or keep a folder and adds up sizes in OnFile, so its totals are read after the walk. A negative
// walk result ends the work.
constexpr ULONGLONG kIndexFileSize = 544;

bool NewerSystem() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return false;
  return version.dwMajorVersion > 5;
}

// The folder that holds the file's folder, with its backslash: `folder`
// (with its own trailing backslash) less its last two characters, split at
// its last backslash.
std::u16string ParentOf(const std::u16string& folder) {
  if (folder.size() < 2) return {};
  return SplitPathAtLast(folder.substr(0, folder.size() - 2), u'\\').first;
}

bool IsBinFileName(const std::u16string& name) {
  return EqualsNoCase(name, u"info") || EqualsNoCase(name, u"info2") || EqualsNoCase(name, u"desktop.ini");
}

bool IsFatFamily(const std::u16string& drive) { return GetFileSystemKind(drive) == 0; }

}  // namespace

CRecycleBaseCounter::CRecycleBaseCounter(const std::u16string& bin_root, bool fat_layout)
    : m_fatLayout(fat_layout), m_binRoot(ShortPathIfExists(bin_root)), m_newerSystem(NewerSystem()) {}

bool CRecycleBaseCounter::IsRecycleIndexFile(const std::u16string& path, ULONGLONG size) const {
  const auto [folder, name] = SplitPathAtLast(path, u'\\');
  const bool looks_like_index = StartsWithNoCase(name, u"$I") && size == kIndexFileSize;
  if (!looks_like_index) return false;
  // Off FAT the index file must lie exactly one folder below the bin root; on FAT any depth below
  // it will do, but only from major version 6 on.
  if (!m_fatLayout) return EqualsNoCase(ParentOf(folder), m_binRoot);
  return StartsWithNoCase(folder, m_binRoot) && m_newerSystem;
}

bool CRecycleBaseCounter::SkipFile(const std::u16string& path) {
  const auto [folder, name] = SplitPathAtLast(ShortPathIfExists(path), u'\\');
  const std::u16string parent = ParentOf(folder);
  if (m_fatLayout) return IsBinFileName(name) && EqualsNoCase(folder, m_binRoot);
  // A path that no longer exists has an empty short form. Without this test its empty parent would
  // be shorter than the bin root and the file would be skipped.
  if (folder.empty()) return false;
  if (IsBinFileName(name) && EqualsNoCase(parent, m_binRoot)) return true;
  // A shorter parent marks a file lying directly in the bin root: C:\$Recycle.Bin\x has the parent
  // C:\, 3 characters against the root's 16.
  return parent.size() < m_binRoot.size();
}

void CRecycleDeleteAllFilter::OnFile(const std::u16string& path, ULONGLONG size, DWORD error) {
  if (error != 0) return;
  m_allBytes += size;
  m_allFiles += 1;
  if (IsRecycleIndexFile(path, size)) return;
  m_dataBytes += size;
  m_dataFiles += 1;
}

bool CRecycleDeleteAllFilter::KeepFolder(const std::u16string& path) {
  std::u16string folder = path;
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  if (m_fatLayout || path.empty()) return false;
  const std::u16string parent = SplitPathAtLast(folder.substr(0, folder.size() - 2), u'\\').first;
  // The first test keeps C:\$Recycle.Bin\S-1, the second the bin root itself; the parent of
  // S-1\sub is longer than the root, so that folder may go.
  return EqualsNoCase(parent, m_binRoot) || parent.size() < m_binRoot.size();
}

void CRecycleBinCounter::OnFile(const std::u16string& path, ULONGLONG size, DWORD error) {
  if (error != 0 || IsRecycleIndexFile(path, size)) return;
  m_bytes += size;
  m_files += 1;
}

RecycleCount CountRecycleBin(const std::u16string& drive) {
  RecycleCount count;
  const bool fat = IsFatFamily(drive);
  for (const auto& folder : BuildRecycleFolderList(drive)) {
    CRecycleBinCounter counter(folder, fat);
    const DWORD result = WalkFolderList({folder}, counter);
    // Only values negative as a signed number stop the loop; a plain positive Win32 code lets the
    // next bin be measured.
    if (static_cast<LONG>(result) < 0) {
      count.result = static_cast<HRESULT>(result);
      return count;
    }
    count.bytes += counter.Bytes();
    count.files += counter.Files();
  }
  return count;
}

RecycleCount EmptyRecycleBin(const std::u16string& drive, HANDLE stop) {
  RecycleCount count;
  const bool fat = IsFatFamily(drive);
  for (const auto& folder : BuildRecycleFolderList(drive)) {
    CRecycleDeleteAllFilter filter(folder, fat);
    const DWORD result = PurgeFolderListStoppable({folder}, filter, stop);
    // Added before the result is checked, because files deleted before a failure are gone and
    // belong in the total.
    count.bytes += filter.DataBytes();
    count.files += filter.DataFiles();
    if (static_cast<LONG>(result) < 0) {
      count.result = static_cast<HRESULT>(result);
      return count;
    }
  }
  return count;
}

RecycleCount EmptyRecycleBins(const std::vector<std::u16string>& drives, HANDLE stop) {
  RecycleCount total;
  for (const auto& drive : drives) {
    const RecycleCount one = EmptyRecycleBin(drive, stop);
    total.bytes += one.bytes;
    total.files += one.files;
    if (FAILED(one.result)) {
      total.result = one.result;
      break;
    }
  }
  return total;
}
