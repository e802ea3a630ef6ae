// The engine-internal interfaces of the service module besides its
// progress interface IVolumeOpMonitor (Nq2Engine.idl): INotificationSubscription,
// through which the drive manager adds and removes subscribers, and
// ITrevFSManager, which switches the support driver's start type.
#pragma once

#include <string>

#include "common/notify/NotificationSubscription.h"
#include "win/types.h"

// Both return a Win32 error code.
struct ITrevFSManager {
  virtual DWORD SetDriverBootStart() = 0;
  virtual DWORD SetDriverAutoStart() = 0;

 protected:
  ~ITrevFSManager() = default;
};
