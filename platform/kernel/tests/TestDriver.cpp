// A driver for the loader tests: its entry succeeds and it can be unloaded.
// It calls nothing of the platform, so the test's own copy of the kernel
// layer loads it.
#include "win/kernel.h"

namespace {
void Unload(PDRIVER_OBJECT) {}
}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
