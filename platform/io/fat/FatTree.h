// The folder tree of a mounted FAT volume, kept as compact as the folder
// entries it is read from: one fixed-size record per file or folder in one
// array, the long names one after another in one pool. A volume of a
// million files holds a million of these for as long as it is mounted, so
// the names, times and attributes that a listing or an open reports are
// made from the record when asked for, not kept ready.
//
// Records are in the order of a walk of the tree, each folder before what
// it holds; a record's index is its file id (the root folder is 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/FileSystemVolume.h"

namespace win::io::fat {

struct FatRecord {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t parent = kNone;  // kNone for the root folder
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t first_cluster = 0;
  std::uint32_t clusters = 0;     // the length of its chain
  std::uint32_t entry_index = 0;  // of the short entry in the parent's folder
  std::uint32_t size = 0;
  std::uint32_t long_name = 0;    // offset in the pool
  std::uint16_t long_length = 0;  // 0: the short name is its name
  std::uint16_t create_time = 0, create_date = 0, access_date = 0, write_time = 0, write_date = 0;
  std::uint8_t create_tenths = 0;
  std::uint8_t attributes = 0;
  std::uint8_t case_flags = 0;  // byte 12: lower-case base (0x08) and extension (0x10)
  std::uint8_t short_name[11] = {};
};

class CFatTree {
 public:
  std::uint32_t Size() const { return static_cast<std::uint32_t>(records_.size()); }
  FatRecord& operator[](std::uint32_t index) { return records_[index]; }
  const FatRecord& operator[](std::uint32_t index) const { return records_[index]; }

  // Appends a record (its long name into the pool) and links it as the
  // last child of `after`'s parent, after `after` (kNone: as the first).
  std::uint32_t Add(const FatRecord& record, std::u16string_view long_name, std::uint32_t after);
  // Lets go of what growing the arrays left spare.
  void Shrink();

  // What a listing or an open reports about the record.
  FileEntry Entry(std::uint32_t index, std::uint32_t cluster_bytes) const;
  // Whether `name` is the record's long or short name, without regard to case.
  bool HasName(std::uint32_t index, std::u16string_view name) const;

 private:
  std::vector<FatRecord> records_;
  std::vector<char16_t> names_;
};

// The 8.3 name of an entry: base and extension, the case bits applied.
std::u16string ShortName(const std::uint8_t* name11, std::uint8_t case_flags);
// Blank-padded OEM bytes as text (bytes above 0x7F read as Latin-1).
std::u16string OemName(const std::uint8_t* p, std::size_t n, bool lower);

}  // namespace win::io::fat
