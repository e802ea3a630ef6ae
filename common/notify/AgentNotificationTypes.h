// The agent's notification records, for its writer and every reader: a
// schedule's subscribers hear 6000 when a run begins and 6001 when it ends.
#pragma once

#include <cstdint>

enum AgentNotificationType : uint32_t { kScheduleStarted = 6000, kScheduleFinished = 6001 };
