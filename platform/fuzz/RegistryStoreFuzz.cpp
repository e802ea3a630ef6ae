// Fuzz target: an account's registry store, the SQLite file under
// registry/users/ that the account owns and may write however it likes,
// opened by root's registry as HKEY_USERS\<SID>. Every key is walked (its
// subkeys, values and stored security descriptor read), then a value and a
// key are written. A damaged or crafted store gives an error for that hive
// alone: the machine hive keeps what it held.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "platform/registry/Hives.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sharedfolder.h"
#include "win/text.h"

namespace {

constexpr char16_t kName[] = u"S-1-5-21-1847392017-2847163050-3381920471-7778";
constexpr char16_t kMarkKey[] = u"Software\\FuzzStoreMark";
constexpr char16_t kMark[] = u"kept as it was";
// Deeper than any store the platform writes; a crafted one may nest further.
constexpr int kMaxDepth = 40;
constexpr DWORD kMaxEntries = 200;

std::u16string MachineMark() {
  std::u16string text;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, kMarkKey, u"Mark", &text) != ERROR_SUCCESS) return u"<none>";
  return text;
}

void Walk(HKEY key, int depth) {
  DWORD subkeys = 0, values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  std::vector<BYTE> security(4096);
  DWORD security_size = static_cast<DWORD>(security.size());
  RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                    security.data(), &security_size);
  for (DWORD i = 0; i < kMaxEntries; ++i) {
    WCHAR name[256];
    DWORD name_size = 256, type = 0;
    BYTE data[512];
    DWORD data_size = sizeof data;
    const LSTATUS status = RegEnumValueW(key, i, name, &name_size, nullptr, &type, data, &data_size);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
  }
  if (depth >= kMaxDepth) return;
  for (DWORD i = 0; i < kMaxEntries; ++i) {
    WCHAR name[256];
    DWORD name_size = 256;
    if (RegEnumKeyExW(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    Walk(child, depth + 1);
    RegCloseKey(child);
  }
}

}  // namespace

int FuzzRegistryStore(const std::uint8_t* data, std::size_t size) {
  if (!FuzzMachine()) std::abort();
  static const bool marked = win::registry::SetString(HKEY_LOCAL_MACHINE, kMarkKey, u"Mark", kMark) == ERROR_SUCCESS;
  if (!marked) std::abort();
  win::registry::DropUserHive(kName);
  const std::filesystem::path file = win::registry::RegistryFolder() / "users" / (win::ToUtf8(kName) + ".db");
  if (!win::ReplaceSharedFile(file, std::string_view(reinterpret_cast<const char*>(data), size), 0600)) std::abort();
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_USERS, kName, 0, KEY_READ | KEY_WRITE, &root) == ERROR_SUCCESS) {
    Walk(root, 0);
    const WCHAR text[] = u"written";
    RegSetValueExW(root, u"Written", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    HKEY made = nullptr;
    if (RegCreateKeyExW(root, u"Made\\Below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr) == ERROR_SUCCESS)
      RegCloseKey(made);
    RegCloseKey(root);
  }
  // Whatever the store held, root's own hive is as it was.
  if (MachineMark() != kMark) std::abort();
  win::registry::DropUserHive(kName);
  return 0;
}
