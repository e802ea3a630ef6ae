// What both the libFuzzer target and the bounded mutation test run on one
// input: the record split, the engine's and the tools' decoders and every
// primitive of the reader over the payload. Traps when a decoded record
// does not write back to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes/ByteReader.h"
#include "common/notify/EngineNotification.h"
#include "common/notify/NotificationRecord.h"
#include "common/notify/ToolNotification.h"

inline void ReadRecordForFuzzing(const uint8_t* data, size_t size) {
  NotificationRecord record;
  if (!SplitNotificationRecord(data, size, &record)) return;
  EngineNotification notification;
  if (DecodeEngineNotification(record, &notification)) {
    const std::vector<BYTE> again = SerializeEngineNotification(notification);
    // The record may carry bytes past its type's fields; what was read
    // writes back to the same leading bytes.
    if (again.size() > size - 4 || std::memcmp(again.data(), data + 4, again.size()) != 0) __builtin_trap();
  }
  ToolNotification tool;
  if (DecodeToolNotification(record, &tool)) {
    const std::vector<BYTE> again = tool.has_text ? SerializeToolTextNotification(tool.type, tool.value, tool.text)
                                                  : SerializeToolNotification(tool.type, tool.value);
    if (again.size() > size - 4 || std::memcmp(again.data(), data + 4, again.size()) != 0) __builtin_trap();
  }
  // Whatever the bytes, the primitives stop at the end.
  CByteReader in(record.payload, record.payload_size);
  std::u16string text;
  uint32_t count = 0;
  double real = 0;
  BYTE byte = 0;
  while (in.Left() > 0) {
    if (!in.Text(&text) && !in.Count(&count, 8) && !in.F64(&real) && !in.U8(&byte)) break;
  }
}
