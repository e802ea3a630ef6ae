// The installer library's shared frame (see InstallerFrame.h). Every
// message is one record, closed again at once; the installer's answer is
// not looked at.
#include "install/actions/InstallerFrame.h"

#include <atomic>

#include "win/errors.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/winuser.h"

namespace {

// Carries the installer calls that the custom actions share. The three message functions hand a
// pattern and its fields to SendRecord, and both Windows tests compare what ReadVersion fills in.
// InstallerPause calls the function held in g_pause, the one piece of shared state, which
// SetInstallerPause swaps.
constexpr DWORD kPropertyChars = 260;

// Without an object, or when the wait itself fails, Sleep still takes up the time, so a polling
// loop cannot use up its tries at once.
void DefaultPause(DWORD milliseconds, HANDLE object) {
  if (!object || WaitForSingleObject(object, milliseconds) == WAIT_FAILED) Sleep(milliseconds);
}

std::atomic<InstallerPauseFunction> g_pause{&DefaultPause};

void SendRecord(MSIHANDLE install, INSTALLMESSAGE type, const std::u16string& pattern, const DWORD* value,
                const std::u16string* text) {
  MSIHANDLE record = MsiCreateRecord(2);
  if (record == 0) return;
  MsiRecordSetStringW(record, 0, pattern.c_str());
  if (value) MsiRecordSetInteger(record, 1, static_cast<int>(*value));
  if (text) MsiRecordSetStringW(record, 2, text->c_str());
  MsiProcessMessage(install, type, record);
  MsiCloseHandle(record);
}

bool ReadVersion(OSVERSIONINFOW& info) {
  info = {};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) != FALSE;
}

}  // namespace

UINT ReadProperty(MSIHANDLE install, const char16_t* name, std::u16string& value) {
  WCHAR buffer[kPropertyChars] = {};
  // Goes in as the buffer's size with the terminator and comes back as the length without it, so
  // 259 characters is the longest value that fits.
  DWORD size = kPropertyChars;
  UINT result = MsiGetPropertyW(install, name, buffer, &size);
  if (result != ERROR_SUCCESS) return result;
  value.assign(buffer, size);
  return ERROR_SUCCESS;
}

void ShowInstallerMessage(MSIHANDLE install, const std::u16string& text) {
  SendRecord(install, INSTALLMESSAGE_USER | MB_OK | MB_ICONINFORMATION, text, nullptr, nullptr);
}

void LogActionFailure(MSIHANDLE install, const std::u16string& step, DWORD code) {
  SendRecord(install, INSTALLMESSAGE_INFO, u"Function [2] failed with errorcode [1]", &code, &step);
}

void LogActionValue(MSIHANDLE install, const std::u16string& text, DWORD value) {
  SendRecord(install, INSTALLMESSAGE_INFO, u"[2] = [1].", &value, &text);
}

bool IsWindowsMajorVersion6() {
  OSVERSIONINFOW info;
  return ReadVersion(info) && info.dwMajorVersion == 6;
}

bool IsWindows2000() {
  OSVERSIONINFOW info;
  return ReadVersion(info) && info.dwMajorVersion == 5 && info.dwMinorVersion == 0;
}

void InstallerPause(DWORD milliseconds, HANDLE object) { g_pause.load()(milliseconds, object); }

// A null argument puts DefaultPause back; the result is the function replaced, for the caller to
// restore.
InstallerPauseFunction SetInstallerPause(InstallerPauseFunction pause) {
  return g_pause.exchange(pause ? pause : &DefaultPause);
}
