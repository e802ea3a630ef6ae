#include "Preferences.h"

#include <QSettings>

#include "ProductKey.h"
#include "SystemQueries.h"
#include "win/core.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

const QString kPreferencesGroup = QStringLiteral("Preferences");
const QString kExitOnCloseSetting = QStringLiteral("Exit On Close");

bool ReadDword(HKEY key, const WCHAR* name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof value;
}

LSTATUS WriteDword(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

bool IsSplashScreenEnabled() {
  win::UniqueKey key;
  DWORD value = 0;
  if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) == ERROR_SUCCESS &&
      ReadDword(key.Get(), u"ShowSplashScreen", value))
    return value == 1;
  return true;
}

HRESULT SetShowSplashScreen(bool show) {
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_CURRENT_USER, kProductKey, KEY_WRITE);
  if (status == ERROR_SUCCESS) status = WriteDword(key.Get(), u"ShowSplashScreen", show ? 1 : 0);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

QSettings& ApplicationSettings() {
  static QSettings* settings = [] {
    auto* opened = new QSettings;
    opened->beginGroup(QStringLiteral("2.0"));
    return opened;
  }();
  return *settings;
}

bool IsExitOnClose() {
  if (IsWindows2000()) {
    win::UniqueKey key;
    DWORD value = 0;
    return key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS &&
           ReadDword(key.Get(), u"ExitOnClose", value) && value == 1;
  }
  QSettings& settings = ApplicationSettings();
  settings.beginGroup(kPreferencesGroup);
  const QVariant value = settings.value(kExitOnCloseSetting);
  settings.endGroup();
  return value.isValid() && value.canConvert<bool>() && value.toBool();
}

void SetExitOnClose(bool exit) {
  if (IsWindows2000()) {
    win::UniqueKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
      WriteDword(key.Get(), u"ExitOnClose", exit ? 1 : 0);
    return;
  }
  QSettings& settings = ApplicationSettings();
  settings.beginGroup(kPreferencesGroup);
  settings.setValue(kExitOnCloseSetting, exit);
  settings.endGroup();
}
