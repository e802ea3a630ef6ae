// The NTFS image the I/O benchmark measures: made by one mkntfs run and
// filled directly through libntfs-3g (no tool run per file), so that a
// volume of 100,000 files takes seconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace benchio {

struct BenchImageShape {
  int files = 100000;         // plain files, a thousand to a folder
  int data_every = 10;        // every n-th plain file has data outside its record
  int data_kib = 8;           // the size of that data ...
  int data_spread = 1;        // ... times 1 to this, in turn
  bool aged = false;          // plain files dated a year, 45 days or 0 days back, in turn
  int fragmented = 64;        // files written in turns, so that each lies in pieces
  int fragmented_kib = 1024;  // size of each fragmented file
  int piece_kib = 64;         // what each turn writes
  int cluster = 4096;
  int volume_mib = 0;  // the volume's size; 0: room for the data and twice it free
};

// The demo machine's drive D: (scripts/run): files in three age groups,
// every second one with data outside its record, one in 25 written in
// turns so that it lies in pieces.
BenchImageShape DemoMachineShape(int files);

// A volume whose defragmenting phases move more than a gigabyte: 10,000
// aged plain files and 288 files of 4 MiB, each in 64 pieces.
BenchImageShape MoveHeavyShape();

struct BenchImage {
  std::vector<std::uint64_t> files;       // record numbers of every file made
  std::vector<std::uint64_t> fragmented;  // record numbers of the fragmented ones
  std::uint64_t fragmented_bytes = 0;
  int folders = 0;
};

// Makes `image` (replacing it) as `shape` says. Throws std::runtime_error
// with the reason when a step fails.
BenchImage MakeBenchImage(const std::filesystem::path& image, const BenchImageShape& shape);

// What an NTFS image holds, read through libntfs-3g (independently of the
// engine): user files (records from 24 on, not directories), those with a
// data stream in more than one run of clusters (and their records), the
// runs of all data streams, and the free clusters and the longest free run.
struct ImageSurvey {
  std::uint64_t files = 0;
  std::uint64_t fragmented = 0;
  std::vector<std::uint64_t> fragmented_records;
  std::uint64_t fragments = 0;
  std::uint64_t free_clusters = 0;
  std::uint64_t largest_free_run = 0;
  std::uint64_t cluster_bytes = 0;
};
// Throws std::runtime_error when the image cannot be mounted.
ImageSurvey SurveyNtfsImage(const std::filesystem::path& image);

// Where the clusters of every non-resident attribute of every file lie, the
// system files (the master file table among them) and the folders' indexes
// included: (record, attribute type, attribute name) -> its runs in VCN
// order, holes with lcn -1.
struct LayoutRun {
  std::int64_t vcn, lcn, length;
};
using NtfsLayoutKey = std::tuple<std::uint64_t, std::uint32_t, std::u16string>;
using NtfsDataLayout = std::map<NtfsLayoutKey, std::vector<LayoutRun>>;
NtfsDataLayout ReadNtfsDataLayout(const std::filesystem::path& image);

// A run of clusters whose place changed between two layouts: `count`
// clusters from `from` to `to`, joined where both the old and the new
// places continue. Clusters allocated or freed in between are not moves.
struct MovedRun {
  std::int64_t from, to, count;
};
std::vector<MovedRun> MovedRuns(const NtfsDataLayout& before, const NtfsDataLayout& after);
std::uint64_t ClustersMoved(const NtfsDataLayout& before, const NtfsDataLayout& after);

// Runs a shell command; its exit code (-1 when it could not run).
int RunQuiet(const std::string& command);
std::string Quote(const std::filesystem::path& path);

}  // namespace benchio
