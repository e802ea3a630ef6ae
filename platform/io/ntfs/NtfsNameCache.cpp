// Folder names of a mounted NTFS volume (see NtfsNameCache.h).
#include "platform/io/ntfs/NtfsNameCache.h"

#include "platform/io/Names.h"
#include "platform/io/ntfs/NtfsLibrary.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

struct Collected {
  std::vector<std::pair<std::u16string, std::uint64_t>> names;
};

// Called by readdir for each entry; returning 0 lets the listing go on. The name comes with a
// length, so the string is built from both.
int CollectEveryName(void* context, const ntfschar* name, const int name_length, const int, const s64,
                     const MFT_REF reference, const unsigned) {
  std::u16string text(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(name_length));
  if (text == u"." || text == u"..") return 0;
  // Short names and the metadata files' names open files too.
  static_cast<Collected*>(context)->names.emplace_back(std::move(text), reference);
  return 0;
}

}  // namespace

// Fills the map only after the whole listing succeeded, so a failed read leaves it untouched.
NTSTATUS CNtfsNameCache::Read(ntfs_volume* volume, std::uint64_t folder, Folder* names) {
  ntfs_inode* inode = Ntfs3gCalls().inode_open(volume, folder);
  if (!inode) return STATUS_FILE_CORRUPT_ERROR;
  if (!(inode->mrec->flags & MFT_RECORD_IS_DIRECTORY)) {
    Ntfs3gCalls().inode_close(inode);
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  Collected collected;
  s64 position = 0;
  const int result = Ntfs3gCalls().readdir(inode, &position, &collected, CollectEveryName);
  Ntfs3gCalls().inode_close(inode);
  if (result != 0) return STATUS_FILE_CORRUPT_ERROR;
  // The key is upcased before emplace_back moves the text out. "Readme" and "README" share one
  // key, in listing order.
  for (auto& [name, reference] : collected.names) (*names)[Upcase(name)].emplace_back(std::move(name), reference);
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsNameCache::Find(ntfs_volume* volume, std::uint64_t folder, std::u16string_view name,
                              std::uint64_t* reference) {
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    Folder names;
    NTSTATUS status = Read(volume, folder, &names);
    // A failed read stores nothing, so the next lookup tries the folder again.
    if (!NT_SUCCESS(status)) return status;
    std::size_t count = 0;
    for (const auto& [key, spellings] : names) count += spellings.size();
    // Drops every cached folder at once; the new one is still in the local map and survives. With
    // 1,000,000 names held and 100,000 new, the sum passes 1,048,576 and the count restarts at
    // 100,000.
    if (names_ + count > kMaxNames) {
      folders_.clear();
      names_ = 0;
    }
    names_ += count;
    known = folders_.emplace(folder, std::move(names)).first;
  }
  auto spellings = known->second.find(Upcase(name));
  if (spellings == known->second.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  *reference = spellings->second.front().second;
  // With "a.txt" listed before "A.TXT", asking for "A.TXT" finds the second, while "A.txt" matches
  // neither exactly and keeps the first.
  for (const auto& [spelling, ref] : spellings->second) {
    if (spelling == name) {
      *reference = ref;
      break;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
