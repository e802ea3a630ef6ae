// The text-and-value record of the disk-space tools' subscribers (the
// duplicate finder's 2001): after the subscriber's sequence number, the u32
// type, a u32 count of UTF-16 units, the units without terminator and an
// IEEE double, 20 + 2n bytes in all.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

struct TextValueNotification {
  DWORD type = 0;
  std::u16string text;
  double value = 0.0;
};

// The record without its sequence number, which the subscriber set puts in
// front per subscriber.
std::vector<BYTE> SerializeTextValueNotification(const TextValueNotification& notification);
