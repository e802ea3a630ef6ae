// The smallest loadable driver: its entry succeeds and it can be unloaded.
// The name-case test loads it under services whose names differ only in case.
#include "win/kernel.h"

namespace {
void Unload(PDRIVER_OBJECT) {}
}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
