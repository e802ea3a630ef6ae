// The agent's two notification payloads: a schedule run started (6000) or
// stopped (6001). The payload is the type again (u32), the name's length in
// UTF-16 units (u32) and the name without terminator, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "AgentNotificationTypes.h"

// The schedule's name of a payload; false for a payload shorter than its
// type and the name it announces, so that a record cut short or one
// announcing more than it holds is ignored rather than read beyond.
bool ReadScheduleNotification(const unsigned char* payload, std::size_t size, std::u16string& name);
