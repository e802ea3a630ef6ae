// The home pane: the performance check panel, the status details panel
// and two info boxes. Its own work is the health check: one click checks
// the registry, the free space, the traces and every drive at once and
// shows their combined progress in one bar; each area can also be checked
// alone from its row. It follows every area's operations (from whatever
// page started them) to disable the check and the area's row while the
// area is busy.
//
// An area counts as pending only once it really started: the controller
// answers false, or sends no start, when it refuses (a server that is not
// connected, no drives), and a refused area must not keep the page in its
// progress view.
#pragma once

#include <QFrame>
#include <vector>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class CHealthCheckWidget;
class CInfoBoxWidget;
class CModelSet;
class CStatusDetailsWidget;
class IController;
class IFreeSpaceController;
class IHealthController;
class IOptimizeController;
class IRegistryController;
class ITracesController;

// What the window that makes the page hands it: the general controller
// (the optimiser wizard), the health area's (the ratings), the controllers
// of the four areas it checks and the model set it reads.
struct CHomeWidgetParts {
  IController& controller;
  IHealthController& health;
  IRegistryController& registry;
  IFreeSpaceController& freeSpace;
  ITracesController& traces;
  IOptimizeController& optimize;
  CModelSet& models;
};

class CHomeWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CHomeWidget(const CHomeWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  QSize sizeHint() const override;

  CHealthCheckWidget* HealthCheck() const { return m_healthCheck; }
  CStatusDetailsWidget* StatusDetails() const { return m_statusDetails; }
  CInfoBoxWidget* ScheduleInfo() const { return m_scheduleInfo; }
  int PendingAreas() const { return m_pendingAreas; }
  int ProgressValue() const;
  const std::vector<int>& PerDriveProgress() const { return m_perDriveProgress; }

  // IView.
  void HealthChanged(unsigned areas) override;
  void UpdateDrive(unsigned flags, const std::u16string& volume) override;
  void OptimizeStarted(const std::u16string& volume) override;
  void OptimizeStopped(const std::u16string& volume) override;
  void OptimizeCompleted(const std::u16string& volume) override;
  void OptimizeMultiFinished() override;
  void RefreshOptimizeView() override;
  void UpdateRegistry(unsigned flags) override;
  void RegistryCleanStarted() override;
  void RegistryAnalysisStarted() override;
  void RegistryStopped() override;
  void RegistryCompleted() override;
  void UpdateSpace(int section, unsigned flags) override;
  void SpaceStarted(int section) override;
  void SpaceStopped(int section) override;
  void SpaceAdviceReady(int section) override;
  void SpaceResultsReady(int section) override;
  void UpdateProtect(unsigned flags, int section) override;
  void ProtectStarted(int mode, int section) override;
  void ProtectStopped(int section) override;
  void ProtectCompleted(int section) override;
  void TraceAdviceReady() override;

 signals:
  void OnAnimate();

 public slots:
  void OnRescan();
  void OnRegistryRescan(bool add_share);
  void OnRegistryRescan() { OnRegistryRescan(true); }
  void OnFreeSpaceRescan(bool add_share);
  void OnFreeSpaceRescan() { OnFreeSpaceRescan(true); }
  void OnTracesRescan(bool add_share);
  void OnTracesRescan() { OnTracesRescan(true); }
  void OnOptimizationRescan(bool add_share);
  void OnOptimizationRescan() { OnOptimizationRescan(true); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateProgress();
  void AreaFinished();
  void EnableRescanIfIdle();
  bool IsAnyAreaBusy() const;
  // One area's check has started: counted, shown in the progress view, its
  // share added to the maximum when asked.
  void CountStartedArea(bool add_share, int share);
  // An area of a combined check did not start: its share leaves the
  // maximum again.
  void DropRefusedShare(bool add_share, int share);
  void MarkAreaStarted(bool& busy, int pane, const char* text);
  int DriveCount() const;

  CHomeWidgetParts m_parts;
  CHealthCheckWidget* m_healthCheck;
  CStatusDetailsWidget* m_statusDetails;
  CInfoBoxWidget* m_scheduleInfo;
  CInfoBoxWidget* m_tweaksInfo;
  int m_pendingAreas = 0;
  int m_optimizationProgress = 0;
  int m_registryProgress = 0;
  int m_tracesProgress = 0;
  int m_freeSpaceProgress = 0;
  bool m_optimizationBusy = false;
  bool m_driveCheckRunning = false;
  bool m_registryBusy = false;
  bool m_tracesBusy = false;
  bool m_freeSpaceBusy = false;
  std::vector<int> m_perDriveProgress;
  // Set while this page asks for a registry analysis or a drive check: the
  // controller broadcasts the start during the call when it took it.
  bool m_awaitingRegistryStart = false;
  bool m_registryStartSeen = false;
  bool m_awaitingOptimizeStart = false;
  bool m_optimizeStartSeen = false;
};
