// CNotificationSlot: a client's end of the notification channel. It creates
// the mailslot "\\.\mailslot\<id>" under a new connection id (the id the
// client then passes to the server's Subscribe) and hands out the records
// that arrive, one message each, repetitions dropped.
#pragma once

#include <string>
#include <vector>

#include "common/notify/NotificationRecord.h"
#include "win/handles.h"
#include "win/types.h"

class CNotificationSlot {
 public:
  // A read waits at most `read_timeout_ms` for a record (0: not at all).
  explicit CNotificationSlot(DWORD read_timeout_ms);
  ~CNotificationSlot();
  CNotificationSlot(const CNotificationSlot&) = delete;
  CNotificationSlot& operator=(const CNotificationSlot&) = delete;

  // False when the mailslot could not be created (GetLastError tells why).
  bool IsOpen() const { return m_slot != INVALID_HANDLE_VALUE; }
  const std::u16string& ConnectionId() const { return m_id; }

  // The next new record; false when none came within the read time-out.
  // The record's payload points into this slot's buffer until the next call.
  // Messages too short to be records and repeated records are skipped.
  bool Next(NotificationRecord* record);

 private:
  std::u16string m_id;
  HANDLE m_slot = INVALID_HANDLE_VALUE;
  std::vector<BYTE> m_message;
  CSequenceFilter m_sequence;
};
