// The File Extensions category: extension keys of the machine's class
// store whose ProgID is gone (deleted whole), broken icons and shell
// commands of the ProgIDs they name and of the application keys (deleted
// as subkeys), and users' Open With lists with broken entries (rewritten
// with the sound ones). It only reads; keys that do not open yield nothing.
#pragma once

#include <string>
#include <vector>

#include "cleaner/FileNameSet.h"
#include "cleaner/Notifier.h"
#include "cleaner/ScanUtilities.h"
#include "common/records/RegCleanerAdvice.h"
#include "win/registry.h"

class CFileExtensionScanner {
 public:
  CFileExtensionScanner(INotifier* notifier, const FileNameSet& file_names, std::u16string classes_path,
                        std::u16string applications_path, std::u16string file_exts_path);

  void Run(RegistryIssueList& list);

  IssueActions CheckExtensionKey(const std::u16string& extension) const;
  IssueActions CheckProgIdKey(const std::u16string& prog_id) const;
  IssueActions CheckApplicationKey(const std::u16string& name) const;
  IssueActions CheckOpenWithList(const std::u16string& sid, const std::u16string& extension) const;

 private:
  void CollectExtensions(NameSet& extensions, NameSet& prog_ids) const;
  void ScanApplications();
  void ScanUserFileExts(const std::u16string& sid);
  void CheckDefaultIcon(HKEY key, IssueActions& actions) const;
  void CheckShellCommands(HKEY key, IssueActions& actions) const;
  // A key of the class store (`name` alone for an empty classes path).
  std::u16string ClassPath(const std::u16string& name) const;
  bool IsBroken(const std::u16string& text) const;

  INotifier* m_notifier;
  FileNameSet m_file_names;
  NameMap<IssueActions> m_extensions;
  NameMap<IssueActions> m_prog_ids;
  NameMap<IssueActions> m_applications;
  NameMap<NameMap<IssueActions>> m_user_lists;
  std::u16string m_classes_path;
  std::u16string m_applications_path;
  std::u16string m_file_exts_path;
};
