// What the two Winsock files share: the start-up count, the host's number
// for IPv6 and the mapping of host errors to Winsock's.
#pragma once

#include "win/winsock.h"

namespace win::winsock {

bool IsStarted();
int HostInet6();
int WsaErrorFromErrno(int error);

}  // namespace win::winsock
