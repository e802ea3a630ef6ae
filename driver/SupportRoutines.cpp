// Small routines that several parts of the driver rely on: the forced
// restart with its boot-screen countdown, the boot configuration checks made
// at start (system root, BootExecute, start options), the page-file query
// guard and the file-system registration callback, the reinitialization
// callback, passing requests down, caller buffers and the VPB release test.
#include <cstring>
#include <string>
#include <vector>

#include "driver/DriverState.h"

namespace trevfs {
namespace {

// Reads one value with the full-information class into `data`.
NTSTATUS QueryFullValue(HANDLE key, const char16_t* name, ULONG limit, ULONG* type, std::vector<std::uint8_t>* data) {
  // The limit covers the fixed part and the value's name as well as its data. A value too long for
  // it comes back as a warning status, which NT_SUCCESS rejects, so callers get a whole value or
  // an error and `data` keeps its old contents on failure.
  UNICODE_STRING value_name;
  RtlInitUnicodeString(&value_name, name);
  std::vector<std::uint8_t> buffer(limit);
  ULONG result = 0;
  const NTSTATUS status = ZwQueryValueKey(key, &value_name, KeyValueFullInformation, buffer.data(), limit, &result);
  if (!NT_SUCCESS(status)) return status;
  auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer.data());
  *type = info->Type;
  // DataOffset counts from the start of the structure, not from the end of the name. The bytes are
  // copied as stored, so string callers have to deal with terminators themselves.
  data->assign(buffer.begin() + info->DataOffset, buffer.begin() + info->DataOffset + info->DataLength);
  return STATUS_SUCCESS;
}

// The key name borrows the string's buffer, so `name` has to outlive the call. On success the
// caller owns a kernel handle and closes it with ZwClose.
NTSTATUS OpenKey(const std::u16string& name, HANDLE* key) {
  UNICODE_STRING key_name{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                          const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &key_name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwOpenKey(key, KEY_READ, &attributes);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  const UNICODE_STRING x{static_cast<USHORT>(a.size() * 2), static_cast<USHORT>(a.size() * 2),
                         const_cast<PWSTR>(a.data())};
  const UNICODE_STRING y{static_cast<USHORT>(b.size() * 2), static_cast<USHORT>(b.size() * 2),
                         const_cast<PWSTR>(b.data())};
  return RtlEqualUnicodeString(&x, &y, TRUE);
}

void Display(const std::u16string& text) {
  UNICODE_STRING string{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        const_cast<PWSTR>(text.data())};
  ZwDisplayString(&string);
}

}  // namespace

// The two digits are overwritten in place, so the line keeps its length: 10 gives "10 seconds", 9
// gives " 9 seconds". Hundreds are dropped, so the counter suits values up to 99. The text has to
// contain "10 seconds", because the search result is used as an index unchecked.
std::u16string CountdownLine(ULONG seconds) {
  std::u16string line = kCountdownText;
  const std::size_t digits = line.find(u"10 seconds");
  const ULONG tens = (seconds / 10) % 10;
  line[digits] = tens ? static_cast<char16_t>(u'0' + tens) : u' ';
  line[digits + 1] = static_cast<char16_t>(u'0' + seconds % 10);
  return line;
}

// RestartCountdown gets the first try at the countdown; if it fails, the loop below counts on the
// boot screen instead. Either way the path ends in RestartNow, so callers should not expect to
// continue.
void RestartWithMessage(VolumeControlBlock* volume, const char16_t* message, ULONG seconds) {
  Display(message);
  if (NT_SUCCESS(RestartCountdown(seconds))) RestartNow(volume);
  Display(CountdownLine(seconds));
  // The starting number is already on screen, so each pass waits first and then shows the next
  // lower one. With 3 seconds the screen shows 3, 2, 1, 0 and the restart follows three waits
  // later.
  for (ULONG left = seconds; left > 0; --left) {
    LARGE_INTEGER one_second;
    // Negative times are relative and count 100-nanosecond units, so ten million of them make one
    // second.
    one_second.QuadPart = -10000000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &one_second);
    Display(CountdownLine(left - 1));
  }
  RestartNow(volume);
}

// The caller must be inside a critical region, since it is left here unconditionally. The volume
// may be null, and its resource is released just when this thread holds it exclusively, so that
// the shutdown can take it.
void RestartNow(VolumeControlBlock* volume) {
  if (volume && ExIsResourceAcquiredExclusiveLite(&volume->Resource)) ExReleaseResourceLite(&volume->Resource);
  KeLeaveCriticalRegion();
  if (DriverState.ShutdownRoutine) {
    // A successful shutdown request may still return before the machine goes down. The thread
    // waits 30 seconds for it, and the firmware reset below is the fallback for a shutdown that
    // fails or hangs, or for a missing routine.
    DriverState.ShutdownRoutine(1 /* ShutdownReboot */);
    LARGE_INTEGER thirty_seconds;
    thirty_seconds.QuadPart = -300000000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &thirty_seconds);
  }
  HalReturnToFirmware(HalRebootRoutine);
}

// Works in two stages: the system root is checked and stored in DriverState first, then
// BootExecute is scanned for the three flags. A failure in the second stage returns an error with
// the flags still false, but the new root path and drive letter stay in place.
NTSTATUS ReadSystemRootAndBootExecute(PCUNICODE_STRING registry_path, bool* autochk_prefix, bool* autochk_check_entry,
                                      bool* boot_program) {
  *autochk_prefix = *autochk_check_entry = *boot_program = false;
  const std::u16string service(registry_path->Buffer, registry_path->Length / 2);
  HANDLE key = nullptr;
  NTSTATUS status = OpenKey(service + u"\\Parameters", &key);
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  if (NT_SUCCESS(status)) {
    status = QueryFullValue(key, u"SystemRoot", 544, &type, &data);
    ZwClose(key);
    // An empty value is treated like a missing one, so both reach the log message below.
    if (NT_SUCCESS(status) && data.empty()) status = STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (!NT_SUCCESS(status)) {
    LogPrintf("Trevfs: Could not find reg value TrevFS\\Parameters\\SystemRoot.\r\n");
    return status;
  }
  // Eight bytes are four UTF-16 units, the shortest usable root: "C:\" and its terminator.
  if (type != REG_SZ || data.size() < 8) return STATUS_INFO_LENGTH_MISMATCH;
  std::u16string root(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
  while (!root.empty() && root.back() == 0) root.pop_back();
  const WCHAR letter = root.empty() ? 0 : root[0];
  if (root.size() < 3 || !((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z')) ||
      root[1] != u':' || root[2] != u'\\')
    return STATUS_INVALID_PARAMETER;
  // A trailing backslash goes before the drive prefix is cut off. "C:\Windows\" and "C:\Windows"
  // both give "Windows", while "C:\" shrinks to two characters and gives an empty path.
  if (root.back() == u'\\') root.pop_back();
  std::u16string path = root.size() > 3 ? root.substr(3) : u"";
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, path.size() * 2 + 2, kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, path.c_str(), path.size() * 2 + 2);
  // The old buffer is freed after the new one has been allocated and filled, so running out of
  // memory leaves the previous path intact.
  if (DriverState.SystemRootPath.Buffer) ExFreePoolWithTag(DriverState.SystemRootPath.Buffer, kPoolTag);
  // Length leaves out the terminator and MaximumLength includes it: "Windows" is stored with 14
  // and 16.
  DriverState.SystemRootPath = {static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2 + 2), buffer};
  DriverState.SystemDriveLetter = letter;

  status = OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Session Manager", &key);
  if (!NT_SUCCESS(status)) return status;
  status = QueryFullValue(key, u"BootExecute", 4096, &type, &data);
  ZwClose(key);
  if (!NT_SUCCESS(status)) return status;
  if (type != REG_MULTI_SZ || data.size() < 8) return STATUS_INFO_LENGTH_MISMATCH;
  const std::u16string check_entry = std::u16string(u"autocheck autochk /p \\??\\") + letter + u":";
  const auto* strings = reinterpret_cast<const char16_t*>(data.data());
  const std::size_t count = data.size() / 2;
  // The list ends at an empty string or at the end of the data, whichever comes first, so a value
  // without its final terminators is not read past its end.
  for (std::size_t start = 0; start < count && strings[start];) {
    std::size_t end = start;
    while (end < count && strings[end]) ++end;
    const std::u16string_view entry(strings + start, end - start);
    if (entry.size() >= 17 && EqualNoCase(entry.substr(0, 17), u"autocheck autochk")) *autochk_prefix = true;
    if (EqualNoCase(entry, check_entry)) *autochk_check_entry = true;
    if (EqualNoCase(entry, u"RUDIZE.EXE")) *boot_program = true;
    start = end + 1;
  }
  return STATUS_SUCCESS;
}

// Failures are silent: if the key or value can't be read, or isn't a string, EncryptionSeen is
// left as it was.
void ReadStartOptions() {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control", &key))) return;
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  const NTSTATUS status = QueryFullValue(key, u"SystemStartOptions", 542, &type, &data);
  ZwClose(key);
  if (!NT_SUCCESS(status) || (type != REG_SZ && type != REG_EXPAND_SZ)) return;
  std::u16string options(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
  while (!options.empty() && options.back() == 0) options.pop_back();
  // Every start position up to the last at which the eight characters fit,
  // so that the option at the very end is found as well.
  if (options.find(u"/FVEBOOT") != std::u16string::npos) SetStateFlags(EncryptionSeen);
}

// The event must already exist, otherwise the guard is not installed and the open's status is
// returned.
NTSTATUS RegisterPageFileGuard() {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\VolumesSafeForWriteAccess");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  NTSTATUS status = ZwOpenEvent(&handle, EVENT_QUERY_STATE, &attributes);
  if (!NT_SUCCESS(status)) return status;
  PVOID event = nullptr;
  // The object reference keeps the event alive after the handle is closed. DropPageFileGuard gives
  // it back, or the failure path below does.
  status = ObReferenceObjectByHandle(handle, 0x0001, ExEventObjectType, KernelMode, &event, nullptr);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) return status;
  // Stored before the callback is registered, because queries can arrive at once and the guard
  // refuses them while the pointer is null.
  DriverState.SafeWriteEvent.store(static_cast<PKEVENT>(event));
  status = DriverState.RegisterCallbackRoutine(PageFileQueryGuard, nullptr, &DriverState.RegistryCallbackCookie);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(DriverState.SafeWriteEvent.exchange(nullptr));
    return status;
  }
  return STATUS_SUCCESS;
}

// A failing status from a pre-operation callback makes the registry query itself fail. That
// happens just for kernel-mode queries of ExistingPageFiles while the event is unsignaled or
// absent; everything else passes through.
NTSTATUS PageFileQueryGuard(PVOID, PVOID notify_class, PVOID operation) {
  if (static_cast<REG_NOTIFY_CLASS>(reinterpret_cast<ULONG_PTR>(notify_class)) != RegNtPreQueryValueKey)
    return STATUS_SUCCESS;
  if (ExGetPreviousMode() != KernelMode) return STATUS_SUCCESS;
  auto* query = static_cast<REG_QUERY_VALUE_KEY_INFORMATION*>(operation);
  if (!query->ValueName || !query->ValueName->Buffer) return STATUS_SUCCESS;
  if (!EqualNoCase(std::u16string_view(query->ValueName->Buffer, query->ValueName->Length / 2), u"ExistingPageFiles"))
    return STATUS_SUCCESS;
  PKEVENT event = DriverState.SafeWriteEvent.load();
  if (event && KeReadStateEvent(event)) return STATUS_SUCCESS;
  return STATUS_UNSUCCESSFUL;
}

// The exchange hands the pointer to a single caller, so a repeated call finds null and neither
// dereferences nor unregisters twice.
void DropPageFileGuard() {
  PKEVENT event = DriverState.SafeWriteEvent.exchange(nullptr);
  if (!event) return;
  ObDereferenceObject(event);
  if (DriverState.UnregisterCallbackRoutine) DriverState.UnregisterCallbackRoutine(DriverState.RegistryCallbackCookie);
}

void FileSystemChangeCallback(PDEVICE_OBJECT device, BOOLEAN active) {
  // Deregistrations are ignored, and so is this driver's own device, whose registration below
  // would otherwise trigger the same work again.
  if (!active || device == DriverState.ControlDevice) return;
  std::uint8_t buffer[64];
  ULONG returned = 0;
  // A name too long for the buffer fails the query and is skipped, which loses nothing because the
  // name sought is short.
  if (!NT_SUCCESS(ObQueryNameString(device, buffer, sizeof buffer, &returned))) return;
  auto* name = reinterpret_cast<UNICODE_STRING*>(buffer);
  if (std::u16string_view(name->Buffer, name->Length / 2) == u"\\Ntfs" && DriverState.ControlDevice) {
    // Register again, so that new volumes are offered to this driver first.
    IoUnregisterFileSystem(DriverState.ControlDevice);
    IoRegisterFileSystem(DriverState.ControlDevice);
  }
}

NTSTATUS GetBootDiskInformation(BOOTDISK_INFORMATION* information, ULONG size) {
  return IoGetBootDiskInformation(information, size);
}

// Returns the status to handle, or stops the system if it is unexpected or the caller declares it
// fatal. RecordingExceptionFilter builds on it, so its slot is written just for statuses that
// survive.
NTSTATUS ExceptionFilter(const NtStatusException& exception, bool always_fatal) {
  NTSTATUS status = exception.status;
  // An in-page error names the I/O status that caused it.
  if (status == STATUS_IN_PAGE_ERROR && exception.parameter_count > 2)
    status = static_cast<NTSTATUS>(exception.parameters[2]);
  if (!always_fatal && FsRtlIsNtstatusExpected(status)) return status;
  // Both the raised status and the underlying one are reported. The cast through ULONG prevents
  // sign extension, so 0xC0000006 is not shown with its upper half filled with ones.
  KeBugCheckEx(FILE_SYSTEM, static_cast<ULONG_PTR>(static_cast<ULONG>(exception.status)),
               static_cast<ULONG_PTR>(static_cast<ULONG>(status)), 0, 0);
}

NTSTATUS RecordingExceptionFilter(const NtStatusException& exception, NTSTATUS* status_slot) {
  const NTSTATUS status = ExceptionFilter(exception, false);
  if (status_slot) *status_slot = status;
  return status;
}

// ReinitDone is set even if the disk query fails; BootDiskInfoValid alone tells whether the stored
// information can be used.
void ReinitializationCallback(PDRIVER_OBJECT, PVOID, ULONG) {
  if (NT_SUCCESS(GetBootDiskInformation(&DriverState.BootDiskInformation, sizeof(BOOTDISK_INFORMATION))))
    SetStateFlags(BootDiskInfoValid);
  SetStateFlags(ReinitDone);
}

ULONG EncryptionFlagOfState() { return StateFlagsSet(EncryptionSeen) ? 1 : 0; }

NTSTATUS PassDownRequest(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  // Set after the copy, which would otherwise overwrite it. The flag lets the request reach a
  // device that is waiting for verification.
  IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  return IoCallDriver(volume->TargetDevice, irp);
}

// An existing MDL is used as it is and `length` is then ignored. A new one is attached to the IRP
// by IoAllocateMdl, so on success it stays there for the transfer and goes with the IRP.
NTSTATUS LockUserBuffer(PIRP irp, ULONG length) {
  if (irp->MdlAddress) return STATUS_SUCCESS;
  PMDL mdl = IoAllocateMdl(irp->UserBuffer, length, FALSE, FALSE, irp);
  if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
  try {
    // The access is named from the device's side: it writes into the caller's buffer. A bad
    // address raises an exception, and the handler must detach the freed MDL so that completion
    // does not free it again.
    MmProbeAndLockPages(mdl, irp->RequestorMode, IoWriteAccess);
  } catch (const NtStatusException& exception) {
    IoFreeMdl(mdl);
    irp->MdlAddress = nullptr;
    return exception.status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS MapUserBuffer(PIRP irp, ULONG length, PVOID* address) {
  *address = nullptr;
  if (NTSTATUS status = LockUserBuffer(irp, length); !NT_SUCCESS(status)) return status;
  *address = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  // The mapping can fail although the pages are locked; the MDL then stays on the IRP.
  return *address ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// More than a test: when the count matches and the target device still points at this VPB, the VPB
// is also marked unmounted and cut loose from its device object. A mismatch changes nothing.
bool CanReleaseVpb(VolumeControlBlock* volume, ULONG expected) {
  PVPB vpb = volume->Vpb;
  if (!vpb || vpb->ReferenceCount != expected) return false;
  if (volume->TargetDevice && volume->TargetDevice->Vpb == vpb) {
    vpb->Flags &= ~VPB_MOUNTED;
    vpb->DeviceObject = nullptr;
  }
  return true;
}

// Stops completion processing here, so the IRP still belongs to whoever waits on the event, and
// that code has to finish or free it.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ReadCompletion(PDEVICE_OBJECT, PIRP irp, PVOID) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = location ? location->FileObject : nullptr;
  if (file && (file->Flags & FO_SYNCHRONOUS_IO) && NT_SUCCESS(irp->IoStatus.Status))
    file->CurrentByteOffset.QuadPart += static_cast<LONGLONG>(irp->IoStatus.Information);
  // Returning success lets completion continue upward, so the pending mark has to be carried into
  // this stack location.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

}  // namespace trevfs
