// The engine's notification records, written and read (see EngineNotification.h).
#include "common/notify/EngineNotification.h"

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

namespace {

// Must agree with PutPayload case by case: the buffer is sized from this result, and the writers
// get only a pointer, so they cannot notice its end. A status takes 4 + 2 * 8 = 20 bytes, map
// blocks 1 + 2 * 4 = 9.
size_t PayloadSize(const EngineNotification& n) {
  switch (n.type) {
    case kNotifyStatus:
      return kStreamU32Size + 2 * kStreamF64Size;
    case kNotifyPercent:
      return kStreamF64Size;
    case kNotifyProgress:
      return kStreamF64Size + StreamTextSize(n.text);
    case kNotifyMapBlocks:
      return kStreamU8Size + 2 * kStreamU32Size;
    default:
      return 0;
  }
}

// The field order is part of the record format; DecodeEngineNotification reads the fields back in
// the same order.
BYTE* PutPayload(BYTE* at, const EngineNotification& n) {
  switch (n.type) {
    case kNotifyStatus:
      at = SerializeInt32(at, n.status);
      at = SerializeDouble(at, n.percent);
      return SerializeDouble(at, n.estimated_end);
    case kNotifyPercent:
      return SerializeDouble(at, n.percent);
    case kNotifyProgress:
      at = SerializeDouble(at, n.percent);
      return SerializeString(at, n.text);
    case kNotifyMapBlocks:
      at = SerializeByte(at, n.value);
      at = SerializeInt32(at, n.first);
      return SerializeInt32(at, n.count);
    default:
      return at;
  }
}

}  // namespace

std::vector<BYTE> SerializeEngineNotification(const EngineNotification& notification) {
  // A percent record for volume "C:" takes 4 for the type, 4 + 4 for the text and 8 for the
  // payload, 20 bytes in all.
  std::vector<BYTE> bytes(kStreamU32Size + StreamTextSize(notification.volume) + PayloadSize(notification));
  BYTE* at = SerializeInt32(bytes.data(), notification.type);
  at = SerializeString(at, notification.volume);
  PutPayload(at, notification);
  return bytes;
}

bool DecodeEngineNotification(const NotificationRecord& record, EngineNotification* n) {
  // Tested before the cast below, so other writers' types, such as 1000 or 6000, are refused. It
  // relies on the engine's types running from 0 to 8 without a gap.
  if (record.type > kNotifyFinished) return false;
  CByteReader in(record.payload, record.payload_size);
  n->type = static_cast<EngineNotificationType>(record.type);
  // The type is already stored by now, so after false *n may be partly filled and should not be
  // used.
  if (!in.Text(&n->volume)) return false;
  switch (n->type) {
    case kNotifyStatus:
      return in.U32(&n->status) && in.F64(&n->percent) && in.F64(&n->estimated_end);
    case kNotifyPercent:
      return in.F64(&n->percent);
    case kNotifyProgress:
      return in.F64(&n->percent) && in.Text(&n->text);
    case kNotifyMapBlocks:
      return in.U8(&n->value) && in.U32(&n->first) && in.U32(&n->count);
    default:
      return true;
  }
}
