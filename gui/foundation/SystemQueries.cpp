#include "gui/foundation/SystemQueries.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <array>
#include <vector>

#include "common/settings/RegistryStream.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {
// Builds from this one on are Vista's.
constexpr DWORD kVistaFirstBuild = 5200;
}  // namespace

bool IsVistaOrLater() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) info.dwBuildNumber = 0;
  return info.dwBuildNumber >= kVistaFirstBuild;
}

HRESULT CreateElevatedInstance(HWND window, REFCLSID clsid, REFIID iid, void** result) {
  WCHAR guid[50] = {};
  if (StringFromGUID2(clsid, guid, 50) == 0) return E_INVALIDARG;
  const std::u16string moniker = u"Elevation:Administrator!new:" + std::u16string(guid);
  BIND_OPTS3 options{};
  options.cbStruct = sizeof options;
  options.dwClassContext = CLSCTX_LOCAL_SERVER;
  options.hwnd = window;
  return CoGetObject(moniker.c_str(), &options, iid, result);
}

bool GetWindowsVersion(DWORD& major, DWORD& minor, DWORD& product_type) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) return false;
  major = info.dwMajorVersion;
  minor = info.dwMinorVersion;
  product_type = info.wProductType;
  return true;
}

std::uint32_t ClassifyWindowsVersion(DWORD major, DWORD minor, DWORD product_type) {
  if (major == 7 && minor == 0 && product_type == VER_NT_WORKSTATION) return 64;
  if (major == 6 && minor == 0) return 1;
  if (major == 5 && minor == 2) return product_type == VER_NT_WORKSTATION ? 8 : 2;
  if (major == 5 && minor == 1) return 4;
  if (major == 5 && minor == 0) return kWindows2000Code;
  return 0;
}

bool GetWindowsVersionCode(std::uint32_t& code) {
  DWORD major = 0, minor = 0, product_type = 0;
  if (!GetWindowsVersion(major, minor, product_type)) return false;
  code = ClassifyWindowsVersion(major, minor, product_type);
  return true;
}

bool IsWindows2000() {
  std::uint32_t code = 0;
  return GetWindowsVersionCode(code) && (code & kWindows2000Code) != 0;
}

bool IsDunmarraInstalled() {
  static constexpr std::array<const char16_t*, 6> kKeys = {
      u"SOFTWARE\\Ostrel\\Dunmarra\\7.0", u"SOFTWARE\\Wow6432Node\\Ostrel\\Dunmarra\\7.0",
      u"SOFTWARE\\Ostrel\\Dunmarra\\8.0", u"SOFTWARE\\Wow6432Node\\Ostrel\\Dunmarra\\8.0",
      u"SOFTWARE\\Ostrel\\Dunmarra\\9.0", u"SOFTWARE\\Ostrel\\Dunmarra\\10.0",
  };
  for (const char16_t* path : kKeys) {
    win::UniqueKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE) == ERROR_SUCCESS) return true;
  }
  return false;
}

int OpenUpgradeUrl() {
  std::u16string address;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"UpgradeToProUrl", &address) !=
      ERROR_SUCCESS)
    return 1;
  // Only a web page goes to the browser: a file or program named in the
  // value would be started by the desktop instead.
  const QUrl url(QString::fromStdU16String(address).trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) || url.host().isEmpty())
    return 1;
  QDesktopServices::openUrl(url);
  return 0;
}

bool GroupsGrantAdministrators(const TOKEN_GROUPS& groups) {
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, &administrators)) {
    return false;
  }
  bool granted = false;
  for (DWORD i = 0; i < groups.GroupCount && !granted; ++i) {
    const SID_AND_ATTRIBUTES& group = groups.Groups[i];
    granted = (group.Attributes & SE_GROUP_ENABLED) && !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) &&
              EqualSid(group.Sid, administrators);
  }
  FreeSid(administrators);
  return granted;
}

bool IsUserAdmin() {
  win::UniqueHandle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, token.Put())) {
    if (GetLastError() != ERROR_NO_TOKEN) return false;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, token.Put())) return false;
  }
  DWORD needed = 0;
  if (GetTokenInformation(token.Get(), TokenGroups, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(TOKEN_GROUPS)) {
    return false;
  }
  // Held as pointers so that the group list is aligned for its pointers.
  std::vector<void*> buffer((needed + sizeof(void*) - 1) / sizeof(void*));
  if (!GetTokenInformation(token.Get(), TokenGroups, buffer.data(), needed, &needed)) return false;
  return GroupsGrantAdministrators(*reinterpret_cast<const TOKEN_GROUPS*>(buffer.data()));
}
