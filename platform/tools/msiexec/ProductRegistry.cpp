// Products live under the Uninstall key by product code; the links from
// upgrade codes and components to products are keys of the installer's own
// (one value a product) under SOFTWARE\Microsoft\Windows\CurrentVersion\Installer.
#include "platform/tools/msiexec/ProductRegistry.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace products {
namespace {

// Records installed products in the registry under HKEY_LOCAL_MACHINE and answers questions about
// them. A product has one key named by its code, while upgrade codes and components have keys
// whose value names are the codes of the products linked to them. Codes are upper-cased on the way
// in, so different spellings meet at the same key. Register and AddComponentUse create the links;
// Unregister and RemoveComponentUse take them away through RemoveLink, which also clears keys left
// empty. Readers of the links check IsInstalled, so a link without a registration does not count.
constexpr const char16_t* kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char16_t* kUpgradeCodesKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
constexpr const char16_t* kComponentsKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Components\\";

std::u16string W(const std::string& text) { return win::FromUtf8(text); }

std::string Upper(std::string text) {
  // std::toupper is defined only for unsigned char values and EOF, so a negative char must be
  // converted first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::u16string ProductKey(const std::string& code) { return kUninstallKey + W(Upper(code)); }

// A missing product, a missing value and an empty value all come back as "".
std::string ValueOf(const std::string& code, const char16_t* name) {
  std::u16string value;
  return win::registry::GetString(HKEY_LOCAL_MACHINE, ProductKey(code), name, &value) == 0 ? win::ToUtf8(value)
                                                                                           : std::string();
}

// A key that cannot be opened gives an empty list, the same as a key without values.
std::vector<std::string> ValueNames(const std::u16string& key_path) {
  std::vector<std::string> names;
  win::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, key.Put()) != 0) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The call replaces the size with the length of the name it found, so it must be set back to
    // the full buffer on each turn. That length leaves out the terminator and fits the string
    // constructor.
    DWORD size = 256;
    if (RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.push_back(win::ToUtf8(std::u16string(name, size)));
  }
  return names;
}

// The link key goes with its last value, and the keys above it that it
// leaves empty.
void RemoveLink(const std::u16string& key_path, const std::string& product_code) {
  // Only this product's value goes. While another product still has a value here, the key is not
  // empty and DeleteEmptyKeys leaves it.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, key_path, W(Upper(product_code)));
  DeleteEmptyKeys(HKEY_LOCAL_MACHINE, key_path);
}

// Takes the next part up to a dot. An exhausted stream and a part without leading digits both give
// 0, and "12b" gives 12.
unsigned long Field(std::istringstream& in) {
  std::string part;
  return std::getline(in, part, '.') ? std::strtoul(part.c_str(), nullptr, 10) : 0;
}

}  // namespace

bool KeyIsEmpty(HKEY root, const std::u16string& path, REGSAM view) {
  win::UniqueKey key;
  // A key that cannot be opened counts as not empty, which also ends the climb in DeleteEmptyKeys.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Put()) != 0) return false;
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != 0)
    return false;
  return subkeys == 0 && values == 0;
}

// Takes `path` by value because it shortens it while climbing. With A\B\C, where C is all that B
// holds and B all that A holds, it deletes A\B\C, then A\B, and stops at "A", which has no
// backslash left. A parent with another subkey or value ends the climb earlier.
void DeleteEmptyKeys(HKEY root, std::u16string path, REGSAM view) {
  while (path.find(u'\\') != std::u16string::npos && KeyIsEmpty(root, path, view)) {
    if (RegDeleteKeyExW(root, path.c_str(), view, 0) != 0) return;
    path.resize(path.rfind(u'\\'));
  }
}

bool SameCode(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

bool IsInstalled(const std::string& product_code) {
  // Without the test for an empty code, the path would name the Uninstall key itself, and its
  // existence would pass for an installed product.
  return !product_code.empty() && win::registry::KeyExists(HKEY_LOCAL_MACHINE, ProductKey(product_code));
}

void Register(const Registration& product) {
  const std::u16string key = ProductKey(product.code);
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", W(product.name));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"DisplayVersion", W(product.version));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"Publisher", W(product.manufacturer));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"InstallLocation", W(product.install_location));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"UninstallString", u"MsiExec.exe /X" + W(Upper(product.code)));
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"UpgradeCode", W(Upper(product.upgrade_code)));
  // An empty path or digest is not written, so registering a product again without one keeps the
  // value already there.
  if (!product.local_package.empty())
    win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"LocalPackage", W(product.local_package));
  if (!product.package_digest.empty())
    win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"PackageDigest", W(product.package_digest));
  // The link is a value named by the product code with empty data, so several products can share
  // one upgrade code and repeating it adds nothing.
  if (!product.upgrade_code.empty())
    win::registry::SetString(HKEY_LOCAL_MACHINE, kUpgradeCodesKey + W(Upper(product.upgrade_code)),
                             W(Upper(product.code)), u"");
}

void Unregister(const std::string& product_code) {
  // Must be read before the product's key is deleted at the end, since that key is the only place
  // this function learns the upgrade code from.
  const std::string upgrade_code = ValueOf(product_code, u"UpgradeCode");
  if (!upgrade_code.empty()) RemoveLink(kUpgradeCodesKey + W(upgrade_code), product_code);
  win::UniqueKey components;
  // The names are gathered first because RemoveLink can delete component keys, which would shift
  // the indexes of a running enumeration and skip some.
  std::vector<std::u16string> ids;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComponentsKey, 0, KEY_READ, components.Put()) == 0) {
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD size = 256;
      if (RegEnumKeyExW(components.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
      ids.emplace_back(name, size);
    }
  }
  // Closed before the removals, as the last of them may delete the Components key itself.
  components.Reset();
  for (const auto& id : ids) RemoveLink(kComponentsKey + id, product_code);
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, ProductKey(product_code).c_str());
}

std::string VersionOf(const std::string& product_code) { return ValueOf(product_code, u"DisplayVersion"); }
std::string LocalPackageOf(const std::string& product_code) { return ValueOf(product_code, u"LocalPackage"); }
std::string PackageDigestOf(const std::string& product_code) { return ValueOf(product_code, u"PackageDigest"); }

void SetLocalPackage(const std::string& product_code, const std::string& local_package) {
  win::registry::SetString(HKEY_LOCAL_MACHINE, ProductKey(product_code), u"LocalPackage", W(local_package));
}

// Codes come back as the value names spell them, in upper case when Register wrote them.
std::vector<std::string> ProductsOfUpgradeCode(const std::string& upgrade_code) {
  std::vector<std::string> codes;
  for (const auto& code : ValueNames(kUpgradeCodesKey + W(Upper(upgrade_code))))
    if (IsInstalled(code)) codes.push_back(code);
  return codes;
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  for (int field = 0; field < 4; ++field) {
    // Both streams advance on each turn, so the fields stay paired even when one version is
    // shorter.
    const unsigned long x = Field(left), y = Field(right);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void AddComponentUse(const std::string& component_id, const std::string& product_code) {
  win::registry::SetString(HKEY_LOCAL_MACHINE, kComponentsKey + W(Upper(component_id)), W(Upper(product_code)), u"");
}

void RemoveComponentUse(const std::string& component_id, const std::string& product_code) {
  RemoveLink(kComponentsKey + W(Upper(component_id)), product_code);
}

// The product's own link is skipped without regard to case, so a component used by it alone gives
// false. A component with no recorded users gives false too.
bool UsedByAnother(const std::string& component_id, const std::string& product_code) {
  for (const auto& user : ValueNames(kComponentsKey + W(Upper(component_id))))
    if (!SameCode(user, product_code) && IsInstalled(user)) return true;
  return false;
}

}  // namespace products
