// CDuplicatesController: the duplicate files area's controller. It owns the
// duplicate finder's client, writes the duplicates model of the
// application's model set and tells the views of every change; the
// application object connects the finder at start and hands it to the
// pages.
#pragma once

#include <QObject>
#include <QString>

#include "gui/clients/Nq2DuplicateScannerInterface.h"
#include "gui/core/ControllerHosts.h"
#include "gui/core/DuplicatesArea.h"

class CModelDuplicatesFreeSpace;

// What the duplicate files area's controller asks of the application that owns it.
class IDuplicatesHost : public IViewList, public IModelSetOwner, public ITrayProgress, public ISupportDialog {
 public:
  // The free-space area's drive list, read again with this area's.
  virtual void RefreshFreeSpaceDrives() = 0;
};

class CDuplicatesController : public QObject, public IDuplicatesController {
  Q_OBJECT

 public:
  explicit CDuplicatesController(IDuplicatesHost& host);

  CNq2DuplicateScannerInterface& Scanner() { return m_scanner; }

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

 public slots:
  void OnUpdateDuplicatesFreeSpaceProgress(QString text, int percent);
  void OnDuplicatesFreeSpaceCompleted();

 private:
  CModelDuplicatesFreeSpace& Model();
  void BroadcastDuplicatesChanged(unsigned flags);
  void SetSearchDrivesStatus(uint32_t status);
  void BeginDuplicatesRun();
  void EndDuplicatesRun();
  // A run the finder refused: nothing followed, the drives idle again.
  void AbandonDuplicatesRun();

  IDuplicatesHost& m_host;
  CNq2DuplicateScannerInterface m_scanner;
};
