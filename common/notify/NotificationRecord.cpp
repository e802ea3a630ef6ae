// Record framing and the repetition filter (see NotificationRecord.h).
#include "common/notify/NotificationRecord.h"

#include "common/bytes/ByteReader.h"

// Cuts a message into two leading u32 fields and a view of the rest, and drops a sequence number
// that repeats.
bool SplitNotificationRecord(const BYTE* message, size_t size, NotificationRecord* record) {
  CByteReader in(message, size);
  if (!in.U32(&record->sequence) || !in.U32(&record->type)) return false;
  record->payload = message + kRecordHeaderSize;
  record->payload_size = size - kRecordHeaderSize;
  return true;
}

bool CSequenceFilter::Accept(uint32_t sequence) {
  // Only the last accepted number counts: 5, 5, 6, 5 passes as 5, 6, 5.
  if (sequence == m_last) return false;
  m_last = sequence;
  return true;
}
