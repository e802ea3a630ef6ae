// The in-process I/O manager: the NT object namespace, device objects, file
// objects behind HANDLEs, and requests (IRPs) sent to the driver of a
// device. A volume is a device object over an image file or block device;
// the first open of it mounts a file system on it, asking each registered
// file system in turn (the most recently registered first, as Windows
// does), so that a driver can register itself and be mounted in place of
// the platform's own NTFS and FAT.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/io.h"

namespace win::io {

class CDeviceObject;
class CFileObject;

// Major function codes, with Windows' numbers.
enum class EIrpMajor : std::uint8_t {
  kCreate = 0x00,
  kClose = 0x02,
  kRead = 0x03,
  kWrite = 0x04,
  kQueryInformation = 0x05,
  kFlushBuffers = 0x09,
  kQueryVolumeInformation = 0x0A,
  kDirectoryControl = 0x0C,
  kFileSystemControl = 0x0D,
  kDeviceControl = 0x0E,
  kCleanup = 0x12,
};

// One request. The driver answers by returning a status (and filling
// `information`), or STATUS_PENDING and later CompleteRequest.
struct CIrp {
  EIrpMajor major = EIrpMajor::kCreate;
  std::shared_ptr<CFileObject> file;
  ULONG code = 0;  // control code, or information class
  const void* in = nullptr;
  ULONG in_length = 0;
  void* out = nullptr;
  ULONG out_length = 0;
  std::uint64_t offset = 0;   // read, write
  bool restart_scan = false;  // directory control
  bool single_entry = false;
  std::u16string mask;
  ACCESS_MASK access = 0;  // create
  ULONG share = 0;
  ULONG disposition = 0;
  ULONG options = 0;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  // Set by the I/O manager: publishes the result and signals waiters.
  std::function<void(CIrp&)> on_complete;
};
using IrpPtr = std::shared_ptr<CIrp>;

// Finishes a request that a driver answered with STATUS_PENDING.
void CompleteRequest(const IrpPtr& irp, NTSTATUS status, ULONG_PTR information);

class IDriver {
 public:
  virtual ~IDriver() = default;
  virtual NTSTATUS Dispatch(CDeviceObject& device, const IrpPtr& irp) = 0;
};

class CDeviceObject : public std::enable_shared_from_this<CDeviceObject> {
 public:
  CDeviceObject(std::u16string name, DEVICE_TYPE type, std::shared_ptr<IDriver> driver)
      : name_(std::move(name)), type_(type), driver_(std::move(driver)) {}
  virtual ~CDeviceObject() = default;
  const std::u16string& Name() const { return name_; }
  DEVICE_TYPE Type() const { return type_; }
  IDriver& Driver() { return *driver_; }
  ULONG characteristics = 0;

 private:
  std::u16string name_;
  DEVICE_TYPE type_;
  std::shared_ptr<IDriver> driver_;
};
using DevicePtr = std::shared_ptr<CDeviceObject>;

// A volume: an image file or block device under a drive letter.
class CVolumeDevice : public CDeviceObject {
 public:
  CVolumeDevice(std::u16string name, std::shared_ptr<IDriver> driver)
      : CDeviceObject(std::move(name), FILE_DEVICE_DISK, std::move(driver)) {}
  char letter = 0;
  std::filesystem::path image;
  GUID guid{};
  bool removable = false;
  STORAGE_BUS_TYPE bus = BusTypeFileBackedVirtual;

  // The file-system device that mounted this volume (nullptr: none yet).
  std::mutex mount_lock;
  DevicePtr mounted;
  std::size_t open_handles = 0;  // under mount_lock
  // Under mount_lock while a mount is asked: the open that asks names the
  // volume itself, not a file on it.
  bool mounting_for_volume_open = false;
  // Under mount_lock: the mounted file system was asked to dismount, so the
  // next open offers the volume to the file systems registered over the
  // platform's own (a driver may take it now); when none does, the
  // platform's own keeps it.
  bool offer_after_dismount = false;
};
using VolumeDevicePtr = std::shared_ptr<CVolumeDevice>;

// A file system offers to mount volumes.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // STATUS_UNRECOGNIZED_VOLUME when the volume is not its kind.
  virtual NTSTATUS Mount(const VolumeDevicePtr& volume, DevicePtr* file_system_device) = 0;
};
void RegisterFileSystem(std::shared_ptr<IFileSystem> file_system);
// Puts a file system last in the order of asking (the platform's own).
void RegisterBaseFileSystem(std::shared_ptr<IFileSystem> file_system);
void UnregisterFileSystem(const std::shared_ptr<IFileSystem>& file_system);

// An open file, folder, stream or volume. Waitable: signalled when a
// request on it completes (the pending-then-wait pattern). As a file object
// of the Win32 file API, ReadFile, FindFirstFileW and the rest reach it
// through the methods of IFileObject (FsBridge.cpp).
class CFileObject : public fs::IFileObject {
 public:
  const char* TypeName() const override { return "File"; }
  DWORD Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override;
  DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override;
  DWORD Flush() override;
  DWORD QueryInformation(BY_HANDLE_FILE_INFORMATION* info) override;
  DWORD DeviceControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) override;
  DWORD QueryDirectory(std::vector<WIN32_FIND_DATAW>* entries) override;
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD) override { return signaled_; }
  void SetSignaled(bool value);
  void OnHandleClosed() override;

  DevicePtr device;        // the device the request stack starts at
  VolumeDevicePtr volume;  // the volume, for files of a volume
  std::u16string path;     // within the volume ("" for the volume itself)
  // For a stream opened relative to a file: that file, and the stream name.
  std::shared_ptr<CFileObject> stream_of;
  std::u16string stream;
  ACCESS_MASK access = 0;
  ULONG share = 0;
  ULONG options = 0;
  std::uint64_t position = 0;
  bool is_volume_open = false;
  // Owned by the file system that opened it.
  std::shared_ptr<void> context;
  // Directory enumeration state.
  std::size_t scan_index = 0;
  std::u16string scan_mask;

 private:
  bool signaled_ = false;
};
using FilePtr = std::shared_ptr<CFileObject>;

// Sends a request to the file's device and returns its status; a pending
// request completes later through CompleteRequest.
NTSTATUS CallDriver(CDeviceObject& device, const IrpPtr& irp);

// Object namespace: "\Device\…" objects and the symbolic links of
// "\GLOBAL??" ("\??\" and "\DosDevices\" name the same folder).
void CreateSymbolicLink(const std::u16string& link, const std::u16string& target);
void DeleteSymbolicLink(const std::u16string& link);
void RegisterDevice(const DevicePtr& device);
void UnregisterDevice(const DevicePtr& device);

// Resolves an NT name to a device and the rest of the name after it. A name
// that nothing answers is offered once to the missing-device hook (the
// kernel installs one that loads registered drivers on demand) and looked up
// again when the hook says it may now exist.
NTSTATUS ResolveName(std::u16string_view name, DevicePtr* device, std::u16string* rest);
// The same look-up without the hook: what creating a name checks, since
// creating an object never loads a driver (a driver's own entry creating its
// device would otherwise load that driver again from within itself).
NTSTATUS LookUpName(std::u16string_view name, DevicePtr* device, std::u16string* rest);
using MissingDeviceHook = std::function<bool(std::u16string_view name)>;
void SetMissingDeviceHook(MissingDeviceHook hook);
// Runs once, before the first volume of the process is offered to the file
// systems (the kernel installs one that, in a program of the restart's boot
// phase, loads the boot-start drivers first, as they are on Windows before
// any program runs).
using FirstMountHook = std::function<void()>;
void SetFirstMountHook(FirstMountHook hook);
// Turns Win32 device paths into NT names: "\\.\C:" -> "\??\C:",
// "\\?\Volume{…}\" -> "\??\Volume{…}\".
std::u16string Win32ToNtName(std::u16string_view path);

// The volumes of the prefix (drive letters naming an image or device);
// rescans dosdevices/ each time, so attachments made meanwhile are seen.
std::vector<VolumeDevicePtr> Volumes();
VolumeDevicePtr VolumeForLetter(char letter);
std::u16string VolumeGuidName(const GUID& guid);  // "\\?\Volume{…}\"
// Every drive letter of the prefix with what it names, and the stable GUID
// of that volume (folder drives included, for volume-name queries).
struct DriveLetter {
  char letter;
  std::filesystem::path target;
  GUID guid;
};
std::vector<DriveLetter> DriveLetters();

// Opens a file object on a device (used by NtCreateFile and by the bridge
// to the Win32 file API). `root` for names relative to an open file.
NTSTATUS OpenFile(std::u16string_view name, const FilePtr& root, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, FilePtr* file, ULONG_PTR* information);

// Opens "X:\path" on an image drive that the caller has just found in
// dosdevices/ naming `image`: while the namespace knows that letter for
// that image it opens there without looking at the folder again (which
// the caller just did); otherwise as OpenFile does with "\??\X:\path".
NTSTATUS OpenOnImageDrive(const std::filesystem::path& image, std::u16string_view path, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, FilePtr* file, ULONG_PTR* information);

// The platform's own file systems (NTFS, FAT) as one registered file
// system; registered on first use of the I/O manager.
void EnsurePlatformFileSystems();

// Registers the I/O manager with the Win32 file API: CreateFileW on image
// drives, "\\.\…" devices and "\\?\Volume{…}\" names, and the volume facts
// of image drives. Done when the platform library loads.
void RegisterWithFileApi();

// Sends one request on an open file and waits for it (internal callers).
NTSTATUS SendAndWait(const FilePtr& file, const IrpPtr& irp);

}  // namespace win::io
