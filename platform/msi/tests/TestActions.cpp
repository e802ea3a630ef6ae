// Custom actions for the session tests: one that reports a property back
// through a log record, one that fails.
#include "win/msi.h"

extern "C" CALVORIX_EXPORT UINT EchoProperty(MSIHANDLE install) {
  WCHAR value[260];
  DWORD size = 260;
  if (MsiGetPropertyW(install, u"ECHO", value, &size) != 0) return 1603;
  MSIHANDLE record = MsiCreateRecord(2);
  MsiRecordSetStringW(record, 0, u"echo [1] ([2])");
  MsiRecordSetStringW(record, 1, value);
  MsiRecordSetInteger(record, 2, static_cast<int>(size));
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
  return 0;
}

extern "C" CALVORIX_EXPORT UINT Fail(MSIHANDLE) { return 1603; }
