// The agent's schedule notifications (see AgentNotification.h).
#include "gui/clients/AgentNotification.h"

bool ReadScheduleNotification(const NotificationBuffer& payload, std::u16string& name) {
  ReadCursor at(payload);
  uint32_t type = 0;
  // The name's count is the peer's word: the cursor holds it to the bytes
  // that came.
  return at.ReadInt32(&type) && ReadStringAt(&name, at);
}
