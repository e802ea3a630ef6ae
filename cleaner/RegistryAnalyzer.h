// The analysis pass: builds the index of the file names on the fixed
// drives, then runs each selected category's scanner over the machine's
// keys and over those of the 32-bit view, appending the issues to the
// category's list of the advice. Progress goes to the module as progress
// codes; the stop event is looked at between steps.
#pragma once

#include <string>
#include <vector>

#include "cleaner/FileNameSet.h"
#include "cleaner/Notifier.h"
#include "common/records/RegCleanerAdvice.h"
#include "win/types.h"

// Progress codes of the analysis pass.
enum AnalysisProgressCode : std::int32_t {
  kDriveWalkStarted = 1000,   // before the walk of a fixed drive, with its root
  kDriveWalkFinished = 1001,  // after it, with the same root
  kCategoryStarted = 1002,    // + 2·i before category i, empty text
  kCategoryFinished = 1003,   // + 2·i after category i, empty text
};

// The option bits the pass reads: one per category, list i for bit 1 << i.
inline constexpr DWORD kAnalysisCategoryBits = 0x1FF;

class CRegistryAnalyzer {
 public:
  // Neither is owned; the stop event is a manual-reset event (or null).
  CRegistryAnalyzer(INotifier* notifier, HANDLE stop_event);

  // Empties the advice and fills it. The status is always 0; a stop keeps
  // what the categories that ran appended.
  std::int32_t Analyze(DWORD options, CRegCleanerAdvice& advice);

  const FileNameSet& FileNames() const { return m_file_names; }

 private:
  bool Stopped() const;
  void Report(std::int32_t code, const std::u16string& text);
  // False when the stop event ended the index.
  bool BuildFileNameIndex();

  INotifier* m_notifier;
  HANDLE m_stop_event;
  FileNameSet m_file_names;
};

// The roots ("C:\") of the machine's drives in the order the system gives
// them, with `fixed_only` only the fixed ones. Always 0.
DWORD GetLogicalDriveList(bool fixed_only, std::vector<std::u16string>& roots);

// The recursive walk that collects file names: every file below a folder,
// hidden and system ones included, without entering or recording reparse
// points; a folder that cannot be searched adds nothing.
class CFileNameWalker {
 public:
  CFileNameWalker(bool recursive, HANDLE stop_event) : m_recursive(recursive), m_stop_event(stop_event) {}
  // False when the stop event ended the walk.
  bool CollectFileNames(const std::u16string& folder);
  FileNameSet& Names() { return m_names; }

 private:
  bool m_recursive;
  FileNameSet m_names;
  HANDLE m_stop_event;
};
