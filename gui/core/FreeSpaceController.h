// CFreeSpaceController: the free-space area's controller. It owns the
// temporary-file and recycle-bin cleaner's client and the space explorer's
// list of registered extensions, writes the free-space model of the
// application's model set and tells the views of every change; the
// application object connects the cleaner at start and hands it to the
// pages.
#pragma once

#include <QObject>
#include <QString>

#include "gui/clients/Nq2TempRecycleCleanInterface.h"
#include "gui/core/ControllerHosts.h"
#include "gui/core/FileLiteInterface.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/RunNotices.h"

class CModelFreeSpace;
class QSettings;

// What the free-space area's controller asks of the application that owns it.
class IFreeSpaceHost : public IViewList,
                       public IModelSetOwner,
                       public IAgentOwner,
                       public ITrayProgress,
                       public ISupportDialog,
                       public IHealthUpdates,
                       public ITranslator {
 public:
  // The duplicates area's drive list, read again with this area's.
  virtual void RefreshDuplicatesDrives() = 0;
  // The account's own settings of the program, where its choice of what
  // to clean is kept from one start to the next.
  virtual QSettings& Settings() = 0;
};

class CFreeSpaceController : public QObject, public IFreeSpaceController {
  Q_OBJECT

 public:
  explicit CFreeSpaceController(IFreeSpaceHost& host);

  CNq2TempRecycleCleanInterface& Cleaner() { return m_cleaner; }

  bool AnalyzeAllFreeSpace() override;
  bool AnalyzeFreeSpace() override;
  bool CleanFreeSpaceNow() override;
  bool CleanFreeSpace() override;
  void StopFreeSpace() override;
  void SetFreeSpaceSection(int section) override;
  void EnableFreeSpaceFix() override;
  void DisableFreeSpaceFix() override;
  void SetFreeSpaceOptions(uint32_t options) override;
  void ResetFreeSpaceOptions() override;
  void ClearFreeSpaceOptions() override;
  void SelectAllFreeSpaceOptions() override;
  void SelectFreeSpaceDrive(const std::u16string& root) override;
  void DeselectFreeSpaceDrive(const std::u16string& root) override;
  void SelectFreeSpaceDrives(const std::list<std::u16string>& roots) override;
  void ClearFreeSpaceSelection() override;
  void RefreshFreeSpaceDrives() override;
  void RefreshFreeSpaceState() override;
  void SpaceExplorerStarted() override;
  void SpaceExplorerStopped() override;
  void SpaceExplorerCompleted() override;
  HRESULT GetAdvice(std::list<TempDriveAdvice>* advice) override;
  HRESULT GetResults(std::list<TempDriveResult>* results) override;
  HRESULT GetTempDirectories(std::list<std::u16string>* folders) override;
  HRESULT SetTempDirectories(const std::list<std::u16string>& folders) override;
  CFileLiteInterface* FileLiteInterface() override { return &m_fileLiteInterface; }

  // An analysis of the parts of `options` (CModelFreeSpace's bits).
  bool AnalyzeFreeSpaceWith(uint32_t options);
  // The area's part of the first refresh and of the signal wiring.
  void LoadFreeSpaceState();
  void ConnectCleanerSignals();

 public slots:
  void OnUpdateFreeSpaceProgress(QString text, int percent);
  void OnFreeSpaceCompleted();
  void OnFreeSpaceStarted();
  void OnFreeSpaceStopped();
  // The end notice of a run the user stopped here.
  void StoppedRunEnded();

 private:
  CModelFreeSpace& Model();
  QString Tr(const char* text) const;
  void BroadcastFreeSpaceChanged(unsigned flags);
  void SetFreeSpaceDriveStatus(uint32_t status);
  void BeginFreeSpaceProgress();
  void EndFreeSpaceProgress();
  // Drives marked, progress begun, the cleaner set up and started; all
  // undone when the cleaner refuses.
  bool StartFreeSpaceRun(uint32_t drive_status, bool clean_temp_files, bool clean_recycle_bin, bool fix);
  void RefreshFreeSpaceHistory();
  // The run's end for the models and views: the drives idle, the cleaner's
  // advice or results shown.
  void EndFreeSpaceRun();

  IFreeSpaceHost& m_host;
  CNq2TempRecycleCleanInterface m_cleaner;
  CRunNotices m_freeSpaceNotices;
  CFileLiteInterface m_fileLiteInterface;
};
