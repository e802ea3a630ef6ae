// The scan of "SYSTEM VOLUME INFORMATION" (encryption metadata, shadow-copy
// store files) and a directory that holds nothing, on an image whose folders
// are made through libntfs-3g.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

// libntfs-3g's headers are C and declare names that the Windows types also
// use, so they live in a namespace of their own here.
#include <byteswap.h>
#include <endian.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/param.h>
#include <sys/time.h>
#include <time.h>
namespace ntfs3g {
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
}  // namespace ntfs3g
#undef min
#undef max

using namespace trevfs;

namespace trevfstest {
namespace {

// Builds a small NTFS image with mkntfs, fills it through libntfs-3g, then reads it back through
// the driver's own directory code. The image is unmounted before anything else opens it. A
// separate fls listing supplies the expected record numbers, so the driver's results are compared
// with another reader's. The helper creates one file or folder and either closes the new inode or
// hands it to the caller, who must then close it.
void Create(ntfs3g::ntfs_inode* directory, const std::string& name, bool folder, ntfs3g::ntfs_inode** made = nullptr) {
  ntfs3g::ntfschar* chars = nullptr;
  const int length = ntfs3g::ntfs_mbstoucs(name.c_str(), &chars);
  ASSERT_GT(length, 0);
  ntfs3g::ntfs_inode* inode =
      ntfs3g::ntfs_create(directory, 0, chars, static_cast<ntfs3g::u8>(length), folder ? S_IFDIR : S_IFREG);
  free(chars);
  ASSERT_NE(inode, nullptr) << name;
  if (made)
    *made = inode;
  else
    ntfs3g::ntfs_inode_close(inode);
}

TEST(SystemVolumeInformation, ScanFindsEncryptionAndShadowCopyStores) {
  ntfstest::TempDir dir;
  const auto image = dir.Path() / "svi.img";
  const auto made = ntfstest::RunCommand("truncate -s 16M " + ntfstest::Quote(image) + " && mkntfs -F -Q -c 4096 " +
                                         ntfstest::Quote(image));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  {
    ntfs3g::ntfs_volume* volume = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
    ASSERT_NE(volume, nullptr);
    ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(volume, ntfs3g::FILE_root);
    ntfs3g::ntfs_inode* svi = nullptr;
    Create(root, "System Volume Information", true, &svi);
    Create(root, "Empty", true);
    // The first name stands for the encryption metadata and the next two for shadow-copy stores;
    // tracking.log fits neither pattern and must not raise the store count above two.
    Create(svi, "FVE2.{e40ad34d-dae9-4bc7-95bd-b16218c10f72}", false);
    Create(svi, "{b1c2d3e4-0000-1111-2222-333344445555}{3808876b-c176-4e48-b7ae-04046e6cc752}", false);
    Create(svi, "{a0000000-0000-1111-2222-333344445555}{3808876b-c176-4e48-b7ae-04046e6cc752}", false);
    Create(svi, "tracking.log", false);
    ntfs3g::ntfs_inode_close(svi);
    ntfs3g::ntfs_inode_close(root);
    // The unmount has to succeed first, because fls and the driver both read the image file
    // directly.
    ASSERT_EQ(ntfs3g::ntfs_umount(volume, ntfs3g::FALSE), 0);
  }
  const auto fls = ntfstest::FlsNames(image);
  std::vector<ULONG> stores;
  ULONG empty = 0;
  for (const auto& [record, path] : fls) {
    // Both store names share this GUID, while their first GUIDs differ, so matching on it picks
    // out exactly the two stores.
    if (path.find("3808876b") != std::string::npos) stores.push_back(record);
    if (path == "Empty") empty = record;
  }
  ASSERT_EQ(stores.size(), 2u);

  PDEVICE_OBJECT storage = AttachImage(dir.Path() / "prefix", 's', image);
  ASSERT_NE(storage, nullptr);
  TestVolume volume;
  std::string error;
  ASSERT_TRUE(volume.Open(storage, &error)) << error;
  DirectoryControlBlock* root = nullptr;
  // Record 5 is the root directory of an NTFS volume, so it is built without a parent block or a
  // directory entry.
  ASSERT_EQ(BuildDirectoryBlock(volume.Get(), nullptr, 5, nullptr, &root), STATUS_SUCCESS);
  ASSERT_NE(FindDirectoryEntry(root, u"SYSTEM VOLUME INFORMATION"), nullptr) << "names are kept upcased";

  // The state flags are global to the driver. They are saved, and EncryptionSeen is cleared, so
  // that the check below sees only what this scan sets.
  const ULONG before = DriverState.DriverStateFlags.load();
  ClearStateFlags(EncryptionSeen);
  volume.NewRequest();
  ASSERT_EQ(ScanSystemVolumeInformation(volume.Get(), root), STATUS_SUCCESS);
  EXPECT_TRUE(volume->VolumeFlags & VolumeFlag::EncryptedVolume);
  EXPECT_TRUE(StateFlagsSet(EncryptionSeen));
  ASSERT_EQ(volume->ShadowStoreCount, 2u);
  std::vector<ULONG> found(volume->ShadowStoreRecords, volume->ShadowStoreRecords + 2);
  // The store created first has the name that sorts last, so record order and name order differ.
  // Both lists are sorted so that only the set of records matters.
  std::sort(found.begin(), found.end());
  std::sort(stores.begin(), stores.end());
  EXPECT_EQ(found, stores);
  EXPECT_EQ(FindDirectoryEntry(root, u"SYSTEM VOLUME INFORMATION")->Block, nullptr) << "the block is released again";
  DriverState.DriverStateFlags.store(before);

  // A folder with only the end entry: a block without a table.
  volume.NewRequest();
  DirectoryControlBlock* nothing = nullptr;
  ASSERT_EQ(BuildDirectoryBlock(volume.Get(), root, empty, FindDirectoryEntry(root, u"EMPTY"), &nothing),
            STATUS_SUCCESS);
  EXPECT_EQ(nothing->EntryCount, 0u);
  EXPECT_EQ(nothing->Entries, nullptr);
  EXPECT_EQ(FindDirectoryEntry(nothing, u"ANY"), nullptr);
  // The empty folder's block was built with root as its parent, so it is deleted before root.
  DeleteDirectoryControlBlock(nothing);
  DeleteDirectoryControlBlock(root);

  // Without the folder: not found.
  DirectoryControlBlock bare{};
  EXPECT_EQ(ScanSystemVolumeInformation(volume.Get(), &bare), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace trevfstest
