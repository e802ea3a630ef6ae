// One privilege of a token switched on or off: once (EnablePrivilege) or
// for a scope (ScopedPrivilege). Privileges live on the token, so a switch
// lasts for every thread that uses the token while it is on.
#pragma once

#include <string>

#include "win/security.h"
#include "win/types.h"

// Sets one privilege of the token to `enable` (0 or 1) when it is not in
// that state already; `changed` becomes 1 exactly when the token was
// adjusted. A privilege the token does not hold fails with
// ERROR_NOT_ALL_ASSIGNED (changed 0). An unknown name gives the look-up's
// error and leaves `changed` untouched. 0 or a Win32 error.
DWORD EnablePrivilege(HANDLE token, const char16_t* name, DWORD enable, DWORD& changed);

// Switches one privilege on for its lifetime and back off afterwards, but
// only when it was the one that switched it on.
class ScopedPrivilege {
 public:
  ScopedPrivilege(HANDLE token, const char16_t* name);
  ~ScopedPrivilege();
  ScopedPrivilege(const ScopedPrivilege&) = delete;
  ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

  // The result of switching it on.
  DWORD Result() const { return m_result; }

 private:
  HANDLE m_token;
  DWORD m_changed = 0;
  DWORD m_enable = 1;
  std::u16string m_name;
  DWORD m_result = 0;
};
