// The agent's notification records, for its writer and every reader: a
// schedule's subscribers hear 6000 when a run begins and 6001 when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes/ByteWriter.h"

enum AgentNotificationType : uint32_t { kScheduleStarted = 6000, kScheduleFinished = 6001 };

// The message of one schedule run's start or end: the type, then the
// schedule's name as a counted text (the sequence number goes in front
// per subscriber).
struct ScheduleRunNotification {
  std::u16string schedule_name;
  AgentNotificationType type = kScheduleStarted;

  std::vector<BYTE> Encode() const {
    std::vector<BYTE> message(kStreamU32Size + StreamTextSize(schedule_name));
    SerializeString(SerializeInt32(message.data(), type), schedule_name);
    return message;
  }
};
