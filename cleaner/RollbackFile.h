// The rollback file "cleaner_rollback.bin": what a clean is about to change,
// saved before it runs, so that a roll back can put the registry back.
//
// Layout (all integers u32 little-endian, texts as a u32 count of UTF-16
// units and the units, no terminator, no padding): the signature EA 6F B1
// 0A, the body length L, then the body: a record count and the records. A
// record is the root code, the key path, the names to delete (a text list),
// the values (name, type, data length, data) and the security text (SDDL;
// empty for a key whose values only were saved).
//
// The file is outside input once written: every count and length is checked
// against the bytes that remain before it is used, and nothing is allocated
// for what the file does not hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

inline constexpr std::uint32_t kRollbackSignature = 0x0AB16FEA;

struct RegistryValue {
  std::u16string name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;

  bool operator==(const RegistryValue&) const = default;
};

struct RollbackRecord {
  DWORD root = 0;
  std::u16string key_path;
  std::vector<std::u16string> names_to_delete;
  std::vector<RegistryValue> values;
  std::u16string security;

  bool operator==(const RollbackRecord&) const = default;
};

// Appends the record's byte form to `out`.
void SerializeRollbackRecord(const RollbackRecord& record, std::vector<BYTE>& out);

// A counted text list (also the advice's text-list layout): the position
// behind it, or null when a count or text runs past `end`. The list is
// emptied first.
const BYTE* ReadStringList(const BYTE* position, const BYTE* end, std::vector<std::u16string>& list);
const BYTE* ReadValueList(const BYTE* position, const BYTE* end, std::vector<RegistryValue>& list);

// A record that a roll back could not write back: its place in the file,
// its key and the Win32 code of its first failing step.
struct RollbackFailure {
  std::size_t record = 0;
  DWORD root = 0;
  std::u16string key_path;
  DWORD error = 0;

  bool operator==(const RollbackFailure&) const = default;
};

class RollbackList {
 public:
  std::vector<RollbackRecord> records;

  // L: the body's size; above 0xFFFFFFFF the list cannot be written.
  std::uint64_t SerializedSize() const;
  // The whole file: signature, L and body.
  bool Serialize(std::vector<BYTE>& file) const;

  // Replaces the records by those of a body; false when a count, length or
  // text runs past its end (bytes after the last record are ignored).
  bool Parse(const BYTE* body, const BYTE* end);

  // Writes a temporary file beside `path` and renames it over the old one,
  // so a failed write never damages a good file. A Win32 code.
  DWORD WriteToFile(const std::u16string& path) const;
  // A Win32 code (ERROR_FILE_NOT_FOUND without a file), or E_FAIL for a file
  // that is not a whole rollback file. The file must be an administrator's,
  // not a link and not writable by others (ERROR_ACCESS_DENIED otherwise).
  LONG ReadFromFile(const std::u16string& path);

  // Writes every record back in file order, each one whatever became of
  // those before it, so that a clean stopped at any point comes back whole.
  // A key or value already as the record wants it is no failure. The first
  // failure's code (0 when every record was written back); `failures`, when
  // given, gets every record that failed.
  DWORD Apply(std::vector<RollbackFailure>* failures = nullptr) const;
};
