// Switching one privilege of a token (see TokenPrivileges.h).
#include "common/registry/TokenPrivileges.h"

#include <cstring>
#include <vector>

#include "win/core.h"
#include "win/errors.h"

DWORD EnablePrivilege(HANDLE token, const char16_t* name, DWORD enable, DWORD& changed) {
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return GetLastError();

  std::vector<BYTE> buffer(1025);
  DWORD needed = 0;
  while (!GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    const DWORD error = GetLastError();
    if ((error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) || needed <= buffer.size()) return error;
    buffer.resize(needed);
  }
  const auto* held = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  bool adjust = true;
  for (DWORD i = 0; i < held->PrivilegeCount; ++i) {
    // The entries follow the count without a guarantee of alignment in a
    // byte buffer: copied out, not referenced.
    LUID_AND_ATTRIBUTES entry;
    std::memcpy(&entry, reinterpret_cast<const BYTE*>(held->Privileges) + i * sizeof(LUID_AND_ATTRIBUTES),
                sizeof(entry));
    if (entry.Luid.LowPart != luid.LowPart || entry.Luid.HighPart != luid.HighPart) continue;
    const bool enabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    adjust = enable ? !enabled : enabled;
    break;
  }
  if (!adjust) {
    changed = 0;
    return ERROR_SUCCESS;
  }

  TOKEN_PRIVILEGES request{};
  request.PrivilegeCount = 1;
  request.Privileges[0].Luid = luid;
  request.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  SetLastError(ERROR_SUCCESS);
  const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &request, sizeof(request), nullptr, nullptr);
  // The call succeeds also for a privilege the token does not hold, and
  // says so only through the last error: that is a failure to switch it.
  const DWORD error = GetLastError();
  if (!adjusted || error != ERROR_SUCCESS) {
    changed = 0;
    return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED);
  }
  changed = 1;
  return ERROR_SUCCESS;
}

ScopedPrivilege::ScopedPrivilege(HANDLE token, const char16_t* name) : m_token(token), m_name(name) {
  m_result = EnablePrivilege(m_token, m_name.c_str(), m_enable, m_changed);
}

ScopedPrivilege::~ScopedPrivilege() {
  if (m_changed) {
    DWORD changed = 0;
    EnablePrivilege(m_token, m_name.c_str(), m_enable ? 0 : 1, changed);
  }
}
