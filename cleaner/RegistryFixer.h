// CRegistryFixer: the cleaner's writing passes, on the tool's worker
// thread: the clean pass that applies an advice issue by issue and keeps
// the issues it applied as the results, the rollback save that captures
// what a clean is about to change, and the roll back that writes a saved
// capture back. Each reports its progress codes through the module's
// INotifier and looks at the operation's stop event between steps.
#pragma once

#include <string>
#include <vector>

#include "cleaner/CleanerFaces.h"
#include "cleaner/RollbackFile.h"
#include "common/records/RegCleanerAdvice.h"
#include "win/registry.h"
#include "win/types.h"

// One advice issue reduced to what the rollback save needs.
struct PlannedChange {
  DWORD root = 0;
  std::u16string key_path;
  IssueActions actions;
};

class CRegistryFixer {
 public:
  CRegistryFixer(INotifier* notifier, HANDLE stop_event) : m_notifier(notifier), m_stop(stop_event) {}

  // Applies the nine lists in order into `results` (the issues applied
  // without error); a stop skips the categories not yet begun. Always 0.
  LONG Clean(const CRegCleanerAdvice& advice, CRegCleanerAdvice& results);
  void CleanCategory(const RegistryIssueList& list, RegistryIssueList& results);

  // Writes the rollback file for the advice (an empty capture deletes it);
  // 0, or the Win32 code of the capture or of the write.
  LONG SaveRollback(const CRegCleanerAdvice& advice, const std::u16string& path);
  // Reads the rollback file and applies it; 0, a Win32 code, or E_FAIL for
  // a file that is not a rollback file. `failures`, when given, gets the
  // records that could not be written back.
  LONG RollBack(const std::u16string& path, std::vector<RollbackFailure>* failures = nullptr);

 private:
  bool StopRequested() const;
  void Report(LONG code);

  INotifier* m_notifier;
  HANDLE m_stop;
};

// Applies one issue: 0 when it was applied, else the first Win32 error.
LSTATUS ApplyRegistryIssue(const RegistryIssue& issue);
// Deletes parent\name with all its subkeys; `name` may hold "\".
LSTATUS DeleteKeyTree(HKEY parent, const std::u16string& name);

void AppendPlannedChanges(const RegistryIssueList& list, std::vector<PlannedChange>& planned);
DWORD CaptureChanges(const std::vector<PlannedChange>& planned, RollbackList& list);
DWORD CaptureKeyTree(DWORD root, const std::u16string& path, RollbackList& list);
DWORD CaptureValue(DWORD root, const std::u16string& path, const std::u16string& name, RollbackRecord& record);
