// The exception policy (an expected status raised inside a request becomes
// its status, any other stops the system) and the restart countdown's
// answer, which decides whether the caller counts down on its own.
#include <cstring>

#include "driver/tests/DriverFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

struct CompletedIrp {
  PIRP irp;
  IO_STATUS_BLOCK iosb{};
  CompletedIrp() : irp(IoAllocateIrp(1, FALSE)) {
    irp->UserIosb = &iosb;
    // As if sent: the completion walks back up from the current location.
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
  }
};

TEST(ExceptionPolicy, AnExpectedStatusRaisedInARequestBecomesItsStatus) {
  for (NTSTATUS raised : {STATUS_INSUFFICIENT_RESOURCES, STATUS_FILE_CORRUPT_ERROR, STATUS_END_OF_FILE}) {
    CompletedIrp request;
    const NTSTATUS status = RunRequest(request.irp, [&]() -> NTSTATUS { ExRaiseStatus(raised); });
    EXPECT_EQ(status, raised);
    EXPECT_EQ(request.iosb.Status, raised) << "the request is completed with the raised status";
  }
  // An in-page error stands for the I/O status it carries.
  NtStatusException in_page{STATUS_IN_PAGE_ERROR, 3, {0, 0, static_cast<ULONG_PTR>(STATUS_DEVICE_NOT_READY)}};
  EXPECT_EQ(ExceptionFilter(in_page, false), STATUS_DEVICE_NOT_READY);
  NTSTATUS slot = STATUS_SUCCESS;
  EXPECT_EQ(RecordingExceptionFilter(NtStatusException{STATUS_DISK_FULL}, &slot), STATUS_DISK_FULL);
  EXPECT_EQ(slot, STATUS_DISK_FULL);
}

TEST(ExceptionPolicyDeathTest, AnyOtherExceptionStopsTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CompletedIrp request;
        RunRequest(request.irp, [&]() -> NTSTATUS { ExRaiseStatus(STATUS_ACCESS_VIOLATION); });
      },
      "STOP: 0x00000022");
  EXPECT_DEATH(ExceptionFilter(NtStatusException{STATUS_INSUFFICIENT_RESOURCES}, true), "STOP: 0x00000022");
}

TEST_F(DriverTest, DriverStateAnnouncesItsTypeAndSize) {
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_EQ(DriverState.TypeCode, 0xC00);
  EXPECT_EQ(DriverState.Size, 616);
}

// Keyboards for the countdown: each answers reads as `g_keyboard` says.
NTSTATUS g_keyboard = STATUS_SUCCESS;
NTSTATUS CountdownKeyboardDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = location->MajorFunction == IRP_MJ_READ ? g_keyboard : STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (location->MajorFunction == IRP_MJ_READ && g_keyboard == STATUS_SUCCESS) {
    std::memset(irp->UserBuffer, 0, 12);
    irp->IoStatus.Information = 12;
  }
  const NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

TEST_F(DriverTest, RestartCountdownAnswersTheLastReadOrWaitStatus) {
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_FALSE(NT_SUCCESS(RestartCountdown(1))) << "no keyboard: the caller counts down itself";
  PDRIVER_OBJECT keyboard = nullptr;
  win::kernel::CallDriverEntry([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"\\k", &keyboard);
  for (auto& entry : keyboard->MajorFunction) entry = CountdownKeyboardDispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\KeyboardClass0");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(keyboard, 0, &name, FILE_DEVICE_KEYBOARD, 0, FALSE, &device), STATUS_SUCCESS);
  struct Case {
    NTSTATUS read;
    NTSTATUS answer;
  };
  for (const Case c : {Case{STATUS_SUCCESS, STATUS_SUCCESS}, Case{STATUS_DEVICE_NOT_READY, STATUS_DEVICE_NOT_READY},
                       Case{STATUS_TIMEOUT, STATUS_TIMEOUT}}) {
    g_keyboard = c.read;
    EXPECT_EQ(RestartCountdown(1), c.answer) << std::hex << c.read;
  }
  win::kernel::DestroyDriverObject(keyboard);
}

}  // namespace
}  // namespace trevfstest
