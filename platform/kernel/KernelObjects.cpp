// Driver objects, device objects with their extensions, symbolic links,
// file-system registration (a registered device is offered every new volume
// by the I/O manager through a mount IRP), registration-change callbacks,
// driver reinitialization and the boot disk information.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/kernel/KernelInternal.h"

namespace win::kernel {
namespace {

// Ties the driver's plain C objects to the I/O manager's shared ones. Creating a device makes a
// zeroed DEVICE_OBJECT and a platform device that point at each other, and one locked table holds
// the owning reference until the device is deleted. Registering a file system wraps its device in
// an object whose Mount sends the driver a mount IRP and reads the resulting device back from the
// volume's parameter block. Notification and reinitialization routines are copied or taken out
// under the lock and called after it is released.
struct CDeviceRecord {
  std::shared_ptr<CKernelDevice> platform;
  // Set for a device created with a name, and tells IoDeleteDevice whether there is a registration
  // to undo.
  bool registered_name = false;
};

// A registered file system as the I/O manager sees it.
class CKernelFileSystem : public io::IFileSystem {
 public:
  explicit CKernelFileSystem(PDEVICE_OBJECT device) : device_(device) {}
  PDEVICE_OBJECT Device() const { return device_; }
  NTSTATUS Mount(const io::VolumeDevicePtr& volume, io::DevicePtr* file_system_device) override;

 private:
  // Not owned. IoDeleteDevice unregisters the file system before it frees the device.
  PDEVICE_OBJECT device_;
};

struct CObjects {
  // Guards the members below. Being recursive, it lets a thread that holds it enter another of
  // these calls.
  std::recursive_mutex lock;
  std::map<PDEVICE_OBJECT, CDeviceRecord> devices;
  std::map<PDEVICE_OBJECT, std::shared_ptr<CKernelFileSystem>> file_systems;
  // The driver is kept beside its routine so that DestroyDriverObject can drop what the driver
  // left registered.
  std::vector<std::pair<PDRIVER_OBJECT, PDRIVER_FS_NOTIFICATION>> change_routines;
  struct Reinit {
    PDRIVER_OBJECT driver;
    PDRIVER_REINITIALIZE routine;
    PVOID context;
  };
  std::vector<Reinit> reinit;
  std::map<std::u16string, std::u16string> links_by_driver;  // link -> target, made through IoCreateSymbolicLink
  bool boot_disk_valid = false;
  BOOTDISK_INFORMATION boot_disk{};
};

// Allocated once and not deleted, so the tables stay usable while static destructors run at
// process exit.
CObjects& Objects() {
  static CObjects* objects = new CObjects;
  return *objects;
}

std::u16string FromUnicode(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  // Length is in bytes and needs no terminator in the buffer: a Length of 12 gives 6 characters.
  return std::u16string(s->Buffer, s->Length / 2);
}

// Offers the volume to the driver and waits for the answer. Apart from a failed IRP allocation,
// each failure comes back as STATUS_UNRECOGNIZED_VOLUME, whatever the driver's own status was.
NTSTATUS CKernelFileSystem::Mount(const io::VolumeDevicePtr& volume, io::DevicePtr* file_system_device) {
  PDEVICE_OBJECT real = ForeignDeviceFor(volume);
  // A volume this driver still holds (its parameter block bound to one of
  // its devices) stays mounted: it is not offered again.
  if (PVPB vpb = real->Vpb; vpb && (vpb->Flags & VPB_MOUNTED) && vpb->DeviceObject) {
    PDEVICE_OBJECT held = vpb->DeviceObject;
    // A volume held by a different driver is not this file system's to hand out.
    if (held->DriverObject != device_->DriverObject || !held->PlatformDevice) return STATUS_UNRECOGNIZED_VOLUME;
    *file_system_device = static_cast<CKernelDevice*>(held->PlatformDevice)->shared_from_this();
    return STATUS_SUCCESS;
  }
  PIRP irp = IoAllocateIrp(device_->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  next->MinorFunction = IRP_MN_MOUNT_VOLUME;
  // An open of the volume itself (no file name) may mount it raw.
  if (volume->mounting_for_volume_open) next->Flags |= SL_ALLOW_RAW_MOUNT;
  // The driver is given the volume's own parameter block. It announces the mount by binding its
  // new device there, which is where the result is read below.
  next->Parameters.MountVolume.Vpb = real->Vpb;
  next->Parameters.MountVolume.DeviceObject = real;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The event and the status block live on this stack frame, so a pending request has to be waited
  // for without a timeout before returning.
  irp->UserEvent = &done;
  IO_STATUS_BLOCK iosb{};
  irp->UserIosb = &iosb;
  NTSTATUS status = IoCallDriver(device_, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // STATUS_PENDING says nothing about the outcome; the final status is the one left in the
    // status block on completion.
    status = iosb.Status;
  }
  if (!NT_SUCCESS(status)) return status == STATUS_UNRECOGNIZED_VOLUME ? status : STATUS_UNRECOGNIZED_VOLUME;
  PDEVICE_OBJECT mounted = real->Vpb ? real->Vpb->DeviceObject : nullptr;
  // A success status without a bound device, or with one that has no platform counterpart, gives
  // the caller nothing to use and counts as not recognized.
  if (!mounted || !mounted->PlatformDevice) return STATUS_UNRECOGNIZED_VOLUME;
  *file_system_device = static_cast<CKernelDevice*>(mounted->PlatformDevice)->shared_from_this();
  return STATUS_SUCCESS;
}

}  // namespace

// Builds a zeroed driver object and runs the driver's entry on it. The object is handed out even
// when the entry fails, so the caller has to pass it to DestroyDriverObject in either case.
NTSTATUS CallDriverEntry(PDRIVER_INITIALIZE entry, const std::u16string& registry_path, PDRIVER_OBJECT* driver) {
  auto* object = static_cast<PDRIVER_OBJECT>(std::calloc(1, sizeof(DRIVER_OBJECT)));
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  object->Type = 4;
  object->Size = sizeof(DRIVER_OBJECT);
  object->DriverInit = entry;
  // Every major function starts at the platform's answer: invalid request.
  for (auto& dispatch : object->MajorFunction)
    dispatch = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
      // The IRP is completed here as well as failed, since a sender may be waiting for its
      // completion.
      irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_INVALID_DEVICE_REQUEST;
    };
  // A local copy gives the entry a writable buffer. It is gone once the entry returns, so a driver
  // that needs the path later must copy it.
  std::u16string path = registry_path;
  // Both lengths are in bytes, two for each character, without the terminator.
  UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  SetPreviousMode(KernelMode);
  const NTSTATUS status = entry(object, &name);
  *driver = object;
  return status;
}

// Deletes the driver's devices first, each IoDeleteDevice call moving the list head on, then drops
// its callbacks so that none is called for a freed driver object.
void DestroyDriverObject(PDRIVER_OBJECT driver) {
  if (!driver) return;
  while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
  {
    auto& objects = Objects();
    std::lock_guard<std::recursive_mutex> guard(objects.lock);
    auto& routines = objects.change_routines;
    routines.erase(std::remove_if(routines.begin(), routines.end(), [&](auto& r) { return r.first == driver; }),
                   routines.end());
    auto& reinit = objects.reinit;
    reinit.erase(std::remove_if(reinit.begin(), reinit.end(), [&](auto& r) { return r.driver == driver; }),
                 reinit.end());
  }
  std::free(driver);
}

void RunReinitializationRoutines() {
  auto& objects = Objects();
  std::vector<CObjects::Reinit> routines;
  {
    std::lock_guard<std::recursive_mutex> guard(objects.lock);
    // Swapping empties the list, so each entry runs once. A routine that registers itself again
    // while running lands in the new list and waits for the next call.
    routines.swap(objects.reinit);
  }
  for (const auto& r : routines) r.routine(r.driver, r.context, 1);
}

void SetBootDiskInformation(const BOOTDISK_INFORMATION* information) {
  auto& objects = Objects();
  std::lock_guard<std::recursive_mutex> guard(objects.lock);
  // Null marks the information as absent. The old contents stay in place but are not handed out
  // while the flag is false.
  objects.boot_disk_valid = information != nullptr;
  if (information) objects.boot_disk = *information;
}

}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

// Creates the device, its extension and its platform counterpart, then puts it at the head of the
// driver's list. The name check and the registration happen under one hold of the lock, so two
// creations here cannot both claim a name.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
  const std::u16string device_name = FromUnicode(name);
  auto& objects = Objects();
  std::lock_guard<std::recursive_mutex> guard(objects.lock);
  if (!device_name.empty()) {
    win::io::DevicePtr existing;
    std::u16string rest;
    // A lookup that leaves a remainder matched just the leading part of the name, so the full name
    // is still free.
    if (NT_SUCCESS(win::io::LookUpName(device_name, &existing, &rest)) && rest.empty())
      return STATUS_OBJECT_NAME_COLLISION;
  }
  // The extension shares the device's allocation and is rounded up to 16 bytes: asking for 20
  // reserves 32. Size below still reports the 20 asked for.
  const std::size_t size = sizeof(DEVICE_OBJECT) + ((extension_size + 15) & ~std::size_t{15});
  auto* object = static_cast<PDEVICE_OBJECT>(std::calloc(1, size));
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  object->Type = 3;
  object->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extension_size);
  object->DriverObject = driver;
  object->DeviceType = type;
  object->Characteristics = characteristics;
  object->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  object->StackSize = 1;
  object->SectorSize = 512;
  // Null when no extension was asked for, so that a driver does not get a pointer past the end of
  // the block.
  object->DeviceExtension = extension_size ? reinterpret_cast<std::uint8_t*>(object) + sizeof(DEVICE_OBJECT) : nullptr;
  auto platform = std::make_shared<CKernelDevice>(device_name, type, BridgeDriver());
  platform->object = object;
  // A plain pointer; the record stored below holds the reference that keeps the platform device
  // alive.
  object->PlatformDevice = platform.get();
  CDeviceRecord record{platform, !device_name.empty()};
  if (record.registered_name) win::io::RegisterDevice(platform);
  objects.devices[object] = record;
  object->NextDevice = driver->DeviceObject;
  driver->DeviceObject = object;
  *device = object;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  if (!device) return;
  auto& objects = Objects();
  std::lock_guard<std::recursive_mutex> guard(objects.lock);
  auto found = objects.devices.find(device);
  // A device missing from the table is left alone. Its pointer is looked up before anything is
  // read through it.
  if (found == objects.devices.end()) return;
  if (found->second.registered_name) win::io::UnregisterDevice(found->second.platform);
  // Others may still hold the platform device after this, so its link to the memory about to be
  // freed is cut.
  found->second.platform->object = nullptr;
  objects.devices.erase(found);
  if (auto fs = objects.file_systems.find(device); fs != objects.file_systems.end()) {
    win::io::UnregisterFileSystem(fs->second);
    objects.file_systems.erase(fs);
  }
  // Walking the links rather than the devices lets the head and a middle entry be unlinked by the
  // same assignment.
  for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link; link = &(*link)->NextDevice) {
    if (*link == device) {
      *link = device->NextDevice;
      break;
    }
  }
  std::free(device);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target) {
  const std::u16string link_name = FromUnicode(link);
  const std::u16string target_name = FromUnicode(target);
  if (link_name.empty() || target_name.empty()) return STATUS_OBJECT_NAME_INVALID;
  win::io::DevicePtr existing;
  std::u16string rest;
  // As in IoCreateDevice, the name is taken only if the lookup consumes all of it.
  if (NT_SUCCESS(win::io::LookUpName(link_name, &existing, &rest)) && rest.empty()) return STATUS_OBJECT_NAME_COLLISION;
  win::io::CreateSymbolicLink(link_name, target_name);
  return STATUS_SUCCESS;
}

// Reports success whether or not the link existed.
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
  win::io::DeleteSymbolicLink(FromUnicode(link));
  return STATUS_SUCCESS;
}

void IoRegisterFileSystem(PDEVICE_OBJECT device) {
  auto& objects = Objects();
  std::vector<PDRIVER_FS_NOTIFICATION> routines;
  {
    std::lock_guard<std::recursive_mutex> guard(objects.lock);
    auto fs = std::make_shared<CKernelFileSystem>(device);
    objects.file_systems[device] = fs;
    win::io::RegisterFileSystem(fs);
    // Copied so that a routine may register or unregister others without disturbing the loop that
    // calls it.
    for (const auto& r : objects.change_routines) routines.push_back(r.second);
  }
  for (auto routine : routines) routine(device, TRUE);
}

void IoUnregisterFileSystem(PDEVICE_OBJECT device) {
  auto& objects = Objects();
  std::vector<PDRIVER_FS_NOTIFICATION> routines;
  {
    std::lock_guard<std::recursive_mutex> guard(objects.lock);
    auto fs = objects.file_systems.find(device);
    // A device that was not registered causes no notifications.
    if (fs == objects.file_systems.end()) return;
    win::io::UnregisterFileSystem(fs->second);
    objects.file_systems.erase(fs);
    for (const auto& r : objects.change_routines) routines.push_back(r.second);
  }
  for (auto routine : routines) routine(device, FALSE);
}

NTSTATUS IoRegisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine) {
  auto& objects = Objects();
  std::vector<PDEVICE_OBJECT> registered;
  {
    std::lock_guard<std::recursive_mutex> guard(objects.lock);
    // Added and the present file systems listed under one hold of the lock. A file system
    // registered at the same moment is therefore either in this list or announces itself to the
    // new routine, not both and not neither.
    objects.change_routines.emplace_back(driver, routine);
    for (const auto& fs : objects.file_systems) registered.push_back(fs.first);
  }
  // As on Windows, the new routine hears of the file systems already registered.
  for (auto device : registered) routine(device, TRUE);
  return STATUS_SUCCESS;
}

void IoUnregisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine) {
  auto& objects = Objects();
  std::lock_guard<std::recursive_mutex> guard(objects.lock);
  auto& routines = objects.change_routines;
  // Removes each matching pair, so one call undoes repeated registrations of the same routine by
  // the same driver.
  routines.erase(std::remove(routines.begin(), routines.end(), std::make_pair(driver, routine)), routines.end());
}

void IoRegisterDriverReinitialization(PDRIVER_OBJECT driver, PDRIVER_REINITIALIZE routine, PVOID context) {
  auto& objects = Objects();
  std::lock_guard<std::recursive_mutex> guard(objects.lock);
  objects.reinit.push_back({driver, routine, context});
}

NTSTATUS IoGetBootDiskInformation(BOOTDISK_INFORMATION* information, ULONG size) {
  if (size < sizeof(BOOTDISK_INFORMATION)) return STATUS_INVALID_PARAMETER;
  auto& objects = Objects();
  std::lock_guard<std::recursive_mutex> guard(objects.lock);
  // Fails until SetBootDiskInformation has supplied a non-null block.
  if (!objects.boot_disk_valid) return STATUS_UNSUCCESSFUL;
  *information = objects.boot_disk;
  return STATUS_SUCCESS;
}

// Follows the attachments to the top of the stack. A device with nothing attached is its own
// answer, and null gives null.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  while (device && device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) {
  if (!file) return nullptr;
  // The device of the mounted volume takes precedence over the one the file was opened on.
  if (file->Vpb && file->Vpb->DeviceObject) return IoGetAttachedDevice(file->Vpb->DeviceObject);
  return IoGetAttachedDevice(file->DeviceObject);
}

// OBJECT_NAME_INFORMATION: a UNICODE_STRING followed by the name.
NTSTATUS ObQueryNameString(PVOID object, PVOID name_info, ULONG length, PULONG returned) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  std::u16string name;
  if (device && device->PlatformDevice) name = static_cast<win::io::CDeviceObject*>(device->PlatformDevice)->Name();
  // Includes the terminator: with a 16-byte UNICODE_STRING, a name of 10 characters needs 16 + 22
  // = 38 bytes. An unnamed device still needs room for the terminator.
  const ULONG needed = static_cast<ULONG>(sizeof(UNICODE_STRING) + (name.size() + 1) * 2);
  // Set before the length test, so a caller can probe with a short buffer and then allocate.
  if (returned) *returned = needed;
  if (length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  auto* header = static_cast<UNICODE_STRING*>(name_info);
  auto* text = reinterpret_cast<WCHAR*>(header + 1);
  std::memcpy(text, name.c_str(), (name.size() + 1) * 2);
  // Points into the caller's own buffer, so the name lasts as long as that buffer and must not be
  // freed separately.
  header->Buffer = text;
  header->Length = static_cast<USHORT>(name.size() * 2);
  header->MaximumLength = static_cast<USHORT>(name.size() * 2 + 2);
  return STATUS_SUCCESS;
}

}  // extern "C"
