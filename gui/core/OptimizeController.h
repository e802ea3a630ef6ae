// COptimizeController: the drive optimisation area's controller. It owns
// the engine client, writes the drive model of the application's model set
// and tells the views of every change; the application object connects the
// engine at start and hands it to the pages.
#pragma once

#include <QStringList>
#include <list>
#include <map>
#include <string>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ControllerHosts.h"
#include "gui/core/OptimizeArea.h"

class QWidget;
class CModelDefrager;

// What the drive optimisation area's controller asks of the application that owns it.
class IOptimizeHost : public IViewList,
                      public IModelSetOwner,
                      public IAgentOwner,
                      public ITrayProgress,
                      public ISupportDialog,
                      public IHealthUpdates,
                      public ITranslator {
 public:
  // The drive pages' windows: the files of a drive to optimise in place,
  // and the settings of the drives.
  virtual QStringList PickSelectedFiles(const QString& root, QWidget* parent) = 0;
  virtual void ShowDriveSettings(const std::list<std::u16string>& volumes) = 0;
};

class COptimizeController : public IOptimizeController {
  Q_OBJECT

 public:
  explicit COptimizeController(IOptimizeHost& host);

  CNq2EngineInterface& Engine() { return m_engine; }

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

  // The area's part of the first refresh and of the signal wiring.
  void LoadOptimizeDrives();
  void ConnectEngineSignals();
  // IView::UpdateDrive with both on every view.
  void BroadcastDriveUpdate(unsigned flags, const std::u16string& volume);
  // The tray's busy state of the optimisation area; OptimizeFinish() when
  // no drive is busy.
  void UpdateOptimizeBusyState();
  // Drives (by volume) whose analysis in the last multi-drive run could not
  // start, with the system's reason; the rating leaves them out until one
  // starts again.
  const std::map<std::u16string, std::u16string>& UnanalysedDrives() const { return m_unanalysedDrives; }
  // The notice that boot-time optimisation is the sibling product's: its
  // "Purchase Now" opens the upgrade address (OpenUpgradeUrl).
  void ShowBootTimeOptimizationNotice();
  // 1 for an empty name, else the engine's answer.
  int GetFileExtentsCountIfNamed(const std::u16string& file, uint32_t& count);

 public slots:
  void OnOptimizeStarted(std::u16string volume);
  void OnOptimizeStatusChanged(std::u16string volume, uint activity, double percent, double estimated_end);
  void OnOptimizeWorkingMessageChanged(std::u16string volume, double percent, std::u16string text);
  void OnOptimizeBitmapUpdated(std::u16string volume, uint kind, uint first, uint count);
  void OnOptimizeFTNotExceeded(std::u16string volume);
  void OnOptimizeInsufficientFreeSpace(std::u16string volume);
  void OnOptimizeStatisticsUpdated(std::u16string volume);
  void OnOptimizeCompleted(std::u16string volume);
  // The engine's process ended: every run it had is over, stopped.
  void OnEngineEnded();
  // The model's engine failure as the client's state says, told to the
  // views when it changed.
  void NoteEngineState();
  void OnFragmentationChanged(std::u16string volume, double fragmentation);
  void UpdateVolumeStats(std::u16string volume);
  void ClearLocalVolumeStats(std::u16string volume);

 private:
  CModelDefrager& Defrager();
  // A drive-by-drive analysis: the drive at `position` in the drive map
  // becomes the selection and is announced (ChangeNextOptimize).
  void SelectRoundDrive(int position);
  // A drive of that analysis whose run could not start: kept with the
  // reason, and the round goes on to the next drive.
  void LeaveOutOfRound(const std::u16string& volume, const QString& reason);
  // Both return 1 when nothing was started, else the engine's result.
  HRESULT StartSelectedFilesOptimization(const std::u16string& volume);
  HRESULT StartOfflineOptimization(const std::u16string& volume);
  void AddOptimizeDrive(const std::u16string& volume);
  void MarkOptimizeRunStarted(const std::u16string& volume);
  void EndOptimizeRun(const std::u16string& volume);
  // 1 when there was nothing to do, 0 on success, else the failing result.
  int UpdateVolumeStatsOf(const std::u16string& volume);
  int ClearLocalVolumeStatsOf(const std::u16string& volume);

  IOptimizeHost& m_host;
  CNq2EngineInterface m_engine;
  // The multi-drive run's position, -1 when none runs.
  int m_multiRunIndex = -1;
  std::map<std::u16string, std::u16string> m_unanalysedDrives;
};
