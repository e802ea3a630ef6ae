// CAgentImportSink: the imports' way to the agent's own objects, over any
// scheduler and configuration interfaces with the agent's member names.
// `Targets` gives GetAgentScheduler and GetAgentConfiguration (a new
// connection each time), SetUpdateVersionFile, StartConsoleServer,
// StopConsoleServer and LogWarning.
#pragma once

#include "agent/data/ImportedSchedules.h"
#include "agent/data/ImportedSettings.h"
#include "agent/data/KvAgentGP.h"
#include "common/schedule/ScheduleLookups.h"

template <class Scheduler, class Configuration, class Targets>
class CAgentImportSink : public IAgentImportSink {
 public:
  explicit CAgentImportSink(Targets& targets) : m_targets(targets) {}

  HRESULT ReadExistingSchedule(const std::u16string& name, const std::u16string& item,
                               ExistingSchedule& existing) override {
    win::atl::CComPtr<Scheduler> scheduler;
    HRESULT hr = m_targets.GetAgentScheduler(scheduler);
    return FAILED(hr) ? hr : ::ReadExistingSchedule(static_cast<Scheduler*>(scheduler), name, item, existing);
  }
  HRESULT ReadExistingAutoUpdate(ExistingAutoUpdate& existing) override {
    win::atl::CComPtr<Scheduler> scheduler;
    HRESULT hr = m_targets.GetAgentScheduler(scheduler);
    return FAILED(hr) ? hr : ::ReadExistingAutoUpdate(static_cast<Scheduler*>(scheduler), existing);
  }
  void WriteSchedule(const ImportedSchedule& schedule) override {
    win::atl::CComPtr<Scheduler> scheduler;
    if (SUCCEEDED(m_targets.GetAgentScheduler(scheduler)))
      WriteImportedSchedule(static_cast<Scheduler*>(scheduler), schedule);
  }
  void Apply(const ImportedSettings& settings) override {
    ApplyImportedSettings<Scheduler, Configuration>(settings, m_targets);
  }
  void LogWarning(const std::u16string& text) override { m_targets.LogWarning(text); }

 private:
  Targets& m_targets;
};
