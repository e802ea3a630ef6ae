// The notification records of the engine: one mailslot message per
// notification, a u32 sequence number of the subscriber, the u32 type, the
// volume text and the type's payload (see ByteWriter.h for the
// encodings). The engine writes them through its CSubscriberSet; clients
// read them with DecodeEngineNotification.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/notify/NotificationRecord.h"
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

// Reads an engine record (type 0 to 8) back: the volume and the fields of
// its type's payload. False for another type or a record too short for its
// type's fields.
bool DecodeEngineNotification(const NotificationRecord& record, EngineNotification* notification);
