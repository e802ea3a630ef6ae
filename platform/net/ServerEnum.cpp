// NetServerEnum and NetApiBufferFree over the prefix's one computer. The
// entries and their texts are one block, so that one free releases them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/net/NetInternal.h"
#include "win/errors.h"
#include "win/net.h"
#include "win/strings.h"
#include "win/sysinfo.h"

namespace {

// Answers a server enumeration with at most one entry, either the workgroup or the local computer,
// depending on the server type asked for. NetServerEnum collects the entry in a vector, and
// PackEntries flattens it into a heap block whose structures point at texts further on in the same
// block. The caller then owns that block and hands it to NetApiBufferFree. Nothing is remembered
// between calls.
struct CServerEntry {
  std::u16string name;
  DWORD type;
};

// The block: `count` level-100 or level-101 structures, then the texts.
BYTE* PackEntries(const std::vector<CServerEntry>& entries, DWORD level, DWORD version_major, DWORD version_minor) {
  const std::size_t record = level == 100 ? sizeof(SERVER_INFO_100) : sizeof(SERVER_INFO_101);
  std::size_t size = record * entries.size();
  // "PC" takes 2 + 2 characters, or 8 bytes: the name, its terminator and the lone terminator of
  // the comment.
  for (const CServerEntry& entry : entries) size += (entry.name.size() + 2) * sizeof(WCHAR);  // name, empty comment
  // Asking for at least one byte keeps an empty list distinct from a failed allocation, since
  // calloc(1, 0) may return null.
  BYTE* block = static_cast<BYTE*>(std::calloc(1, size ? size : 1));
  if (!block) return nullptr;
  WCHAR* text = reinterpret_cast<WCHAR*>(block + record * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    WCHAR* name = text;
    std::memcpy(name, entries[i].name.c_str(), (entries[i].name.size() + 1) * sizeof(WCHAR));
    text += entries[i].name.size() + 1;
    // calloc has already zeroed this character, which makes it an empty string. Level 100 has no
    // comment field, but the space is reserved all the same.
    WCHAR* comment = text++;
    if (level == 100) {
      auto* info = reinterpret_cast<SERVER_INFO_100*>(block) + i;
      *info = {PLATFORM_ID_NT, name};
    } else {
      auto* info = reinterpret_cast<SERVER_INFO_101*>(block) + i;
      *info = {PLATFORM_ID_NT, name, version_major, version_minor, entries[i].type, comment};
    }
  }
  return block;
}

}  // namespace

NET_API_STATUS NetServerEnum(LPCWSTR server, DWORD level, BYTE** buffer, DWORD, LPDWORD entries_read,
                             LPDWORD total_entries, DWORD server_type, LPCWSTR domain, LPDWORD resume_handle) {
  if (!buffer || !entries_read || !total_entries) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  *entries_read = *total_entries = 0;
  if (level != 100 && level != 101) return ERROR_INVALID_LEVEL;
  if (!win::net::IsLocalComputer(server)) return ERROR_BAD_NETPATH;

  std::vector<CServerEntry> entries;
  // An exact comparison, not a bit test: SV_TYPE_ALL also contains the domain bit, yet it goes to
  // the other branch and lists the computer.
  if (server_type == SV_TYPE_DOMAIN_ENUM) {
    entries.push_back({win::net::kWorkgroup, SV_TYPE_DOMAIN_ENUM | SV_TYPE_NT});
  } else {
    if (domain && *domain && _wcsicmp(domain, win::net::kWorkgroup) != 0) return ERROR_NO_BROWSER_SERVERS_FOUND;
    const DWORD local_type = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_NT;
    // One shared bit is enough. With none, the call succeeds with zero entries and a block that
    // still has to be freed.
    if (server_type & local_type) entries.push_back({win::net::LocalComputerName(), local_type});
  }
  // Everything is returned at once: a resumed call has nothing more.
  if (resume_handle && *resume_handle != 0) entries.clear();

  OSVERSIONINFOW version{};
  // GetVersionExW requires the structure size to be set beforehand. Only level 101 reports the
  // version.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  *buffer = PackEntries(entries, level, version.dwMajorVersion, version.dwMinorVersion);
  if (!*buffer) return ERROR_NOT_ENOUGH_MEMORY;
  *entries_read = *total_entries = static_cast<DWORD>(entries.size());
  // Zero tells the caller that there is nothing left to resume.
  if (resume_handle) *resume_handle = 0;
  return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  // Must stay paired with the calloc in PackEntries; a null buffer is harmless.
  std::free(buffer);
  return NERR_Success;
}
