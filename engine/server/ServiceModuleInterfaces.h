// The engine-internal interfaces of the service module besides its
// progress interface IVolumeOpMonitor (Nq2Engine.idl): INotificationSubscription,
// through which the drive manager adds and removes subscribers, and
// ITrevFSManager, which switches the support driver's start type.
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

// Both return a Win32 error code.
struct ITrevFSManager {
  virtual DWORD SetDriverBootStart() = 0;
  virtual DWORD SetDriverAutoStart() = 0;

 protected:
  ~ITrevFSManager() = default;
};
