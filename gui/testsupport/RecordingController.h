// A controller that records what the pages ask of it, for tests that must
// observe a call: the test hands it to the widget it makes, in the place of
// the application object; everything else (the areas' own controllers,
// models, views, settings) stays the real application's.
#pragma once

#include "gui/core/Controller.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingController : public IController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingController(CCallRecorder* shared = nullptr);
  CRecordingController(const CRecordingController&) = delete;
  CRecordingController& operator=(const CRecordingController&) = delete;

  void SetPane(uint32_t area) override;
  uint32_t GetPane() override;
  void SetSkin(uint32_t skin) override;
  void ShowOptimizerWizard() override;
  bool ShowOptimizerWizardMode1() override;
  bool AnalyzeAll(int ignored) override;
  void CheckForUpdates() override;
  void RequestFinalAction(const std::u16string& text, int kind) override;

 private:
  uint32_t m_pane = 1;
};
