// The registry cleaning area's recording stand-in: while it lives,
// GetRegistryController() returns it. Operations are only recorded; the
// cleaner's answers, and the fix button's state for the views, come from
// the controller it stands in for, when there is one.
#pragma once

#include "gui/core/RegistryArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingRegistryController : public IRegistryController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingRegistryController(CCallRecorder* shared = nullptr);
  ~CRecordingRegistryController() override;

  bool CleanRegistry() override;
  bool FixRegistryAdvice() override;
  void AnalyzeAllRegistry() override;
  void AnalyzeRegistry() override;
  void RollBackRegistry() override;
  void StopRegistryCleaner() override;
  void SetRegistryOptions(uint32_t options) override;
  void ResetRegistryOptions() override;
  void EnableRegistryFix(bool enable) override;
  HRESULT IsRollBackAvailable(bool* available) override;
  HRESULT GetBackupDir(std::u16string* folder) override;
  HRESULT SetBackupDir(const std::u16string& folder) override;
  HRESULT GetDefaultBackupDir(std::u16string* folder) override;

 private:
  // The controller in place before this one, which answers the queries.
  IRegistryController* m_answering = nullptr;
  // The stand-in to put back at the end (null: the application's).
  IRegistryController* m_previous = nullptr;
};
