// IRegistryController: what the registry cleaner's pages (the clean pane,
// its results, the left column's registry buttons, the cleaner's options)
// ask of their area. The application object hands the area's controller
// out; a test puts its own in place while it lives. Called on the GUI
// thread only; the cleaner's answers reach the views (IView) later. A bool
// result says whether the cleaner took the work.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

class IRegistryController {
 public:
  virtual ~IRegistryController() = default;

  virtual bool CleanRegistry() = 0;
  virtual bool FixRegistryAdvice() = 0;
  virtual void AnalyzeAllRegistry() = 0;
  virtual void AnalyzeRegistry() = 0;
  virtual void RollBackRegistry() = 0;
  virtual void StopRegistryCleaner() = 0;
  virtual void SetRegistryOptions(uint32_t options) = 0;
  virtual void ResetRegistryOptions() = 0;
  // IView::EnableRegistryFix on every view.
  virtual void EnableRegistryFix(bool enable) = 0;

  // What the cleaner says, for the pages that show it.
  virtual HRESULT IsRollBackAvailable(bool* available) = 0;
  virtual HRESULT GetBackupDir(std::u16string* folder) = 0;
  virtual HRESULT SetBackupDir(const std::u16string& folder) = 0;
  virtual HRESULT GetDefaultBackupDir(std::u16string* folder) = 0;
};
