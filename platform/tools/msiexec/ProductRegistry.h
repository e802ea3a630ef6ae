// What the machine's installer keeps about installed products: each
// product's registration (the Uninstall key), the products that share an
// upgrade code, and which products use each component, so that removing one
// product never takes away a component another still uses.
#pragma once

#include <string>
#include <vector>

#include "win/registry.h"

namespace products {

// Registry keys the installer removes when it leaves them empty, in the
// registry view `view` names (KEY_WOW64_32KEY or KEY_WOW64_64KEY; 0 the
// native one).
bool KeyIsEmpty(HKEY root, const std::u16string& path, REGSAM view = 0);
// `path` and then its parents while they are empty; keys at the top of a
// hive stay.
void DeleteEmptyKeys(HKEY root, std::u16string path, REGSAM view = 0);

// The codes as the package spells them ("{…}"), compared without case.
struct Registration {
  std::string code;
  std::string name, version, manufacturer, install_location, upgrade_code;
  std::string local_package;   // the machine path of the package kept for removal and repair
  std::string package_digest;  // the SHA-256 of the package installed, in hex
};

bool SameCode(const std::string& a, const std::string& b);
bool IsInstalled(const std::string& product_code);
void Register(const Registration& product);
// Its registration, its upgrade code's link and its uses of components.
void Unregister(const std::string& product_code);
std::string VersionOf(const std::string& product_code);
std::string LocalPackageOf(const std::string& product_code);
void SetLocalPackage(const std::string& product_code, const std::string& local_package);
// The digest of the package the product was installed from ("" when none
// was recorded).
std::string PackageDigestOf(const std::string& product_code);
std::vector<std::string> ProductsOfUpgradeCode(const std::string& upgrade_code);

// Negative, zero or positive as "a.b.c.d" `a` is below, equal to or above
// `b` (missing fields count as 0).
int CompareVersions(const std::string& a, const std::string& b);

void AddComponentUse(const std::string& component_id, const std::string& product_code);
void RemoveComponentUse(const std::string& component_id, const std::string& product_code);
// Whether a product other than `product_code` uses the component.
bool UsedByAnother(const std::string& component_id, const std::string& product_code);

}  // namespace products
