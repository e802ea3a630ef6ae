// The driver's one dispatch routine. Requests to the control device take the
// control branch: the ten control codes that the engine's Defrag functions
// send, each with its buffer checks; state-changing codes are served only to
// administrators. Requests to a volume the driver mounted take the volume
// branch.
#include <cstring>

#include "driver/VolumeAccess.h"
#include "driver/contract/TrevfsRequests.h"

namespace trevfs {
namespace {

// State-changing codes are for administrators only: without this any user
// could restart the machine, unload the driver or steer its log.
bool CallerMayChangeState(PIRP irp) { return irp->RequestorMode == KernelMode || win::kernel::CallerIsAdministrator(); }

// Completes the request and returns the same status for the dispatch routine to report. A status
// that NT_SUCCESS refuses, warnings included, returns no bytes. After IoCompleteRequest the
// request may be gone, so callers must not touch it again.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
  return status;
}

NTSTATUS OpenFileById(PIRP irp, const std::uint8_t* buffer, ULONG_PTR* information) {
  LARGE_INTEGER backup;
  backup.QuadPart = SE_BACKUP_PRIVILEGE;
  // Zw calls run with kernel mode as the previous mode, so the caller's own privilege is checked
  // here, before the open.
  if (!SeSinglePrivilegeCheck(backup, irp->RequestorMode)) return STATUS_PRIVILEGE_NOT_HELD;
  OpenFileByIdRequest request;
  std::memcpy(&request, buffer, sizeof request);
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
  UNICODE_STRING name{0, 0, nullptr};
  ULONGLONG reference = request.FileReference;
  // An open by file id takes the 8 raw bytes of the reference as its name, so the length is 8 and
  // the buffer is the local variable. The volume's own reference keeps the empty name, which opens
  // the object behind the root handle.
  if (reference == kVolumeFileReference) {
    options |= FILE_OPEN_REPARSE_POINT;
  } else {
    options |= FILE_OPEN_BY_FILE_ID;
    name = {8, 8, reinterpret_cast<PWSTR>(&reference)};
  }
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE,
                             reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.VolumeHandle)), nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK io_status{};
  const NTSTATUS status =
      ZwCreateFile(&handle, SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io_status, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options, nullptr, 0);
  if (!NT_SUCCESS(status)) return status;
  const ULONGLONG value = reinterpret_cast<std::uintptr_t>(handle);
  // The handle is made in the calling process's table, as no OBJ_KERNEL_HANDLE is given, so the
  // caller has to close it. It goes back as 8 bytes in the same buffer that held the request,
  // which is why the request was copied out first.
  std::memcpy(irp->AssociatedIrp.SystemBuffer, &value, 8);
  *information = 8;
  return STATUS_SUCCESS;
}

// Records the device, the thread and the time of a mount request. VolumeBranch later lets only
// that thread open a volume that was not mounted at boot, so the caller must open it from the
// thread that sent this request.
NTSTATUS OpenVolumeForMount(PIRP irp, const std::uint8_t* buffer) {
  OpenVolumeRequest request;
  std::memcpy(&request, buffer, sizeof request);
  if (!CallerMayChangeState(irp)) return STATUS_ACCESS_DENIED;
  if (request.CheckValue != CheckValueFromLoadStamp(DriverState.LoadStamp)) return STATUS_ACCESS_DENIED;
  // The check value alone derives from a number the driver gives anyone:
  // the caller must also hold the volume open for reading.
  PVOID object = nullptr;
  const NTSTATUS status =
      ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.VolumeHandle)),
                                FILE_READ_DATA, IoFileObjectType, irp->RequestorMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  auto* file = static_cast<PFILE_OBJECT>(object);
  DriverState.MountRequestDevice = file->Vpb && file->Vpb->RealDevice ? file->Vpb->RealDevice : file->DeviceObject;
  DriverState.MountRequestThread = PsGetCurrentThread();
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  DriverState.MountRequestTime = now.QuadPart;
  ObDereferenceObject(file);
  if (request.KeepMounted & 1)
    ClearStateFlags(TearDownOnLastClose);
  else
    SetStateFlags(TearDownOnLastClose);
  return STATUS_SUCCESS;
}

// The refusals come before the first step of the teardown, so a refused request leaves the driver
// as it was. Once the volume list is found empty, the file system is unregistered and the control
// device deleted.
NTSTATUS AcceptUnloadIntent(PIRP irp) {
  if (!CallerMayChangeState(irp)) return STATUS_ACCESS_DENIED;
  // The foreign-filter test of NT 5.0 build 2195 needs an object "\DfsServer",
  // which only that system has.
  if (DriverState.NtMajor == 5 && DriverState.NtMinor == 0 && DriverState.NtBuild == 2195) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\DfsServer");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK io_status{};
    if (NT_SUCCESS(ZwCreateFile(&handle, SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io_status, nullptr, 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, nullptr, 0))) {
      PVOID object = nullptr;
      NTSTATUS status = ObReferenceObjectByHandle(handle, 0, IoFileObjectType, irp->RequestorMode, &object, nullptr);
      if (!NT_SUCCESS(status)) {
        ZwClose(handle);
        return status;
      }
      auto* file = static_cast<PFILE_OBJECT>(object);
      PDEVICE_OBJECT attached = DriverState.ControlDevice->AttachedDevice;
      const bool foreign = attached && file->DeviceObject && attached->DriverObject != file->DeviceObject->DriverObject;
      ObDereferenceObject(file);
      ZwClose(handle);
      if (foreign) return STATUS_NOT_SUPPORTED;
    }
  }
  // The flag and the volume list are looked at under one lock, so two requests cannot both go on
  // to the teardown; the second finds the flag set and succeeds at once.
  ExAcquireFastMutex(&DriverState.GlobalLock);
  if (StateFlagsSet(UnloadIntent)) {
    ExReleaseFastMutex(&DriverState.GlobalLock);
    return STATUS_SUCCESS;
  }
  SetStateFlags(UnloadIntent);
  if (DriverState.VolumeList) {
    // A refused intent leaves no mark, so that a retry is checked again.
    ClearStateFlags(UnloadIntent);
    ExReleaseFastMutex(&DriverState.GlobalLock);
    return STATUS_TOO_MANY_OPENED_FILES;
  }
  ExReleaseFastMutex(&DriverState.GlobalLock);
  if (DriverState.SystemRootHandle) {
    ClearStateFlags(BootLogFileOpen);
    ZwClose(DriverState.SystemRootHandle);
    DriverState.SystemRootHandle = nullptr;
  }
  DropPageFileGuard();
  IoUnregisterFsRegistrationChange(DriverState.DriverObject, FileSystemChangeCallback);
  IoUnregisterFileSystem(DriverState.ControlDevice);
  // The unload routine is set after the refusals, since the system does not unload a driver that
  // has none. Both unregister calls come before the device is deleted, as IoUnregisterFileSystem
  // still needs it.
  DriverState.DriverObject->DriverUnload = DriverUnload;
  IoDeleteDevice(DriverState.ControlDevice);
  DriverState.ControlDevice = nullptr;
  return STATUS_SUCCESS;
}

// Swaps the log's target file; a zero handle takes the current one away. The old handle and
// reference are moved to locals under the lock and released after it, because a fast mutex raises
// the IRQL to APC_LEVEL and ZwClose must run at PASSIVE_LEVEL.
NTSTATUS SetDebugFile(PIRP irp, const std::uint8_t* buffer) {
  if (!CallerMayChangeState(irp)) return STATUS_ACCESS_DENIED;
  DebugFileRequest request;
  std::memcpy(&request, buffer, sizeof request);
  if (request.FileHandle == 0) {
    ExAcquireFastMutex(&DriverState.GlobalLock);
    PFILE_OBJECT file = DriverState.DebugFileObject;
    HANDLE handle = DriverState.DebugFileHandle;
    DriverState.DebugFileObject = nullptr;
    DriverState.DebugFileHandle = nullptr;
    ExReleaseFastMutex(&DriverState.GlobalLock);
    if (handle) ZwClose(handle);
    if (file) ObDereferenceObject(file);
    return STATUS_SUCCESS;
  }
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.FileHandle)),
                                              GENERIC_WRITE, IoFileObjectType, irp->RequestorMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  auto* file = static_cast<PFILE_OBJECT>(object);
  if (!file->WriteAccess) {
    ObDereferenceObject(file);
    return STATUS_ACCESS_DENIED;
  }
  // Log text comes in arbitrary lengths, so a file opened without buffering, which needs
  // sector-sized writes, is refused. So are files not opened for synchronous I/O and files whose
  // last handle is already closed.
  if (!(file->Flags & FO_SYNCHRONOUS_IO) || (file->Flags & FO_NO_INTERMEDIATE_BUFFERING) ||
      (file->Flags & FO_CLEANUP_COMPLETE)) {
    ObDereferenceObject(file);
    return STATUS_INVALID_PARAMETER;
  }
  ExAcquireFastMutex(&DriverState.GlobalLock);
  PFILE_OBJECT previous = DriverState.DebugFileObject;
  HANDLE previous_handle = DriverState.DebugFileHandle;
  // The reference taken above now belongs to the driver state and is dropped when a later call
  // replaces or clears it.
  DriverState.DebugFileObject = file;
  DriverState.DebugFileHandle = nullptr;
  ExReleaseFastMutex(&DriverState.GlobalLock);
  if (previous_handle) ZwClose(previous_handle);
  if (previous) ObDereferenceObject(previous);
  ExAcquireFastMutex(&DriverState.GlobalLock);
  // Text held in memory is taken the same way: pointer, capacity and used count are cleared
  // together under the lock, then the text is written to the new file and its buffer freed outside
  // it.
  char* held = DriverState.LogBuffer;
  const ULONG used = DriverState.LogBufferUsed;
  DriverState.LogBuffer = nullptr;
  DriverState.LogBufferCapacity = DriverState.LogBufferUsed = 0;
  ExReleaseFastMutex(&DriverState.GlobalLock);
  if (held) {
    if (used) AppendToDebugFile(file, held, used);
    ExFreePoolWithTag(held, kPoolTag);
  }
  return STATUS_SUCCESS;
}

NTSTATUS QueryVolumeState(PIRP irp, const std::uint8_t* buffer, ULONG_PTR* information) {
  VolumeStateRequest request;
  std::memcpy(&request, buffer, sizeof request);
  PVOID object = nullptr;
  NTSTATUS status =
      ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.VolumeHandle)), 0,
                                IoFileObjectType, irp->RequestorMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  auto* file = static_cast<PFILE_OBJECT>(object);
  PDEVICE_OBJECT volume_device = file->Vpb ? file->Vpb->DeviceObject : nullptr;
  // Only volumes this driver mounted carry a control block.
  if (!volume_device || volume_device->DriverObject != DriverState.DriverObject ||
      volume_device == DriverState.ControlDevice || !volume_device->DeviceExtension) {
    ObDereferenceObject(file);
    return STATUS_INVALID_PARAMETER;
  }
  auto* volume = static_cast<VolumeControlBlock*>(volume_device->DeviceExtension);
  if (request.Cancel & 1) {
    if (volume->VolumeFlags & VolumeFlag::VerifyActive) {
      __atomic_and_fetch(&volume->VolumeFlags, ~VolumeFlag::VerifyActive, __ATOMIC_SEQ_CST);
      // Taking the resource and giving it straight back guards no data; it waits until whoever
      // holds it has let go, so a cancel does not return in the middle of a request that
      // VolumeBranch is running.
      ExAcquireResourceExclusiveLite(&volume->Resource, TRUE);
      ExReleaseResourceLite(&volume->Resource);
    } else {
      ObDereferenceObject(file);
      return STATUS_INVALID_DEVICE_STATE;
    }
  }
  VolumeStateReply reply{volume->VolumeFlags, volume->VerifyDone, volume->VerifyTotal};
  std::memcpy(irp->AssociatedIrp.SystemBuffer, &reply, sizeof reply);
  *information = sizeof reply;
  ObDereferenceObject(file);
  return STATUS_SUCCESS;
}

NTSTATUS DebugMessage(PIRP irp, ULONG length) {
  const auto* text = static_cast<const char*>(irp->AssociatedIrp.SystemBuffer);
  // The length counts the closing zero, which must be the last byte and the only zero: "abc"
  // arrives as 4 bytes and 3 are logged.
  if (length < kDebugMessageMinBytes || length > kDebugMessageMaxBytes || text[length - 1] != 0)
    return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i + 1 < length; ++i)
    if (text[i] == 0) return STATUS_INVALID_PARAMETER;
  WriteLogText(text, length - 1);
  return STATUS_SUCCESS;
}

// Creates, cleanups and closes get plain success, since nothing is kept here for each handle. For
// device controls the buffer sizes are checked in the switch, and the helpers then copy the
// request without another length check; DebugMessage checks its own length.
NTSTATUS ControlBranch(PDEVICE_OBJECT, PIRP irp, PIO_STACK_LOCATION location) {
  switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      if (location->MinorFunction == IRP_MN_MOUNT_VOLUME) {
        bool boot_volume = false;
        const NTSTATUS status = MountVolume(irp, location, &boot_volume);
        // When the boot volume fails to mount and a boot log file id is set, the log is left to a
        // worker. The flag keeps it from being queued twice and is set only when a work item could
        // be allocated, so a later failure can try again. The item is passed as its own context to
        // give the worker its pointer.
        if (!NT_SUCCESS(status) && boot_volume && DriverState.BootLogFileId) {
          ExAcquireFastMutex(&DriverState.GlobalLock);
          if (!StateFlagsSet(BootLogWorkQueued)) {
            if (PIO_WORKITEM item = IoAllocateWorkItem(DriverState.ControlDevice)) {
              SetStateFlags(BootLogWorkQueued);
              IoQueueWorkItem(item, BootLogWorker, DelayedWorkQueue, item);
            }
          }
          ExReleaseFastMutex(&DriverState.GlobalLock);
        }
        return Complete(irp, status, 0);
      }
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    case IRP_MJ_DEVICE_CONTROL:
      break;
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in_length = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out_length = location->Parameters.DeviceIoControl.OutputBufferLength;
  const auto* in = static_cast<const std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  ULONG_PTR information = 0;
  NTSTATUS status = STATUS_SUCCESS;
  switch (code) {
    case IOCTL_TREVFS_QUERY_VERSION: {
      if (out_length < sizeof(DriverVersionReply)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      const DriverVersionReply reply{0, kVersionMajor, kVersionMinor, DriverState.LoadStamp};
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &reply, sizeof reply);
      information = sizeof reply;
      break;
    }
    case IOCTL_TREVFS_OPEN_FILE_BY_ID:
      if (in_length < sizeof(OpenFileByIdRequest) || out_length < 8) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      status = OpenFileById(irp, in, &information);
      break;
    case IOCTL_TREVFS_NOT_IMPLEMENTED:
      status = STATUS_NOT_IMPLEMENTED;
      break;
    case IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT:
      if (in_length < sizeof(OpenVolumeRequest)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      status = OpenVolumeForMount(irp, in);
      break;
    case IOCTL_TREVFS_UNLOAD_INTENT:
      status = AcceptUnloadIntent(irp);
      break;
    case IOCTL_TREVFS_SET_DEBUG_FILE:
      if (in_length < sizeof(DebugFileRequest)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      status = SetDebugFile(irp, in);
      break;
    case IOCTL_TREVFS_REBOOT:
      if (!CallerMayChangeState(irp)) {
        status = STATUS_ACCESS_DENIED;
        break;
      }
      if (DriverState.NtBuild >= 2600) {
        SetStateFlags(RebootRequested);
        break;
      }
      RestartNow(nullptr);
    case IOCTL_TREVFS_VOLUME_STATE:
      if (in_length < sizeof(VolumeStateRequest) || out_length < sizeof(VolumeStateReply))
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      status = QueryVolumeState(irp, in, &information);
      break;
    case IOCTL_TREVFS_DEBUG_MESSAGE:
      status = DebugMessage(irp, in_length);
      break;
    case IOCTL_TREVFS_BOOT_PASS_COMPLETE:
      if (!CallerMayChangeState(irp)) {
        status = STATUS_ACCESS_DENIED;
        break;
      }
      SetStateFlags(BootPassComplete);
      if (StateFlagsSet(AutochkInBootExecute)) break;
      LogPrintf("Trevfs: Autochk missing from BootExecute.  Directly reboot from DefragRuDizeComplete()\r\n");
      RestartWithMessage(nullptr, kRestartAfterPassText, 10);
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  return Complete(irp, status, information);
}

}  // namespace

namespace {

// VolumeBranch refuses these codes with STATUS_DEVICE_NOT_READY until the volume carries the
// Verified flag. It passes 0 for a request that is not a user file system control, so such
// requests are not held back.
bool NeedsVerifiedVolume(ULONG code) {
  return code == FSCTL_TREVFS_OFFLINE_MOVE || code == FSCTL_TREVFS_ZERO_FILE || code == FSCTL_TREVFS_QUERY_MFT_BITMAP;
}

// Routes a request on the volume (its resource held); returns whether the
// routine completed or passed on the request itself.
NTSTATUS RouteVolumeRequest(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, bool* resource_held,
                            bool* completed) {
  *completed = false;
  // The completed mark is set before the call to a routine that finishes the request itself; if
  // that routine throws, VolumeBranch clears the mark and completes the request. Routines given
  // resource_held use it to report that the resource is no longer held.
  switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
      return CreateOnVolume(volume, irp, location, resource_held);
    case IRP_MJ_CLEANUP:
      return CleanupOnVolume(volume, irp, location);
    case IRP_MJ_CLOSE:
      return CloseOnVolume(volume, irp, location, resource_held);
    case IRP_MJ_READ:
      *completed = true;
      return ReadOnVolume(volume, irp, location);
    case IRP_MJ_WRITE:
      *completed = true;
      return WriteWithinCluster(volume, irp, location);
    case IRP_MJ_QUERY_INFORMATION:
      return QueryFileInformation(volume, irp, location);
    case IRP_MJ_QUERY_VOLUME_INFORMATION:
      return QueryVolumeInformation(volume, irp, location);
    case IRP_MJ_DIRECTORY_CONTROL:
      return QueryDirectory(irp, location);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      return FileSystemControlOnVolume(volume, irp, location, resource_held);
    case IRP_MJ_PNP:
      // Removal is refused while the volume is mounted; other plug and play requests go down to
      // the device below, along with flushes and device controls.
      if (location->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE) return STATUS_DEVICE_BUSY;
      [[fallthrough]];
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_DEVICE_CONTROL:
      *completed = true;
      return PassDownRequest(volume, irp, location);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// Codes that read the state, start a verification or mark the volume for teardown return before
// the resource is taken, so they do not wait for a running request. The rest run one at a time
// under the exclusive resource, which also guards the volume's scratch state.
NTSTATUS VolumeBranch(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION location) {
  auto* volume = static_cast<VolumeControlBlock*>(device->DeviceExtension);
  const UCHAR major = location->MajorFunction;
  const ULONG code = major == IRP_MJ_FILE_SYSTEM_CONTROL && location->MinorFunction == IRP_MN_USER_FS_REQUEST
                         ? location->Parameters.FileSystemControl.FsControlCode
                         : 0;
  if (code == FSCTL_TREVFS_VOLUME_STATE) {
    if (location->Parameters.FileSystemControl.OutputBufferLength < sizeof(VolumeStateReply))
      return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    const VolumeStateReply reply{volume->VolumeFlags, volume->VerifyDone, volume->VerifyTotal};
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &reply, sizeof reply);
    return Complete(irp, STATUS_SUCCESS, sizeof reply);
  }
  if (code == FSCTL_TREVFS_CANCEL_VERIFY) {
    if (!(volume->VolumeFlags & VolumeFlag::VerifyActive)) return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
    // The resource is not yet held here, so the flag is changed atomically. The request then goes
    // on to the exclusive acquire below, which waits for the current holder, and from there to
    // FileSystemControlOnVolume.
    __atomic_and_fetch(&volume->VolumeFlags, ~VolumeFlag::VerifyActive, __ATOMIC_SEQ_CST);
  }
  // From here the request belongs to QueueVolumeVerification, so this path neither completes it
  // nor touches it again.
  if (code == FSCTL_TREVFS_VERIFY_VOLUME) return QueueVolumeVerification(volume, irp);
  if (major == IRP_MJ_CREATE && !(volume->VolumeFlags & VolumeFlag::MountedAtBoot) &&
      DriverState.MountRequestThread != PsGetCurrentThread())
    return Complete(irp, STATUS_ACCESS_DENIED, 0);
  if (code == FSCTL_TREVFS_OFFLINE_COMPLETE) {
    __atomic_or_fetch(&volume->VolumeFlags, VolumeFlag::TearDownOnLastClose, __ATOMIC_SEQ_CST);
    return Complete(irp, STATUS_SUCCESS, 0);
  }

  ExAcquireResourceExclusiveLite(&volume->Resource, TRUE);
  bool resource_held = true;
  volume->Scratch = {};
  NTSTATUS status = STATUS_SUCCESS;
  bool completed = false;
  try {
    // Cleanup and close get through even on an invalid volume, or handles opened earlier could not
    // be finished with.
    if (major != IRP_MJ_CLEANUP && major != IRP_MJ_CLOSE) {
      if (volume->VolumeFlags & VolumeFlag::Invalid)
        status = STATUS_FILE_INVALID;
      else if (NeedsVerifiedVolume(code) && !(volume->VolumeFlags & VolumeFlag::Verified))
        status = STATUS_DEVICE_NOT_READY;
      // When a create is refused and nothing else is open, the volume is torn down here if its
      // parameter block can be released. The teardown gets resource_held so that the release at
      // the end is skipped when the resource has gone with the volume.
      if (!NT_SUCCESS(status) && major == IRP_MJ_CREATE && volume->OpenCount == 0 && CanReleaseVpb(volume, 1))
        TearDownVolume(volume, &resource_held);
    }
    if (NT_SUCCESS(status)) status = RouteVolumeRequest(volume, irp, location, &resource_held, &completed);
  } catch (const NtStatusException& exception) {
    status = ExceptionFilter(exception, false);
    completed = false;
  }
  if (!completed) {
    irp->IoStatus.Status = status;
    // Only error statuses, whose top two bits are set, lose their byte count. A warning such as
    // STATUS_BUFFER_OVERFLOW, 0x80000005, keeps it, because part of the data was returned;
    // Complete is stricter.
    if ((static_cast<ULONG>(status) & 0xC0000000u) == 0xC0000000u) irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_DISK_INCREMENT);
  }
  if (resource_held) ExReleaseResourceLite(&volume->Resource);
  return status;
}

}  // namespace

NTSTATUS DispatchRequest(PDEVICE_OBJECT device, PIRP irp) {
  // The event is polled, not waited for, so the guard is dropped by a request that comes in after
  // the event is signaled.
  if (PKEVENT event = DriverState.SafeWriteEvent.load(); event && KeReadStateEvent(event)) DropPageFileGuard();
  // Normal kernel APCs must be off while a resource is held, or a suspended thread could keep it
  // from others; so both branches run inside the critical region.
  KeEnterCriticalRegion();
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  const NTSTATUS status = RunRequest(irp, [&] {
    if (device == DriverState.ControlDevice) return ControlBranch(device, irp, location);
    return VolumeBranch(device, irp, location);
  });
  KeLeaveCriticalRegion();
  return status;
}

}  // namespace trevfs
