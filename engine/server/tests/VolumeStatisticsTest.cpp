// The run statistics: file counting, the evaluation's levels, advice and
// scores with their rounding, the statistics text, and the byte-exact form
// with its checked reader.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/server/StatisticsForm.h"
#include "engine/server/VolumeStatistics.h"

namespace {

// Builds a test file whose record number is 100 unless the test changes it. Its extent count is
// one more than its fragment count, so a test can tell which of the two numbers reached a result.
StatisticsFile File(int kind, std::int32_t fragments, double clusters, std::u16string path, bool unmovable = false) {
  StatisticsFile file;
  file.recordNumber = 100;
  file.kind = kind;
  file.fragments = fragments;
  file.clusters = clusters;
  file.path = std::move(path);
  file.unmovable = unmovable;
  // The capture is by value because the callback outlives this call; a reference to the parameter
  // would dangle once the file is returned.
  file.countExtents = [fragments] { return fragments + 1; };
  return file;
}

// The order is part of the tests: the counting test reads group 0 for .txt files and group 2 for
// .exe files. Each pattern text separates its extensions with semicolons.
const std::vector<FileGroup> kGroups = {{u"Text", u".txt;.doc"}, {u"Graphic", u".jpg"}, {u"Program", u".exe"},
                                        {u"Video", u".avi"},     {u"Music", u".mp3"},   {u"Temporary", u".tmp"}};

TEST(StatisticsForm, FreshFormIs480BytesAndAFilledOneRoundTrips) {
  VolumeStatisticsRecord empty;
  EXPECT_EQ(StatisticsFormSize(empty), 480u);
  const std::string bytes = StatisticsFormBytes(empty);
  ASSERT_EQ(bytes.size(), 480u);
  EXPECT_EQ(bytes, std::string(480, '\0')) << "every number 0, every text and list a count of 0";

  CVolumeStatistics statistics;
  statistics.Begin(u"Data", u"\\\\?\\Volume{1}\\", u"D:\\", u"D:\\", 1000, 4096, u"NTFS", kGroups);
  // This file and the next put data into the lists, so the round trip covers lists with content
  // and not just counts of 0.
  statistics.AddFile(File(kKindRarelyModified, 3, 10, u"D:\\a.TXT"), 3);
  statistics.AddFile(File(kKindExcluded, 2, 5, u"D:\\locked.sys"), 3);
  // A negative number and a fraction show that sign and float bits survive. 12.5 has an exact
  // binary form, so the record comparison below needs no tolerance.
  statistics.Record().mftFragmentsAfter = -7;
  statistics.Record().freeScatter = 12.5f;
  statistics.Evaluate();
  const VolumeStatisticsRecord& filled = statistics.Record();
  const std::string form = StatisticsFormBytes(filled);
  ASSERT_EQ(form.size(), StatisticsFormSize(filled));
  // The volume GUID text follows kind, date and the computer name without
  // alignment: count, then its units.
  const std::size_t guid_at = 4 + 8 + 4 + 2 * filled.computerName.size();
  // With a computer name of one unit the offset is 4 + 8 + 4 + 2 = 18, which is no multiple of 4.
  // The count is therefore copied out with memcpy rather than read through a cast pointer.
  std::uint32_t guid_units = 0;
  std::memcpy(&guid_units, form.data() + guid_at, 4);
  EXPECT_EQ(guid_units, filled.volumeGuid.size());

  CVolumeStatistics copy;
  // The image carries the not-processed list besides the record, so both are compared after
  // loading it into a second object.
  ASSERT_TRUE(copy.LoadImage(statistics.SaveImage()));
  EXPECT_EQ(copy.Record(), filled);
  EXPECT_EQ(copy.NotProcessed(), statistics.NotProcessed());
}

// FNV-1a over the bytes: a short golden value for a form too long to spell out.
std::uint64_t Digest(const std::string& bytes) {
  // This is the 64-bit FNV-1a offset basis, and the loop multiplies by the matching prime. The
  // product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees. Reading the bytes
  // as unsigned char keeps values from 0x80 up from being sign-extended into the upper bits of the
  // hash.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001B3ull;
  return hash;
}

// Pins the layout itself, which a round trip cannot do: a writer and a reader changed in the same
// way would still agree with each other. The size check adds up to 480 + 4 + 2 + 8 + 24 + 28 = 546
// bytes. Of the group's 24, 4 are the text count, 8 the four units of "Text" and 12 its two
// numbers.
TEST(StatisticsForm, FormAndUnmovableListKeepTheirGoldenBytes) {
  VolumeStatisticsRecord record;
  record.kind = kStatisticsOnline;
  record.statsDate = 45000.25;
  record.computerName = u"PC";
  record.volumeGuid = u"G";
  record.fileSystem = u"NTFS";
  record.totalClusters = 1000;
  record.bytesPerCluster = 4096;
  record.freeScatter = 12.5f;
  record.mftFragmentsAfter = -7;
  record.fileGroups = {{u"Text", 3, 10.5}};
  record.mostFragmented = {{u"D:\\a", 7, 3, 2}};
  const std::string form = StatisticsFormBytes(record);
  // The fresh form's 480 bytes, the texts' units, one group and one file.
  EXPECT_EQ(form.size(), 480u + 2 * 2 + 2 * 1 + 2 * 4 + 24 + 28);
  // On a mismatch the new digest is printed in hexadecimal, ready to compare with the constant. A
  // different digest means that forms saved earlier no longer read the same.
  EXPECT_EQ(Digest(form), 0x8ca3b91df75a1e1aull) << std::hex << Digest(form);

  // The expected bytes are a list count of 1, a text count of 1, one UTF-16 unit for "x", then 4,
  // 5 and 6 as 32-bit little-endian numbers: 4 + 4 + 2 + 12 = 22. The length is passed explicitly
  // because a string built from the bare literal would end at its first zero byte.
  const std::string list = NotProcessedListBytes({{u"x", 4, 5, 6}});
  EXPECT_EQ(list, std::string("\x01\0\0\0\x01\0\0\0x\0\x04\0\0\0\x05\0\0\0\x06\0\0\0", 22));
}

TEST(StatisticsForm, ReaderRefusesCountsThatTheBytesCannotHold) {
  CVolumeStatistics statistics;
  statistics.Begin(u"", u"guid", u"E:\\", u"E:\\", 10, 512, u"FAT32", kGroups);
  const std::string good = statistics.SaveImage();
  // A copy, not a reference, so it stays a fixed value to compare with at the end.
  const VolumeStatisticsRecord before = statistics.Record();
  CVolumeStatistics reader;
  // 42 is a marker: a load that fails has to leave it in place, which shows that the reader does
  // not store fields before it has accepted the whole image.
  reader.Record().kind = 42;
  // Every cut short of the whole image fails and changes nothing.
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{100}, good.size() - 1}) {
    // The lengths cover no data, less than one 4-byte number, a cut inside the 480 fixed bytes,
    // and an image that lacks just its last byte.
    EXPECT_FALSE(reader.LoadImage(good.substr(0, length))) << length;
    EXPECT_EQ(reader.Record().kind, 42);
  }
  EXPECT_FALSE(reader.LoadImage(good + "x")) << "trailing bytes";
  // A huge text count and a huge list count are refused, not allocated.
  std::string damaged = good;
  const std::uint32_t huge = 0x7FFFFFFF;
  // Offset 12 is the 4-byte kind plus the 8-byte date. At two bytes a unit the forged count claims
  // 4,294,967,294 bytes, far more than the image holds.
  std::memcpy(damaged.data() + 12, &huge, 4);  // the computer name's count
  EXPECT_FALSE(reader.LoadImage(damaged));
  damaged = good;
  // No file was added, so the not-processed list is empty and its count is the last four bytes of
  // the image.
  std::memcpy(damaged.data() + good.size() - 4, &huge, 4);  // the not-processed list's count
  EXPECT_FALSE(reader.LoadImage(damaged));
  // The same reader accepts the good image after all the refusals, so a failed load leaves nothing
  // behind that would spoil a later one.
  ASSERT_TRUE(reader.LoadImage(good));
  EXPECT_EQ(reader.Record(), before);
}

// Feeds one file of each sort and checks which totals it reaches. Excess fragments are the
// fragments beyond the first: the MFT's 4 give 3, the metadata file's 3 give 2 and the directory's
// 5 give 4. The directory is counted apart, so the file total is 4 and the clusters are 64 + 7 + 9
// + 4 = 84, without the directory's 3.
TEST(VolumeStatistics, CountsFilesByKindAndLayoutMode) {
  CVolumeStatistics statistics;
  statistics.Begin(u"", u"guid", u"C:\\", u"C:\\", 1000, 4096, u"NTFS", kGroups);
  StatisticsFile mft = File(kKindMft, 4, 64, u"C:\\$MFT");
  // In NTFS, file record 0 describes $MFT itself, and attribute type 0x80 is $DATA. They replace
  // the helper's common record number for this file.
  mft.recordNumber = 0;
  mft.attributeType = 0x80;
  statistics.AddFile(mft, 3);
  statistics.AddFile(File(kKindRarelyModified, 1, 7, u"C:\\one.txt"), 3);  // one fragment: no list
  statistics.AddFile(File(kKindMetadata, 3, 9, u"C:\\$Secure", true), 3);  // unmovable metadata
  statistics.AddFile(File(kKindLayoutFile, 2, 4, u"C:\\boot\\x.exe"), 2);  // layout file, system manages
  statistics.AddFile(File(kKindExcluded, 2, 4, u""), 2);                   // no path: taken back out
  statistics.AddFile(File(kKindDirectory, 5, 3, u"C:\\dir"), 3);
  const VolumeStatisticsRecord& r = statistics.Record();
  EXPECT_EQ(r.mftClusters, 64);
  EXPECT_EQ(r.mftExcessFragments, 3u);
  EXPECT_EQ(r.unmovable.count, 1u) << "the metadata file counts as unmovable...";
  EXPECT_EQ(r.metadataFiles, 1u) << "...and as metadata";
  EXPECT_EQ(r.metadataClusters, 9);
  // Each file once in the totals; the file without a path leaves them whole.
  EXPECT_EQ(r.totalFiles, 4u);
  EXPECT_EQ(r.totalFileClusters, 64 + 7 + 9 + 4);
  EXPECT_EQ(r.unmovable.clusters, 9);
  EXPECT_EQ(r.metadataExcessFragments, 2u);
  EXPECT_EQ(r.fragmentedMetadataFiles, 1u);
  EXPECT_EQ(r.layoutFiles.count, 1u);
  EXPECT_EQ(r.directories.count, 1u);
  EXPECT_EQ(r.fragmentedDirectories, 1u);
  EXPECT_EQ(r.directoryExcessFragments, 4u);
  // Two of the six files leave an entry. The directory has 5 fragments and gets none, and neither
  // does the file without a path.
  ASSERT_EQ(statistics.NotProcessed().size(), 2u);
  EXPECT_EQ(statistics.NotProcessed()[0].reason, 1);
  EXPECT_EQ(statistics.NotProcessed()[1].path, u"C:\\boot\\x.exe");
  EXPECT_EQ(statistics.NotProcessed()[1].reason, 2);
  // The path ends in .exe, which would otherwise match group 2.
  EXPECT_EQ(r.fileGroups[2].files, 0) << "a layout file left to the system joins no group";
  EXPECT_EQ(r.fileGroups[0].files, 1);
  EXPECT_EQ(r.fileGroups[0].clusters, 7);
}

// Adds 101 files for 100 places, from least to most fragmented, so each new file has to move ahead
// of those already listed. The files share one record number and only 26 different paths, for
// example 2 and 28 fragments both give "C:\fc", so entries must not be merged by either.
TEST(VolumeStatistics, MostFragmentedListKeepsTheHundredWorst) {
  CVolumeStatistics statistics;
  statistics.Begin(u"", u"guid", u"C:\\", u"C:\\", 1000, 4096, u"NTFS", kGroups);
  for (int fragments = 2; fragments <= 102; ++fragments)
    statistics.AddFile(File(kKindRecentlyModified, fragments, 1, u"C:\\f" + std::u16string(1, u'a' + fragments % 26)),
                       3);
  const auto& list = statistics.Record().mostFragmented;
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().fragments, 102);
  // 103 is the helper's callback result for 102 fragments, so the extent count is asked from the
  // file and not copied from its fragments.
  EXPECT_EQ(list.front().extents, 103);
  EXPECT_EQ(list.back().fragments, 3) << "the file with 2 fragments left the list";
}

TEST(VolumeStatistics, EvaluateGivesLevelsAdviceAndScores) {
  // The rows below fill these fields by position, so a field added or moved here shifts the values
  // in every row.
  struct Case {
    const char* name;
    std::u16string file_system;
    std::uint32_t files, fragmented, fragmented_before, directories, fragmented_directories;
    std::uint32_t mft_excess, metadata_files, metadata_excess;
    float free_scatter, free_fragmentation;
    float file_percent;
    int file_level, free_level, mft_level, metadata_level;
    std::int32_t a, b, c;
  };
  // Many rows sit on a boundary. 3 of 100 files is 3.0 percent and level 2, while 29 of 1000 is
  // 2.9 and level 1. Free scatter of 85 is level 2 and 85.1 is level 3. For the MFT, 10 excess
  // fragments score (1 - 1/11) * 100 - 49 = 41.9 and level 2, and 60 score (1 - 1/61) * 100 - 49 =
  // 49.4 and level 3.
  const Case cases[] = {
      {"empty volume", u"NTFS", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 1, 1, 1, 1, 0, 0, 0},
      {"3 percent is medium", u"NTFS", 100, 3, 0, 0, 0, 0, 0, 0, 10, 0, 3.0f, 2, 1, 1, 1, 0, 1, 0},
      {"just under 3", u"NTFS", 1000, 29, 0, 0, 0, 0, 0, 0, 10, 0, 2.9f, 1, 1, 1, 1, 0, 0, 0},
      {"8 percent, free level 2", u"NTFS", 100, 8, 0, 0, 0, 0, 0, 0, 62, 0, 8.0f, 3, 2, 1, 1, 0, 0, 1},
      {"free scatter above 85", u"NTFS", 100, 0, 0, 0, 0, 0, 0, 0, 85.1f, 0, 0.0f, 1, 3, 1, 1, 0, 0, 4},
      {"free scatter 85 exactly", u"NTFS", 100, 0, 0, 0, 0, 0, 0, 0, 85, 0, 0.0f, 1, 2, 1, 1, 0, 0, 0},
      {"FAT with fragmented directories", u"FAT32", 100, 0, 0, 10, 1, 0, 0, 0, 10, 40, 0.0f, 1, 1, 1, 1, 6, 0, 0},
      {"exFAT is no FAT volume", u"exFAT", 100, 0, 0, 10, 1, 0, 0, 0, 10, 0, 0.0f, 1, 1, 1, 1, 0, 2, 0},
      // A boot-time advice clears the others; the metadata score cannot
      // pass 35, so its level stops at 2.
      {"MFT high, metadata medium", u"NTFS", 100, 3, 0, 0, 0, 60, 1, 20, 10, 0, 3.0f, 2, 1, 3, 2, 0x8, 0, 0},
      {"MFT score 41.9 is medium", u"NTFS", 100, 0, 0, 0, 0, 10, 10, 1, 10, 0, 0.0f, 1, 1, 2, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh object, so no result carries over. The counts go straight into the
    // record without Begin or AddFile, because Evaluate works from the record alone.
    CVolumeStatistics statistics;
    VolumeStatisticsRecord& r = statistics.Record();
    r.fileSystem = c.file_system;
    r.totalFiles = c.files;
    r.fragmentedFiles = c.fragmented;
    r.fragmentedFilesBefore = c.fragmented_before;
    r.directories.count = c.directories;
    r.fragmentedDirectories = c.fragmented_directories;
    r.mftExcessFragments = c.mft_excess;
    r.metadataFiles = c.metadata_files;
    r.metadataExcessFragments = c.metadata_excess;
    r.freeScatter = c.free_scatter;
    r.freeFragmentation = c.free_fragmentation;
    statistics.Evaluate();
    // Adds the row's name to each failure reported until the end of this pass of the loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.percentCompleted, 100);
    // The empty volume expects 0 here, so 0 of 0 files must not become a NaN. The FAT row has one
    // fragmented directory and still expects 0, so directories stay out of this percentage.
    EXPECT_FLOAT_EQ(r.fileFragmentation, c.file_percent);
    EXPECT_EQ(r.fileLevel, c.file_level);
    EXPECT_EQ(r.freeSpaceLevel, c.free_level);
    EXPECT_EQ(r.mftLevel, c.mft_level);
    EXPECT_EQ(r.metadataLevel, c.metadata_level);
    EXPECT_EQ(r.adviceA, c.a);
    EXPECT_EQ(r.adviceB, c.b);
    EXPECT_EQ(r.adviceC, c.c);
    // The weights 0.8 and 0.7 add up to the divisor 1.5, so the result runs from 100 with no
    // fragmentation to 0 when both inputs are 100. In the FAT row it is 100 - (0.7 * 40) / 1.5 =
    // 81.33.
    EXPECT_FLOAT_EQ(static_cast<float>(r.performance),
                    static_cast<float>(100 - (0.8 * r.fileFragmentation + 0.7 * r.freeFragmentation) / 1.5));
  }
}

TEST(VolumeStatistics, ScoresRoundToATenth) {
  // MFT with 3 excess fragments: (1 - 1/4) * 100 - 49 = 26.
  // Metadata 10 files, 10 excess: 100 * 0.7 * 0.5 / 2 = 17.5.
  CVolumeStatistics statistics;
  statistics.Record().mftExcessFragments = 3;
  statistics.Record().metadataFiles = 10;
  statistics.Record().metadataExcessFragments = 10;
  statistics.Record().pagefileExcessFragments = 9;  // 90 - 49 = 41: not above 41
  // 1 of 3 files gives a percentage without an end, which the evaluation must store as 33.3.
  statistics.Record().totalFiles = 3;
  statistics.Record().fragmentedFiles = 1;  // 33.333...
  statistics.Evaluate();
  EXPECT_FLOAT_EQ(statistics.Record().mftScore, 26.0f);
  EXPECT_FLOAT_EQ(statistics.Record().metadataScore, 17.5f);
  EXPECT_FLOAT_EQ(statistics.Record().pagefileScore, 41.0f);
  // The limit belongs to the lower level: exactly 41 is level 1, while the MFT's 41.9 in the table
  // test is level 2.
  EXPECT_EQ(statistics.Record().pagefileLevel, 1);
  EXPECT_FLOAT_EQ(statistics.Record().fileFragmentation, 33.3f);
  // Infinity and NaN become 0, so a bad quotient cannot reach the stored scores. Then 2.96 and
  // 2.94 show rounding to the nearest tenth, since cutting off would give 2.9 for both.
  EXPECT_EQ(RoundToTenth(std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(RoundToTenth(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_FLOAT_EQ(RoundToTenth(2.96f), 3.0f);
  EXPECT_FLOAT_EQ(RoundToTenth(2.94f), 2.9f);
}

TEST(VolumeStatistics, StatisticsTextSplitsTimes) {
  CVolumeStatistics statistics;
  statistics.Begin(u"System", u"guid", u"C:\\", u"C:\\", 1000, 4096, u"NTFS", kGroups);
  VolumeStatisticsRecord& r = statistics.Record();
  // 3723999 ms is 3723 whole seconds, the last 999 ms being dropped, and 3723 = 1 * 3600 + 2 * 60
  // + 3. The 61000 ms below give 0:1:1; the parts are not padded with zeros.
  r.elapsedMs = 3723999;
  r.cpuMs = 61000;
  r.totalFiles = 10;
  r.directories.count = 5;
  r.fragmentedFiles = 2;
  r.fragmentedDirectories = 1;
  r.excessFragments = 7;
  // Set by hand, with no Evaluate call: 2 of 10 files would give 20 percent, so the 12.5 in the
  // text proves that the formatter prints the stored value.
  r.fileFragmentation = 12.5f;
  EXPECT_EQ(statistics.FormatStatisticsText(100),
            u"Statistics for Drive System (C:):\r\nPercent completed: 100%\r\nElapsed Time: 1:2:3\r\n"
            u"CPU Time: 0:1:1\r\nTotal Files Scanned: 15\r\nNumber of Fragmented Files: 2\r\n"
            u"Number of Fragmented Directories: 1\r\nNumber of Excess Fragments: 7\r\nPercent Fragmented: 12.5%");
  // Three shapes of the name: no label and no mount point, a drive letter alone without a leading
  // space, and a volume mounted in a folder, which shows its label only.
  EXPECT_EQ(FormatVolumeDisplayText(u"", u"\\\\?\\Volume{1}\\", u""), u"Unmounted Volume");
  EXPECT_EQ(FormatVolumeDisplayText(u"", u"E:\\", u"E:\\"), u"(E:)");
  EXPECT_EQ(FormatVolumeDisplayText(u"Backup", u"\\\\?\\Volume{1}\\", u"C:\\mnt\\"), u"Backup");
}

}  // namespace
