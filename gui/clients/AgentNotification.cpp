// The agent's schedule notifications (see AgentNotification.h).
#include "AgentNotification.h"

#include "win/littleendian.h"

bool ReadScheduleNotification(const unsigned char* payload, std::size_t size, std::u16string& name) {
  constexpr std::size_t kHeader = 8;
  if (!payload || size < kHeader) return false;
  // The count is the peer's word: it bounds nothing until it fits the bytes
  // that came.
  const std::uint64_t units = win::Get32(payload + 4);
  if (units > (size - kHeader) / sizeof(char16_t)) return false;
  name.resize(units);
  for (std::size_t i = 0; i < units; ++i) name[i] = win::Get16(payload + kHeader + 2 * i);
  return true;
}
