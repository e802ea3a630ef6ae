// The indexed gap selection and filler pick give the answers of the plain
// scans of the list while a pass changes the files under them: files done,
// files that failed moves or grew, a file skipped for a moment.
#include <gtest/gtest.h>

#include <random>

#include "engine/base/FileKinds.h"
#include "engine/operations/FileSizeIndex.h"
#include "engine/volume/DiskMap.h"
#include "engine/volume/Volume.h"

namespace {

// CVolume is constructed from a disk map and a statistics object, so the model has to supply one.
// Whatever is reported to this one is dropped, as the tests look only at the selections.
class CNoStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&, std::uint64_t,
             std::uint32_t, const std::u16string&) override {}
  void Reset() override {}
  void AddFile(HANDLE, HANDLE, const VolumeInfoRecord*, const CFileOb&, std::uint32_t) override {}
  void AddSize(std::uint32_t, std::uint64_t) override {}
  void SetFreeSpace(const FreeSpaceFigures&, bool) override {}
  void SetPageFile(double, std::int32_t) override {}
};

// The member order matters: volume is constructed from map and statistics, so both must be
// declared before it. The list holds pointers to records owned by volume, so it is usable only as
// long as the model lives.
struct SyntheticModel {
  CDiskMap map;
  CNoStatistics statistics;
  CVolume volume{map, statistics};
  CVarLenArray<CFileOb*> list;

  SyntheticModel(const std::u16string& fileSystem, std::uint32_t granularity, std::uint32_t files, std::mt19937& rng) {
    volume.InitWithoutVolume(fileSystem, granularity);
    CVarLenArray<CFileOb>& records = volume.GetFiles();
    records.Init(files);
    // The extra room is for more entries than there are files, as one file is listed a second time
    // below.
    list.Init(files + 8);
    const std::uint32_t kinds[] = {
        kKindRarelyModified, kKindOccasionallyModified, kKindRecentlyModified, kKindDirectory, kKindBoot, kKindMft,
        kKindMetadata};
    for (std::uint32_t i = 0; i < files; ++i) {
      CFileOb record;
      record.SetKind(kinds[rng() % 7]);
      // About one file in nine has no clusters at all; the others have 1 to 300. Fragments run
      // from 1 to 3, so whole and fragmented files are mixed.
      record.SetAllocatedClusters(rng() % 9 == 0 ? 0 : 1 + rng() % 300);
      record.SetFragments(1 + rng() % 3);
      record.SetCompressed(rng() % 11 == 0);
      record.SetUnmovable(rng() % 13 == 0);
      CFileOb* stored = records.Add(record);
      EXPECT_NE(stored, nullptr);
      EXPECT_NE(list.Add(stored), nullptr);
    }
    // A file listed twice.
    EXPECT_NE(list.Add(*list.GetAt(3)), nullptr);
  }
};

// One index lives through all 400 rounds of a case and is never rebuilt, so a change it missed in
// one round can surface as a difference from a fresh scan in a later one.
TEST(FileSizeIndexTest, AnswersAsTheScansWhileFilesChange) {
  struct Case {
    const char16_t* fileSystem;
    std::uint32_t granularity;
  };
  for (const Case& c : {Case{u"NTFS", 1}, Case{u"NTFS", 4}, Case{u"FAT32", 1}}) {
    SCOPED_TRACE(std::string(c.fileSystem, c.fileSystem + 4) + " granularity " + std::to_string(c.granularity));
    // The seed is fixed, so a failing round comes up again in the next run. Both cases of
    // granularity 1 start from seed 8, the other from 11.
    std::mt19937 rng(7 + c.granularity);
    SyntheticModel model(c.fileSystem, c.granularity, 3000, rng);
    CFileSizeIndex index(model.volume, model.list);
    ASSERT_TRUE(index.IsFor(model.list));
    for (int round = 0; round < 400; ++round) {
      const bool fragmentedOnly = rng() % 2 == 0;
      // One gap in five is only 0 to 3 clusters, to reach the edge where nothing or hardly
      // anything fits; the rest go up to 1999, enough for several files.
      const std::uint64_t gap = rng() % 5 == 0 ? rng() % 4 : rng() % 2000;
      std::vector<std::uint32_t> indexed, scanned;
      std::uint64_t indexedSum = 0, scannedSum = 0;
      index.SelectForGap(gap, fragmentedOnly, indexed, indexedSum);
      CFileSizeIndex::ScanForGap(model.volume, model.list, gap, fragmentedOnly, scanned, scannedSum);
      ASSERT_EQ(indexed, scanned) << "round " << round << " gap " << gap;
      ASSERT_EQ(indexedSum, scannedSum);
      const std::uint64_t budget = rng() % 400;
      // Budgets go up to 399 while no file is larger than 300 clusters, so some budgets are above
      // every size in the list.
      ASSERT_EQ(index.PickFiller(budget), CFileSizeIndex::ScanForFiller(model.list, budget)) << "round " << round;

      // What a placement does: the selected files are done; some moves
      // fail (counted), change a file's size or make it whole; the
      // consolidation's anchor is skipped for a moment.
      for (std::uint32_t at : indexed) {
        // These files are not passed to NoteChanged: the index has to leave out skipped files
        // without being told.
        if (rng() % 3 == 0) (*model.list.GetAt(at))->SetSkipped(true);
      }
      CFileOb* changed = *model.list.GetAt(rng() % model.list.GetCount());
      switch (rng() % 4) {
        case 0:
          changed->CountMoveAttempt();
          break;
        case 1:
          changed->SetAllocatedClusters(rng() % 300);
          break;
        case 2:
          changed->SetFragments(changed->IsFragmented() ? 1 : 2);
          break;
        default:
          // This ends with the file not skipped, even when an earlier round had marked it, so a
          // file that was left out can become a candidate again.
          changed->SetSkipped(true);
          changed->SetSkipped(false);
          break;
      }
      // The call comes after the change, when the file already has its new values.
      index.NoteChanged(changed);
    }
  }
}

TEST(FileSizeIndexTest, KnowsWhenTheListIsAnother) {
  std::mt19937 rng(3);
  SyntheticModel model(u"NTFS", 1, 50, rng);
  CFileSizeIndex index(model.volume, model.list);
  CVarLenArray<CFileOb*> other;
  other.Init(4);
  ASSERT_NE(other.Add(*model.list.GetAt(0)), nullptr);
  EXPECT_FALSE(index.IsFor(other));
  // The same list filled again with other files.
  model.list.Clear();
  // The list had 51 entries, 50 files and one of them twice, and gets 51 again. Neither the list's
  // address nor its count gives the refill away, so the entries themselves have to count.
  for (std::uint32_t i = 0; i < 51; ++i)
    ASSERT_NE(model.list.Add(model.volume.GetFiles().GetAt(50 - (i % 50))), nullptr);
  EXPECT_FALSE(index.IsFor(model.list));
}

}  // namespace
