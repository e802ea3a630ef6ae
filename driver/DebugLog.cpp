// The driver's debug log: finished text lines copied byte for byte to the
// kernel debugger, to the memory buffer while it has room, else to the debug
// file and to the boot log file. No failure of the log reaches its caller;
// failures of the log itself go to the debugger only.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/VolumeAccess.h"
#include "win/text.h"

namespace trevfs {
namespace {

// Both the kernel's own flag and the driver's switch must be set before a line is printed. With
// either one off, WriteLogText still goes on to the buffer and the files.
bool DebuggerListens() { return KdDebuggerEnabled && DriverState.DebugPrintSwitch == 1; }

// "%S" and "%.<n>S" take UTF-8 text here: the conversion becomes "%s".
std::string NarrowFormat(const char* format) {
  // Works on a copy, so literal formats stay untouched. "%.12S" turns into "%.12s", whose
  // precision counts bytes of UTF-8, not characters.
  std::string result(format);
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i] != '%') continue;
    std::size_t j = i + 1;
    // "%%" is an escaped percent sign. Stepping over both characters keeps "%%S" as it is;
    // otherwise its second percent would be taken for the start of a conversion.
    if (j < result.size() && result[j] == '%') {
      i = j;
      continue;
    }
    while (j < result.size() && (std::strchr("-+ #0.*", result[j]) || (result[j] >= '0' && result[j] <= '9'))) ++j;
    // Flags, width and precision have been passed by now, so j stands on the conversion letter or
    // a length modifier. "%lS" stops at the l and is left alone.
    if (j < result.size() && result[j] == 'S') result[j] = 's';
    i = j;
  }
  return result;
}

}  // namespace

void LogPrintf(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const std::string narrow = NarrowFormat(format);
  // The return value is the length the full text would have had, not what was stored. A 300-byte
  // line returns 300 and is clamped to the 255 bytes in the buffer; zero or a negative result logs
  // nothing.
  const int written = std::vsnprintf(buffer, sizeof buffer, narrow.c_str(), args);
  va_end(args);
  if (written <= 0) return;
  const ULONG length = std::min<ULONG>(static_cast<ULONG>(written), 255);
  WriteLogText(buffer, length);
}

// The text needs no terminator; length alone bounds it. A line that fits the memory buffer stops
// there and reaches the boot log file only when BootLogWorker empties the buffer. Otherwise the
// debug file, the platform's boot log and the volume's boot log are each tried in turn,
// independently of one another.
void WriteLogText(const char* text, ULONG length) {
  if (DebuggerListens()) {
    const std::string line(text, length);  // zero-terminated for the print
    DbgPrint("%s", line.c_str());
  }
  ExAcquireFastMutex(&DriverState.GlobalLock);
  // The strict comparison leaves at least one byte unused and keeps the used count below the
  // capacity, so the subtraction cannot wrap. With 4096 bytes of capacity and 4000 used, a line of
  // 95 bytes is stored and one of 96 goes on to the files.
  if (DriverState.LogBuffer && DriverState.LogBufferCapacity - DriverState.LogBufferUsed > length) {
    std::memcpy(DriverState.LogBuffer + DriverState.LogBufferUsed, text, length);
    DriverState.LogBufferUsed += length;
    ExReleaseFastMutex(&DriverState.GlobalLock);
    return;
  }
  PFILE_OBJECT file = DriverState.DebugFileObject;
  // The handle must not have been cleaned up yet. Unbuffered files are passed over because they
  // need sector-sized writes, which log lines are not.
  if (file && !(file->Flags & FO_CLEANUP_COMPLETE) && !(file->Flags & FO_NO_INTERMEDIATE_BUFFERING) &&
      (file->Flags & FO_SYNCHRONOUS_IO)) {
    // The reference is taken while the lock is still held, so the file object stays alive after
    // the release. The lock has to go before the write, which waits for the file system and must
    // not run under a fast mutex.
    ObReferenceObject(file);
    ExReleaseFastMutex(&DriverState.GlobalLock);
    AppendToDebugFile(file, text, length);
    ObDereferenceObject(file);
  } else {
    ExReleaseFastMutex(&DriverState.GlobalLock);
  }
  if (StateFlagsSet(BootLogFileOpen)) AppendToBootLogByPlatform(text, length);
  // A line logged from inside the boot log's own write skips it.
  VolumeControlBlock* volume = DriverState.BootLogVolume;
  if (volume && !StateFlagsSet(LogFileWriteActive)) {
    // The append rewrites whole sectors around the new text, so two appends at once could
    // overwrite each other's bytes. Exclusive ownership of the volume's resource keeps them apart.
    ExAcquireResourceExclusiveLite(&volume->Resource, TRUE);
    SetStateFlags(LogFileWriteActive);
    AppendToBootLogOnVolume(text, length);
    ClearStateFlags(LogFileWriteActive);
    ExReleaseResourceLite(&volume->Resource);
  }
}

void AppendToBootLogOnVolume(const char* text, ULONG length) {
  VolumeControlBlock* volume = DriverState.BootLogVolume;
  // A zero length has to leave here: the last sector is worked out from offset + length - 1, which
  // would wrap at offset 0.
  if (!volume || !volume->BootLogRunsReady || length == 0) return;
  const ULONG offset = DriverState.BootLogOffset;
  const ULONG size = DriverState.BootLogSize;
  if (offset >= size) return;
  // The log never grows on this path. With a size of 1000 and an offset of 980, only 20 bytes of a
  // 50-byte line are written, and at the end of the file nothing is.
  if (length > size - offset) length = size - offset;
  const ULONG shift = volume->SectorShift;
  // With 512-byte sectors (shift 9), offset 1000 and length 100, first is 1, last is 1099 >> 9 = 2
  // and count is 2. The text then lands at 1000 & 511 = 488 in the 1024-byte buffer.
  const ULONG first = offset >> shift;
  const ULONG last = (offset + length - 1) >> shift;
  const ULONG count = last - first + 1;
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, count << shift, kPoolTag));
  if (!buffer) return;
  // The first and last sectors may hold other bytes of the log, so they are read before the text
  // is laid over them. If the read fails, nothing is written back.
  NTSTATUS status = ReadThroughRunMap(volume, &volume->BootLogRuns, first, count, buffer);
  if (!NT_SUCCESS(status)) {
    // Printed with DbgPrint directly, since LogPrintf would lead back into the log that has just
    // failed.
    DbgPrint("Trevfs: Read from debug log failed with error 0x%08lx.\r\n",
             static_cast<unsigned long>(static_cast<ULONG>(status)));
    ExFreePoolWithTag(buffer, kPoolTag);
    return;
  }
  std::memcpy(buffer + (offset & (volume->SectorSize - 1)), text, length);
  status = WriteThroughRunMap(volume, &volume->BootLogRuns, first, count, buffer);
  ExFreePoolWithTag(buffer, kPoolTag);
  if (!NT_SUCCESS(status)) {
    DbgPrint("Trevfs: Write to debug log failed with error 0x%08lx.\r\n",
             static_cast<unsigned long>(static_cast<ULONG>(status)));
    return;
  }
  // Done only after the sectors are on the volume, so the valid length does not come to cover text
  // that was not written.
  status = AdvanceValidDataLength(volume, static_cast<ULONG>(DriverState.BootLogFileId), length);
  if (!NT_SUCCESS(status))
    DbgPrint("Trevfs: Update ValidDataLength failed with error 0x%08lx.\r\n",
             static_cast<unsigned long>(static_cast<ULONG>(status)));
}

void AppendToDebugFile(PFILE_OBJECT file, const char* text, ULONG length) {
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
  // Only devices using neither buffered nor direct I/O are accepted. The request then carries the
  // caller's text pointer itself, so the text must stay in place until the wait below ends.
  if (!device || (device->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO))) return;
  LARGE_INTEGER offset;
  offset.QuadPart = FILE_WRITE_TO_END_OF_FILE;  // both halves all ones
  IO_STATUS_BLOCK io_status{};
  PIRP irp = IoBuildAsynchronousFsdRequest(IRP_MJ_WRITE, device, const_cast<char*>(text), length, &offset, &io_status);
  if (!irp) {
    if (DebuggerListens())
      DbgPrint("Trevfs: Log write Irp allocation failed with error 0x%08lx.\r\n",
               static_cast<unsigned long>(STATUS_INSUFFICIENT_RESOURCES));
    return;
  }
  irp->Flags |= IRP_WRITE_OPERATION;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.OriginalFileObject = file;
  // The next stack location is the one the called driver receives as its own. The request builder
  // does not fill in the file object, so it has to be set before IoCallDriver.
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The three TRUE values ask for the routine on success, error and cancellation alike, since the
  // wait below has no timeout. The request is read and freed here afterwards, so the routine must
  // keep the I/O manager from finishing it.
  IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  // With hard errors off, a failed log write raises no system error popup for this thread. The
  // former mode is put back once the write is over.
  const BOOLEAN hard_errors = IoSetThreadHardErrorMode(FALSE);
  NTSTATUS result = STATUS_SUCCESS;
  try {
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    result = irp->IoStatus.Status;
  } catch (const NtStatusException& exception) {
    // The file system raised an expected status: it is the write's result.
    RecordingExceptionFilter(exception, &result);
  }
  IoSetThreadHardErrorMode(hard_errors);
  if (!NT_SUCCESS(result) && DebuggerListens())
    DbgPrint("Trevfs: Write to debug log failed with error 0x%08lx.\r\n",
             static_cast<unsigned long>(static_cast<ULONG>(result)));
  // The request is freed by hand, so the memory lists attached to it must be too. Each is unhooked
  // first, and its pages are unlocked before the list describing them is freed.
  while (PMDL mdl = irp->MdlAddress) {
    irp->MdlAddress = mdl->Next;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
  if (irp->Flags & IRP_DEALLOCATE_BUFFER)
    ExFreePool(irp->AssociatedIrp.SystemBuffer), irp->Flags &= ~IRP_DEALLOCATE_BUFFER;
  IoFreeIrp(irp);
}

void AppendToBootLogByPlatform(const char* text, ULONG length) {
  if (DriverState.BootLogFileId == 0 || !DriverState.SystemRootHandle) return;
  // With open by file ID, the name is the eight raw bytes of the ID, not text, and is resolved
  // relative to the root handle. That is why both lengths are 8 and no terminator exists.
  ULONGLONG id = DriverState.BootLogFileId;
  UNICODE_STRING name{8, 8, reinterpret_cast<PWSTR>(&id)};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, DriverState.SystemRootHandle,
                             nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK io_status{};
  NTSTATUS status = ZwCreateFile(
      &handle, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io_status, nullptr, 0, 0, FILE_OPEN,
      FILE_OPEN_BY_FILE_ID | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_WRITE_THROUGH, nullptr, 0);
  if (!NT_SUCCESS(status)) return;
  FILE_STANDARD_INFORMATION standard{};
  status = NtQueryInformationFile(handle, &io_status, &standard, sizeof standard, FileStandardInformation);
  // The offset and size are kept in 32 bits, so a log of 4 GB or more is left alone rather than
  // having its end truncated to a wrong position.
  if (!NT_SUCCESS(status) || standard.EndOfFile.QuadPart >= 0x100000000LL) {
    ZwClose(handle);
    return;
  }
  ExAcquireFastMutex(&DriverState.GlobalLock);
  // The platform keeps no separate valid data length: it is the file size.
  DriverState.BootLogSize = static_cast<ULONG>(standard.EndOfFile.QuadPart);
  DriverState.BootLogOffset = static_cast<ULONG>(standard.EndOfFile.QuadPart);
  LARGE_INTEGER offset;
  offset.QuadPart = DriverState.BootLogOffset;
  // File calls need passive level, which a held fast mutex does not allow, so the lock is dropped
  // for the write and taken again for the result.
  ExReleaseFastMutex(&DriverState.GlobalLock);
  const BOOLEAN hard_errors = IoSetThreadHardErrorMode(FALSE);
  status =
      ZwWriteFile(handle, nullptr, nullptr, nullptr, &io_status, const_cast<char*>(text), length, &offset, nullptr);
  if (NT_SUCCESS(status)) {
    ExAcquireFastMutex(&DriverState.GlobalLock);
    // Advances by the bytes really written. A log of 5000 bytes that takes an 80-byte line ends
    // with both offset and size at 5080.
    DriverState.BootLogOffset += static_cast<ULONG>(io_status.Information);
    if (DriverState.BootLogSize < DriverState.BootLogOffset) DriverState.BootLogSize = DriverState.BootLogOffset;
    ExReleaseFastMutex(&DriverState.GlobalLock);
  }
  ZwClose(handle);
  IoSetThreadHardErrorMode(hard_errors);
}

void BootLogWorker(PDEVICE_OBJECT, PVOID context) {
  // The context is the work item itself; once the routine is running, the item may be freed.
  IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\SystemRoot");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK io_status{};
  const NTSTATUS status = ZwCreateFile(&handle, SYNCHRONIZE | FILE_TRAVERSE | FILE_LIST_DIRECTORY, &attributes,
                                       &io_status, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return;
  // Stored before the buffer is emptied, because AppendToBootLogByPlatform returns at once without
  // this handle. If the open above fails, the memory buffer stays in use.
  DriverState.SystemRootHandle = handle;
  // The buffer is detached under the lock, so no other thread can still be copying into it when it
  // is written and freed. Later lines find a null pointer and take the file paths.
  ExAcquireFastMutex(&DriverState.GlobalLock);
  char* buffer = DriverState.LogBuffer;
  const ULONG used = DriverState.LogBufferUsed;
  DriverState.LogBuffer = nullptr;
  DriverState.LogBufferCapacity = 0;
  DriverState.LogBufferUsed = 0;
  ExReleaseFastMutex(&DriverState.GlobalLock);
  if (buffer) {
    if (used) AppendToBootLogByPlatform(buffer, used);
    ExFreePoolWithTag(buffer, kPoolTag);
  }
  // Set last, so the older buffered text is written before WriteLogText starts appending to the
  // same file.
  SetStateFlags(BootLogFileOpen);
}

void ReportIllegalOpen(PIRP create_request, NTSTATUS status) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(create_request);
  LogPrintf("Trevfs: Received Illegal Open, failing with error 0x%x.\r\n", static_cast<unsigned>(status));
  std::string name;
  if (location->FileObject && location->FileObject->FileName.Buffer) {
    const UNICODE_STRING& file_name = location->FileObject->FileName;
    // The name's Length counts bytes, hence the halving to UTF-16 units. Without a name the text
    // stays empty and prints as ''.
    name = win::ToUtf8(std::u16string(file_name.Buffer, file_name.Length / 2));
  }
  char format[64];
  // Builds a format for the next call: a 7-byte name gives '%.7S', which LogPrintf turns into
  // '%.7s'. The precision is the UTF-8 byte count, not the UTF-16 length.
  std::snprintf(format, sizeof format, "          Name: '%%.%dS'.\r\n", static_cast<int>(name.size()));
  LogPrintf(format, name.c_str());
  LogPrintf("          DesiredAccess: 0x%x.\r\n", static_cast<unsigned>(location->Parameters.Create.DesiredAccess));
  // One field holds two values: the disposition in the top 8 bits and the create options in the
  // low 24. 0x01000060 prints as disposition 0x1 and options 0x60.
  LogPrintf("          Disposition: 0x%x.\r\n", static_cast<unsigned>(location->Parameters.Create.Options >> 24));
  LogPrintf("          Options: 0x%x.\r\n", static_cast<unsigned>(location->Parameters.Create.Options & 0xFFFFFF));
  if (PsGetCurrentProcess() == DriverState.SystemProcess) {
    LogPrintf("          Origin is system process -- probably ExWorkerItem\r\n");
  } else if (DriverState.ImageNameOffset) {
    char image[16] = {};
    // Copies 15 bytes into a zeroed array of 16, so the name is terminated even when it fills its
    // field. An offset of 0 means there is no place to read from, and the line is left out.
    std::memcpy(image, static_cast<const char*>(PsGetCurrentProcess()) + DriverState.ImageNameOffset, 15);
    LogPrintf("          ImageFileName: '%s'\r\n", image);
  }
}

}  // namespace trevfs
