// IRPs: allocation, sending down a device's chain, completion with the
// completion routines of each stack location, the request builders, MDLs and
// caller-buffer probes; and the bridge that serves the I/O manager's
// requests to a driver's dispatch routines as IRPs.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/io/BlockDevice.h"
#include "platform/io/ClaimsRecord.h"
#include "platform/kernel/KernelInternal.h"

namespace win::kernel {
namespace {

// One I/O manager request while a driver holds its IRP.
struct CBridgeRecord {
  // Keeps the request alive until the IRP is finished, since the IRP points straight into its
  // buffers and its search mask.
  io::IrpPtr request;
  // Guards the two flags below. The dispatching thread and the completing thread each set one and
  // look at the other under this lock, so exactly one of them completes a pended request.
  std::mutex lock;
  bool completed = false;
  bool returned_pending = false;
  bool copy_out = false;  // buffered method: the system buffer goes back to `out`
  // Allocated by Dispatch for control codes other than METHOD_NEITHER and freed by
  // FinishPlatformRequest. It stays null for other requests, which free accepts.
  std::uint8_t* system_buffer = nullptr;
  UNICODE_STRING mask{};  // a directory query's search name
};
using BridgePtr = std::shared_ptr<CBridgeRecord>;

class CBridgeDriver : public io::IDriver {
 public:
  NTSTATUS Dispatch(io::CDeviceObject& device, const io::IrpPtr& request) override;
};

// The I/O manager's major codes are passed on by value, so the enumerators must keep the same
// numbers as the IRP_MJ codes that index a driver's MajorFunction table.
UCHAR MajorOf(io::EIrpMajor major) { return static_cast<UCHAR>(major); }

// Per thread, so a driver's own worker thread sees kernel mode even while another thread
// dispatches a user request.
thread_local KPROCESSOR_MODE t_previous_mode = KernelMode;

// Both maps describe the same pairs and change together under the lock: one finds the
// DEVICE_OBJECT of a platform device, the other goes back. They hold strong references, so a raw
// device address used as a key cannot be reused by another device.
struct CForeign {
  std::mutex lock;
  std::map<io::CDeviceObject*, std::pair<io::DevicePtr, PDEVICE_OBJECT>> devices;
  std::map<PDEVICE_OBJECT, io::DevicePtr> by_object;
};
CForeign& Foreign() {
  // Never deleted, so the maps and the device objects that drivers point to remain usable while
  // static objects are destroyed at exit.
  static CForeign* foreign = new CForeign;
  return *foreign;
}

NTSTATUS StatusOfError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_DISK_FULL:
      return STATUS_DISK_FULL;
    case ERROR_INVALID_HANDLE:
      return STATUS_INVALID_HANDLE;
    case ERROR_HANDLE_EOF:
      return STATUS_END_OF_FILE;
    case ERROR_INVALID_PARAMETER:
      return STATUS_INVALID_PARAMETER;
    case ERROR_NOT_SUPPORTED:
      return STATUS_NOT_SUPPORTED;
    // An error without its own case loses its meaning here. Add a case when a driver has to tell
    // it apart from a general failure.
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// The order matters: a request with an MDL may also carry a UserBuffer, and the MDL is what
// describes the transfer. The system buffer is used only when neither of the others is set.
PVOID TransferBuffer(PIRP irp) {
  if (irp->MdlAddress) return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  if (irp->UserBuffer) return irp->UserBuffer;
  return irp->AssociatedIrp.SystemBuffer;
}

}  // namespace

void SetPreviousMode(KPROCESSOR_MODE mode) { t_previous_mode = mode; }

std::shared_ptr<io::IDriver> BridgeDriver() {
  static auto driver = std::make_shared<CBridgeDriver>();
  return driver;
}

// Turns one request into an IRP, sends it to the driver and reconciles the two ways it can end. If
// the driver completes it, FinishPlatformRequest has already stored the result in the request and
// freed the IRP. If the driver pends it, whichever side comes second calls io::CompleteRequest.
NTSTATUS CBridgeDriver::Dispatch(io::CDeviceObject& device, const io::IrpPtr& request) {
  PDEVICE_OBJECT object = static_cast<CKernelDevice&>(device).object;
  if (!object) return STATUS_NO_SUCH_DEVICE;  // deleted while a handle was open
  PIRP irp = IoAllocateIrp(object->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  auto record = std::make_shared<CBridgeRecord>();
  record->request = request;
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  CFileRecord* file = request->file ? FileRecordFor(request->file, object) : nullptr;
  // The bridge has no stack location of its own. It fills the next one, which IoCallDriver then
  // makes current for the driver.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = MajorOf(request->major);
  next->FileObject = file ? &file->file : nullptr;
  irp->Tail.Overlay.OriginalFileObject = next->FileObject;
  switch (request->major) {
    case io::EIrpMajor::kCreate:
      // A file system sees generic rights mapped to the file rights they stand for.
      next->Parameters.Create.DesiredAccess = MapGenericFileAccess(request->access);
      // The disposition takes the top 8 bits and the options the low 24: disposition 1 with
      // options 0x40 gives 0x01000040.
      next->Parameters.Create.Options = (request->disposition << 24) | (request->options & 0xFFFFFF);
      next->Parameters.Create.ShareAccess = static_cast<USHORT>(request->share);
      break;
    case io::EIrpMajor::kDirectoryControl:
      next->MinorFunction = IRP_MN_QUERY_DIRECTORY;
      next->Parameters.QueryDirectory.Length = request->out_length;
      next->Parameters.QueryDirectory.FileInformationClass = request->code;
      if (!request->mask.empty()) {
        // The name is not copied. It stays valid because the record holds the request, and the IRP
        // holds the record through PlatformRequest.
        record->mask.Buffer = request->mask.data();
        record->mask.Length = record->mask.MaximumLength = static_cast<USHORT>(request->mask.size() * 2);
        next->Parameters.QueryDirectory.FileName = &record->mask;
      }
      if (request->restart_scan) next->Flags |= SL_RESTART_SCAN;
      if (request->single_entry) next->Flags |= SL_RETURN_SINGLE_ENTRY;
      irp->UserBuffer = request->out;
      break;
    case io::EIrpMajor::kRead:
      next->Parameters.Read.Length = request->out_length;
      next->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(request->offset);
      irp->UserBuffer = request->out;
      break;
    case io::EIrpMajor::kWrite:
      next->Parameters.Write.Length = request->in_length;
      next->Parameters.Write.ByteOffset.QuadPart = static_cast<LONGLONG>(request->offset);
      irp->UserBuffer = const_cast<void*>(request->in);
      break;
    case io::EIrpMajor::kQueryInformation:
    case io::EIrpMajor::kQueryVolumeInformation:
      next->Parameters.QueryFile.Length = request->out_length;
      next->Parameters.QueryFile.FileInformationClass = request->code;
      irp->AssociatedIrp.SystemBuffer = request->out;
      break;
    case io::EIrpMajor::kDeviceControl:
    case io::EIrpMajor::kFileSystemControl: {
      if (request->major == io::EIrpMajor::kFileSystemControl) next->MinorFunction = IRP_MN_USER_FS_REQUEST;
      next->Parameters.DeviceIoControl.IoControlCode = request->code;
      next->Parameters.DeviceIoControl.InputBufferLength = request->in_length;
      next->Parameters.DeviceIoControl.OutputBufferLength = request->out_length;
      const DWORD method = METHOD_FROM_CTL_CODE(request->code);
      if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(request->in);
        irp->UserBuffer = request->out;
      } else {
        // A buffered call uses one buffer for both directions, so it needs the larger size: 8
        // bytes in and 512 out give 512. For the direct methods only the input passes through it,
        // and the output goes through an MDL. At least one byte is allocated, so null can only
        // mean failure.
        const ULONG size = std::max(request->in_length, method == METHOD_BUFFERED ? request->out_length : 0u);
        record->system_buffer = static_cast<std::uint8_t*>(std::calloc(1, size ? size : 1));
        if (!record->system_buffer) {
          IoFreeIrp(irp);
          return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (request->in && request->in_length) std::memcpy(record->system_buffer, request->in, request->in_length);
        irp->AssociatedIrp.SystemBuffer = record->system_buffer;
        if (method == METHOD_BUFFERED) {
          record->copy_out = true;
        } else if (request->out && request->out_length) {
          IoAllocateMdl(request->out, request->out_length, FALSE, FALSE, irp);
          irp->UserBuffer = request->out;
        }
      }
      break;
    }
    default:
      break;
  }
  // The IRP has a raw pointer field, so a shared pointer on the heap carries the record's
  // reference. FinishPlatformRequest deletes it, and its presence is what makes IofCompleteRequest
  // take that route.
  irp->PlatformRequest = new BridgePtr(record);
  // Saved rather than reset to kernel mode, because a driver may issue another request on this
  // thread and the inner dispatch must give the outer one its mode back.
  const KPROCESSOR_MODE saved = t_previous_mode;
  t_previous_mode = UserMode;
  // The IRP may be completed and freed before this call returns, so nothing below touches it; only
  // the record and the request are used.
  NTSTATUS status = IoCallDriver(object, irp);
  t_previous_mode = saved;
  std::unique_lock<std::mutex> guard(record->lock);
  if (status == STATUS_PENDING) {
    // If completion came first, it saw this flag unset and left the request alone, so it is
    // completed here. Otherwise FinishPlatformRequest will find the flag set and do it. The lock
    // is released before calling out.
    record->returned_pending = true;
    if (record->completed) {
      guard.unlock();
      io::CompleteRequest(request, request->status, request->information);
    }
    return STATUS_PENDING;
  }
  // A driver that did not pend has completed the request already.
  if (record->completed) status = request->status;
  return status;
}

// Ends an IRP made by CBridgeDriver::Dispatch: returns buffered output, releases the IRP and what
// hangs on it, and publishes the result to the request. The local copy of the shared pointer keeps
// the record alive after the holder is deleted.
void FinishPlatformRequest(PIRP irp) {
  auto* holder = static_cast<BridgePtr*>(irp->PlatformRequest);
  BridgePtr record = *holder;
  delete holder;
  const io::IrpPtr& request = record->request;
  ULONG_PTR information = irp->IoStatus.Information;
  // STATUS_BUFFER_OVERFLOW is a warning that NT_SUCCESS rejects, yet it comes with partial data,
  // so it is copied out too. Other failures report zero bytes.
  if (record->copy_out && request->out) {
    // Only what the driver reported, and never more than the caller's buffer.
    if (NT_SUCCESS(irp->IoStatus.Status) || irp->IoStatus.Status == STATUS_BUFFER_OVERFLOW) {
      information = std::min<ULONG_PTR>(information, request->out_length);
      std::memcpy(request->out, record->system_buffer, information);
    } else {
      information = 0;
    }
  }
  std::free(record->system_buffer);
  record->system_buffer = nullptr;
  // Read before the IRP is freed, as the request still needs it afterwards.
  const NTSTATUS status = irp->IoStatus.Status;
  while (irp->MdlAddress) {
    PMDL mdl = irp->MdlAddress;
    irp->MdlAddress = mdl->Next;
    IoFreeMdl(mdl);
  }
  IoFreeIrp(irp);
  std::unique_lock<std::mutex> guard(record->lock);
  // The result is stored before `completed` is set and under the same lock, so a dispatching
  // thread that sees the flag also sees the final status and byte count.
  request->status = status;
  request->information = information;
  record->completed = true;
  if (record->returned_pending) {
    guard.unlock();
    io::CompleteRequest(request, status, information);
  }
}

// Returns the same DEVICE_OBJECT for a device on each call, so drivers can compare pointers.
// Objects are made under the lock, which keeps two threads from creating one each, and they stay
// in the maps.
PDEVICE_OBJECT ForeignDeviceFor(const io::DevicePtr& device) {
  auto& foreign = Foreign();
  std::lock_guard<std::mutex> guard(foreign.lock);
  auto found = foreign.devices.find(device.get());
  if (found != foreign.devices.end()) return found->second.second;
  // Device and volume parameter block share one zeroed allocation, with the VPB directly behind
  // the object. DriverObject stays null, which is how IofCallDriver knows to serve the device
  // through CallPlatformDevice.
  auto* object = static_cast<PDEVICE_OBJECT>(std::calloc(1, sizeof(DEVICE_OBJECT) + sizeof(VPB)));
  object->Type = 3;
  object->DeviceType = device->Type();
  object->StackSize = 1;
  object->SectorSize = 512;
  object->Characteristics = device->characteristics;
  if (auto volume = std::dynamic_pointer_cast<io::CVolumeDevice>(device);
      volume && IsBootPhaseProcess() && volume->letter != 0 && volume->letter == SystemDriveLetter())
    object->Flags |= DO_SYSTEM_BOOT_PARTITION;
  auto* vpb = reinterpret_cast<PVPB>(object + 1);
  vpb->Type = 10;
  vpb->Size = sizeof(VPB);
  vpb->RealDevice = object;
  object->Vpb = vpb;
  foreign.devices[device.get()] = {device, object};
  foreign.by_object[object] = device;
  return object;
}

PDEVICE_OBJECT StorageDeviceOf(const std::u16string& nt_name) {
  io::DevicePtr device;
  std::u16string rest;
  // A remainder after the device name means the path names something on the volume rather than the
  // volume's storage itself, so it is refused.
  if (!NT_SUCCESS(io::ResolveName(nt_name, &device, &rest)) || !rest.empty()) return nullptr;
  if (!std::dynamic_pointer_cast<io::CVolumeDevice>(device)) return nullptr;
  return ForeignDeviceFor(device);
}

PDEVICE_OBJECT PlatformFileDevice() {
  // One object stands for the file system of every platform file. It is not entered in the foreign
  // maps, so VolumeOfStorageDevice finds no volume for it and the IRP's file object decides where
  // a transfer goes.
  static PDEVICE_OBJECT device = [] {
    auto* object = static_cast<PDEVICE_OBJECT>(std::calloc(1, sizeof(DEVICE_OBJECT)));
    object->Type = 3;
    object->DeviceType = FILE_DEVICE_DISK_FILE_SYSTEM;
    object->StackSize = 1;
    object->SectorSize = 512;
    return object;
  }();
  return device;
}

namespace {

io::VolumeDevicePtr VolumeOfStorageDevice(PDEVICE_OBJECT device) {
  auto& foreign = Foreign();
  std::lock_guard<std::mutex> guard(foreign.lock);
  auto found = foreign.by_object.find(device);
  if (found == foreign.by_object.end()) return nullptr;
  return std::dynamic_pointer_cast<io::CVolumeDevice>(found->second);
}

// The status is returned from the parameter, not from the IRP, because IoCompleteRequest may
// already have freed the IRP. A failure always reports zero bytes.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A transfer on the storage under a volume, at its byte offset. The image
// is opened for each transfer, so that a writer holds the image's lock only
// while it writes and a file system mounted on it elsewhere keeps its own.
NTSTATUS StorageTransfer(const io::CVolumeDevice& volume, PIRP irp, PIO_STACK_LOCATION location) {
  const bool write = location->MajorFunction == IRP_MJ_WRITE;
  // Read and Write parameters have the same layout in the stack location, so the Read view serves
  // both directions.
  const ULONG length = location->Parameters.Read.Length;
  const LONGLONG offset = location->Parameters.Read.ByteOffset.QuadPart;
  if (offset < 0) return CompleteWith(irp, STATUS_INVALID_PARAMETER, 0);
  // A driver that writes may claim clusters: a mark it leaves is ours.
  if (write) io::NoteClaims(volume.image);
  std::unique_ptr<io::CBlockDevice> storage;
  // Opened for writing only when the transfer writes. The unique_ptr closes the image on return,
  // after the IRP has been completed.
  NTSTATUS status = io::CBlockDevice::Open(volume.image, write, &storage);
  if (NT_SUCCESS(status)) {
    void* buffer = TransferBuffer(irp);
    status = write ? storage->WriteAt(static_cast<std::uint64_t>(offset), buffer, length)
                   : storage->ReadAt(static_cast<std::uint64_t>(offset), buffer, length);
    if (NT_SUCCESS(status) && write) io::CBlockDevice::NotifyWritten();
  }
  return CompleteWith(irp, status, length);
}

// A disk control code on the storage: answered by the volume's own driver.
NTSTATUS StorageControl(io::CVolumeDevice& volume, PIRP irp, PIO_STACK_LOCATION location) {
  // Translates the IRP back into an I/O manager request for the volume's driver, the opposite
  // direction to CBridgeDriver::Dispatch.
  auto request = std::make_shared<io::CIrp>();
  request->major = io::EIrpMajor::kDeviceControl;
  request->code = location->Parameters.DeviceIoControl.IoControlCode;
  request->in = irp->AssociatedIrp.SystemBuffer;
  request->in_length = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out_length = location->Parameters.DeviceIoControl.OutputBufferLength;
  // The answer is collected in a separate buffer, because with the buffered method input and
  // output share the system buffer and the driver could overwrite input it has yet to read.
  std::vector<std::uint8_t> out(out_length);
  request->out = out.data();
  request->out_length = out_length;
  const NTSTATUS status = io::CallDriver(volume, request);
  // Limits the copy to the size of the scratch buffer, whatever count the driver reported.
  // TransferBuffer would not do for the buffered method: it prefers UserBuffer, which completion
  // later overwrites from the system buffer.
  const ULONG_PTR information = std::min<ULONG_PTR>(request->information, out_length);
  if (NT_SUCCESS(status) && information) {
    // Buffered method: the answer goes back through the system buffer.
    void* target =
        METHOD_FROM_CTL_CODE(request->code) == METHOD_BUFFERED ? irp->AssociatedIrp.SystemBuffer : TransferBuffer(irp);
    if (target) std::memcpy(target, out.data(), information);
  }
  return CompleteWith(irp, status, information);
}

}  // namespace

// Read and write on a device of the platform's own file systems: through the
// handle object of the IRP's file object; on the storage under a volume, at
// the request's byte offset.
NTSTATUS CallPlatformDevice(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  // Without a file object the IRP can only be meant for raw storage, so offsets count from the
  // start of the volume. With one, they are offsets in that file.
  if (!location->FileObject) {
    if (io::VolumeDevicePtr volume = VolumeOfStorageDevice(device)) {
      switch (location->MajorFunction) {
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
          return StorageTransfer(*volume, irp, location);
        case IRP_MJ_DEVICE_CONTROL:
          return StorageControl(*volume, irp, location);
        default:
          return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
      }
    }
  }
  CFileRecord* record = RecordOfFileObject(location->FileObject);
  // The record refers to the handle object weakly, so a handle object that is gone gives null here
  // and the IRP ends with STATUS_INVALID_DEVICE_REQUEST.
  std::shared_ptr<KObject> object = record ? record->weak.lock() : nullptr;
  auto file = std::dynamic_pointer_cast<fs::IFileObject>(object);
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  ULONG_PTR done_bytes = 0;
  if (file && (location->MajorFunction == IRP_MJ_WRITE || location->MajorFunction == IRP_MJ_READ)) {
    const bool write = location->MajorFunction == IRP_MJ_WRITE;
    const ULONG length = write ? location->Parameters.Write.Length : location->Parameters.Read.Length;
    LONGLONG offset =
        write ? location->Parameters.Write.ByteOffset.QuadPart : location->Parameters.Read.ByteOffset.QuadPart;
    DWORD error = ERROR_SUCCESS;
    // This special offset asks for the end of the file. Seeking is the way to learn it, so the
    // current position is saved and put back: at position 20 in a 100-byte file, the transfer goes
    // to 100 and the position returns to 20 before it starts.
    if (offset == FILE_WRITE_TO_END_OF_FILE) {
      ULONGLONG end = 0;
      ULONGLONG saved = 0;
      error = file->Seek(0, 1 /* FILE_CURRENT */, &saved);
      if (!error) error = file->Seek(0, 2 /* FILE_END */, &end);
      if (!error) file->Seek(static_cast<LONGLONG>(saved), 0, &saved);
      offset = static_cast<LONGLONG>(end);
    }
    const ULONGLONG at = static_cast<ULONGLONG>(offset);
    DWORD done = 0;
    if (!error) {
      error = write ? file->Write(TransferBuffer(irp), length, &done, &at)
                    : file->Read(TransferBuffer(irp), length, &done, &at);
    }
    status = StatusOfError(error);
    done_bytes = done;
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? done_bytes : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

// sizeof(IRP) already includes one stack location, hence stack_size - 1 more. The IRP starts one
// past its last location: with a size of 2, CurrentLocation is 3 and the pointer is Stack + 2. The
// first call down uses Stack[1], the second Stack[0], and a third stops in IofCallDriver.
PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN) {
  if (stack_size < 1) stack_size = 1;
  const std::size_t size = sizeof(IRP) + (stack_size - 1) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(std::calloc(1, size));
  if (!irp) return nullptr;
  irp->Type = 6;
  irp->Size = static_cast<USHORT>(size);
  irp->StackCount = stack_size;
  irp->CurrentLocation = static_cast<CCHAR>(stack_size + 1);
  irp->Tail.Overlay.CurrentStackLocation = irp->Stack + stack_size;
  irp->IoStatus.Status = STATUS_PENDING;
  return irp;
}

// Releases the IRP alone. MDLs and system buffers must be released first, as their pointers are
// lost with it.
void IoFreeIrp(PIRP irp) { std::free(irp); }

NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  if (--irp->CurrentLocation <= 0)
    KeBugCheckEx(0x35 /* NO_MORE_IRP_STACK_LOCATIONS */, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
  PIO_STACK_LOCATION location = --irp->Tail.Overlay.CurrentStackLocation;
  // Recorded for the way back up: IofCompleteRequest reads it from the location above to tell a
  // completion routine which device it belongs to.
  location->DeviceObject = device;
  if (!device->DriverObject) return CallPlatformDevice(device, irp);
  return device->DriverObject->MajorFunction[location->MajorFunction](device, irp);
}

// Walks the stack from the current location to the top, then releases the IRP. A completion
// routine lies in the location below the driver that set it, so the routine is read first and the
// IRP moved up one before the call; the routine then sees its own driver's location as current.
void IofCompleteRequest(PIRP irp, CCHAR) {
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
    const UCHAR control = location->Control;
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    PVOID context = location->Context;
    irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
    const bool at_top = irp->CurrentLocation > irp->StackCount;
    PDEVICE_OBJECT upper = at_top ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
    const NTSTATUS status = irp->IoStatus.Status;
    const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                    (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                    (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine has taken the IRP back and may even have freed it, so it must not be touched
      // here. A later IoCompleteRequest goes on from the location already advanced to.
      if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && !at_top) {
      // With no routine to run, the pending mark is passed up so that the next driver's routine
      // still learns of it. A routine that does run must mark the IRP pending itself.
      irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
    }
  }
  if (irp->PlatformRequest) {
    FinishPlatformRequest(irp);
    return;
  }
  // Buffered input is copied before the system buffer is freed, and only on success. Information
  // is the byte count, so a driver must not report more than either buffer holds.
  if ((irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) && irp->UserBuffer &&
      NT_SUCCESS(irp->IoStatus.Status))
    std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
  if (irp->Flags & IRP_DEALLOCATE_BUFFER) std::free(irp->AssociatedIrp.SystemBuffer);
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  // Fetched before the IRP is freed and signalled last. A waiter may return at once and give up
  // the event and status block on its stack, so both the block and the data must be finished by
  // then.
  PKEVENT event = irp->UserEvent;
  while (irp->MdlAddress) {
    PMDL mdl = irp->MdlAddress;
    irp->MdlAddress = mdl->Next;
    IoFreeMdl(mdl);
  }
  IoFreeIrp(irp);
  if (event) KeSetEvent(event, 0, FALSE);
}

// Builds an IRP whose buffer follows the device's flags: a system copy for buffered I/O, an MDL
// for direct I/O, otherwise the caller's pointer. For a major code other than read or write,
// buffer, length and offset are ignored.
PIRP IoBuildAsynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                   PLARGE_INTEGER offset, PIO_STATUS_BLOCK io_status) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->UserIosb = io_status;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = static_cast<UCHAR>(major);
  if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
    if (device->Flags & DO_BUFFERED_IO) {
      irp->AssociatedIrp.SystemBuffer = std::malloc(length ? length : 1);
      if (!irp->AssociatedIrp.SystemBuffer) {
        IoFreeIrp(irp);
        return nullptr;
      }
      irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      if (major == IRP_MJ_WRITE)
        std::memcpy(irp->AssociatedIrp.SystemBuffer, buffer, length);
      else
        irp->Flags |= IRP_INPUT_OPERATION;
      // Kept beside the system buffer as the place to which a completed read is copied.
      irp->UserBuffer = buffer;
    } else if (device->Flags & DO_DIRECT_IO) {
      if (!IoAllocateMdl(buffer, length, FALSE, FALSE, irp)) {
        IoFreeIrp(irp);
        return nullptr;
      }
      // A read from the device writes to memory, so the access asked for is the reverse of the
      // request's direction.
      MmProbeAndLockPages(irp->MdlAddress, KernelMode, major == IRP_MJ_READ ? IoWriteAccess : IoReadAccess);
    } else {
      irp->UserBuffer = buffer;
    }
    next->Parameters.Read.Length = length;
    next->Parameters.Read.ByteOffset.QuadPart = offset ? offset->QuadPart : 0;
  }
  return irp;
}

PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID in, ULONG in_length, PVOID out,
                                   ULONG out_length, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK io_status) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->UserIosb = io_status;
  irp->UserEvent = event;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internal ? 0x0F : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = in_length;
  next->Parameters.DeviceIoControl.OutputBufferLength = out_length;
  switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED: {
      const ULONG size = std::max(in_length, out_length);
      irp->AssociatedIrp.SystemBuffer = std::calloc(1, size ? size : 1);
      if (in && in_length) std::memcpy(irp->AssociatedIrp.SystemBuffer, in, in_length);
      // These flags make completion free the system buffer and, if there is an output buffer,
      // first copy the result to it.
      irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (out ? IRP_INPUT_OPERATION : 0);
      irp->UserBuffer = out;
      break;
    }
    case METHOD_NEITHER:
      next->Parameters.DeviceIoControl.Type3InputBuffer = in;
      irp->UserBuffer = out;
      break;
    default:
      // The caller's input is used directly, without a copy. IRP_DEALLOCATE_BUFFER is left unset,
      // so completion does not free memory that belongs to the caller.
      irp->AssociatedIrp.SystemBuffer = in;
      if (out && out_length) IoAllocateMdl(out, out_length, FALSE, FALSE, irp);
      irp->UserBuffer = out;
      break;
  }
  return irp;
}

PMDL IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN, PIRP irp) {
  auto* mdl = static_cast<PMDL>(std::calloc(1, sizeof(MDL)));
  if (!mdl) return nullptr;
  mdl->Size = sizeof(MDL);
  mdl->StartVa = address;
  mdl->ByteCount = length;
  // With an IRP, the MDL joins the end of its chain, and completion frees the whole chain. Without
  // one the caller keeps it and must call IoFreeMdl.
  if (irp) {
    if (!secondary || !irp->MdlAddress) {
      mdl->Next = nullptr;
      if (irp->MdlAddress && !secondary) mdl->Next = nullptr;
      if (!irp->MdlAddress)
        irp->MdlAddress = mdl;
      else {
        PMDL last = irp->MdlAddress;
        while (last->Next) last = last->Next;
        last->Next = mdl;
      }
    } else {
      PMDL last = irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(PMDL mdl) { std::free(mdl); }

// Nothing is pinned: the lock is only a flag on the MDL. A null start with a non-zero length
// raises an exception instead of returning a status, so callers must be ready for it.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
  if (!mdl->StartVa && mdl->ByteCount) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) { mdl->MdlFlags &= ~MDL_PAGES_LOCKED; }

// Driver and caller share one address space, so the mapping is the original address and nothing
// needs to be unmapped later.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = mdl->StartVa;
  return mdl->StartVa;
}

// One address space: a probe refuses what no caller could have passed (a
// null buffer, a range that wraps, a misaligned start).
void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment) {
  // A range of zero bytes passes with any address, even null or misaligned.
  if (length == 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  // The mask works for powers of two: with alignment 4, address 0x1002 leaves 2 and is refused.
  if (alignment > 1 && (start & (alignment - 1))) ExRaiseStatus(static_cast<NTSTATUS>(0x80000002u));
  if (!address || start + length < start) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment) { ProbeForRead(address, length, alignment); }

KPROCESSOR_MODE ExGetPreviousMode() { return t_previous_mode; }

// Every process of this platform is a 64-bit one.
BOOLEAN IoIs32bitProcess(PIRP) { return FALSE; }

// Raised as a C++ exception, so destructors run on the way up, and a handler has to catch
// NtStatusException.
void ExRaiseStatus(NTSTATUS status) { throw NtStatusException{status}; }

// False for the four statuses that stand for a faulting access or instruction, so that an
// exception filter can let them pass on instead of handling them as ordinary failures.
BOOLEAN FsRtlIsNtstatusExpected(NTSTATUS status) {
  return status != STATUS_DATATYPE_MISALIGNMENT && status != STATUS_ACCESS_VIOLATION &&
         status != STATUS_ILLEGAL_INSTRUCTION && status != STATUS_INSTRUCTION_MISALIGNMENT;
}

}  // extern "C"
