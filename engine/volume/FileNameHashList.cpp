/*
 * Reduces file names to 32-bit keys and stores each name in a multimap under its key. Key mode 0
 * hashes the lower-cased text; with another mode the file itself is opened and the low half of its
 * index becomes the key, with its directory's entry as the fallback. Insert and Contains both go
 * through KeyOf, so the mode has to be set before the first insert and kept until Clear. Contains
 * confirms a key match by comparing the text, while ContainsKey goes by the key alone.
 */
#include "engine/volume/FileNameHashList.h"

#include <cstring>

#include "win/fs.h"
#include "win/handles.h"
#include "win/io.h"
#include "win/strings.h"

namespace {

inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
}

std::uint32_t Word(const std::uint8_t* k) {
  return k[0] | (std::uint32_t{k[1]} << 8) | (std::uint32_t{k[2]} << 16) | (std::uint32_t{k[3]} << 24);
}

std::u16string Lowered(const std::u16string& name) {
  std::u16string copy = name;
  if (!copy.empty()) CharLowerBuffW(copy.data(), static_cast<DWORD>(copy.size()));
  return copy;
}

}  // namespace

// Takes 12 bytes a round, four into each of a, b and c, then folds in what remains. For 14 bytes
// one round runs, k moves on by 12, and the last two bytes enter a through cases 2 and 1 before
// the final Mix.
std::uint32_t Lookup2(const std::uint8_t* k, std::uint32_t length, std::uint32_t initial) {
  std::uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = initial;
  std::uint32_t left = length;
  while (left >= 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
    k += 12;
    left -= 12;
  }
  c += length;
  // The tail; the lowest byte of c is kept for the length.
  switch (left) {
    case 11:
      c += std::uint32_t{k[10]} << 24;
      [[fallthrough]];
    case 10:
      c += std::uint32_t{k[9]} << 16;
      [[fallthrough]];
    case 9:
      c += std::uint32_t{k[8]} << 8;
      [[fallthrough]];
    case 8:
      b += std::uint32_t{k[7]} << 24;
      [[fallthrough]];
    case 7:
      b += std::uint32_t{k[6]} << 16;
      [[fallthrough]];
    case 6:
      b += std::uint32_t{k[5]} << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += std::uint32_t{k[3]} << 24;
      [[fallthrough]];
    case 3:
      a += std::uint32_t{k[2]} << 16;
      [[fallthrough]];
    case 2:
      a += std::uint32_t{k[1]} << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    default:
      break;
  }
  Mix(a, b, c);
  return c;
}

std::uint32_t NameHashKey(const std::u16string& name) {
  // Only the first n bytes of the 2n-byte text take part: the key is used in
  // memory only, and names that share it are told apart by comparing them.
  return Lookup2(reinterpret_cast<const std::uint8_t*>(name.data()), static_cast<std::uint32_t>(name.size()), 1);
}

std::uint32_t FileIdKey(const std::u16string& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  DWORD flags = 0;
  // CreateFileW opens a directory only with backup semantics, so without this flag a directory's
  // index could not be read.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags = FILE_FLAG_BACKUP_SEMANTICS;
  }
  HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The file may well exist although it refuses an open, so its directory is asked for the
    // number instead.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return DirectoryEntryFileIdKey(name);
    return kUnknownNameKey;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known ? info.nFileIndexLow : kUnknownNameKey;
}

std::uint32_t DirectoryEntryFileIdKey(const std::u16string& name) {
  constexpr std::size_t kMaxDirectory = 1024;
  const std::size_t slash = name.rfind(u'\\');
  if (slash == std::u16string::npos || slash <= 1) return kUnknownNameKey;
  // For C:\x the slash is at 2 and three characters are kept, since C: alone would mean the
  // drive's current directory; for C:\a\b it is at 4 and C:\a remains.
  const std::u16string directory = slash == 2 ? name.substr(0, 3) : name.substr(0, slash);
  if (directory.size() >= kMaxDirectory) return kUnknownNameKey;
  HANDLE handle = CreateFileW(directory.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kUnknownNameKey;
  std::u16string mask = name.substr(slash + 1);
  UNICODE_STRING mask_text{static_cast<USHORT>(mask.size() * 2), static_cast<USHORT>(mask.size() * 2), mask.data()};
  alignas(8) std::uint8_t buffer[4096] = {};
  IO_STATUS_BLOCK io{};
  // The last component serves as the search mask, and a single entry is requested from a restarted
  // scan, so the fixed buffer has to hold one entry only.
  const NTSTATUS status = NtQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                               FileIdBothDirectoryInformation, TRUE, &mask_text, TRUE);
  CloseHandle(handle);
  if (status != STATUS_SUCCESS) return kUnknownNameKey;
  FILE_ID_BOTH_DIR_INFORMATION entry;
  std::memcpy(&entry, buffer, sizeof entry);
  return static_cast<std::uint32_t>(entry.FileId.QuadPart);
}

void CFileNameHashList::Clear() {
  // The mode falls back to name hashing as well, so a list reused for record numbers needs
  // SetKeyMode again before its first insert.
  m_keyMode = 0;
  m_entries.clear();
}

std::uint32_t CFileNameHashList::KeyOf(const std::u16string& name) const {
  if (m_keyMode == 0) return NameHashKey(Lowered(name));
  return FileIdKey(name);
}

void CFileNameHashList::Insert(const std::u16string& name) { m_entries.emplace(KeyOf(name), name); }

bool CFileNameHashList::Contains(const std::u16string& name) const {
  // Different names can share a key, hence the text comparison. With file keys, a second hard link
  // to a listed file has the same key but another text: Contains answers false for it, ContainsKey
  // true.
  const auto range = m_entries.equal_range(KeyOf(name));
  for (auto it = range.first; it != range.second; ++it) {
    if (_wcsicmp(it->second.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}
