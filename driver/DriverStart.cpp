// Driver start: DriverEntry reads the service's Start and Parameters values,
// decides whether this start serves a boot-time pass (the boot-mount
// window), creates the control device "\Device\OstrelDunmarra" with its link
// and registers the driver as a disk file system. Also the unload routine
// and the restart countdown of the boot screen.
#include <cstring>
#include <string>
#include <vector>

#include "driver/DriverState.h"
#include "driver/contract/TrevfsRequests.h"
#include "win/text.h"

namespace trevfs {

// Brings the driver up through DriverEntry, whose steps store what they find in DriverState, the
// record shared with the driver's other files. The order matters: the state is reset first, the
// log target is chosen before the first log line, and the kernel version is stored before routines
// are looked up by build number. A start type of 0 adds the boot-only settings, which decide
// whether the boot mount stays armed. The control device comes after the settings, so that
// requests find them in place, and a failed registration takes the device and its link away again.
DRIVER_STATE DriverState;

namespace {

// In seconds, with years of 365 days: 5 × 365 × 86400 = 157680000. ReadBootStartSettings allows
// this distance on either side of the stored timestamp.
constexpr ULONG kFiveYears = 157680000;
constexpr ULONG kRegDword = 4;
constexpr ULONG kRegSz = 1;
constexpr ULONG kRegMultiSz = 7;
constexpr ULONG kRegQword = 11;

// Apart from the size the table stays empty, so the I/O manager finds no fast routine and sends
// such operations as ordinary requests.
FAST_IO_DISPATCH g_fast_io = {sizeof(FAST_IO_DISPATCH), {}};

std::u16string FromUnicode(PCUNICODE_STRING s) { return std::u16string(s->Buffer, s->Length / 2); }

// Takes the absolute registry path of a key. The handle is a kernel handle, so it does not depend
// on the current process, and the caller must close it.
NTSTATUS OpenKey(const std::u16string& name, HANDLE* key) {
  UNICODE_STRING key_name{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                          const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &key_name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwOpenKey(key, KEY_READ, &attributes);
}

// One value of a key with the full-information class: its type and data.
NTSTATUS ReadValue(const std::u16string& key_name, const char16_t* value, ULONG* type,
                   std::vector<std::uint8_t>* data) {
  HANDLE key = nullptr;
  NTSTATUS status = OpenKey(key_name, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, value);
  ULONG needed = 0;
  // Room for 512 bytes beyond the structure serves short values in one call. A longer one answers
  // STATUS_BUFFER_OVERFLOW with the size it needs, and the query is repeated once with exactly
  // that size.
  std::vector<std::uint8_t> buffer(sizeof(KEY_VALUE_FULL_INFORMATION) + 512);
  status =
      ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
  if (status == STATUS_BUFFER_OVERFLOW) {
    buffer.resize(needed);
    status = ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer.data(), needed, &needed);
  }
  ZwClose(key);
  // Neither output has been touched up to here, so after a failure the caller still has the type
  // and data it passed in.
  if (!NT_SUCCESS(status)) return status;
  auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer.data());
  *type = info->Type;
  // DataOffset counts from the start of the structure, because the value's name lies between the
  // fixed fields and the data.
  data->assign(buffer.begin() + info->DataOffset, buffer.begin() + info->DataOffset + info->DataLength);
  return STATUS_SUCCESS;
}

// Accepts a value only with the DWORD type and at least four bytes. On false the result is left
// alone, which lets callers set their default beforehand.
bool ReadDword(const std::u16string& key, const char16_t* value, ULONG* result) {
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  if (!NT_SUCCESS(ReadValue(key, value, &type, &data)) || type != kRegDword || data.size() < 4) return false;
  std::memcpy(result, data.data(), 4);
  return true;
}

void ReadMaxIoSize(const std::u16string& parameters) {
  DriverState.MaxIoSize = kDefaultMaxIoSize;
  ULONG value = 0;
  if (!ReadDword(parameters, u"MaxIoSize", &value)) return;
  // Accepts powers of two from 64 KB to 16 MB; anything else leaves the default of 2 MB. A power
  // of two shares no bit with its predecessor: 0x20000 & 0x1FFFF is 0, while 0x30000 & 0x2FFFF is
  // 0x20000 and is refused.
  if (value >= 0x10000 && value <= 0x1000000 && (value & (value - 1)) == 0) DriverState.MaxIoSize = value;
}

void ReadBootLogFileId(const std::u16string& parameters) {
  DriverState.BootLogFileId = 0;
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  if (!NT_SUCCESS(ReadValue(parameters, u"BootLogFileId", &type, &data)) || type != kRegQword || data.size() < 8)
    return;
  ULONGLONG id = 0;
  std::memcpy(&id, data.data(), 8);
  // Bits 32 to 47 must be clear and the record number at least 16.
  if ((id & 0x0000FFFF00000000ull) != 0 || (id & 0xFFFFFFFFull) < 16) id = 0;
  // An NTFS file reference holds the record number in its low 48 bits and a sequence number in the
  // top 16. 0x0005000000000010 (sequence 5, record 16) is stored whole, while 0x000500000000000F
  // becomes 0, the same as a missing value.
  DriverState.BootLogFileId = id;
}

// Builds the list in two pool blocks: the raw registry value and an array of UNICODE_STRINGs
// pointing into it. The raw block must therefore live as long as the array. Every early return
// leaves the list fields as ResetDriverState zeroed them.
void ReadBlockedFileList(const std::u16string& parameters) {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(OpenKey(parameters, &key))) return;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"BlockedFileList");
  std::uint8_t probe[24];
  ULONG needed = 0;
  // The probe holds only the fixed part of the structure. The 15-character name alone takes 30
  // bytes, so an existing value always overflows here, giving its type and full size; any other
  // status means there is nothing to read.
  NTSTATUS status = ZwQueryValueKey(key, &name, KeyValueFullInformation, probe, sizeof probe, &needed);
  auto* probe_info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(probe);
  if (status != STATUS_BUFFER_OVERFLOW || needed < 24 || probe_info->Type != kRegMultiSz) {
    ZwClose(key);
    return;
  }
  auto* raw = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(PagedPool, needed, kPoolTag));
  if (!raw) {
    ZwClose(key);
    return;
  }
  status = ZwQueryValueKey(key, &name, KeyValueFullInformation, raw, needed, &needed);
  ZwClose(key);
  auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(raw);
  // Type and length are checked again because the value may have changed between the two queries.
  if (!NT_SUCCESS(status) || info->Type != kRegMultiSz || info->DataLength == 0) {
    ExFreePoolWithTag(raw, kPoolTag);
    return;
  }
  auto* text = reinterpret_cast<WCHAR*>(raw + info->DataOffset);
  const ULONG units = info->DataLength / 2;
  // Strings up to the first empty one; a value without one is ignored.
  std::vector<std::pair<ULONG, ULONG>> strings;  // start, length in units
  ULONG position = 0;
  bool terminated = false;
  // Example in characters: A 0 B C 0 0 gives the pairs (0, 1) and (2, 2); position then is 5,
  // where the second zero in a row ends the list. With only A 0 the loop runs out of characters,
  // terminated stays false and the whole value is dropped.
  while (position < units) {
    ULONG end = position;
    while (end < units && text[end]) ++end;
    if (end >= units) break;  // a string without its zero
    strings.emplace_back(position, end - position);
    position = end + 1;
    if (position < units && text[position] == 0) {
      terminated = true;
      break;
    }
  }
  if (!terminated || strings.empty()) {
    ExFreePoolWithTag(raw, kPoolTag);
    return;
  }
  auto* array =
      static_cast<UNICODE_STRING*>(ExAllocatePoolWithTag(PagedPool, strings.size() * sizeof(UNICODE_STRING), kPoolTag));
  if (!array) {
    ExFreePoolWithTag(raw, kPoolTag);
    return;
  }
  for (std::size_t i = 0; i < strings.size(); ++i) {
    UNICODE_STRING& entry = array[i];
    entry.Buffer = text + strings[i].first;
    entry.Length = static_cast<USHORT>(strings[i].second * 2);
    // The two extra bytes are the string's own zero, which the scan has found inside the block.
    entry.MaximumLength = static_cast<USHORT>(entry.Length + 2);
    // Source and destination are the same string, so the upper-case text replaces the original in
    // the raw block and needs no memory of its own.
    RtlUpcaseUnicodeString(&entry, &entry, FALSE);
  }
  // The fields are set only once both blocks are complete; from here on DriverUnload is what frees
  // them.
  DriverState.BlockedFileListRaw = raw;
  DriverState.BlockedFiles = array;
  DriverState.BlockedFileCount = static_cast<ULONG>(strings.size());
}

void ReadMftZoneReservation() {
  DriverState.MftZoneReservation = 1;
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  if (!NT_SUCCESS(ReadValue(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\FileSystem",
                            u"NtfsMftZoneReservation", &type, &data)) ||
      data.empty())
    return;
  ULONG value = 0;
  // Data shorter than four bytes fills the low bytes of the zeroed value, so a single byte 3 reads
  // as 3. Results outside 1 to 4 keep the default of 1.
  std::memcpy(&value, data.data(), std::min<std::size_t>(4, data.size()));
  if (value >= 1 && value <= 4) DriverState.MftZoneReservation = value;
}

// The boot error log on the first floppy drive, or the memory buffer.
void OpenBootErrorLog(const std::u16string& parameters) {
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  if (NT_SUCCESS(ReadValue(parameters, u"BootErrorLogFile", &type, &data)) && type == kRegSz && data.size() >= 2) {
    std::u16string name = u"\\Device\\Floppy0\\";
    name.append(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    while (!name.empty() && name.back() == 0) name.pop_back();
    // The limit is 64 characters including the 16 of the device prefix, which leaves 48 for the
    // configured name. A longer name is ignored, not cut.
    if (name.size() * 2 <= 128) {
      UNICODE_STRING file_name{static_cast<USHORT>(name.size() * 2), 128, name.data()};
      OBJECT_ATTRIBUTES attributes;
      InitializeObjectAttributes(&attributes, &file_name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
      HANDLE handle = nullptr;
      IO_STATUS_BLOCK io_status{};
      // With hard errors off, a drive without a disk makes the open fail instead of raising an
      // error popup that would wait for an answer. The thread's earlier mode is put back right
      // after the call.
      const BOOLEAN hard_errors = IoSetThreadHardErrorMode(FALSE);
      NTSTATUS status = ZwCreateFile(
          &handle, GENERIC_READ | GENERIC_WRITE, &attributes, &io_status, nullptr, 0, FILE_SHARE_READ, FILE_OPEN_IF,
          FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_WRITE_THROUGH, nullptr, 0);
      IoSetThreadHardErrorMode(hard_errors);
      if (NT_SUCCESS(status)) {
        PVOID object = nullptr;
        if (NT_SUCCESS(
                ObReferenceObjectByHandle(handle, GENERIC_WRITE, IoFileObjectType, KernelMode, &object, nullptr))) {
          // Handle and object reference are kept together and released together in DriverUnload.
          // On every other path DebugFileObject stays null, which is how DriverEntry knows that it
          // needs the memory buffer.
          DriverState.DebugFileObject = static_cast<PFILE_OBJECT>(object);
          DriverState.DebugFileHandle = handle;
          return;
        }
        ZwClose(handle);
      }
    }
  }
}

// A failed allocation does not stop the start: the capacity is then 0 along with the null pointer,
// so the fields still agree.
void AllocateLogBuffer() {
  DriverState.LogBuffer = static_cast<char*>(ExAllocatePoolWithTag(PagedPool, kLogBufferCapacity, kPoolTag));
  DriverState.LogBufferCapacity = DriverState.LogBuffer ? kLogBufferCapacity : 0;
  DriverState.LogBufferUsed = 0;
}

// Can be called again or without a buffer, since the pointer is tested and then cleared.
void FreeLogBuffer() {
  if (DriverState.LogBuffer) ExFreePoolWithTag(DriverState.LogBuffer, kPoolTag);
  DriverState.LogBuffer = nullptr;
  DriverState.LogBufferCapacity = DriverState.LogBufferUsed = 0;
}

// The offset of the 16 bytes "System" and ten zeros in the system process.
ULONG FindImageNameOffset(const std::uint8_t* process) {
  static const std::uint8_t pattern[16] = {'S', 'y', 's', 't', 'e', 'm'};
  const auto start = reinterpret_cast<std::uintptr_t>(process);
  // The search stays within the page that holds the start of the process object, as the next page
  // need not be mapped. If the object begins 0x100 bytes into its page, 0xF00 bytes are searched.
  const std::uintptr_t page_end = (start & ~std::uintptr_t{4095}) + 4096;
  std::uintptr_t position = start;
  while (position + 16 <= page_end) {
    std::size_t matched = 0;
    while (matched < 16 && reinterpret_cast<const std::uint8_t*>(position)[matched] == pattern[matched]) ++matched;
    if (matched == 16) return static_cast<ULONG>(position - start);
    position += matched + 1;
  }
  // 0 stands for not found.
  return 0;
}

}  // namespace

// Shows the countdown once a second and polls the keyboards between the waits. Without a single
// keyboard it returns the failed open's status at once and displays nothing.
NTSTATUS RestartCountdown(ULONG seconds) {
  // Keyboards of the platform: "\Device\KeyboardClass0" to 9.
  std::vector<HANDLE> keyboards;
  NTSTATUS status = STATUS_SUCCESS;
  for (int index = 0; index < 10; ++index) {
    std::u16string name = u"\\Device\\KeyboardClass0";
    // Only the last character changes, so the names must stay within one digit: index 3 gives
    // KeyboardClass3.
    name.back() = static_cast<char16_t>(u'0' + index);
    UNICODE_STRING device{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &device, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK io_status{};
    status = ZwCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, &attributes, &io_status, nullptr, 0, 0, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // The first number that cannot be opened ends the search; keyboards numbered after a gap are
    // not tried.
    if (!NT_SUCCESS(status)) break;
    keyboards.push_back(handle);
  }
  if (keyboards.empty()) return status;
  // A key on any keyboard ends the countdown; the platform's keyboards answer
  // a read when a key is waiting and STATUS_TIMEOUT when none is. A read that
  // fails ends it as well. The answer is the last wait or read status, so
  // that the caller falls back to its own countdown when reading failed.
  UNICODE_STRING line;
  // The loop has no condition of its own because left is unsigned and must not be decremented
  // below 0; the test after the reads stops it there. With 10 seconds it shows eleven lines, 10
  // down to 0, and waits ten times.
  for (ULONG left = seconds;; --left) {
    std::u16string text = CountdownLine(left);
    line = {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
    ZwDisplayString(&line);
    bool ended = false;
    for (HANDLE keyboard : keyboards) {
      std::uint8_t record[12];
      IO_STATUS_BLOCK io_status{};
      LARGE_INTEGER offset{};
      const NTSTATUS read =
          ZwReadFile(keyboard, nullptr, nullptr, nullptr, &io_status, record, sizeof record, &offset, nullptr);
      if (read == STATUS_TIMEOUT) continue;
      // A successful read counts as a key only when it delivered a whole 12-byte record.
      if (!NT_SUCCESS(read) || io_status.Information >= sizeof record) {
        status = read;
        ended = true;
        break;
      }
    }
    if (ended || left == 0) break;
    LARGE_INTEGER one_second;
    // A negative interval is relative, in units of 100 nanoseconds, so ten million of them make
    // one second.
    one_second.QuadPart = -10000000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &one_second);
    status = STATUS_TIMEOUT;  // the second passed without a key
  }
  for (HANDLE keyboard : keyboards) ZwClose(keyboard);
  return status;
}

void DriverUnload(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kControlDeviceLink);
  IoDeleteSymbolicLink(&link);
  if (DriverState.DebugFileObject) ObDereferenceObject(DriverState.DebugFileObject);
  if (DriverState.DebugFileHandle) ZwClose(DriverState.DebugFileHandle);
  DriverState.DebugFileObject = nullptr;
  DriverState.DebugFileHandle = nullptr;
  FreeLogBuffer();
  // Both blocks of the blocked-file list go here, as the array's strings are only pointers into
  // the raw value.
  if (DriverState.BlockedFiles) ExFreePoolWithTag(DriverState.BlockedFiles, kPoolTag);
  if (DriverState.BlockedFileListRaw) ExFreePoolWithTag(DriverState.BlockedFileListRaw, kPoolTag);
  if (DriverState.SystemRootPath.Buffer) ExFreePoolWithTag(DriverState.SystemRootPath.Buffer, kPoolTag);
  DriverState.BlockedFiles = nullptr;
  DriverState.BlockedFileListRaw = nullptr;
  DriverState.SystemRootPath = {};
  ExDeleteFastMutexPlatform(&DriverState.GlobalLock);
}

namespace {

// Frees the memory log buffer when a start fails, unless told to keep it.
class LogBufferOnFailure {
 public:
  ~LogBufferOnFailure() {
    if (!m_kept) FreeLogBuffer();
  }
  void Keep() { m_kept = true; }

 private:
  bool m_kept = false;
};

void ResetDriverState(PDRIVER_OBJECT driver) {
  // The atomic members rule out plain assignment, so the record is destroyed and built anew in
  // place, with all fields zero. Pointers in it are forgotten, not freed, so it must own nothing
  // when this runs.
  DriverState.~DRIVER_STATE();
  new (&DriverState) DRIVER_STATE{};
  DriverState.TypeCode = kDriverStateTypeCode;
  DriverState.Size = kDriverStateSize;
  DriverState.DriverObject = driver;
  DriverState.DebugPrintSwitch = 1;
  // DriverEntry runs in the system process, so the current process is the one whose name
  // FindImageNameOffset later looks for.
  DriverState.SystemProcess = PsGetCurrentProcess();
  ExInitializeFastMutex(&DriverState.GlobalLock);
}

NTSTATUS ReadStartType(const std::u16string& service) {
  ULONG type = 0;
  std::vector<std::uint8_t> data;
  const NTSTATUS status = ReadValue(service, u"Start", &type, &data);
  if (!NT_SUCCESS(status)) return status;
  // A Start value of the wrong type or size is reported as if it were missing, and DriverEntry
  // gives up with that status.
  if (type != kRegDword || data.size() < 4) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::memcpy(&DriverState.StartType, data.data(), 4);
  return STATUS_SUCCESS;
}

void LogStartLines(const LARGE_INTEGER& now) {
  UNICODE_STRING csd{0, sizeof DriverState.CsdVersion, DriverState.CsdVersion};
  // Besides the log line, the version fields filled here are needed by DriverEntry's version check
  // and by LookUpSystemRoutines, so this must run before both.
  DriverState.KernelIsDebugBuild = PsGetVersion(&DriverState.NtMajor, &DriverState.NtMinor, &DriverState.NtBuild, &csd);
  // The text is converted because LogPrintf expects UTF-8 for its %S conversion.
  const std::string csd_text = win::ToUtf8(std::u16string(csd.Buffer, csd.Length / 2));
  LogPrintf("Trevfs: %.7s.  NT Version: Major=0x%x, Minor=0x%x, Build=0x%x, CSD=%S (%s).\r\n", "build21\\sys\\definit",
            DriverState.NtMajor, DriverState.NtMinor, DriverState.NtBuild, csd_text.c_str(),
            DriverState.KernelIsDebugBuild ? "checked" : "free");
  LogPrintf("Trevfs: Built %s, %s.\r\n", __DATE__, __TIME__);
  LARGE_INTEGER time = now;
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&time, &fields);
  LogPrintf("Trevfs: %s start. Date: %d/%d/%d, Time: %02d:%02d:%02d.%d GMT.\r\n",
            DriverState.StartType == 0 ? "BOOT" : "AUTOMATIC", fields.Month, fields.Day, fields.Year, fields.Hour,
            fields.Minute, fields.Second, fields.Milliseconds);
}

// Looking the routines up by name lets the driver load on kernels that do not export them. The
// pointers stay null on older builds or when the name is not found, so users must test them.
void LookUpSystemRoutines() {
  auto lookup = [](const char16_t* name) {
    UNICODE_STRING routine;
    RtlInitUnicodeString(&routine, name);
    return MmGetSystemRoutineAddress(&routine);
  };
  if (DriverState.NtBuild >= 2600)
    DriverState.ShutdownRoutine = reinterpret_cast<NTSTATUS (*)(int)>(lookup(u"NtShutdownSystem"));
  if (DriverState.NtBuild >= 6000) {
    DriverState.RegisterCallbackRoutine =
        reinterpret_cast<decltype(DriverState.RegisterCallbackRoutine)>(lookup(u"CmRegisterCallback"));
    DriverState.UnregisterCallbackRoutine =
        reinterpret_cast<decltype(DriverState.UnregisterCallbackRoutine)>(lookup(u"CmUnRegisterCallback"));
  }
}

// A boot start: the boot-mount window, the boot log file, the blocked
// files, the system root and BootExecute.
void ReadBootStartSettings(const std::u16string& parameters, PUNICODE_STRING registry_path, const LARGE_INTEGER& now) {
  // DriverEntry tests this flag at its end to decide whether to register the reinitialization
  // callback.
  SetStateFlags(BootStart);
  DriverState.BootMountTimestamp = 0;
  ReadDword(parameters, u"BootMountTimestamp", &DriverState.BootMountTimestamp);
  ReadBootLogFileId(parameters);
  ReadBlockedFileList(parameters);
  ULONG seconds = 0;
  LARGE_INTEGER time = now;
  // The conversion fails for times that do not fit 32 bits of seconds since 1980, and the mount
  // then stays unarmed. With a stored timestamp of 1400000000 the window runs from 1242320000 to
  // 1557680000. With 0 the lower bound wraps to 4137287296, above the upper bound of 157680000.
  if (RtlTimeToSecondsSince1980(&time, &seconds)) {
    // Unsigned 32-bit bounds: a stored 0 never passes.
    const ULONG low = DriverState.BootMountTimestamp - kFiveYears;
    const ULONG high = DriverState.BootMountTimestamp + kFiveYears;
    if (seconds >= low && seconds <= high) {
      SetStateFlags(BootMountArmed);
      DriverState.ImageNameOffset = FindImageNameOffset(static_cast<const std::uint8_t*>(DriverState.SystemProcess));
    }
  }
  bool autochk_prefix = false, check_entry = false, boot_program = false;
  // The time window alone is not enough: the boot mount stays armed only if this read succeeds and
  // also reports a boot program.
  if (!NT_SUCCESS(ReadSystemRootAndBootExecute(registry_path, &autochk_prefix, &check_entry, &boot_program))) {
    if (StateFlagsSet(BootMountArmed)) {
      LogPrintf("Trevfs: Skipping boot mount.\r\n");
      ClearStateFlags(BootMountArmed);
    }
  } else {
    if (autochk_prefix) SetStateFlags(AutochkInBootExecute);
    if (check_entry) SetStateFlags(AutochkCheckEntry);
    if (boot_program)
      SetStateFlags(BootProgramInBootExecute);
    else
      ClearStateFlags(BootMountArmed);
  }
  // The status is not used, so a start goes on even when the guard could not be registered.
  if (DriverState.NtBuild >= 6000 && DriverState.RegisterCallbackRoutine) RegisterPageFileGuard();
}

// The control device with its link and the dispatch table; nothing is left
// behind on failure.
NTSTATUS CreateControlDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT* created) {
  UNICODE_STRING device_name;
  RtlInitUnicodeString(&device_name, kControlDeviceName);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, 0, &device_name, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kControlDeviceLink);
  status = IoCreateSymbolicLink(&link, &device_name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  device->Flags |= DO_DIRECT_IO;
  // While this flag is set the I/O manager refuses to open the device, so it is cleared once the
  // device and its link exist.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  DriverState.ControlDevice = device;
  // Request codes not listed keep the I/O manager's default handler, which fails them as invalid
  // device requests.
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_QUERY_INFORMATION,
                      IRP_MJ_FLUSH_BUFFERS, IRP_MJ_QUERY_VOLUME_INFORMATION, IRP_MJ_DIRECTORY_CONTROL,
                      IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_PNP})
    driver->MajorFunction[major] = DispatchRequest;
  driver->FastIoDispatch = &g_fast_io;
  *created = device;
  return STATUS_SUCCESS;
}

// Registers the control device as a disk file system; on failure the
// device and its link are removed again.
NTSTATUS RegisterAsFileSystem(PDRIVER_OBJECT driver, PDEVICE_OBJECT device) {
  DriverState.VolumeList = nullptr;
  // Mount requests can arrive as soon as this returns, before DriverEntry has finished, so the
  // volume list and the settings must be ready by now.
  IoRegisterFileSystem(device);
  const NTSTATUS status = IoRegisterFsRegistrationChange(driver, FileSystemChangeCallback);
  if (NT_SUCCESS(status)) return status;
  // Unregistering comes before the deletion, since the I/O manager would otherwise keep a deleted
  // device in its list of file systems.
  IoUnregisterFileSystem(device);
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kControlDeviceLink);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
  DriverState.ControlDevice = nullptr;
  return status;
}

}  // namespace
}  // namespace trevfs

using namespace trevfs;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  ResetDriverState(driver);
  const std::u16string service = FromUnicode(registry_path);
  const std::u16string parameters = service + u"\\Parameters";
  if (NTSTATUS status = ReadStartType(service); !NT_SUCCESS(status)) return status;
  if (DriverState.StartType == 0) OpenBootErrorLog(parameters);
  // Covers both a start that is not a boot start, where no file is tried, and a boot start whose
  // log file could not be opened.
  if (!DriverState.DebugFileObject) AllocateLogBuffer();
  LogBufferOnFailure log_buffer;

  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  LogStartLines(now);
  if (DriverState.StartType == 0 && InitSafeBootMode != 0) {
    LogPrintf("Trevfs: SafeMode boot, aborting driver load.\r\n");
    // The refusal's line stays readable in the buffer.
    log_buffer.Keep();
    return STATUS_UNSUCCESSFUL;
  }
  // Major versions 4 to 6 are accepted. This return frees the memory buffer, unlike the safe-mode
  // refusal above.
  if (DriverState.NtMajor < 4 || DriverState.NtMajor > 6) return STATUS_REVISION_MISMATCH;
  LookUpSystemRoutines();
  ReadMaxIoSize(parameters);
  ReadStartOptions();
  // Must follow LookUpSystemRoutines, because the page-file guard is registered only if the
  // callback routine was found.
  if (DriverState.StartType == 0) ReadBootStartSettings(parameters, registry_path, now);

  PDEVICE_OBJECT device = nullptr;
  if (NTSTATUS status = CreateControlDevice(driver, &device); !NT_SUCCESS(status)) return status;
  ReadMftZoneReservation();
  if (NTSTATUS status = RegisterAsFileSystem(driver, device); !NT_SUCCESS(status)) return status;
  // Past the last step that can fail, the buffer belongs to the running driver.
  log_buffer.Keep();

  // The load stamp; the reinitialization of a boot start.
  LARGE_INTEGER loaded;
  KeQuerySystemTime(&loaded);
  // Only the low 32 bits of the 100-nanosecond time are kept. They wrap about every 429 seconds,
  // so the stamp tells loads apart but gives no date.
  DriverState.LoadStamp = static_cast<ULONG>(loaded.QuadPart);
  if (StateFlagsSet(BootStart)) IoRegisterDriverReinitialization(driver, ReinitializationCallback, nullptr);
  return STATUS_SUCCESS;
}
