// The drive optimisation area's recording stand-in: while it lives,
// GetOptimizeController() returns it. Operations are only recorded; the
// engine's answers about a drive come from the controller it stands in for,
// when there is one.
#pragma once

#include "gui/core/OptimizeArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingOptimizeController : public IOptimizeController, public CCallRecorder {
  Q_OBJECT

 public:
  // Records into `shared`'s log when given.
  explicit CRecordingOptimizeController(CCallRecorder* shared = nullptr);
  ~CRecordingOptimizeController() override;

  void SetSelectedDrives(const std::list<std::u16string>& volumes) override;
  void OptimizeStart(OptimizeMode mode) override;
  void OptimizeMultiStart() override;
  void OptimizeStop() override;
  void ShowDriveProperties() override;
  void RefreshCurrentDriveMap() override;
  void SetFoundFile(const std::u16string& volume, const std::vector<uint32_t>& extents,
                    const std::u16string& file) override;
  void RefreshOptimizeDrives() override;
  HRESULT GetFileExtents(const std::u16string& volume, const std::u16string& file, std::set<uint32_t>* blocks) override;
  HRESULT GetVolumeLabel(const std::u16string& volume, std::u16string* label) override;

 private:
  // The controller in place before this one, which answers the queries.
  IOptimizeController* m_answering = nullptr;
  // The stand-in to put back at the end (null: the application's).
  IOptimizeController* m_previous = nullptr;
};
