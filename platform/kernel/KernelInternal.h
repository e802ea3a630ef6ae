// What the kernel module's files share: the record behind each DEVICE_OBJECT
// (and the I/O manager's device it stands for), the record behind each
// FILE_OBJECT, and the bridge that turns the I/O manager's requests into IRPs.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/io/IoManager.h"
#include "win/handles.h"
#include "win/kernel.h"

namespace win::kernel {

// The I/O manager's device for a DEVICE_OBJECT that a driver created.
class CKernelDevice : public io::CDeviceObject {
 public:
  CKernelDevice(std::u16string name, DEVICE_TYPE type, std::shared_ptr<io::IDriver> driver)
      : io::CDeviceObject(std::move(name), type, std::move(driver)) {}
  PDEVICE_OBJECT object = nullptr;
};

// The record of one FILE_OBJECT: the handle object it stands for and the
// references drivers hold on it.
struct CFileRecord {
  FILE_OBJECT file{};
  std::weak_ptr<KObject> weak;
  std::shared_ptr<KObject> strong;  // held while references are out
  long references = 0;
  std::u16string name;
};

// The FILE_OBJECT of a handle object (made on first use).
CFileRecord* FileRecordFor(const std::shared_ptr<KObject>& object, PDEVICE_OBJECT device);
CFileRecord* RecordOfFileObject(PFILE_OBJECT file);

// Devices of the platform that no driver created (a file's file system, a
// volume's storage): IRPs sent to them are served through the handle object
// of the IRP's file object.
PDEVICE_OBJECT PlatformFileDevice();
PDEVICE_OBJECT ForeignDeviceFor(const io::DevicePtr& device);
NTSTATUS CallPlatformDevice(PDEVICE_OBJECT device, PIRP irp);

// The bridge from the I/O manager to a driver's dispatch routines.
std::shared_ptr<io::IDriver> BridgeDriver();
// Called by IoCompleteRequest when the IRP answers an I/O manager request.
void FinishPlatformRequest(PIRP irp);

// Access as the handle was granted (generic rights mapped to file rights).
ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access);

// The previous mode of the current thread: user while a request from the
// I/O manager is dispatched, kernel otherwise.
void SetPreviousMode(KPROCESSOR_MODE mode);

// The event "\Device\VolumesSafeForWriteAccess".
PKEVENT SafeWriteEvent();

// A program that the restart runs from BootExecute (the environment names
// it so: kBootPhaseVariable=1). It runs on a kernel whose boot-start drivers
// are loaded before its first volume mounts, and the storage of the system
// drive is marked as the boot partition for it, as on Windows before the
// services start. Anywhere else a driver loaded for a boot start would
// find no boot volume, so a process started later never takes the system
// volume from its file system.
inline constexpr const char* kBootPhaseVariable = "CALVORIX_BOOT_PHASE";
bool IsBootPhaseProcess();
// The letter of the drive that holds the system folder ('C'), 0 when none.
char SystemDriveLetter();

}  // namespace win::kernel
