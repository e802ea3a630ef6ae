// CFileNameHashList: the excluded files and directories of a volume (and the
// entries of the layout list), answering whether a name, or on NTFS a file
// record number, is among them.
//
// Keys: on the FAT family a hash of the lower-cased name; on NTFS the file
// record number of the named file, found by opening it (or, for a file that
// cannot be opened at all, through its directory's entry), so that the scan
// can ask by record number without building any path.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// 0xFFFFFFFF: the key of a name whose identity could not be found.
inline constexpr std::uint32_t kUnknownNameKey = 0xFFFFFFFFu;

// Bob Jenkins' lookup2 hash of `length` bytes with the given initial value.
std::uint32_t Lookup2(const std::uint8_t* k, std::uint32_t length, std::uint32_t initial);
// Lookup2 (initial value 1) over the first n bytes of a
// name of n characters: an in-memory key only, never stored.
std::uint32_t NameHashKey(const std::u16string& name);
// The low 32 bits of the named file's index (its NTFS record number).
std::uint32_t FileIdKey(const std::u16string& name);
// The record number from the directory entry of a file nobody may open.
std::uint32_t DirectoryEntryFileIdKey(const std::u16string& name);

class CFileNameHashList {
 public:
  CFileNameHashList() = default;
  virtual ~CFileNameHashList() = default;

  void SetKeyMode(std::uint32_t mode) { m_keyMode = mode; }
  void Clear();
  void Insert(const std::u16string& name);
  bool Contains(const std::u16string& name) const;
  bool ContainsKey(std::uint32_t key) const { return m_entries.count(key) != 0; }
  bool IsEmpty() const { return m_entries.empty(); }
  // The completion hook after the last insert; nothing to finish.
  void Finish() {}

  std::uint32_t KeyOf(const std::u16string& name) const;

 private:
  std::multimap<std::uint32_t, std::u16string> m_entries;
  std::uint32_t m_keyMode = 0;
};
