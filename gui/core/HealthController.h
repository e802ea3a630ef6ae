// CHealthController: the health ratings' controller. It reads each area's
// statistics from the agent, rates them (HealthRating.h), stores the
// ratings in the home model of the application's model set and tells the
// views; the application object rates everything at its first refresh and
// hands the controller to the pages and to the
// areas whose runs change a rating.
#pragma once

#include <QString>
#include <map>
#include <string>

#include "gui/core/ControllerHosts.h"
#include "gui/core/HealthArea.h"

class CModelHome;

// What the health ratings' controller asks of the application that owns it.
class IHealthHost : public IViewList, public IModelSetOwner, public IAgentOwner {
 public:
  // The drives whose last analysis could not start (the optimisation
  // area's), left out of the rating.
  virtual const std::map<std::u16string, std::u16string>& UnanalysedDrives() const = 0;
};

class CHealthController : public IHealthController {
 public:
  explicit CHealthController(IHealthHost& host);

  void UpdateOptimizationHealth() override;
  void UpdateRegistryHealth() override;
  void UpdateFreeSpaceHealth() override;
  void UpdateTracesHealth() override;
  void UpdateAllHealth() override;

  // The worst file and free-space fragmentation over the drives whose
  // analysis could start, both -1.0 when unknown.
  virtual void GetOptimizationHistory(double& file_fragmentation, double& free_space_fragmentation);
  // The registry cleaner's totals, from the agent; all -1 when unknown.
  virtual void GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                        int& file_extensions, int& shared_folders, int& help, int& mru_keys);
  // The free-space totals, from the agent; all -1.0 when unknown.
  virtual void GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin, double& temp_files);
  // The trace eraser's totals, from the agent; all -1 when unknown.
  virtual void GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache, int& browser_cookies,
                                    int& browser_history);
  // "1.5 KB", "1024 MB", "1 TB" ...: the statistics pages' byte counts.
  static QString FormatByteSize(double bytes);

 private:
  CModelHome& Home();
  void ComputeRegistryStatus();
  void ComputeFreeSpaceStatus();
  void ComputeTracesStatus();
  void ComputeOptimizationStatus();
  void ComputeOverallStatus();
  void ComputeAllStatuses();

  IHealthHost& m_host;
};
