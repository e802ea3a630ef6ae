// The compact folder tree of a FAT volume (see FatTree.h).
#include "platform/io/fat/FatTree.h"

#include <cstring>

#include "platform/core/HostCalls.h"
#include "platform/io/Names.h"

namespace win::io::fat {
namespace {

// FAT keeps local times; the platform reads them as UTC (no zone is known
// for an image).
std::uint64_t DosTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenths) {
  if (date == 0) return 0;
  unsigned day = date & 31, month = (date >> 5) & 15;
  int year = 1980 + (date >> 9);
  if (day == 0 || month == 0 || month > 12) return 0;
  std::int64_t seconds = win::host::DaysFromCivil(year, month, day) * 86400 + ((time >> 11) & 31) * 3600 +
                         ((time >> 5) & 63) * 60 + (time & 31) * 2 + tenths / 100;
  return static_cast<std::uint64_t>((seconds + win::host::kSecondsFrom1601To1970) * win::host::kTicksPerSecond) +
         (tenths % 100) * 100000ull;
}

// Blank-padded OEM bytes as text into `out`; the units written.
std::size_t OemNameInto(const std::uint8_t* p, std::size_t n, bool lower, char16_t* out) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = p[i];  // bytes above 0x7F are read as Latin-1
    if (lower && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    out[i] = c;
    if (c != u' ') length = i + 1;
  }
  return length;
}

// The 8.3 name into `out` (12 units at the most), without allocating:
// opening a path compares it with every entry of each folder on the way.
std::size_t ShortNameInto(const std::uint8_t* name11, std::uint8_t case_flags, char16_t* out) {
  std::uint8_t name[11];
  std::memcpy(name, name11, 11);
  if (name[0] == 0x05) name[0] = 0xE5;
  std::size_t length = OemNameInto(name, 8, case_flags & 0x08, out);
  char16_t ext[3];
  const std::size_t ext_length = OemNameInto(name + 8, 3, case_flags & 0x10, ext);
  if (ext_length == 0) return length;
  out[length++] = u'.';
  for (std::size_t i = 0; i < ext_length; ++i) out[length++] = ext[i];
  return length;
}

}  // namespace

std::u16string OemName(const std::uint8_t* p, std::size_t n, bool lower) {
  std::u16string s(n, u' ');
  s.resize(OemNameInto(p, n, lower, s.data()));
  return s;
}

std::u16string ShortName(const std::uint8_t* name11, std::uint8_t case_flags) {
  char16_t text[12];
  return std::u16string(text, ShortNameInto(name11, case_flags, text));
}

std::uint32_t CFatTree::Add(const FatRecord& record, std::u16string_view long_name, std::uint32_t after) {
  const std::uint32_t index = Size();
  records_.push_back(record);
  FatRecord& added = records_.back();
  added.long_name = static_cast<std::uint32_t>(names_.size());
  added.long_length = static_cast<std::uint16_t>(long_name.size());
  names_.insert(names_.end(), long_name.begin(), long_name.end());
  if (after != FatRecord::kNone)
    records_[after].next_sibling = index;
  else if (added.parent != FatRecord::kNone)
    records_[added.parent].first_child = index;
  return index;
}

void CFatTree::Shrink() {
  records_.shrink_to_fit();
  names_.shrink_to_fit();
}

FileEntry CFatTree::Entry(std::uint32_t index, std::uint32_t cluster_bytes) const {
  const FatRecord& r = records_[index];
  FileEntry entry;
  entry.file_id = index;
  entry.attributes = r.attributes;
  entry.allocation_size = std::uint64_t{r.clusters} * cluster_bytes;
  if (r.parent == FatRecord::kNone) return entry;  // the root folder has no entry of its own
  if (r.long_length != 0) {
    entry.name.assign(names_.data() + r.long_name, r.long_length);
    entry.short_name = Upcase(ShortName(r.short_name, r.case_flags));
  } else {
    entry.name = ShortName(r.short_name, r.case_flags);
  }
  entry.size = r.size;
  entry.creation_time = DosTime(r.create_date, r.create_time, r.create_tenths);
  entry.last_access_time = DosTime(r.access_date, 0, 0);
  entry.last_write_time = DosTime(r.write_date, r.write_time, 0);
  entry.change_time = entry.last_write_time;
  return entry;
}

bool CFatTree::HasName(std::uint32_t index, std::u16string_view name) const {
  const FatRecord& r = records_[index];
  if (r.long_length != 0 && EqualNoCase(std::u16string_view(names_.data() + r.long_name, r.long_length), name))
    return true;
  if (name.size() > 12) return false;
  char16_t text[12];
  return EqualNoCase(std::u16string_view(text, ShortNameInto(r.short_name, r.case_flags, text)), name);
}

}  // namespace win::io::fat
