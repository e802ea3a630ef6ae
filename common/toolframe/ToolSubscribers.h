// CToolSubscribers: a tool object's subscribers and what it sends them, over
// the suite's shared subscriber set. A subscriber is the mailslot named by
// (computer name, connection id), given to Subscribe; each record goes to
// every subscriber behind that subscriber's own sequence number, which
// starts at 0 and advances only after a successful write.
//
// Subscribe accepts only a mailslot on this computer (an empty computer
// name, "." or this computer's name) whose id is a lower-case UUID, so a
// caller cannot point the tool's writes at a path of its choosing
// (E_INVALIDARG), and only one that exists (E_FAIL).
#pragma once

#include <string>
#include <vector>

#include "common/notify/SubscriberSet.h"
#include "win/oleauto.h"

class CToolSubscribers {
 public:
  HRESULT Subscribe(BSTR computer_name, BSTR connection_id);
  HRESULT UnSubscribe(BSTR computer_name, BSTR connection_id);

  // The numeric form (12 bytes) and the text form (16 + 2 × units).
  void BroadcastNotification(LONG type, LONG value);
  void BroadcastTextNotification(LONG type, LONG value, const std::u16string& text);
  // A record of a tool's own form: the type and its payload.
  void Broadcast(const std::vector<BYTE>& message);

  std::size_t Count() const { return m_set.Count(); }

 private:
  CSubscriberSet m_set;
};
