// CNq2AgentInterface: the main program's client of the agent service, owned
// by the application object. It holds the connection (CNq2AgentImpl),
// relays the agent's schedule notifications to the GUI thread, and offers
// the program's operations on the agent: its own schedules, the log and the
// statistics history. Every operation reaches the agent through the
// getters of AgentAccess.h (reconnect once when the server went away).
#pragma once

#include <QDateTime>
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/clients/AgentHistory.h"
#include "gui/clients/ClientMetaTypes.h"
#include "gui/schedule/ScheduleInfo.h"
#include "win/core.h"

class CNq2AgentImpl;

class CNq2AgentInterface : public QObject {
  Q_OBJECT

 public:
  explicit CNq2AgentInterface(QObject* parent);
  ~CNq2AgentInterface() override;

  // Connects to the agent (on this computer when `computer` is empty).
  HRESULT Init(const std::vector<std::u16string>& volumes, const std::u16string& computer, const std::u16string& user,
               const std::u16string& password, const std::u16string& domain);
  CNq2AgentImpl* Impl() const { return m_impl.get(); }

  // Schedules.
  bool GetAnalyzeScheduleState(bool& disabled, QDateTime& last_run, QDateTime& next_run, int& period_days);
  // `browsers`: the erase-traces model's mask of the browsers found here.
  bool CreateAnalyzeSchedule(std::uint32_t browsers, bool disabled, const QDateTime& start, int period_days);
  // Whether the periodic analysis schedule exists; a failure means the
  // agent could not tell.
  HRESULT HasAnalyzeSchedule(bool& exists);
  bool RunSchedule(const std::u16string& name);
  bool CancelSchedule(const std::u16string& name);
  bool RunAnalyzeNow();
  bool RunHelmswayNow();
  bool CancelHelmswayNow();
  bool SetHelmswayDisabled(bool disabled);
  HRESULT DeleteHelmswaySchedule(const std::u16string& name);
  bool SaveHelmswaySchedule(const CScheduleInfo& info);
  bool ReadHelmswaySchedule(CScheduleInfo& info);
  HRESULT GetAutoUpdatePeriod(int& days);
  HRESULT SetAutoUpdateSchedule(int days);
  HRESULT GetAutoUpdateLastRun(DATE& last_run);

  // Log and statistics history.
  HRESULT ReadLog(std::vector<AgentLogEntry>& entries, DATE from, DATE to, int offset, int max_points,
                  int& total_available);
  HRESULT ClearLog();
  HRESULT GetVolumeStats(const std::u16string& volume, std::vector<CStatisticsPoint>& performance,
                         std::vector<CStatisticsPoint>& fragmentation,
                         std::vector<CStatisticsPoint>& free_space_fragmentation, int max_points);
  HRESULT GetRegistryCleanerHistory(CStatisticsHistory& errors, int max_points);
  HRESULT GetFreeSpaceHistory(CStatisticsHistory& recycle, int max_points);
  HRESULT GetEraseTracesHistory(CStatisticsHistory& computer_history, CStatisticsHistory& computer_mru,
                                CStatisticsHistory& browser_cache, CStatisticsHistory& browser_cookies,
                                CStatisticsHistory& browser_history, int max_points);
  HRESULT GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin, double& temp_files);
  HRESULT GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                   int& file_extensions, int& shared_folders, int& help, int& mru_keys);
  HRESULT GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache, int& browser_cookies,
                               int& browser_history);
  // `drive_names`: the display names of the drives the optimisation pages
  // show.
  HRESULT GetOptimizationHistory(const std::vector<std::u16string>& drive_names, double& worst_file_fragmentation,
                                 double& worst_free_space_fragmentation);

 signals:
  void ScheduleStarted(std::u16string name);
  void ScheduleStopped(std::u16string name);

 private:
  std::unique_ptr<CNq2AgentImpl> m_impl;
  std::vector<std::u16string> m_volumes;
  std::u16string m_computerName;
  std::u16string m_userName;
  std::u16string m_domain;
};
