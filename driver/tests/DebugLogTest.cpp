// The debug log: the memory buffer while it has room, then the debug file
// through its file system, the debugger copy, the 255-character cut, and a
// debug file on a device that does buffered I/O.
#include <fstream>
#include <sstream>

#include "driver/tests/DriverFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// Each test starts the driver through DriverEntry and then calls the log writers directly, so the
// buffer already holds the start's lines and sizes are measured against LogBufferUsed. A line goes
// to the buffer if it fits, otherwise to the file object in DriverState; a copy may go to the
// debugger. What the debugger and the stub device receive is kept in globals, which a test must
// clear before it counts.
std::string g_debugger;
void CaptureDebugger(const std::string& text) { g_debugger += text; }

// Reads through the host's file system, in binary so that the \r\n endings are compared as
// written.
std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DriverTest, FullBufferPassesLinesOnToTheDebugFile) {
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  HANDLE file = CreateFileW(u"C:\\trevfs.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(file, GENERIC_WRITE, IoFileObjectType, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
  // Setting the pointer directly copies no held lines: the file ends up with just the two lines
  // the buffer refuses below.
  DriverState.DebugFileObject = static_cast<PFILE_OBJECT>(object);

  // Fill the buffer to 10 bytes below its capacity.
  const std::string before = LogText();
  // The filler depends on what the start has logged: with 300 bytes used it is capacity - 310
  // long, which leaves 10 free whatever the start wrote.
  const std::string filler(kLogBufferCapacity - 10 - DriverState.LogBufferUsed, 'x');
  WriteLogText(filler.data(), static_cast<ULONG>(filler.size()));
  ASSERT_EQ(DriverState.LogBufferUsed, kLogBufferCapacity - 10);
  WriteLogText("0123456789", 10);  // free space must exceed the length
  EXPECT_EQ(DriverState.LogBufferUsed, kLogBufferCapacity - 10);
  // With 10 bytes free, 9 still fit, even though the line before went to the file. One byte then
  // stays free, so the 6 bytes of "more\r\n" go to the file too.
  WriteLogText("abcdefghi", 9);
  EXPECT_EQ(DriverState.LogBufferUsed, kLogBufferCapacity - 1);
  WriteLogText("more\r\n", 6);
  const std::string text = LogText();
  EXPECT_EQ(text.substr(0, before.size()), before);
  EXPECT_EQ(text.substr(text.size() - 9), "abcdefghi");
  CloseHandle(file);
  EXPECT_EQ(ReadHostFile(m_root / "prefix" / "drive_c" / "trevfs.log"), "0123456789more\r\n");
}

TEST_F(DriverTest, FormattedLinesAreCutAt255Characters) {
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  KdDebuggerEnabled = TRUE;
  g_debugger.clear();
  win::kernel::SetDebugPrintSink(CaptureDebugger);
  const std::size_t before = DriverState.LogBufferUsed;
  const std::string long_text(300, 'q');
  LogPrintf("%s", long_text.c_str());
  // Of the 300 characters 255 arrive, in the buffer and at the debugger alike, so the cut comes
  // before the text is shared out.
  EXPECT_EQ(DriverState.LogBufferUsed - before, 255u);
  EXPECT_EQ(g_debugger, std::string(255, 'q'));
  // The debugger hears nothing while the switch is off.
  DriverState.DebugPrintSwitch = 0;
  LogPrintf("quiet\r\n");
  EXPECT_EQ(g_debugger.size(), 255u);
  EXPECT_NE(LogText().find("quiet\r\n"), std::string::npos);
}

// A device that does buffered I/O and counts the writes it receives.
int g_buffered_writes = 0;
// Succeeds for every request, so that the open below works as well as a write would.
NTSTATUS BufferedDispatch(PDEVICE_OBJECT, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE) ++g_buffered_writes;
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

TEST_F(DriverTest, DebugFileOnABufferedDeviceReceivesNothing) {
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  PDRIVER_OBJECT other = nullptr;
  ASSERT_EQ(
      win::kernel::CallDriverEntry([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"\\x", &other),
      STATUS_SUCCESS);
  for (auto& entry : other->MajorFunction) entry = BufferedDispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\TrevfsTestBuffered");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(other, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &device), STATUS_SUCCESS);
  // This flag is what the test is about; without it the stub is an ordinary device.
  device->Flags |= DO_BUFFERED_IO;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\??\\TrevfsTestBuffered");
  ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
  HANDLE file = CreateFileW(u"\\\\.\\TrevfsTestBuffered", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(file, GENERIC_WRITE, IoFileObjectType, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
  // Cleared after the open, so that only requests sent by AppendToDebugFile count.
  g_buffered_writes = 0;
  AppendToDebugFile(static_cast<PFILE_OBJECT>(object), "line\r\n", 6);
  EXPECT_EQ(g_buffered_writes, 0);
  // The reference and the handle go first, then the link, and last the driver object whose
  // dispatch routine they may still need.
  ObDereferenceObject(object);
  CloseHandle(file);
  IoDeleteSymbolicLink(&link);
  win::kernel::DestroyDriverObject(other);
}

}  // namespace
}  // namespace trevfstest
