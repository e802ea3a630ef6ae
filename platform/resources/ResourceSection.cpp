// The platform's one reader of program files' resources. A PE file (MZ
// header, PE signature, COFF header, optional header with its data
// directories, section table) names its resource directory in data
// directory 2; the section that holds it is read whole. An ELF file (the
// suite's own programs) carries the same tree in its section ".rsrc".
//
// Everything here comes from a file anyone may have written: every offset,
// count and size is checked against what was read before it is followed.
#include <algorithm>
#include <cstring>

#include "platform/core/CaseFold.h"
#include "platform/resources/ResourcesInternal.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/littleendian.h"
#include "win/peformat.h"

namespace win::resources {
namespace {

constexpr WORD kMaxSections = 96;  // the PE format's own limit

// The resource directory: a 16-byte header with the counts of named and
// numbered entries, then 8-byte entries; a data entry is 16 bytes.
constexpr DWORD kDirectoryBytes = 16;
constexpr DWORD kDirectoryEntryBytes = 8;
constexpr DWORD kDataEntryBytes = 16;
constexpr DWORD kHighBit = 0x80000000;

// ELF64 layout (the platform runs only as a 64-bit little-endian program).
constexpr BYTE kElfClass64 = 2;
constexpr BYTE kElfData2Lsb = 1;
constexpr DWORD kElfHeaderBytes = 64;
constexpr DWORD kElfSectionHeaderBytes = 64;
constexpr DWORD kElfNoBits = 8;  // SHT_NOBITS: a section with no bytes in the file
constexpr char kElfResourceSection[] = ".rsrc";

bool StartsWith(const std::vector<BYTE>& bytes, std::initializer_list<BYTE> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

DWORD ProgramFile::Open(LPCWSTR name) {
  // Others may hold the file open (a running program, an installer
  // replacing it); reading needs no more than their leave.
  handle_.Reset(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_.Valid()) return GetLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_.Get(), &size)) return GetLastError();
  size_ = static_cast<ULONGLONG>(size.QuadPart);
  return ERROR_SUCCESS;
}

DWORD ProgramFile::ReadAt(ULONGLONG offset, DWORD size, std::vector<BYTE>* out) const {
  if (size > kMaxReadBytes || offset > size_ || size > size_ - offset) return ERROR_BAD_EXE_FORMAT;
  out->assign(size, 0);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_.Get(), at, nullptr, FILE_BEGIN)) return GetLastError();
  DWORD done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), out->data() + done, size - done, &read, nullptr)) return GetLastError();
    if (read == 0) return ERROR_BAD_EXE_FORMAT;  // shorter than its size said
    done += read;
  }
  return ERROR_SUCCESS;
}

bool ResourceId::Matches(const ResourceId& other) const {
  if (numbered != other.numbered) return false;
  return numbered ? number == other.number : core::EqualNoCase(text, other.text);
}

DWORD ResourceSection::Load(const ProgramFile& file) {
  std::vector<BYTE> head;
  const DWORD head_bytes = static_cast<DWORD>(std::min<ULONGLONG>(file.Size(), kElfHeaderBytes));
  if (DWORD error = file.ReadAt(0, head_bytes, &head)) return error;
  if (StartsWith(head, {'M', 'Z'})) return LoadPe(file, head);
  if (StartsWith(head, {0x7F, 'E', 'L', 'F'})) return LoadElf(file, head);
  return ERROR_BAD_EXE_FORMAT;
}

DWORD ResourceSection::LoadPe(const ProgramFile& file, const std::vector<BYTE>& head) {
  using namespace win::pe;
  if (head.size() < IMAGE_DOS_HEADER_BYTES) return ERROR_BAD_EXE_FORMAT;
  const DWORD pe_at = Get32(&head[kDosNewHeaderAt]);
  std::vector<BYTE> coff;
  if (file.ReadAt(pe_at, 4 + IMAGE_SIZEOF_FILE_HEADER, &coff) != ERROR_SUCCESS || Get32(&coff[0]) != IMAGE_NT_SIGNATURE)
    return ERROR_BAD_EXE_FORMAT;
  const WORD sections = Get16(&coff[4 + kFileSectionCountAt]);
  const WORD optional_bytes = Get16(&coff[4 + kFileOptionalSizeAt]);
  if (sections > kMaxSections) return ERROR_BAD_EXE_FORMAT;

  std::vector<BYTE> optional;
  const ULONGLONG optional_at = static_cast<ULONGLONG>(pe_at) + 4 + IMAGE_SIZEOF_FILE_HEADER;
  if (file.ReadAt(optional_at, optional_bytes, &optional) != ERROR_SUCCESS || optional.size() < 2)
    return ERROR_BAD_EXE_FORMAT;
  // The data directories follow the fields whose width the magic decides.
  const WORD magic = Get16(&optional[0]);
  DWORD count_at;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    count_at = kOptional32DirectoryCountAt;
  else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    count_at = kOptional64DirectoryCountAt;
  else
    return ERROR_BAD_EXE_FORMAT;
  if (optional.size() < count_at + 4) return ERROR_BAD_EXE_FORMAT;
  const DWORD directories = Get32(&optional[count_at]);
  const DWORD entry_at = count_at + 4 + IMAGE_DIRECTORY_ENTRY_RESOURCE * 8;
  if (directories <= IMAGE_DIRECTORY_ENTRY_RESOURCE || optional.size() < entry_at + 8)
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  const DWORD resource_rva = Get32(&optional[entry_at]);
  if (resource_rva == 0 || Get32(&optional[entry_at + 4]) == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;

  std::vector<BYTE> table;
  if (file.ReadAt(optional_at + optional_bytes, sections * IMAGE_SIZEOF_SECTION_HEADER, &table) != ERROR_SUCCESS)
    return ERROR_BAD_EXE_FORMAT;
  for (WORD i = 0; i < sections; ++i) {
    const BYTE* header = &table[i * IMAGE_SIZEOF_SECTION_HEADER];
    const DWORD virtual_size = Get32(header + kSectionVirtualSizeAt);
    const DWORD virtual_address = Get32(header + kSectionVirtualAddressAt);
    const DWORD raw_size = Get32(header + kSectionRawSizeAt), raw_at = Get32(header + kSectionRawDataAt);
    const ULONGLONG extent = std::max(virtual_size, raw_size);
    if (resource_rva < virtual_address || resource_rva - virtual_address >= extent) continue;
    // Only the bytes the file holds are read; the tree must lie in them.
    if (file.ReadAt(raw_at, raw_size, &bytes_) != ERROR_SUCCESS) return ERROR_BAD_EXE_FORMAT;
    section_rva_ = virtual_address;
    root_ = resource_rva - virtual_address;
    if (static_cast<ULONGLONG>(root_) + kDirectoryBytes > bytes_.size()) return ERROR_BAD_EXE_FORMAT;
    return ERROR_SUCCESS;
  }
  return ERROR_BAD_EXE_FORMAT;  // the directory names an address no section holds
}

DWORD ResourceSection::LoadElf(const ProgramFile& file, const std::vector<BYTE>& head) {
  if (head.size() < kElfHeaderBytes || head[4] != kElfClass64 || head[5] != kElfData2Lsb) return ERROR_BAD_EXE_FORMAT;
  const ULONGLONG table_at = Get64(&head[0x28]);
  const WORD entry_bytes = Get16(&head[0x3A]), count = Get16(&head[0x3C]), names_index = Get16(&head[0x3E]);
  if (entry_bytes != kElfSectionHeaderBytes || names_index >= count) return ERROR_BAD_EXE_FORMAT;
  std::vector<BYTE> table;
  if (file.ReadAt(table_at, static_cast<DWORD>(count) * entry_bytes, &table) != ERROR_SUCCESS)
    return ERROR_BAD_EXE_FORMAT;
  auto section = [&](WORD index) { return &table[static_cast<size_t>(index) * entry_bytes]; };
  std::vector<BYTE> names;
  const BYTE* names_header = section(names_index);
  const ULONGLONG names_size = Get64(names_header + 0x20);
  if (names_size > kMaxReadBytes || file.ReadAt(Get64(names_header + 0x18), static_cast<DWORD>(names_size), &names))
    return ERROR_BAD_EXE_FORMAT;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* header = section(i);
    const DWORD name_at = Get32(header);
    const size_t length = sizeof kElfResourceSection;  // with its terminating zero
    if (name_at > names.size() || names.size() - name_at < length ||
        std::memcmp(&names[name_at], kElfResourceSection, length) != 0 || Get32(header + 4) == kElfNoBits)
      continue;
    const ULONGLONG size = Get64(header + 0x20);
    if (size > kMaxReadBytes || file.ReadAt(Get64(header + 0x18), static_cast<DWORD>(size), &bytes_))
      return ERROR_BAD_EXE_FORMAT;
    section_rva_ = 0;
    root_ = 0;
    return bytes_.size() < kDirectoryBytes ? ERROR_BAD_EXE_FORMAT : ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_DATA_NOT_FOUND;
}

std::vector<ResourceSection::Entry> ResourceSection::ReadDirectory(DWORD offset) const {
  std::vector<Entry> entries;
  const ULONGLONG at = static_cast<ULONGLONG>(root_) + offset;
  if (at + kDirectoryBytes > bytes_.size()) return entries;
  const DWORD named = Get16(&bytes_[at + 12]), numbered = Get16(&bytes_[at + 14]);
  const ULONGLONG first = at + kDirectoryBytes;
  if (first + (named + numbered) * static_cast<ULONGLONG>(kDirectoryEntryBytes) > bytes_.size()) return entries;
  for (DWORD i = 0; i < named + numbered; ++i) {
    const BYTE* raw = &bytes_[first + i * kDirectoryEntryBytes];
    const DWORD name = Get32(raw), target = Get32(raw + 4);
    Entry entry{{}, target & ~kHighBit, (target & kHighBit) != 0};
    if (name & kHighBit) {
      // A counted UTF-16 text, its offset from the root.
      const ULONGLONG text_at = static_cast<ULONGLONG>(root_) + (name & ~kHighBit);
      if (text_at + 2 > bytes_.size()) return {};
      const WORD units = Get16(&bytes_[text_at]);
      if (text_at + 2 + units * 2ull > bytes_.size()) return {};
      entry.id.numbered = false;
      for (WORD u = 0; u < units; ++u)
        entry.id.text.push_back(static_cast<char16_t>(Get16(&bytes_[text_at + 2 + u * 2])));
    } else {
      entry.id = ResourceId::Number(static_cast<WORD>(name));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<ResourceSection::Entry> ResourceSection::FindEntry(DWORD directory, const ResourceId& id) const {
  for (const Entry& entry : ReadDirectory(directory))
    if (entry.id.Matches(id)) return entry;
  return std::nullopt;
}

std::vector<ResourceId> ResourceSection::Names(const ResourceId& type) const {
  std::vector<ResourceId> names;
  auto type_entry = FindEntry(0, type);
  if (!type_entry || !type_entry->directory) return names;
  for (Entry& entry : ReadDirectory(type_entry->target))
    if (entry.directory) names.push_back(std::move(entry.id));
  return names;
}

std::optional<std::span<const BYTE>> ResourceSection::Find(const ResourceId& type, const ResourceId& name) const {
  auto type_entry = FindEntry(0, type);
  if (!type_entry || !type_entry->directory) return std::nullopt;
  auto name_entry = FindEntry(type_entry->target, name);
  if (!name_entry || !name_entry->directory) return std::nullopt;
  // The first language the resource is stored in.
  const auto languages = ReadDirectory(name_entry->target);
  if (languages.empty() || languages.front().directory) return std::nullopt;
  const ULONGLONG data_entry = static_cast<ULONGLONG>(root_) + languages.front().target;
  if (data_entry + kDataEntryBytes > bytes_.size()) return std::nullopt;
  const DWORD rva = Get32(&bytes_[data_entry]), size = Get32(&bytes_[data_entry + 4]);
  if (rva < section_rva_) return std::nullopt;
  const ULONGLONG at = rva - section_rva_;
  if (at > bytes_.size() || size > bytes_.size() - at) return std::nullopt;
  return std::span<const BYTE>(bytes_.data() + at, size);
}

}  // namespace win::resources
