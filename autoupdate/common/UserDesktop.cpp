// WindowsSeenByAUser (see UserDesktop.h).
#include "autoupdate/common/UserDesktop.h"

#include "win/winuser.h"

bool WindowsSeenByAUser() {
  USEROBJECTFLAGS flags{};
  return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}
