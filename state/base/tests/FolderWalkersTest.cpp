// The walkers on real trees of drive C:: emptying a recycle bin with its
// counters, what fails to delete and why, links that must not carry a
// deletion outside the tree, link cycles, and the stop event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "state/base/FolderWalkers.h"
#include "state/base/RecycleCounters.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

const DeletedFileRecord* Find(const std::vector<DeletedFileRecord>& records, const std::u16string& path) {
  auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.path == path; });
  return it == records.end() ? nullptr : &*it;
}

std::filesystem::path Host(const std::u16string& path) {
  std::filesystem::path host;
  EXPECT_EQ(win::fs::HostPathOf(path, &host), 0u);
  return host;
}

// Replaces the folder `folder` by a link to `target` (the folder itself
// moved aside), as the owner of a temporary folder can at any moment.
void SwapForLink(const std::u16string& folder, const std::u16string& target) {
  std::error_code ignored;
  std::filesystem::rename(Host(folder), Host(folder + u".moved"), ignored);
  std::filesystem::create_directory_symlink(Host(target), Host(folder), ignored);
}

// Swaps the folder for a link when the walk reaches its first file there,
// between the folder's listing and the file's deletion.
class CSwappingTracker : public CFileDelTracker {
 public:
  CSwappingTracker(std::u16string folder, std::u16string target)
      : m_folder(std::move(folder)), m_target(std::move(target)) {}
  bool SkipFile(const std::u16string& path) override {
    if (!m_swapped && path.rfind(m_folder + u"\\", 0) == 0) {
      SwapForLink(m_folder, m_target);
      m_swapped = true;
    }
    return false;
  }
  bool Swapped() const { return m_swapped; }

 private:
  std::u16string m_folder, m_target;
  bool m_swapped = false;
};

std::size_t FilesIn(const std::u16string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Host(folder))) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

}  // namespace

TEST(FolderWalkersTest, EmptyingARecycleBinKeepsItsOwnFilesAndCountsWhatWent) {
  const std::u16string root = FreshFolder(u"Bin\\$Recycle.Bin") + u"\\";
  const std::u16string user = root + u"S-1-5-21-1-2-3-1000\\";
  MakeFile(user + u"$IABC.txt", 544);
  MakeFile(user + u"$RABC.txt", 1000);
  MakeFile(user + u"desktop.ini", 100);
  MakeFile(user + u"$RDIR\\inner.txt", 50);
  MakeFile(user + u"$RRO.txt", 10);
  ASSERT_TRUE(SetFileAttributesW((user + u"$RRO.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  MakeFile(user + u"$RHELD.txt", 20);
  MakeFile(root + u"desktop.ini", 30);
  win::UniqueHandle held(CreateFileW((user + u"$RHELD.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  CRecycleBinCounter measured(root, false);
  ASSERT_EQ(WalkFolderList({root}, measured), 0u);
  EXPECT_EQ(measured.Files(), 4u);  // not the index file, nor the bin's desktop.ini files
  EXPECT_EQ(measured.Bytes(), 1000u + 50 + 10 + 20);

  win::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CRecycleDeleteAllFilter emptied(root, false);
  ASSERT_EQ(PurgeFolderListStoppable({root}, emptied, stop.Get()), 0u);
  // The held file failed to go and is not counted as reclaimed.
  EXPECT_EQ(emptied.AllFiles(), 4u);
  EXPECT_EQ(emptied.AllBytes(), 544u + 1000 + 50 + 10);
  EXPECT_EQ(emptied.DataFiles(), 3u);
  EXPECT_EQ(emptied.DataBytes(), 1000u + 50 + 10);

  EXPECT_TRUE(Exists(user));
  EXPECT_TRUE(Exists(user + u"desktop.ini"));
  EXPECT_TRUE(Exists(root + u"desktop.ini"));
  EXPECT_TRUE(Exists(user + u"$RHELD.txt"));
  for (const char16_t* gone : {u"$IABC.txt", u"$RABC.txt", u"$RRO.txt", u"$RDIR"})
    EXPECT_FALSE(Exists(user + gone)) << win::ToUtf8(gone);
}

TEST(FolderWalkersTest, TheStoppableWalkerReportsWhatItCouldNotDelete) {
  const std::u16string tree = FreshFolder(u"Walk");
  MakeFile(tree + u"\\plain.txt", 7);
  MakeFile(tree + u"\\sub\\readonly.txt", 11);
  ASSERT_TRUE(SetFileAttributesW((tree + u"\\sub\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  MakeFile(tree + u"\\held.txt", 13);
  win::UniqueHandle held(CreateFileW((tree + u"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  win::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CFileDelTracker tracker;
  ASSERT_EQ(WalkFolderRecursiveStoppable(tree, tracker, stop.Get()), 0u);
  ASSERT_EQ(tracker.Files().size(), 3u);
  const auto* plain = Find(tracker.Files(), tree + u"\\plain.txt");
  const auto* readonly = Find(tracker.Files(), tree + u"\\sub\\readonly.txt");
  const auto* busy = Find(tracker.Files(), tree + u"\\held.txt");
  ASSERT_TRUE(plain && readonly && busy);
  EXPECT_EQ(plain->error, 0u);
  EXPECT_EQ(plain->size, 7u);
  EXPECT_EQ(readonly->error, DWORD{ERROR_ACCESS_DENIED});
  EXPECT_EQ(readonly->size, 11u);
  EXPECT_EQ(busy->error, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(busy->size, 13u);
  EXPECT_FALSE(Exists(tree + u"\\plain.txt"));
  EXPECT_TRUE(Exists(tree + u"\\sub\\readonly.txt"));
  EXPECT_TRUE(Exists(tree + u"\\sub"));

  // Signalled before the walk: nothing is touched.
  MakeFile(tree + u"\\later.txt", 1);
  SetEvent(stop.Get());
  CFileDelTracker stopped;
  EXPECT_EQ(PurgeFolderRecursiveStoppable(tree, stopped, stop.Get()), 0u);
  EXPECT_TRUE(stopped.Files().empty());
  EXPECT_TRUE(Exists(tree + u"\\later.txt"));
}

TEST(FolderWalkersTest, DeletionNeverFollowsALinkOutOfTheTree) {
  const std::u16string outside = FreshFolder(u"Outside");
  MakeFile(outside + u"\\precious.txt", 5);
  const std::u16string tree = FreshFolder(u"Purged");
  MakeJunction(tree + u"\\junction", outside);
  ASSERT_TRUE(CreateSymbolicLinkW((tree + u"\\folderlink").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkW((tree + u"\\filelink.txt").c_str(), (outside + u"\\precious.txt").c_str(), 0));
  win::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));

  CFileDelTracker walked;
  ASSERT_EQ(WalkFolderRecursiveStoppable(tree, walked, stop.Get()), 0u);
  ASSERT_EQ(walked.Files().size(), 1u);  // the file link, deleted as a link
  EXPECT_EQ(walked.Files()[0].error, 0u);
  EXPECT_FALSE(Exists(tree + u"\\filelink.txt"));
  EXPECT_TRUE(Exists(tree + u"\\junction"));

  CFileDelTracker purged;
  ASSERT_EQ(PurgeFolderRecursiveStoppable(tree, purged, stop.Get()), 0u);
  EXPECT_TRUE(purged.Files().empty());
  EXPECT_FALSE(Exists(tree + u"\\junction"));
  EXPECT_FALSE(Exists(tree + u"\\folderlink"));
  EXPECT_TRUE(Exists(outside + u"\\precious.txt"));

  ASSERT_TRUE(CreateSymbolicLinkW((tree + u"\\again.txt").c_str(), (outside + u"\\precious.txt").c_str(), 0));
  DeletedFileRecord record;
  record.size = 12345;
  EXPECT_EQ(DeleteFileTracked(tree + u"\\again.txt", record, true), 0u);
  EXPECT_EQ(record.error, 0u);
  EXPECT_FALSE(Exists(tree + u"\\again.txt"));
  EXPECT_TRUE(Exists(outside + u"\\precious.txt"));

  record.size = 12345;
  EXPECT_EQ(DeleteFileTracked(tree + u"\\missing.txt", record, false), 0u);
  EXPECT_EQ(record.error, DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(record.size, 12345u);
  EXPECT_EQ(record.path, tree + u"\\missing.txt");
}

// A folder below the one being emptied is swapped for a link to another
// folder between its listing and the deletion of its files: the files of
// the other folder stay, whichever deleting walk and wherever the swap.
TEST(FolderWalkersTest, AFolderSwappedForALinkDuringTheWalkCarriesNothingOutside) {
  for (const bool purge : {false, true}) {
    const std::u16string outside = FreshFolder(purge ? u"Guarded2" : u"Guarded1");
    const std::u16string tree = FreshFolder(purge ? u"Swapped2" : u"Swapped1");
    for (int i = 0; i < 20; ++i) {
      const std::u16string name = u"\\f" + win::FromUtf8(std::to_string(i)) + u".tmp";
      MakeFile(tree + u"\\sub" + name, 10);
      MakeFile(outside + name, 10);
    }
    win::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CSwappingTracker tracker(tree + u"\\sub", outside);
    if (purge)
      ASSERT_EQ(PurgeFolderRecursiveStoppable(tree, tracker, stop.Get()), 0u);
    else
      ASSERT_EQ(WalkFolderRecursiveStoppable(tree, tracker, stop.Get()), 0u);
    ASSERT_TRUE(tracker.Swapped());
    EXPECT_EQ(FilesIn(outside), 20u) << "purge " << purge;
    EXPECT_TRUE(Exists(tree + u"\\sub")) << "the link itself is the user's to keep";
  }

  // A file's folder swapped for a link before a single file is deleted.
  const std::u16string outside = FreshFolder(u"Guarded3");
  const std::u16string tree = FreshFolder(u"Swapped3");
  MakeFile(outside + u"\\one.tmp", 3);
  MakeFile(tree + u"\\sub\\one.tmp", 3);
  SwapForLink(tree + u"\\sub", outside);
  DeletedFileRecord record;
  EXPECT_EQ(DeleteFileTracked(tree + u"\\sub\\one.tmp", record, true), 0u);
  EXPECT_EQ(record.error, DWORD{ERROR_CANT_ACCESS_FILE});
  EXPECT_TRUE(Exists(outside + u"\\one.tmp"));
}

// The same swap made over and over by another thread while the tree is
// purged: however the two interleave, nothing outside the tree goes. The
// loop ends with the walk (a bounded number of rounds).
TEST(FolderWalkersTest, ALinkSwapRacingThePurgeDeletesNothingOutside) {
  const std::u16string outside = FreshFolder(u"RaceGuarded");
  for (int i = 0; i < 300; ++i) MakeFile(outside + u"\\f" + win::FromUtf8(std::to_string(i)) + u".tmp", 1);
  for (int round = 0; round < 5; ++round) {
    const std::u16string tree = FreshFolder(u"Race" + win::FromUtf8(std::to_string(round)));
    for (int i = 0; i < 300; ++i) MakeFile(tree + u"\\sub\\f" + win::FromUtf8(std::to_string(i)) + u".tmp", 1);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      std::error_code ignored;
      const auto sub = Host(tree + u"\\sub"), moved = Host(tree + u"\\sub.moved");
      for (int turn = 0; turn < 100000 && !done; ++turn) {
        std::filesystem::rename(sub, moved, ignored);
        std::filesystem::create_directory_symlink(Host(outside), sub, ignored);
        std::filesystem::remove(sub, ignored);
        std::filesystem::rename(moved, sub, ignored);
      }
    });
    win::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CFileDelTracker tracker;
    EXPECT_EQ(PurgeFolderRecursiveStoppable(tree, tracker, stop.Get()), 0u);
    done = true;
    swapper.join();
    ASSERT_EQ(FilesIn(outside), 300u) << "round " << round;
  }
}

TEST(FolderWalkersTest, TheListingWalkerEntersLinksOnceAndEndsInACycle) {
  const std::u16string target = FreshFolder(u"Listed\\target");
  MakeFile(target + u"\\a.txt", 3);
  MakeJunction(u"C:\\Listed\\view", target);
  MakeJunction(target + u"\\loop", u"C:\\Listed");

  CFileFindTracker found;
  ASSERT_EQ(WalkFolderRecursive(u"C:\\Listed", found), 0u);
  std::vector<std::u16string> paths;
  for (const auto& f : found.Files()) paths.push_back(f.path);
  // The file through its own path and through the links to it, each link
  // target entered once, so the loop back to the top ends.
  EXPECT_NE(std::find(paths.begin(), paths.end(), u"C:\\Listed\\target\\a.txt"), paths.end());
  EXPECT_GE(paths.size(), 2u);
  EXPECT_LE(paths.size(), 4u);
  for (const auto& path : paths) EXPECT_EQ(path.substr(path.size() - 6), u"\\a.txt");
}
