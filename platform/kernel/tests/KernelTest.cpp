// The kernel layer: IRPs down a chain of two drivers with completion
// routines, requests of the I/O manager reaching a driver's dispatch routine
// (buffered control codes, pending answers), file objects by handle with the
// caller's access, registry values with the short-buffer probe, time
// conversions, waits, resources, and the last resorts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Gives each test a prefix of its own with drive C mapped, and removes the drivers a test made
// through NewDriver before the prefix goes.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_.emplace("kernel");
    prefix_->MapDriveC();
  }
  void TearDown() override {
    // Drivers are destroyed while the prefix still exists, the reverse of the order in which they
    // were made.
    for (PDRIVER_OBJECT driver : drivers_) win::kernel::DestroyDriverObject(driver);
    prefix_.reset();
  }

  // Makes a driver through an entry that does nothing but succeed, then points every major
  // function at dispatch, so opens and closes arrive there as well as reads and controls. TearDown
  // destroys the driver; tests must not.
  PDRIVER_OBJECT NewDriver(PDRIVER_DISPATCH dispatch) {
    PDRIVER_OBJECT driver = nullptr;
    // EXPECT and not ASSERT, since a fatal assertion returns no value and cannot stand in a
    // function that has one.
    EXPECT_EQ(win::kernel::CallDriverEntry([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; },
                                           u"\\Registry\\Machine\\System\\Test", &driver),
              STATUS_SUCCESS);
    for (auto& entry : driver->MajorFunction) entry = dispatch;
    drivers_.push_back(driver);
    return driver;
  }

  // The result points at text, so pass literals or strings that outlive it.
  static UNICODE_STRING Us(const char16_t* text) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, text);
    return s;
  }

  // Optional so that SetUp and TearDown, not the fixture's own lifetime, decide when the prefix
  // exists.
  std::optional<TestPrefix> prefix_;
  std::vector<PDRIVER_OBJECT> drivers_;
};

// ---- IRPs down a chain -------------------------------------------------------

PDEVICE_OBJECT g_lower = nullptr;
// Dispatch and completion routines are plain function pointers and cannot capture, so they share
// state with the test through globals.
int g_completions = 0;
// While set, LowerDispatch leaves its IRP uncompleted in g_pending_irp, and the test has to
// complete it.
bool g_lower_pends = false;
PIRP g_pending_irp = nullptr;

NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (g_lower_pends) {
    // The mark and the STATUS_PENDING result belong together: a dispatch routine that returns one
    // must have done the other.
    IoMarkIrpPending(irp);
    g_pending_irp = irp;
    return STATUS_PENDING;
  }
  // A zero-length read stands for the failing request, so one dispatch routine serves both
  // outcomes.
  irp->IoStatus.Status = location->Parameters.Read.Length == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
  irp->IoStatus.Information = location->Parameters.Read.Length;
  // Copied first, because the IRP may be gone once it has been completed.
  const NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// With an event as context it keeps the IRP for the test; without one it lets completion go on.
NTSTATUS CountingCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  ++g_completions;
  if (context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    // Halts completion here and leaves the IRP with whoever waits for the event, who must then
    // free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // A routine that lets completion continue must carry the pending mark up to the next stack
  // location.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

TEST_F(KernelTest, IrpsPassDownAndCompleteThroughCompletionRoutines) {
  PDRIVER_OBJECT lower_driver = NewDriver(LowerDispatch);
  // The 16 asks for a device extension, which the next check expects to exist.
  ASSERT_EQ(IoCreateDevice(lower_driver, 16, nullptr, FILE_DEVICE_DISK, 0, FALSE, &g_lower), STATUS_SUCCESS);
  ASSERT_NE(g_lower->DeviceExtension, nullptr);

  // A read built for the lower device with a routine that keeps the IRP.
  char buffer[32];
  LARGE_INTEGER offset{};
  IO_STATUS_BLOCK iosb{};
  // 32 bytes takes the successful path and 0 the failing one; Information must equal the length in
  // both.
  for (ULONG length : {32u, 0u}) {
    PIRP irp = IoBuildAsynchronousFsdRequest(IRP_MJ_READ, g_lower, buffer, length, &offset, &iosb);
    ASSERT_NE(irp, nullptr);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The three TRUE values ask for the call on success, error and cancellation. Without the
    // second, the zero-length round would wait forever.
    IoSetCompletionRoutine(irp, CountingCompletion, &done, TRUE, TRUE, TRUE);
    g_completions = 0;
    IoCallDriver(g_lower, irp);
    // The null timeout waits without limit. The event lives on this round's stack, so it must have
    // been signalled before the round ends.
    ASSERT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(g_completions, 1);
    EXPECT_EQ(irp->IoStatus.Status, length ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irp->IoStatus.Information, length);
    // The completion routine stopped the I/O manager from finishing the IRP, so the test frees it.
    IoFreeIrp(irp);
  }

  // A pending answer completed later: the user event and status block are set.
  g_lower_pends = true;
  KEVENT user_event;
  KeInitializeEvent(&user_event, NotificationEvent, FALSE);
  std::uint32_t in = 7, out = 0;
  // With METHOD_BUFFERED input and answer share one system buffer. Unlike the reads above, this
  // IRP is finished and freed by the I/O manager, so the test does not free it.
  PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 1, METHOD_BUFFERED, 0), g_lower, &in, 4, &out, 4, FALSE,
                                           &user_event, &iosb);
  ASSERT_EQ(IoCallDriver(g_lower, irp), STATUS_PENDING);
  // A zero timeout only polls: the event must still be unset while the driver holds the request.
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&user_event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  std::uint32_t answer = 42;
  std::memcpy(g_pending_irp->AssociatedIrp.SystemBuffer, &answer, 4);
  g_pending_irp->IoStatus.Status = STATUS_SUCCESS;
  // Information is the number of bytes copied from the system buffer back to out; with 0 the
  // answer would not arrive.
  g_pending_irp->IoStatus.Information = 4;
  // Completes on another thread than the one that sent the request, as a driver often does; the
  // join makes sure it has ended before the checks.
  std::thread([] { IoCompleteRequest(g_pending_irp, IO_NO_INCREMENT); }).join();
  EXPECT_EQ(KeWaitForSingleObject(&user_event, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(out, 42u);
  // The flag is global and outlives the test, so it is put back.
  g_lower_pends = false;
}

// ---- Requests of the I/O manager ---------------------------------------------------

constexpr ULONG kEcho = CTL_CODE(0x22, 0x800, METHOD_BUFFERED, 0);
// Differs from kEcho in its function number only; it makes EchoDispatch answer from a work item.
constexpr ULONG kLater = CTL_CODE(0x22, 0x801, METHOD_BUFFERED, 0);

// Answers control codes by adding one to each input byte, at once for kEcho and from a work item
// for kLater. Other requests, such as the create and close behind the Win32 calls, just succeed.
NTSTATUS EchoDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    // The request began in a Win32 call, so both the IRP and the thread must count as user mode.
    EXPECT_EQ(irp->RequestorMode, UserMode);
    EXPECT_EQ(ExGetPreviousMode(), UserMode);
    const ULONG in = location->Parameters.DeviceIoControl.InputBufferLength;
    auto* bytes = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    // Changes the shared buffer in place, so the input 1, 2, 3, 4 is returned as 2, 3, 4, 5.
    for (ULONG i = 0; i < in; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] + 1);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Reports more than the caller's buffer: the caller gets only what fits.
    irp->IoStatus.Information = in + 100;
    if (location->Parameters.DeviceIoControl.IoControlCode == kLater) {
      // Must come before the item is queued: the item may complete the IRP before this routine
      // returns.
      IoMarkIrpPending(irp);
      PIO_WORKITEM item = IoAllocateWorkItem(device);
      struct Work {
        PIRP irp;
        PIO_WORKITEM item;
      };
      // On the heap because this routine may return before the item runs; the item deletes it.
      auto* work = new Work{irp, item};
      IoQueueWorkItem(
          item,
          [](PDEVICE_OBJECT, PVOID context) {
            auto* w = static_cast<Work*>(context);
            // Replaces the in + 100 set earlier, so the caller sees exactly three bytes.
            w->irp->IoStatus.Information = 3;
            IoCompleteRequest(w->irp, IO_NO_INCREMENT);
            IoFreeWorkItem(w->item);
            delete w;
          },
          DelayedWorkQueue, work);
      // From the queueing on the IRP belongs to the work item, so nothing here reads it again.
      return STATUS_PENDING;
    }
  } else {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
  }
  const NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

TEST_F(KernelTest, DeviceOfADriverAnswersTheWin32CallsThroughItsDispatchRoutine) {
  PDRIVER_OBJECT driver = NewDriver(EchoDispatch);
  UNICODE_STRING name = Us(u"\\Device\\KernelTestEcho");
  UNICODE_STRING link = Us(u"\\??\\KernelTestEcho");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device), STATUS_SUCCESS);
  PDEVICE_OBJECT twin = nullptr;
  // A second device of the same name is refused and leaves the first in place.
  EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &twin),
            STATUS_OBJECT_NAME_COLLISION);
  ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);

  HANDLE handle =
      CreateFileW(u"\\\\.\\KernelTestEcho", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint8_t in[4] = {1, 2, 3, 4};
  std::uint8_t out[6] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(handle, kEcho, in, 4, out, 6, &returned, nullptr));
  // The driver reported 4 + 100 = 104 bytes, cut to the six of the caller's buffer.
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 5);
  // Completed later by a work item.
  std::memset(out, 0, sizeof out);
  // No OVERLAPPED is given, so the call returns only after the work item has completed the
  // request.
  ASSERT_TRUE(DeviceIoControl(handle, kLater, in, 4, out, 6, &returned, nullptr));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[2], 4);

  // The handle's file object, with the access of the handle.
  PVOID object = nullptr;
  // For a user-mode caller the wanted access is checked against what the handle was opened with;
  // this one has write access.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, GENERIC_WRITE, IoFileObjectType, UserMode, &object, nullptr),
            STATUS_SUCCESS);
  auto* file = static_cast<PFILE_OBJECT>(object);
  EXPECT_EQ(file->DeviceObject, device);
  EXPECT_TRUE(file->WriteAccess);
  // The handle was opened without FILE_FLAG_OVERLAPPED, which makes its file object synchronous.
  EXPECT_TRUE(file->Flags & FO_SYNCHRONOUS_IO);
  // Each successful reference has to be given back, apart from closing the handle.
  ObDereferenceObject(object);
  CloseHandle(handle);

  HANDLE read_only = CreateFileW(u"\\\\.\\KernelTestEcho", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ObReferenceObjectByHandle(read_only, GENERIC_WRITE, IoFileObjectType, UserMode, &object, nullptr),
            STATUS_ACCESS_DENIED);
  // The same handle and access as the refused call above: a kernel-mode caller skips the access
  // check.
  ASSERT_EQ(ObReferenceObjectByHandle(read_only, GENERIC_WRITE, IoFileObjectType, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
  ObDereferenceObject(object);
  EXPECT_EQ(ObReferenceObjectByHandle(nullptr, 0, IoFileObjectType, UserMode, &object, nullptr), STATUS_INVALID_HANDLE);

  // A deleted device answers no more.
  IoDeleteSymbolicLink(&link);
  // Done while read_only is still open, to show that an open handle fails its requests after the
  // deletion and can still be closed.
  IoDeleteDevice(device);
  EXPECT_FALSE(DeviceIoControl(read_only, kEcho, in, 4, out, 6, &returned, nullptr));
  CloseHandle(read_only);
  EXPECT_EQ(CreateFileW(u"\\\\.\\KernelTestEcho", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

// ---- Registry ------------------------------------------------------------------------

TEST_F(KernelTest, RegistryValuesAnswerTheShortBufferProbe) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KTest\\Parameters", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The literal's own terminator follows the written one and closes the list: 6 + 6 + 1 = 13
  // units, so sizeof is 26 bytes.
  const char16_t list[] = u"a.sys\0b.sys\0";
  ASSERT_EQ(RegSetValueExW(key, u"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list),
            ERROR_SUCCESS);
  RegCloseKey(key);

  UNICODE_STRING path = Us(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KTest\\Parameters");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  ASSERT_EQ(ZwOpenKey(&handle, KEY_READ, &attributes), STATUS_SUCCESS);
  UNICODE_STRING value = Us(u"List");
  // Large enough for the five fixed fields (20 bytes) but not for the name and the 26 bytes of
  // data.
  std::uint8_t probe[24];
  ULONG needed = 0;
  // The overflow answer still fills the fixed fields and sets needed, which sizes the second call.
  ASSERT_EQ(ZwQueryValueKey(handle, &value, KeyValueFullInformation, probe, sizeof probe, &needed),
            STATUS_BUFFER_OVERFLOW);
  auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(probe);
  EXPECT_EQ(info->Type, static_cast<ULONG>(REG_MULTI_SZ));
  EXPECT_EQ(info->DataLength, sizeof list);
  std::vector<std::uint8_t> whole(needed);
  ASSERT_EQ(ZwQueryValueKey(handle, &value, KeyValueFullInformation, whole.data(), needed, &needed), STATUS_SUCCESS);
  info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(whole.data());
  // The data is found by DataOffset, counted from the start of the structure, since the name of
  // variable length lies between.
  EXPECT_EQ(std::memcmp(whole.data() + info->DataOffset, list, sizeof list), 0);
  // The name is counted in bytes and not terminated, hence the explicit length.
  EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"List");
  UNICODE_STRING missing = Us(u"Missing");
  EXPECT_EQ(ZwQueryValueKey(handle, &missing, KeyValueFullInformation, whole.data(), needed, &needed),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

  UNICODE_STRING absent = Us(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\NoSuchService");
  InitializeObjectAttributes(&attributes, &absent, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  EXPECT_EQ(ZwOpenKey(&handle, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

// ---- Time, waits, resources ------------------------------------------------------------

TEST_F(KernelTest, TimeConversions) {
  LARGE_INTEGER time;
  time.QuadPart = 119600064000000000LL;  // 1980-01-01 00:00:00
  // Starts at 99 so that the 0 below proves the value was written.
  ULONG seconds = 99;
  ASSERT_TRUE(RtlTimeToSecondsSince1980(&time, &seconds));
  EXPECT_EQ(seconds, 0u);
  // One tick before 1980 is the nearest time that must be refused.
  time.QuadPart -= 1;
  EXPECT_FALSE(RtlTimeToSecondsSince1980(&time, &seconds));
  // The 1234567 extra ticks of 100 ns are 123.4567 ms, so the expected 123 shows that the fraction
  // is cut, not rounded.
  time.QuadPart = 130000000000000000LL + 1234567;  // 2012-12-14 23:06:40.123
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&time, &fields);
  EXPECT_EQ(fields.Year, 2012);
  EXPECT_EQ(fields.Month, 12);
  EXPECT_EQ(fields.Day, 14);
  EXPECT_EQ(fields.Hour, 23);
  EXPECT_EQ(fields.Minute, 6);
  EXPECT_EQ(fields.Second, 40);
  EXPECT_EQ(fields.Milliseconds, 123);
  EXPECT_EQ(fields.Weekday, 5);          // a Friday
  // Exactly 146097 days, one full 400-year cycle after 1601, so a wrong leap rule for 1700, 1800,
  // 1900 or 2000 would move the date.
  time.QuadPart = 126227808000000000LL;  // 2001-01-01, after a leap century
  RtlTimeToTimeFields(&time, &fields);
  EXPECT_EQ(fields.Year, 2001);
  EXPECT_EQ(fields.Month, 1);
  EXPECT_EQ(fields.Day, 1);
}

// The event fixes the order: the other thread's attempt without waiting must happen while this
// thread owns the resource, so the release comes only after the signal.
TEST_F(KernelTest, ResourcesAndEventsHandOverBetweenThreads) {
  ERESOURCE resource;
  ExInitializeResourceLite(&resource);
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
  EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&resource));
  KEVENT released;
  KeInitializeEvent(&released, SynchronizationEvent, FALSE);
  bool other_got_it = false;
  std::thread other([&] {
    // FALSE means do not wait, so the attempt fails at once rather than blocking.
    EXPECT_FALSE(ExAcquireResourceExclusiveLite(&resource, FALSE));
    EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
    KeSetEvent(&released, 0, FALSE);
    // With TRUE it blocks until the main thread releases; other_got_it can be set only after that.
    ExAcquireResourceExclusiveLite(&resource, TRUE);
    other_got_it = true;
    ExReleaseResourceLite(&resource);
  });
  ASSERT_EQ(KeWaitForSingleObject(&released, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  // A synchronization event resets with the wait it satisfied.
  EXPECT_EQ(KeReadStateEvent(&released), 0);
  ExReleaseResourceLite(&resource);
  // Joining before the read is what makes the plain bool valid to look at here, and lets the
  // resource be deleted with no user left.
  other.join();
  EXPECT_TRUE(other_got_it);
  ExDeleteResourceLite(&resource);

  PVOID pool = ExAllocatePoolWithTag(PagedPool, 100, 0x67666544u);
  ASSERT_NE(pool, nullptr);
  // Freed with the tag it was allocated with.
  ExFreePoolWithTag(pool, 0x67666544u);
}

TEST_F(KernelTest, BugCheckStopsTheProcessWithTheStopCode) {
  // The death checks run each statement in a child process, so the abort and the exit do not end
  // the test program; the patterns are matched against the child's stderr.
  EXPECT_DEATH(KeBugCheckEx(0x22, 1, 2, 3, 4), "STOP: 0x00000022");
  EXPECT_EXIT(HalReturnToFirmware(HalRebootRoutine), ::testing::ExitedWithCode(win::kernel::kRestartExitCode),
              "restarts");
}

TEST_F(KernelTest, ProbesRefuseBuffersNoCallerCouldPass) {
  char buffer[8];
  EXPECT_NO_THROW(ProbeForWrite(buffer, sizeof buffer, 1));
  // A length of zero touches no memory, so even a null address passes.
  EXPECT_NO_THROW(ProbeForRead(nullptr, 0, 1));
  try {
    ProbeForRead(nullptr, 4, 1);
    // Reached only if the probe did not throw, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const NtStatusException& exception) {
    EXPECT_EQ(exception.status, STATUS_ACCESS_VIOLATION);
  }
}

// ---- Loading drivers ------------------------------------------------------------

// ImagePath names the driver's file below the Windows folder (in any case),
// through the NT name of C:, or as a host path; the module loader finds it.
TEST_F(KernelTest, DriversLoadFromTheirServicesImagePath) {
  const auto built = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "CvxTestDriver.sys";
  ASSERT_TRUE(std::filesystem::exists(built)) << built;
  const auto folder = prefix_->path() / "drive_c" / "Windows" / "System32" / "drivers";
  std::filesystem::create_directories(folder);
  // The first three good paths lead to this copy inside the prefix; the host path loads the built
  // file itself.
  std::filesystem::copy_file(built, folder / "CvxTestDriver.sys");
  const std::u16string host = win::FromUtf8(built.string());
  struct Case {
    std::u16string image_path;
    NTSTATUS status;
  };
  // The first path differs from the copied file in case, both in its folders and in its name, so
  // the look-up must ignore case.
  const Case cases[] = {
      {u"\\SystemRoot\\system32\\DRIVERS\\cvxtestdriver.sys", STATUS_SUCCESS},
      {u"System32\\drivers\\CvxTestDriver.sys", STATUS_SUCCESS},
      {u"\\??\\C:\\Windows\\System32\\drivers\\CvxTestDriver.sys", STATUS_SUCCESS},
      {host, STATUS_SUCCESS},
      {u"System32\\drivers\\Missing.sys", STATUS_NO_SUCH_FILE},
  };
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\CvxTest";
  for (const Case& c : cases) {
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", c.image_path), ERROR_SUCCESS);
    EXPECT_EQ(win::kernel::LoadDriver(u"CvxTest"), c.status) << win::ToUtf8(c.image_path);
    // A failed load must also leave no entry behind: Missing.sys has to read as not loaded.
    EXPECT_EQ(win::kernel::IsDriverLoaded(u"CvxTest"), NT_SUCCESS(c.status)) << win::ToUtf8(c.image_path);
    if (NT_SUCCESS(c.status)) {
      // The rounds share one service name, so each must unload for the next to load from its own
      // path.
      EXPECT_EQ(win::kernel::UnloadDriver(u"CvxTest"), STATUS_SUCCESS);
    }
  }
}

}  // namespace
