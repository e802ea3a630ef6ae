// INotificationSubscription: how a server's own objects add and remove the
// subscribers of its notifications (the engine's drive manager, the agent
// object). A subscriber is named by a computer name and a connection id
// that together name its mailslot.
#pragma once

#include <string>

#include "win/types.h"

// Subscribe and UnSubscribe answer as CSubscriberSet's: E_INVALIDARG for an
// address that is not a mailslot of this computer named by a lower-case
// UUID, a quota error past the account's limit, E_ACCESSDENIED for another
// account's subscription, else S_OK (also when the mailslot could not be
// opened: the subscriber is then simply not added).
struct INotificationSubscription {
  virtual HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) = 0;
  virtual HRESULT UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) = 0;

 protected:
  ~INotificationSubscription() = default;
};
