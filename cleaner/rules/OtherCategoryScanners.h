// The rules of seven categories: Startup (Run values naming missing
// programs, per user hive and for the machine), Shared DLLs (value names
// naming missing libraries), Fonts (value data naming missing font files),
// Application Info (App Paths entries naming missing programs), Shared
// Folders (shares whose folder is gone), Help Files (help files that are
// gone) and MRU List (RunMRU entries naming missing programs, rewritten with
// the sound ones). Each scanner only reads; keys and values that cannot be
// read yield nothing.
#pragma once

#include <string>

#include "cleaner/FileNameSet.h"
#include "cleaner/Notifier.h"
#include "cleaner/ScanUtilities.h"
#include "common/records/RegCleanerAdvice.h"
#include "win/registry.h"

// The key checks, each judging one open key.
IssueActions CheckValueDataFiles(HKEY key, const FileNameSet& file_names);
IssueActions CheckValueNameFiles(HKEY key, const FileNameSet& file_names);
IssueActions CheckHelpFileValues(HKEY key, const FileNameSet& file_names);
IssueActions CheckAppPathSubkeys(HKEY key, const FileNameSet& file_names);
IssueActions CheckShares(HKEY key);
IssueActions CheckRunMru(HKEY key, const FileNameSet& file_names);

class CStartupScanner {
 public:
  CStartupScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string user_key_path,
                  std::u16string machine_key_path);
  void Run(RegistryIssueList& list);

 private:
  INotifier* m_notifier;
  FileNameSet m_file_names;
  NameMap<IssueActions> m_user_findings;
  IssueActions m_machine_findings;
  std::u16string m_user_key_path;
  std::u16string m_machine_key_path;
};

// One machine key judged by one check (Shared DLLs, Fonts).
class CSingleKeyScanner {
 public:
  using Check = IssueActions (*)(HKEY, const FileNameSet&);
  CSingleKeyScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string key_path, Check check);
  void Run(RegistryIssueList& list);

 private:
  INotifier* m_notifier;
  FileNameSet m_file_names;
  IssueActions m_findings;
  std::u16string m_key_path;
  Check m_check;
};

class CSharedDllsScanner : public CSingleKeyScanner {
 public:
  CSharedDllsScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string key_path)
      : CSingleKeyScanner(notifier, file_names, std::move(key_path), CheckValueNameFiles) {}
};

class CFontsScanner : public CSingleKeyScanner {
 public:
  CFontsScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string key_path)
      : CSingleKeyScanner(notifier, file_names, std::move(key_path), CheckValueDataFiles) {}
};

// Two machine keys, each judged by its own check (Application Info, Help
// Files); a key without a check is opened and judged no further.
class CTwoKeyScanner {
 public:
  using Check = IssueActions (*)(HKEY, const FileNameSet&);
  CTwoKeyScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string first_key_path,
                 std::u16string second_key_path, Check first_check, Check second_check);
  void Run(RegistryIssueList& list);

 private:
  INotifier* m_notifier;
  FileNameSet m_file_names;
  IssueActions m_first_findings;
  IssueActions m_second_findings;
  std::u16string m_first_key_path;
  std::u16string m_second_key_path;
  Check m_first_check;
  Check m_second_check;
};

class CAppInfoScanner : public CTwoKeyScanner {
 public:
  // Nothing under Uninstall is judged.
  CAppInfoScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string app_paths,
                  std::u16string uninstall)
      : CTwoKeyScanner(notifier, file_names, std::move(app_paths), std::move(uninstall), CheckAppPathSubkeys, nullptr) {
  }
};

class CHelpFilesScanner : public CTwoKeyScanner {
 public:
  CHelpFilesScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string help, std::u16string html_help)
      : CTwoKeyScanner(notifier, file_names, std::move(help), std::move(html_help), CheckHelpFileValues,
                       CheckHelpFileValues) {}
};

class CSharedFoldersScanner {
 public:
  explicit CSharedFoldersScanner(INotifier* notifier);
  void Run(RegistryIssueList& list);

 private:
  INotifier* m_notifier;
  IssueActions m_findings;
};

class CMruScanner {
 public:
  CMruScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string key_path);
  void Run(RegistryIssueList& list);

 private:
  INotifier* m_notifier;
  FileNameSet m_file_names;
  NameMap<IssueActions> m_user_findings;
  std::u16string m_key_path;
};
