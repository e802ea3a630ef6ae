// The tools' and the agent's notification records (see ToolNotification.h).
#include "common/notify/ToolNotification.h"

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

// Builds and reads back records that leave out the sequence number. Both writers size the buffer
// up front, then chain the position each call returns into the next. The decoder takes the type
// already split off and reads the rest from the payload.
std::vector<BYTE> SerializeToolNotification(int32_t type, int32_t value) {
  std::vector<BYTE> bytes(2 * kStreamU32Size);
  BYTE* at = SerializeInt32(bytes.data(), static_cast<uint32_t>(type));
  SerializeInt32(at, static_cast<uint32_t>(value));
  return bytes;
}

std::vector<BYTE> SerializeToolTextNotification(int32_t type, int32_t value, std::u16string_view text) {
  std::vector<BYTE> bytes(2 * kStreamU32Size + StreamTextSize(text));
  BYTE* at = SerializeInt32(bytes.data(), static_cast<uint32_t>(type));
  at = SerializeInt32(at, static_cast<uint32_t>(value));
  SerializeString(at, text);
  return bytes;
}

bool DecodeToolNotification(const NotificationRecord& record, ToolNotification* n) {
  CByteReader in(record.payload, record.payload_size);
  n->type = static_cast<int32_t>(record.type);
  if (!in.I32(&n->value)) return false;
  // An empty text still leaves its count here, so it reads back as has_text with no units.
  n->has_text = in.Left() > 0;
  n->text.clear();
  return !n->has_text || in.Text(&n->text);
}
