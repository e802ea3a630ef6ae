// RegConnectRegistryW: the only reachable registry is the local one.
#include "platform/net/NetInternal.h"
#include "win/errors.h"
#include "win/net.h"

LSTATUS RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return ERROR_INVALID_HANDLE;
  if (!win::net::IsLocalComputer(machine)) return ERROR_BAD_NETPATH;
  return RegOpenKeyExW(key, nullptr, 0, KEY_ALL_ACCESS, result);
}
