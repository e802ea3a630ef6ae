// IBrowser / CFileBrowser: one folder's entries through the platform's
// FindFirstFileW, so that image drives, which are no host folders, list
// like any other. Each operation holds the browser's lock.
#pragma once

#include <string>

#include "common/policy/Lockable.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

class IBrowser : public CLockable {
 public:
  ~IBrowser() override = default;
  virtual bool FindFirst(const std::u16string& directory) = 0;
  virtual bool FindNext() = 0;
  virtual std::u16string GetFileName() = 0;
  virtual void Close() = 0;
};

class CFileBrowser : public IBrowser {
 public:
  CFileBrowser();
  ~CFileBrowser() override;

  // Opens the search "<directory>\*" (no second backslash after a root);
  // the first entry is then current. False for an empty directory.
  bool FindFirst(const std::u16string& directory) override;
  bool FindNext() override;
  // The current entry's name; empty without one.
  std::u16string GetFileName() override;
  bool GetFindData(WIN32_FIND_DATAW* data);
  void Close() override;

 private:
  win::UniqueFindHandle m_search;
  WIN32_FIND_DATAW m_current{};
};
