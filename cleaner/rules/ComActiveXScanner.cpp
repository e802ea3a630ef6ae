// The COM/ActiveX rules.
#include "cleaner/rules/ComActiveXScanner.h"

#include "cleaner/FileReference.h"
#include "cleaner/RegistryAccess.h"
#include "cleaner/rules/CategoryScanners.h"
#include "win/errors.h"
#include "win/strings.h"

namespace {

const char16_t* const kClassServerKeys[] = {u"DefaultIcon", u"ToolBoxBitmap32", u"InprocHandler32", u"InprocServer32",
                                            u"LocalServer32"};

// The default value of a key (below HKEY_LOCAL_MACHINE unless a parent
// key is given), when it can be read.
bool ReadDefaultValue(const std::u16string& key, std::u16string& text, HKEY parent = HKEY_LOCAL_MACHINE) {
  RegKeyHolder holder;
  if (holder.Open(parent, key, KEY_READ) != ERROR_SUCCESS) return false;
  return win::registry::ReadString(holder.Get(), nullptr, text) == ERROR_SUCCESS;
}

std::vector<std::u16string> SubkeyNames(HKEY parent, const std::u16string& key) {
  std::vector<std::u16string> names;
  RegKeyHolder holder;
  if (holder.Open(parent, key, KEY_READ) == ERROR_SUCCESS) EnumSubKeyNames(holder.Address(), names);
  return names;
}

// Whether the registry would open `name` as one of the listed subkeys: the
// same case table as its own look-up, not only A to Z.
bool Contains(const std::vector<std::u16string>& names, std::u16string_view name) {
  const auto same = [&](const std::u16string& one) {
    if (one.size() != name.size()) return false;
    for (std::size_t i = 0; i < one.size(); ++i)
      if (towupper(one[i]) != towupper(name[i])) return false;
    return true;
  };
  for (const std::u16string& one : names)
    if (same(one)) return true;
  return false;
}

}  // namespace

CComActiveXScanner::CComActiveXScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string clsid_key,
                                       std::u16string classes_key, std::u16string appid_key, std::u16string typelib_key,
                                       std::u16string interface_key)
    : m_notifier(notifier),
      m_file_names(file_names),
      m_clsid_key(std::move(clsid_key)),
      m_classes_key(std::move(classes_key)),
      m_appid_key(std::move(appid_key)),
      m_typelib_key(std::move(typelib_key)),
      m_interface_key(std::move(interface_key)) {}

void CComActiveXScanner::Run(RegistryIssueList& list) {
  m_services.clear();
  for (std::u16string& name : SubkeyNames(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services"))
    m_services.insert(std::move(name));
  Collect(m_clsid_key, &CComActiveXScanner::JudgeClsid, m_clsids);
  // Without the list of installed services every AppID of a service would
  // look orphaned: the rule is skipped rather than judge blind.
  if (!m_services.empty()) Collect(m_appid_key, &CComActiveXScanner::JudgeAppId, m_appids);
  Collect(m_typelib_key, &CComActiveXScanner::JudgeTypeLib, m_typelibs);
  EmitMapIssues(m_clsid_key, m_clsids, list);
  EmitMapIssues(m_appid_key, m_appids, list);
  EmitMapIssues(m_typelib_key, m_typelibs, list);
}

// The category key is opened once and each GUID's key below it: opening
// every key by its full path from the root walked the whole path again.
void CComActiveXScanner::Collect(const std::u16string& category_key, Rule rule, NameMap<IssueActions>& map) const {
  map.clear();
  RegKeyHolder category;
  if (category.Open(HKEY_LOCAL_MACHINE, category_key, KEY_READ) != ERROR_SUCCESS) return;
  std::vector<std::u16string> names;
  EnumSubKeyNames(category.Address(), names);
  for (std::u16string& name : names) {
    if (!IsGuidText(name)) continue;
    IssueActions actions;
    (this->*rule)(category.Get(), name, actions);
    map.insert_or_assign(std::move(name), std::move(actions));
  }
}

bool CComActiveXScanner::IsBrokenReference(const std::u16string& text) const {
  return !text.empty() && !IsUncPath(text) && IsInvalidFileReference(text, m_file_names) != 0;
}

void CComActiveXScanner::JudgeClsid(HKEY clsids, const std::u16string& guid, IssueActions& actions) const {
  actions.Reset();
  RegKeyHolder holder;
  if (holder.Open(clsids, guid, KEY_READ) != ERROR_SUCCESS) return;
  // One listing of the class's subkeys instead of an open of each of the
  // five server keys, of which a class has one or two.
  std::vector<std::u16string> present;
  EnumSubKeyNames(holder.Address(), present);
  for (const char16_t* server : kClassServerKeys) {
    if (!Contains(present, server)) continue;
    std::u16string text;
    if (!ReadDefaultValue(server, text, holder.Get()) || !IsBrokenReference(text)) continue;
    actions.subkey_names.emplace_back(server);
    actions.flags = kDeleteSubkeys;
  }
}

void CComActiveXScanner::JudgeAppId(HKEY appids, const std::u16string& guid, IssueActions& actions) const {
  actions.Reset();
  // The subkey LocalService, not the value of that name.
  std::u16string service;
  if (!ReadDefaultValue(guid + u"\\LocalService", service, appids)) return;
  if (m_services.count(service)) return;
  actions.flags = kDeleteKey;
}

void CComActiveXScanner::JudgeTypeLib(HKEY typelibs, const std::u16string& guid, IssueActions& actions) const {
  actions.Reset();
  RegKeyHolder holder;
  if (holder.Open(typelibs, guid, KEY_READ) != ERROR_SUCCESS) return;
  std::vector<std::u16string> versions;
  EnumSubKeyNames(holder.Address(), versions);
  bool every_version_failed = true;
  for (const std::u16string& version : versions) {
    if (VersionPasses(holder.Get(), version)) {
      every_version_failed = false;
      continue;
    }
    actions.subkey_names.push_back(version);
    actions.flags = kDeleteSubkeys;
  }
  if (every_version_failed && !versions.empty()) actions.flags = kDeleteKey;
}

bool CComActiveXScanner::VersionPasses(HKEY typelib, const std::u16string& version) const {
  RegKeyHolder holder;
  if (holder.Open(typelib, version, KEY_READ) != ERROR_SUCCESS) return true;
  std::vector<std::u16string> locales;
  EnumSubKeyNames(holder.Address(), locales);
  for (const std::u16string& locale : locales) {
    std::u16string file;
    if (!ReadDefaultValue(locale + u"\\win32", file, holder.Get())) continue;
    if (!IsUncPath(file) && IsInvalidFileReference(file, m_file_names) != 0) return false;
  }
  return true;
}

void ScanComActiveX(INotifier* notifier, const FileNameSet& file_names, const KeySet& keys, RegistryIssueList& list) {
  if (keys.size() < 5) return;
  CComActiveXScanner scanner(notifier, file_names, keys[0], keys[1], keys[2], keys[3], keys[4]);
  scanner.Run(list);
}
