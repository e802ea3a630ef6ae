// The remote console's gate (see ConsoleGate.h).
#include "agent/service/ConsoleGate.h"

#include <algorithm>

#include "agent/service/ServiceModule.h"
#include "win/registry.h"
#include "win/text.h"

// Builds the gate from registry values read independently of each other; one that cannot be read
// leaves its field as ConsoleGate initialises it, so the caller gets a usable gate and no error.
ConsoleGate ReadConsoleGate() {
  ConsoleGate gate;
  DWORD value = 0;
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleAllowRemoteValue, &value) == ERROR_SUCCESS)
    gate.allow_remote = value == 1;
  // A number out of range is moved to the nearest bound, not refused: 0 gives 1 and 500 gives 64.
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsValue, &value) == ERROR_SUCCESS)
    gate.max_connections = std::clamp<DWORD>(value, 1, 64);
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsPerPeerValue, &value) ==
      ERROR_SUCCESS)
    gate.max_connections_per_peer = std::clamp<DWORD>(value, 1, 64);
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleRecordTimeoutValue, &value) == ERROR_SUCCESS)
    gate.record_timeout_ms = std::clamp<DWORD>(value, 100, 600000);
  std::u16string peers;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, kProductKey, kConsoleAllowedPeersValue, &peers) == ERROR_SUCCESS) {
    std::string text = win::ToUtf8(peers), part;
    // The added ";" ends the last entry, which would otherwise never be pushed. "a, b" gives "a"
    // and "b": the empty part between comma and blank is skipped.
    for (char c : text + ";") {
      if (c == ';' || c == ',' || c == ' ' || c == '\t') {
        if (!part.empty()) gate.allowed_peers.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
  }
  return gate;
}
