// The notification records of the tools and the agent: after the sequence
// number, the message type (registry cleaner 1000 to 1005, state tools 2000
// to 2006, agent 6000 and 6001) and a signed 32-bit value; the text form
// adds a u32 count of UTF-16 units and the units. Writers whose types carry
// payloads of their own build them with ByteWriter.h's writers and
// send them through the same CSubscriberSet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/notify/NotificationRecord.h"
#include "win/types.h"

struct ToolNotification {
  int32_t type = 0;
  int32_t value = 0;
  bool has_text = false;
  std::u16string text;
};

// The record without its sequence number: the numeric form, or the text
// form with `text`.
std::vector<BYTE> SerializeToolNotification(int32_t type, int32_t value);
std::vector<BYTE> SerializeToolTextNotification(int32_t type, int32_t value, std::u16string_view text);

// Reads either form back: false for a record shorter than the numeric form
// or with a text that is not all there; bytes behind a whole text are left
// to the type's own reader.
bool DecodeToolNotification(const NotificationRecord& record, ToolNotification* notification);
