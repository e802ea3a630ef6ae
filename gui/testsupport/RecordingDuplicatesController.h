// The duplicate files area's recording stand-in: while it lives,
// GetDuplicatesController() returns it. Operations are only recorded; what
// the finder found and keeps (its groups, file types and avoided folders)
// comes from the controller it stands in for, when there is one.
#pragma once

#include "gui/core/DuplicatesArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingDuplicatesController : public IDuplicatesController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingDuplicatesController(CCallRecorder* shared = nullptr);
  ~CRecordingDuplicatesController() override;

  bool StartDuplicatesScan() override;
  bool ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid,
                      const std::list<std::u16string>& avoid_with_subfolders) override;
  bool DeleteDuplicates() override;
  DuplicateMarks MarkedDuplicates() override;
  void StopDuplicates() override;
  void SetDuplicatesSection(uint32_t section) override;
  void EnableDuplicatesFix() override;
  void DisableDuplicatesFix() override;
  void SelectDuplicatesDrive(const std::u16string& root) override;
  void DeselectDuplicatesDrive(const std::u16string& root) override;
  void RefreshDuplicatesDrives() override;
  void SetDuplicatesCategoryValue(uint32_t value, uint32_t category) override;
  void SetDuplicatesCategoryExtensions(const std::list<std::u16string>& extensions, int file_group) override;
  HRESULT GetAdvice(DuplicateGroupList* advice) override;
  HRESULT GetResults(DuplicateGroupList* results) override;
  HRESULT GetCategoryValue(bool* on, int category) override;
  HRESULT GetCategoryExtensions(std::list<std::u16string>* extensions, int category) override;
  HRESULT GetAvoidDirectories(std::list<std::u16string>* folders) override;
  HRESULT SetAvoidDirectories(const std::list<std::u16string>& folders) override;
  HRESULT GetAvoidDirectoriesRecursive(std::list<std::u16string>* folders) override;
  HRESULT SetAvoidDirectoriesRecursive(const std::list<std::u16string>& folders) override;

 private:
  // The controller in place before this one, which answers the queries.
  IDuplicatesController* m_answering = nullptr;
  // The stand-in to put back at the end (null: the application's).
  IDuplicatesController* m_previous = nullptr;
};
