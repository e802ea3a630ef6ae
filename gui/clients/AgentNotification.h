// The agent's two notification payloads: a schedule run started (6000) or
// stopped (6001). The payload as the listener hands it begins with the
// record's type (u32), then the name's length in UTF-16 units (u32) and the
// name without terminator.
#pragma once

#include <string>

#include "common/notify/AgentNotificationTypes.h"
#include "common/notify/NotificationPayload.h"

// The schedule's name of a payload; false for a payload shorter than its
// type and the name it announces, so that a record cut short or one
// announcing more than it holds is ignored rather than read beyond.
bool ReadScheduleNotification(const NotificationBuffer& payload, std::u16string& name);
