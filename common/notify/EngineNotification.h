// The notification records that the engine writes to its subscribers: one
// mailslot message per notification, a u32 sequence number of the
// subscriber, the u32 type, the volume text and the type's payload (see
// EngineByteStream.h for the encodings), and the subscriber's side of the
// channel that carries them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win/handles.h"
#include "win/types.h"

enum EngineNotificationType : uint32_t {
  kNotifyStarted = 0,
  kNotifyStatus = 1,
  kNotifyPercent = 2,
  kNotifyProgress = 3,
  kNotifyMapBlocks = 4,
  kNotifyThresholdNotExceeded = 5,
  kNotifyOutOfFreeSpace = 6,
  kNotifyStatisticsReady = 7,
  kNotifyFinished = 8,
};

// One notification; only the fields of its type's payload are written:
// status: status, percent, estimated end; percent: percent; progress:
// percent, text; map blocks: value, first cell, cell count.
struct EngineNotification {
  EngineNotification() = default;
  EngineNotification(EngineNotificationType of_type, std::u16string of_volume)
      : type(of_type), volume(std::move(of_volume)) {}

  EngineNotificationType type = kNotifyStarted;
  std::u16string volume;
  uint32_t status = 0;
  double percent = 0;
  double estimated_end = 0;
  std::u16string text;
  BYTE value = 0;
  uint32_t first = 0;
  uint32_t count = 0;
};

// The record without its sequence number: type, volume and payload.
std::vector<BYTE> SerializeEngineNotification(const EngineNotification& notification);

// The writing side of one subscriber's channel. The sequence number starts
// at 0 when the mailslot opens and advances only after a write succeeded,
// so a reader takes a repeated number as a repetition of a lost record.
struct EngineSubscriber {
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint32_t sequence = 0;

  EngineSubscriber() = default;
  EngineSubscriber(const EngineSubscriber&) = delete;
  EngineSubscriber& operator=(const EngineSubscriber&) = delete;
  ~EngineSubscriber();
};

// Only a subscriber on this computer (an empty name, "." or this computer's
// name in any letter case) with a connection id that is a UUID written in
// lower case may name the mailslot the engine writes to: anything else
// would let a caller point the engine's writes at a path of its choosing.
bool IsAcceptedSubscriberAddress(const std::u16string& computer_name, const std::u16string& connection_id);

// Opens "\\.\mailslot\<id>" (for this computer) or "\\<computer>\mailslot\<id>"
// for writing; 0 or the Win32 error of the open.
DWORD OpenSubscriberMailslot(EngineSubscriber& entry, const std::u16string& computer_name,
                             const std::u16string& connection_id);
void CloseSubscriberMailslot(EngineSubscriber& entry);
// One WriteFile of the sequence number and the record; 0 or the error.
DWORD WriteEngineNotification(EngineSubscriber& entry, const EngineNotification& notification);
