// The engine-internal interfaces of the service module: IVolumeOpMonitor,
// through which the operations report their progress; INotificationSubscription,
// through which the drive manager adds and removes subscribers; and
// ITrevFSManager, which switches the support driver's start type.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

class CVolumeStatistics;

struct IVolumeOpMonitor {
  virtual void OperationStarted(const std::u16string& volume) = 0;
  virtual void StatusChanged(const std::u16string& volume, uint32_t status, double percent) = 0;
  virtual void PercentChanged(const std::u16string& volume, double percent) = 0;
  virtual void Progress(const std::u16string& volume, double percent, const std::u16string& text) = 0;
  virtual void MapBlocks(const std::u16string& volume, BYTE value, uint32_t first, uint32_t count) = 0;
  virtual void ThresholdNotExceeded(const std::u16string& volume, double value) = 0;
  virtual void OutOfFreeSpace(const std::u16string& volume) = 0;
  virtual void Statistics(const std::u16string& volume, const CVolumeStatistics& statistics) = 0;
  virtual void OperationFinished(const std::u16string& volume) = 0;

 protected:
  ~IVolumeOpMonitor() = default;
};

// Subscribe answers E_INVALIDARG for an address that is not a mailslot of
// this computer named by a lower-case UUID, S_OK otherwise (also when the
// mailslot could not be opened: the subscriber is then simply not added).
struct INotificationSubscription {
  virtual HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) = 0;
  virtual void UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) = 0;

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
