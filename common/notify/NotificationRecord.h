// The framing of every notification record of the suite: one mailslot
// message is one record, a u32 sequence number of the subscriber, a u32
// message type and the type's payload (engine 0 to 8, registry cleaner 1000
// to 1005, state tools 2000 to 2006, agent 6000 and 6001). Readers split a
// message with SplitNotificationRecord, drop repetitions with
// CSequenceFilter and read the payload with a CByteReader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

inline constexpr size_t kRecordHeaderSize = 8;

// A view into a received message; valid while the message's bytes are.
struct NotificationRecord {
  uint32_t sequence = 0;
  uint32_t type = 0;
  const BYTE* payload = nullptr;  // behind the type
  size_t payload_size = 0;
};

// False for a message too short to carry a sequence number and a type.
bool SplitNotificationRecord(const BYTE* message, size_t size, NotificationRecord* record);

// Writers repeat a record's sequence number only when they repeat the
// record (the number advances after each successful write): a record whose
// number equals the previous one is dropped.
class CSequenceFilter {
 public:
  // True when the record is new; remembers its number.
  bool Accept(uint32_t sequence);

 private:
  uint32_t m_last = 0xFFFFFFFFu;
};
