// Custom actions for the session and installer-program tests: one that
// reports a property back through a log record, one that fails, one that
// keeps its deferred data in the registry, one that renames a file, one
// that waits for the test.
#include "win/fs.h"
#include "win/msi.h"
#include "win/registry.h"
#include "win/sync.h"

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

// Keeps the data the installer handed a deferred action, where a test can
// read it back.
extern "C" CALVORIX_EXPORT UINT RecordData(MSIHANDLE install) {
  WCHAR value[260];
  DWORD size = 260;
  if (MsiGetPropertyW(install, u"CustomActionData", value, &size) != 0) return 1603;
  return win::registry::SetString(HKEY_LOCAL_MACHINE, u"Software\\CvxMsiTest", u"Data", value) == 0 ? 0 : 1603;
}

// Renames the file SWAPFROM names over the one SWAPTO names, as another
// account that owns the package's folder could while an installation runs.
extern "C" CALVORIX_EXPORT UINT SwapPackage(MSIHANDLE install) {
  WCHAR from[260], to[260];
  DWORD from_size = 260, to_size = 260;
  if (MsiGetPropertyW(install, u"SWAPFROM", from, &from_size) != 0 ||
      MsiGetPropertyW(install, u"SWAPTO", to, &to_size) != 0)
    return 1603;
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : 1603;
}

// Tells the test that the installation has come this far, then waits for
// its word: the test acts on the installer's window in between.
extern "C" CALVORIX_EXPORT UINT WaitForWord(MSIHANDLE) {
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, u"CvxMsiTestWaiting");
  HANDLE word = CreateEventW(nullptr, TRUE, FALSE, u"CvxMsiTestWord");
  if (!waiting || !word) return 1603;
  SetEvent(waiting);
  const DWORD waited = WaitForSingleObject(word, 600000);
  CloseHandle(waiting);
  CloseHandle(word);
  return waited == WAIT_OBJECT_0 ? 0 : 1603;
}
