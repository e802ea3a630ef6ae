// The prefix's network: one computer in one workgroup (see NetInternal.h).
#include "platform/net/NetInternal.h"
#include "win/strings.h"
#include "win/sysinfo.h"

namespace win::net {

std::u16string LocalComputerName() {
  WCHAR name[64] = {};
  DWORD size = 64;
  if (!GetComputerNameW(name, &size)) return std::u16string();
  return name;
}

bool IsLocalComputer(LPCWSTR name) {
  if (!name || !*name) return true;
  while (*name == u'\\') ++name;
  std::u16string local = LocalComputerName();
  return _wcsicmp(name, local.c_str()) == 0;
}

}  // namespace win::net
