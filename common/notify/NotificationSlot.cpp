// A client's mailslot of the notification channel (see NotificationSlot.h).
#include "common/notify/NotificationSlot.h"

#include "common/notify/SubscriberAddress.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/ipc.h"

CNotificationSlot::CNotificationSlot(DWORD read_timeout_ms) : m_id(NewConnectionId()) {
  m_slot = CreateMailslotW((u"\\\\.\\mailslot\\" + m_id).c_str(), 0, read_timeout_ms, nullptr);
}

CNotificationSlot::~CNotificationSlot() {
  if (m_slot != INVALID_HANDLE_VALUE) CloseHandle(m_slot);
}

bool CNotificationSlot::Next(NotificationRecord* record) {
  if (m_slot == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    if (m_message.size() < 4096) m_message.resize(4096);
    DWORD read = 0;
    if (!ReadFile(m_slot, m_message.data(), static_cast<DWORD>(m_message.size()), &read, nullptr)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
      // A record larger than the buffer stays in the slot: make room for it.
      DWORD next = MAILSLOT_NO_MESSAGE;
      if (!GetMailslotInfo(m_slot, nullptr, &next, nullptr, nullptr) || next == MAILSLOT_NO_MESSAGE) return false;
      m_message.resize(next);
      continue;
    }
    if (SplitNotificationRecord(m_message.data(), read, record) && m_sequence.Accept(record->sequence)) return true;
  }
}
