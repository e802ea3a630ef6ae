// The "PagingFiles" entries (see PagingFiles.h).
#include "PagingFiles.h"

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
