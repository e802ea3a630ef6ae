// Volumes for the driver's own NTFS reading: a mkntfs image under a drive
// letter of a fresh prefix (read and written through the platform's storage
// device), or an image held in memory behind a small disk driver that counts
// transfers and can answer the disk control codes as a test wants. The
// control block is set up the way the mount sets it up: geometry from the
// boot sector, then the run maps of the MFT, its mirror and the bitmap, the
// bitmap itself and the upcase table, all read through the driver's code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/VolumeAccess.h"

namespace trevfstest {

// A status as eight hex digits, so that a failed comparison names the code.
inline std::string Hex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(status));
  return text;
}

// A disk device of a test driver over bytes in memory.
struct MemoryDisk {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> reads, writes;  // offset, length
  bool answer_partition_info = true;
  bool answer_partition_info_ex = true;
  std::uint32_t signature = 0x1234ABCD;
  std::size_t failing_write = 0;  // the write (counted from 1) that fails; 0: none
  std::function<void()> on_read;  // called before each read is served
  PDEVICE_OBJECT device = nullptr;
};
// Creates the test driver's device for `disk` (one at a time).
PDEVICE_OBJECT CreateMemoryDisk(MemoryDisk* disk);
void DeleteMemoryDisk();

class TestVolume {
 public:
  TestVolume() = default;
  ~TestVolume();
  TestVolume(const TestVolume&) = delete;
  TestVolume& operator=(const TestVolume&) = delete;

  // Fills the control block for the volume on `target`; false (with the
  // failing step in `error`) when the volume cannot be set up.
  bool Open(PDEVICE_OBJECT target, std::string* error);
  void Close();
  trevfs::VolumeControlBlock* operator->() { return &m_vcb; }
  trevfs::VolumeControlBlock* Get() { return &m_vcb; }
  // Clears the per-request scratch, as the dispatcher does before a request.
  void NewRequest(ULONG current_record = 0);

 private:
  bool FindVolumeFlags();
  trevfs::VolumeControlBlock m_vcb{};
  std::vector<WCHAR> m_upcase;
  std::vector<ULONG> m_bitmap;
  bool m_prepared = false;
};

// A file-system control request as the dispatcher hands it to a volume
// handler: a buffered system buffer, or for a method-neither code the
// caller's input and user buffer.
class FsControlRequest {
 public:
  FsControlRequest(ULONG code, PVOID input, ULONG input_length, PVOID output, ULONG output_length);
  ~FsControlRequest();
  FsControlRequest(const FsControlRequest&) = delete;
  FsControlRequest& operator=(const FsControlRequest&) = delete;
  PIRP irp = nullptr;
  PIO_STACK_LOCATION location = nullptr;
};

// The storage device of `image`, attached as drive `letter` to the prefix
// in `prefix` (CALVORIX_PREFIX).
PDEVICE_OBJECT AttachImage(const std::filesystem::path& prefix, char letter, const std::filesystem::path& image);

// Walks one attribute of a record (type 0 with ordinal 0: the default
// choice) and answers its extents as (next virtual cluster, logical
// cluster or kNoLcn) pairs.
NTSTATUS ExtentsOf(TestVolume& volume, ULONG record, ULONG type, ULONG ordinal,
                   std::vector<trevfs::ExtentPair>* extents, trevfs::AttributeQuery* sizes = nullptr);
// Reads a whole attribute's data through the walk.
NTSTATUS DataOf(TestVolume& volume, ULONG record, ULONG type, ULONG ordinal, std::vector<std::uint8_t>* data);

}  // namespace trevfstest
