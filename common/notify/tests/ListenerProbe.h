// What the listener tests and their probe program share: the class the
// test process serves (the probe's "server") and one record written to a
// connection id's mailslot.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/include/MailslotWrite.h"
#include "win/com.h"
#include "win/fs.h"

inline constexpr CLSID CLSID_ListenerProbeServer = {
    0x3B6F0C52, 0x8E1D, 0x4A97, {0x9C, 0x2E, 0x51, 0x7A, 0x0D, 0x64, 0xB8, 0x13}};

// One record of `type` whose sequence number is `type` too; 0 or the error.
inline DWORD WriteProbeRecord(const std::u16string& id, uint32_t type) {
  BYTE record[8];
  for (int i = 0; i < 4; ++i) record[i] = record[4 + i] = static_cast<BYTE>(type >> (8 * i));
  return WriteTestMailslotMessage(id, record, sizeof record);
}
