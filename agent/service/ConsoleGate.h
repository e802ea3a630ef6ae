// The remote console's gate, read from the agent's settings under
// HKEY_LOCAL_MACHINE "Software\Ostrel\Calvorix\2.0" each time the console
// server starts:
//
//   ConsoleAllowRemote     DWORD  1: listen on every address; otherwise
//                                 (and by default) on the loopback only;
//                                 consoles on this computer are let in when
//                                 an administrator runs them
//   ConsoleAllowedPeers    REG_SZ IPv4 addresses of the remote consoles
//                                 allowed in, separated by ";", "," or
//                                 blanks; empty (the default): none
//   ConsoleMaxConnections  DWORD  consoles served at once, 1..64 (default 8)
//   ConsoleMaxConnectionsPerPeer
//                          DWORD  consoles one peer (an account of this
//                                 computer, a remote address) holds at
//                                 once, 1..64 (default half of the above)
//   ConsoleRecordTimeout   DWORD  milliseconds a console may take over one
//                                 record, 100..600000 (default 10000)
#pragma once

#include "agent/service/TcpIpServer.h"

inline constexpr char16_t kConsoleAllowRemoteValue[] = u"ConsoleAllowRemote";
inline constexpr char16_t kConsoleAllowedPeersValue[] = u"ConsoleAllowedPeers";
inline constexpr char16_t kConsoleMaxConnectionsValue[] = u"ConsoleMaxConnections";
inline constexpr char16_t kConsoleMaxConnectionsPerPeerValue[] = u"ConsoleMaxConnectionsPerPeer";
inline constexpr char16_t kConsoleRecordTimeoutValue[] = u"ConsoleRecordTimeout";

ConsoleGate ReadConsoleGate();
