// The names of the folders a mounted NTFS volume was asked to look into,
// each folder read whole on its first lookup, so that opening many files
// of one folder by name reads its index once instead of walking the path
// through the index blocks for every file. A mount never changes names
// (moves keep them), and a change made by another process mounts the
// volume again, with a new cache. Held under the volume's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

namespace ntfs3g {
struct _ntfs_volume;
}  // namespace ntfs3g

namespace win::io::ntfs {

class CNtfsNameCache {
 public:
  // The file reference that `name` names in the folder of MFT record
  // `folder`, matched without regard to case as Windows matches every
  // name (ntfs-3g writes names in the POSIX namespace, which the index
  // itself matches only with their case), a name of that very case first. STATUS_OBJECT_NAME_NOT_FOUND when the folder
  // has no such name, STATUS_OBJECT_PATH_NOT_FOUND when the record is no folder.
  NTSTATUS Find(ntfs3g::_ntfs_volume* volume, std::uint64_t folder, std::u16string_view name, std::uint64_t* reference);

 private:
  // Upcased name -> the names of that spelling with their references, in
  // index order.
  using Folder = std::unordered_map<std::u16string, std::vector<std::pair<std::u16string, std::uint64_t>>>;
  NTSTATUS Read(ntfs3g::_ntfs_volume* volume, std::uint64_t folder, Folder* names);

  std::unordered_map<std::uint64_t, Folder> folders_;
  std::size_t names_ = 0;
  // Past this many names the cache starts again, so huge volumes cost
  // bounded memory.
  static constexpr std::size_t kMaxNames = std::size_t{1} << 20;
};

}  // namespace win::io::ntfs
