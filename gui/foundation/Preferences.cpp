/*
 * Reads and writes two preferences: the splash one directly in the registry, the exit one through
 * a shared QSettings object or, on Windows 2000, in the registry. The readers report no failure
 * but fall back to a default, true for the splash screen and false for exit on close.
 */
#include "gui/foundation/Preferences.h"

#include <QSettings>

#include "common/settings/ProductKey.h"
#include "gui/foundation/RegistryValues.h"
#include "gui/foundation/SystemQueries.h"
#include "win/core.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

const QString kPreferencesGroup = QStringLiteral("Preferences");
const QString kExitOnCloseSetting = QStringLiteral("Exit On Close");

}  // namespace

bool IsSplashScreenEnabled() {
  win::UniqueKey key;
  DWORD value = 0;
  // A stored value other than 1 turns the splash off; a key or value that cannot be read falls
  // through to true.
  if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) == ERROR_SUCCESS &&
      ReadDwordValue(key.Get(), u"ShowSplashScreen", value))
    return value == 1;
  return true;
}

HRESULT SetShowSplashScreen(bool show) {
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_CURRENT_USER, kProductKey, KEY_WRITE);
  // Skipped when the open failed, so that status keeps that first error.
  if (status == ERROR_SUCCESS) status = WriteDwordValue(key.Get(), u"ShowSplashScreen", show ? 1 : 0);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

QSettings& ApplicationSettings() {
  static QSettings* settings = [] {
    auto* opened = new QSettings;
    // This group is left open, so the exit setting's full key is "2.0/Preferences/Exit On Close".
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
           ReadDwordValue(key.Get(), u"ExitOnClose", value) && value == 1;
  }
  QSettings& settings = ApplicationSettings();
  settings.beginGroup(kPreferencesGroup);
  const QVariant value = settings.value(kExitOnCloseSetting);
  // The object is shared, so the group must be closed again: left open, the next call would look
  // under "Preferences/Preferences".
  settings.endGroup();
  return value.isValid() && value.canConvert<bool>() && value.toBool();
}

void SetExitOnClose(bool exit) {
  if (IsWindows2000()) {
    win::UniqueKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
      WriteDwordValue(key.Get(), u"ExitOnClose", exit ? 1 : 0);
    return;
  }
  QSettings& settings = ApplicationSettings();
  settings.beginGroup(kPreferencesGroup);
  settings.setValue(kExitOnCloseSetting, exit);
  settings.endGroup();
  settings.sync();  // stored now, not at some later turn of the event loop
}
