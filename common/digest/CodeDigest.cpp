// The code digest and the update command line (see CodeDigest.h).
#include "common/digest/CodeDigest.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/digest/Md5Digest.h"
#include "common/settings/ProductKey.h"
#include "common/settings/RegistryStream.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// Finds the installed engine through the registry, digests its code and builds the updater's
// command line. ComputeEngineDigest passes the path from RegisteredProgramPath to FileCodeDigest,
// which goes from the ELF header to the section table, then to the section names, and feeds the
// matching section to Md5Digest in blocks of this size. The digest is cleared on entry and written
// only after the last block, so a failure at any step leaves it empty. UpdateCommandLine takes an
// empty digest to mean that its switch is left out.
constexpr DWORD kBlock = 4096;

// Seeks from the start of the file on each call, so callers need not care where the last read
// ended. A read cut short by the end of the file counts as a failure.
bool ReadAt(HANDLE file, std::uint64_t offset, void* buffer, DWORD size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &read, nullptr) &&
         read == size;
}

// Puts a little-endian number together byte by byte, so neither the alignment of `at` nor the
// host's byte order matters: bytes 03 00 give 3.
template <typename T>
T Field(const std::uint8_t* bytes, std::size_t at) {
  T value{};
  // Each byte is widened to T before the shift; otherwise the upper half of a 64-bit field would
  // be shifted past the width of an int.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
  return value;
}

}  // namespace

bool FileCodeDigest(const std::u16string& path, std::u16string& digest) {
  digest.clear();
  win::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE || !file.Get()) return false;
  // The ELF header: magic, 64-bit, little-endian, an executable or a
  // position-independent one.
  std::uint8_t header[64];
  if (!ReadAt(file.Get(), 0, header, sizeof header)) return false;
  if (std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      header[4] != 2 || header[5] != 1)
    return false;
  const auto type = Field<std::uint16_t>(header, 16);
  if (type != 2 && type != 3) return false;
  const auto section_offset = Field<std::uint64_t>(header, 0x28);
  const auto entry_size = Field<std::uint16_t>(header, 0x3a);
  const auto count = Field<std::uint16_t>(header, 0x3c);
  const auto names_index = Field<std::uint16_t>(header, 0x3e);
  // The section fields used below lie within the first 64 bytes of an entry, so smaller entries
  // are refused. The index test also refuses a file with no sections, since no index is below a
  // count of 0.
  if (entry_size < 64 || names_index >= count) return false;
  // Both factors are 16-bit, so the product still fits the DWORD that ReadAt takes.
  std::vector<std::uint8_t> sections(static_cast<std::size_t>(entry_size) * count);
  if (sections.empty() || !ReadAt(file.Get(), section_offset, sections.data(), static_cast<DWORD>(sections.size())))
    return false;
  const std::uint8_t* names = sections.data() + static_cast<std::size_t>(names_index) * entry_size;
  const auto names_offset = Field<std::uint64_t>(names, 0x18);
  const auto names_size = Field<std::uint64_t>(names, 0x20);
  // The 16 MiB limit bounds the allocation that a damaged size could ask for, and keeps the cast
  // to DWORD below exact.
  if (names_size == 0 || names_size > (1u << 24)) return false;
  // The extra NUL ends a name that runs up to the end of the table, so strncmp stays inside the
  // buffer.
  std::vector<char> table(names_size + 1, '\0');
  if (!ReadAt(file.Get(), names_offset, table.data(), static_cast<DWORD>(names_size))) return false;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* section = sections.data() + static_cast<std::size_t>(i) * entry_size;
    const auto name = Field<std::uint32_t>(section, 0);
    // A name offset outside the table skips that section only. Comparing five characters also
    // accepts longer names such as ".text.hot", and the first match in table order is the one
    // digested.
    if (name >= names_size || std::strncmp(table.data() + name, ".text", 5) != 0) continue;
    std::uint64_t offset = Field<std::uint64_t>(section, 0x18);
    std::uint64_t remaining = Field<std::uint64_t>(section, 0x20);
    Md5Digest md5;
    std::vector<std::uint8_t> block(kBlock);
    while (remaining > 0) {
      // A section of 10000 bytes is read as 4096, 4096 and 1808.
      const DWORD size = remaining >= kBlock ? kBlock : static_cast<DWORD>(remaining);
      if (!ReadAt(file.Get(), offset, block.data(), size)) return false;
      md5.Update(block.data(), size);
      offset += size;
      remaining -= size;
    }
    md5.Final();
    md5.ToHex(digest);
    return true;
  }
  return false;
}

std::u16string RegisteredProgramPath(const std::u16string& key_path) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_READ) != ERROR_SUCCESS) return {};
  std::u16string path;
  if (win::registry::ReadString(key.Get(), nullptr, path) != ERROR_SUCCESS) return {};
  const auto first = path.find_first_not_of(u"\" ");
  if (first == std::u16string::npos) return {};
  // For the value "U:\x.exe" stored with its quotation marks, first is 1 and the last kept
  // position is 8, which gives the 8 characters U:\x.exe.
  return path.substr(first, path.find_last_not_of(u"\" ") - first + 1);
}

void ComputeEngineDigest(const std::u16string& key_path, std::u16string& digest) {
  digest.clear();
  const std::u16string path = RegisteredProgramPath(key_path);
  // The result can be ignored because FileCodeDigest leaves the digest empty when it answers
  // false.
  if (!path.empty()) FileCodeDigest(path, digest);
}

std::u16string GetEngineInstallFolder(const std::u16string& key_path) {
  const std::u16string path = RegisteredProgramPath(key_path);
  if (path.empty()) return {};
  std::array<WCHAR, _MAX_DRIVE> drive{};
  std::array<WCHAR, _MAX_DIR> folder{};
  if (_wsplitpath_s(path.c_str(), drive.data(), drive.size(), folder.data(), folder.size(), nullptr, 0, nullptr, 0) !=
      0)
    return {};
  // The drive comes with its colon and the folder with both its backslashes, so "C:" and "\Program
  // Files\" join without a separator.
  return std::u16string(drive.data()) + folder.data();
}

std::u16string UpdateCommandLine(const std::u16string& program, const std::u16string& digest, bool scheduled) {
  // A path with a blank would otherwise be cut at it.
  std::u16string line = program.find(u' ') == std::u16string::npos ? program : u"\"" + program + u"\"";
  line += u" \" ";
  // The update settings' key as the updater takes it: its hive and a
  // trailing backslash, then a blank so that the backslash does not escape
  // the closing quotation mark.
  line += u"HKLM\\";
  line += kUpdateSettingsKey;
  line += u"\\";
  line += u" \" ";
  // This switch follows the blank already written, while the digest switch brings a blank of its
  // own; an unscheduled line with a digest therefore has two blanks before "/s:".
  if (scheduled) line += u"/scheduledrun";
  if (!digest.empty()) line += u" /s:" + digest;
  return line;
}
