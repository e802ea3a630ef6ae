// What the volume-model tests share: a fresh prefix whose TrevFS service
// names the built driver (so the Defrag functions load the real one), image
// volumes attached to drive letters, and recording stand-ins for the
// operation's statistics record and map receiver.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/volume/DiskMap.h"
#include "engine/volume/FileOb.h"
#include "engine/volume/Volume.h"
#include "engine/volume/VolumeServices.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "tests/support/include/TestSupport.h"

namespace volumetest {

// One file as the statistics record received it.
struct CountedFile {
  std::uint32_t kind = 0;
  std::uint64_t reference = 0;
  std::uint32_t type = 0;
  std::uint32_t allocated = 0;
  std::uint32_t fragments = 0;
  bool unmovable = false;
  std::u16string name;  // the name node's text (path on FAT, stream name on NTFS)
};

class CRecordingStatistics : public IVolumeStatistics {
 public:
  void Begin(const std::u16string& label, const std::u16string&, const std::u16string&, const std::u16string&,
             std::uint64_t totalClusters, std::uint32_t bytesPerCluster, const std::u16string& fileSystem) override {
    begun = true;
    this->label = label;
    this->totalClusters = totalClusters;
    this->bytesPerCluster = bytesPerCluster;
    fileSystemName = fileSystem;
  }
  void Reset() override {
    begun = false;
    files.clear();
    sizes.clear();
  }
  void AddFile(HANDLE, HANDLE, const VolumeInfoRecord*, const CFileOb& file, std::uint32_t) override;
  void AddSize(std::uint32_t kind, std::uint64_t clusters) override { sizes[kind] += clusters; }
  void SetFreeSpace(const FreeSpaceFigures& figures, bool before) override {
    freeSpace = figures;
    freeSpaceBefore = before;
  }
  void SetPageFile(double clusters, std::int32_t excess) override {
    pageFileClusters = clusters;
    pageFileExcess = excess;
  }

  bool begun = false;
  std::u16string label, fileSystemName;
  std::uint64_t totalClusters = 0;
  std::uint32_t bytesPerCluster = 0;
  std::vector<CountedFile> files;
  std::map<std::uint32_t, std::uint64_t> sizes;
  FreeSpaceFigures freeSpace;
  bool freeSpaceBefore = false;
  double pageFileClusters = -1;
  std::int32_t pageFileExcess = -1;
};

struct SentBlocks {
  std::uint32_t appearance, first, count;
};
class CRecordingMapReceiver : public IMapBlockReceiver {
 public:
  void SendMapBlocks(const std::u16string&, std::uint32_t appearance, std::uint32_t first,
                     std::uint32_t count) override {
    sent.push_back({appearance, first, count});
  }
  std::vector<SentBlocks> sent;
};

// The geometry the drive object would report for a drive letter.
struct DriveFacts {
  std::u16string root;        // "D:\"
  std::u16string volumeGuid;  // "\\?\Volume{...}\"
  std::u16string fileSystem;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint64_t totalClusters = 0;
};

class VolumeImageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Dir() const { return m_prefix->path() / "images"; }
  void Attach(char letter, const std::filesystem::path& image);
  DriveFacts Facts(char letter);
  // Opens the model on a drive as an operation would.
  DWORD OpenModel(CVolume& volume, char letter, HANDLE stopEvent = nullptr,
                  const std::u16string& fileSystemOverride = {});

  std::unique_ptr<TestPrefix> m_prefix;
  std::vector<std::u16string> m_messages;  // the model's progress texts
  CDiskMap m_map;
  CRecordingMapReceiver m_receiver;
  CRecordingStatistics m_statistics;
};

// Runs a shell command; its exit code and output.
int RunShell(const std::string& command, std::string* output = nullptr);
// A FAT image of `megabytes` made by mkfs.fat (`bits` 16 or 32) with
// `sectorsPerCluster`, holding `files` copied by mcopy in order, then the
// names in `remove` deleted, then `after` copied (which fill the holes).
struct FatFile {
  std::string name;  // "::/dir/name" style path in the image
  std::size_t bytes;
};
void MakeFatImage(const std::filesystem::path& image, int bits, int megabytes, int sectorsPerCluster,
                  const std::vector<FatFile>& files, const std::vector<std::string>& remove,
                  const std::vector<FatFile>& after);
// The clusters of a file in a FAT image as mshowfat lists them, in order.
std::vector<std::uint64_t> FatChain(const std::filesystem::path& image, const std::string& name);

// Maximal runs of consecutive clusters: (first, count).
std::vector<std::pair<std::uint64_t, std::uint64_t>> RunsOf(const std::vector<std::uint64_t>& clusters);

// FAT32 keeps a hint of the next free cluster past the holes; without it
// the next file copied in fills the holes and comes out fragmented.
void ForgetNextFreeHint(const std::filesystem::path& image, int bits);
// Copies `bytes` of random data into the image as `name` ("::/x").
void MakeFragmentedFile(const std::filesystem::path& image, const std::string& name, std::size_t bytes);

// The file system's own checker (ntfsfix -n, fsck.fat -n) on an image: true
// when it finds nothing or, on FAT, only what a killed move may leave
// behind (lost clusters, a stale free count); its report.
bool CheckerClean(const std::filesystem::path& image, bool ntfs, std::string& report);
// The next mount after a stopped mover: another process mounts the drive
// of `letter` (holding `image`) through the platform, which gives back what
// the mover claimed once the mover is gone, and asks its free space. False
// when that failed.
bool MountAgain(char letter, const std::filesystem::path& image);
// Clusters marked in use that no file owns, as the file system's own tools
// count them (ntfsresize --info, fsck.fat -n); their report.
std::uint64_t LostClusters(const std::filesystem::path& image, bool ntfs, std::string& report);
// The SHA-256 of a file's content read by the file system's tools
// (ntfscat, mcopy): "name" on NTFS, "::/name" on FAT.
std::string FileHash(const std::filesystem::path& image, bool ntfs, const std::string& name);
// The hashes of several files, in the order of `names`, read in one run.
std::vector<std::string> FileHashes(const std::filesystem::path& image, bool ntfs,
                                    const std::vector<std::string>& names);

// A stream of an NTFS record as sleuthkit names it: attribute type and name.
struct NtfsStream {
  std::uint32_t record;
  std::uint32_t type;
  std::string name;
};
// The data streams (unnamed and named) of the records.
std::vector<NtfsStream> NtfsDataStreams(const std::filesystem::path& image, const std::vector<std::uint32_t>& records);
// Each data stream's content hash, read by ntfs-3g's own tool, one line each.
std::string NtfsContent(const std::filesystem::path& image, const std::vector<NtfsStream>& streams);
// ntfs-3g's two checkers: ntfsfix's look at the volume and ntfsresize's
// accounting of every cluster in use against the bitmap; their reports.
bool NtfsCheckersClean(const std::filesystem::path& image, std::string& report);

// sleuthkit's view of an image's records, each record read once.
class CIstatView {
 public:
  explicit CIstatView(std::filesystem::path image) : m_image(std::move(image)) {}
  const std::vector<ntfstest::IstatAttribute>& Of(std::uint32_t record);
  // The allocated clusters of a non-resident stream.
  std::vector<std::uint64_t> Clusters(const NtfsStream& stream);

 private:
  std::filesystem::path m_image;
  std::map<std::uint32_t, std::vector<ntfstest::IstatAttribute>> m_records;
};

}  // namespace volumetest
