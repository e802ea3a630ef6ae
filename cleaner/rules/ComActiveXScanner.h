// The COM/ActiveX category: class, application and type-library
// registrations under HKEY_LOCAL_MACHINE that point at files or services
// that are gone. Every issue has root 3 and no account; a run's issues come
// grouped, CLSID then AppID then TypeLib, each group in name order.
#pragma once

#include <string>
#include <vector>

#include "cleaner/FileNameSet.h"
#include "cleaner/Notifier.h"
#include "cleaner/ScanUtilities.h"
#include "common/records/RegCleanerAdvice.h"

class CComActiveXScanner {
 public:
  CComActiveXScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string clsid_key,
                     std::u16string classes_key, std::u16string appid_key, std::u16string typelib_key,
                     std::u16string interface_key);

  void Run(RegistryIssueList& list);

  // The rules, each judging one GUID-named key below its open category
  // key into its actions.
  void JudgeClsid(HKEY clsids, const std::u16string& guid, IssueActions& actions) const;
  void JudgeAppId(HKEY appids, const std::u16string& guid, IssueActions& actions) const;
  void JudgeTypeLib(HKEY typelibs, const std::u16string& guid, IssueActions& actions) const;

 private:
  using Rule = void (CComActiveXScanner::*)(HKEY, const std::u16string&, IssueActions&) const;
  void Collect(const std::u16string& category_key, Rule rule, NameMap<IssueActions>& map) const;
  bool VersionPasses(HKEY typelib, const std::u16string& version) const;
  bool IsBrokenReference(const std::u16string& text) const;

  INotifier* m_notifier;
  const FileNameSet& m_file_names;
  NameMap<IssueActions> m_clsids;
  NameMap<IssueActions> m_appids;
  NameMap<IssueActions> m_typelibs;
  NameSet m_services;
  std::u16string m_clsid_key;
  std::u16string m_classes_key;
  std::u16string m_appid_key;
  std::u16string m_typelib_key;
  std::u16string m_interface_key;
};
