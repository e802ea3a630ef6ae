// The "PagingFiles" entries (see PagingFiles.h).
#include "engine/base/PagingFiles.h"

#include "win/errors.h"
#include "win/registry.h"

std::vector<std::u16string> ReadPagingFiles() {
  std::vector<std::u16string> entries;
  if (win::registry::GetMultiString(HKEY_LOCAL_MACHINE, kMemoryManagementKey, u"PagingFiles", &entries) !=
      ERROR_SUCCESS)
    return {};
  std::erase_if(entries, [](const std::u16string& entry) { return entry.empty(); });
  return entries;
}

std::vector<std::u16string> ReadPagingFilesWithin(std::size_t maxUnits) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (win::registry::GetRaw(HKEY_LOCAL_MACHINE, kMemoryManagementKey, u"PagingFiles", &type, &data) != ERROR_SUCCESS)
    return {};
  const std::size_t units = data.size() / 2;
  if (type != REG_MULTI_SZ || data.size() > 2 * maxUnits || data.size() % 2 != 0 || units < 2) return {};
  // Joins two bytes with the low one first, so 0x43 0x00 becomes "C".
  auto unit = [&](std::size_t i) { return static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8); };
  // These zeros also bound the walk below: its inner loop has no range check and relies on a zero
  // unit at the end.
  if (unit(units - 1) != 0 || unit(units - 2) != 0) return {};
  std::vector<std::u16string> entries;
  // "A", 0, "B", 0, 0 gives two entries, whereas "A", 0, 0, "B", 0, 0 stops after the first.
  for (std::size_t at = 0; at < units && unit(at) != 0;) {
    std::u16string entry;
    while (unit(at) != 0) entry.push_back(unit(at++));
    entries.push_back(std::move(entry));
    ++at;
  }
  return entries;
}
