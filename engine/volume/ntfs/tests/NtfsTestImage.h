// Test helpers for the NTFS record decoder: mkntfs images filled through
// libntfs-3g with the kinds of file the decoder must read (fragmented files,
// attribute lists, named streams, hard links, compressed files, large
// folders), a record source that reads the image file the way the file
// system answers FSCTL_GET_NTFS_FILE_RECORD, and sleuthkit's view of the
// same image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/volume/ntfs/NtfsReadContext.h"
#include "tests/support/include/TestSupport.h"

namespace ntfstest {

class TempDir {
 public:
  TempDir() : m_prefix("ntfsrec") {}
  const std::filesystem::path& Path() const { return m_prefix.path(); }

 private:
  TestPrefix m_prefix;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;
};
CommandResult RunCommand(const std::string& command);
std::string Quote(const std::filesystem::path& path);

// The files of the rich image, by name, with their record numbers.
struct RichImage {
  std::filesystem::path path;
  std::map<std::string, std::uint32_t> records;
};
// Names in the image: "frag0".."frag3" (fragmented), "bigfrag" (so many
// runs that its data continues in extension records), "links" (eight long
// hard links: its names move to extension records), "streams" (named
// streams "alpha", resident, and "beta", fragmented), "hard" (a second name
// "sub\hard2"), "zdir\packed" (compressed), "sub" (a folder with an index
// allocation), "empty" (no data), "holes" (a cluster and a hole in turns,
// its data continued in extension records).
RichImage BuildRichImage(const std::filesystem::path& image, int cluster);

// A volume of many small files in folders of `per_folder`: every file gets
// one cluster of data except every `fragmented_every`-th, which is written
// in `fragments` turns interleaved with a neighbour (the early ones end up in
// that many runs; the library's allocator keeps some later ones together),
// and every `resident_every`-th, whose data stays in its record.
struct ManyFilesImage {
  std::filesystem::path path;
  std::uint32_t files = 0;
  std::uint32_t fragmented = 0;
  std::map<std::string, std::uint32_t> records;  // the fragmented files, "dNNN\fNNNNN"
};
ManyFilesImage BuildManyFilesImage(const std::filesystem::path& image, int cluster, std::uint64_t megabytes,
                                   std::uint32_t files, std::uint32_t per_folder, std::uint32_t fragmented_every,
                                   int fragments, std::uint32_t resident_every);

// A volume whose free space lies in holes, as a used disk's does: files of
// `hole_kib` written one after another, every other one emptied again
// (leaving holes of that size), then `large` files of the given sizes in
// KiB written into the holes, which scatters each over many of them. With
// `fill_tail`, a file takes all other free space before the holes open,
// so that hardly any free run is larger than a hole. Names "h0000".. (the remaining small files),
// "large0".. and "tail".
struct HoleFilledImage {
  std::filesystem::path path;
  std::map<std::string, std::uint32_t> records;  // every file by name
};
HoleFilledImage BuildHoleFilledImage(const std::filesystem::path& image, int cluster, std::uint64_t megabytes,
                                     std::uint32_t hole_kib, std::uint32_t holes,
                                     const std::vector<std::uint32_t>& large_kib, bool fill_tail);

// A fresh volume with the files of `files_kib` (name, KiB) written one
// after another in the order given, each in a mount of its own, so that the
// library lays them in turn behind the MFT zone, then the files of `emptied` cut to nothing: their clusters
// become free holes between the others. Every file by name.
std::map<std::string, std::uint32_t> BuildLaidOutImage(
    const std::filesystem::path& image, int cluster, std::uint64_t megabytes,
    const std::vector<std::pair<std::string, std::uint32_t>>& files_kib, const std::vector<std::string>& emptied);

// Clears every attribute bit (archive included) of a file of the root
// folder, in its standard information and in its folder's index entry.
void ClearNtfsAttributes(const std::filesystem::path& image, const std::string& name);

// Files of the root folder changed with libntfs-3g, as another program
// changes them while the volume is not in use: deleted, grown by some KiB
// at the end, rewritten whole with new content of some KiB, or made anew.
struct NtfsFileChanges {
  std::vector<std::string> deleted;
  std::map<std::string, std::uint32_t> grown_kib;
  std::map<std::string, std::uint32_t> rewritten_kib;
  std::map<std::string, std::uint32_t> created_kib;
};
// The records of the files made.
std::map<std::string, std::uint32_t> ChangeNtfsFiles(const std::filesystem::path& image,
                                                     const NtfsFileChanges& changes);

// Reads the image as the platform's NTFS answers file-record requests:
// the nearest record in use at or below the one asked, fix-ups applied.
class CImageRecordSource : public ntfsrec::INtfsVolumeSource {
 public:
  explicit CImageRecordSource(const std::filesystem::path& image);
  NTSTATUS GetFileRecord(std::uint64_t record, void* reply, std::uint32_t reply_size, std::uint32_t* returned) override;
  NTSTATUS ReadVolume(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* done) override;

  const NTFS_VOLUME_DATA_BUFFER& Volume() const { return m_volume; }
  std::uint32_t RecordCount() const { return static_cast<std::uint32_t>(m_mftBytes / m_recordSize); }
  // The record as the file system gives it (fix-ups applied); empty when
  // its fix-ups are broken.
  std::vector<std::uint8_t> RawRecord(std::uint32_t record) const;
  // Serves `bytes` in place of a record (for damaged-record cases).
  void Override(std::uint32_t record, std::vector<std::uint8_t> bytes) { m_overrides[record] = std::move(bytes); }
  void ClearOverrides() { m_overrides.clear(); }
  // Changes bytes of the volume itself (for damaged non-resident metadata).
  void PatchVolume(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), m_image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  const std::vector<std::uint8_t>& VolumeBytes() const { return m_image; }
  std::uint64_t Reads() const { return m_reads; }

 private:
  std::vector<std::uint8_t> m_image;
  NTFS_VOLUME_DATA_BUFFER m_volume{};
  std::uint32_t m_recordSize = 0;
  std::uint64_t m_mftBytes = 0;
  // The master file table's runs: (first byte in the MFT, byte offset in the image, length).
  struct Run {
    std::uint64_t mft_offset, image_offset, length;
  };
  std::vector<Run> m_mftRuns;
  std::map<std::uint32_t, std::vector<std::uint8_t>> m_overrides;
  std::uint64_t m_reads = 0;
};

// sleuthkit's istat of one record: per attribute, its type, name, form and
// cluster addresses (0 for a run without clusters).
struct IstatAttribute {
  std::uint32_t type = 0;
  std::string name;  // "" for unnamed
  bool resident = true;
  std::uint64_t size = 0;
  std::vector<std::uint64_t> clusters;
};
std::vector<IstatAttribute> Istat(const std::filesystem::path& image, std::uint32_t record);

// fls -r -p: "path" -> record number, for every allocated name.
std::multimap<std::uint32_t, std::string> FlsNames(const std::filesystem::path& image);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace ntfstest
