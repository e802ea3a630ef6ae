// Subscribing more mailslots of this process's own to a server than its
// per-account quota lets one account hold, for the probes that play an
// ordinary account against the engine's and the agent's subscriber sets.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "common/notify/NotificationSlot.h"
#include "win/atl.h"
#include "win/errors.h"

// Subscribes `count` fresh slots (kept in `slots`, open) to `server`, any
// object with the servers' Subscribe(computer, connection id): the first
// must be taken (S_OK) and those past the quota refused with the quota's
// error. 0 when both happened; else `codes` + 1 (a slot was not made), + 2
// (another answer) or + 3 (none taken or none refused).
template <typename Server>
int SubscribeFlood(Server* server, int count, int codes, std::vector<std::unique_ptr<CNotificationSlot>>* slots) {
  int taken = 0, refused = 0;
  for (int i = 0; i < count; ++i) {
    slots->push_back(std::make_unique<CNotificationSlot>(0));
    if (!slots->back()->IsOpen()) return codes + 1;
    const HRESULT hr = server->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(slots->back()->ConnectionId()));
    if (hr == S_OK && refused == 0) {
      ++taken;
    } else if (hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA)) {
      ++refused;
    } else {
      std::fprintf(stderr, "subscription %d: 0x%08x\n", i, static_cast<unsigned>(hr));
      return codes + 2;
    }
  }
  std::fprintf(stderr, "%d subscriptions taken, %d refused\n", taken, refused);
  return refused > 0 && taken > 0 ? 0 : codes + 3;
}
