// The text-and-value record (see TextValueNotification.h).
#include "state/base/TextValueNotification.h"

#include <cstring>

#include "win/littleendian.h"

// Lays the record out little-endian in one buffer sized up front: type at 0, unit count at 4, text
// from 8, then the value's 64 bits, low half first. The text "ab" gives 8 + 4 + 8 = 20 bytes.
std::vector<BYTE> SerializeTextValueNotification(const TextValueNotification& notification) {
  const std::size_t units = notification.text.size();
  std::vector<BYTE> record(8 + 2 * units + 8);
  win::Put32(record.data(), notification.type);
  win::Put32(record.data() + 4, static_cast<DWORD>(units));
  for (std::size_t i = 0; i < units; ++i) win::Put16(record.data() + 8 + 2 * i, notification.text[i]);
  ULONGLONG bits = 0;
  std::memcpy(&bits, &notification.value, sizeof(bits));
  win::Put32(record.data() + 8 + 2 * units, static_cast<DWORD>(bits));
  win::Put32(record.data() + 12 + 2 * units, static_cast<DWORD>(bits >> 32));
  return record;
}
