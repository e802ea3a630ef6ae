// CKvAgentGP: the agent's import of machine group policy (at start and on
// every policy change) and, once, of the optional config.ini beside its
// program. Each import gathers an ImportedSettings record and the
// schedules it hands over, then applies them through the agent's own
// objects, reached through an IAgentImportSink.
#pragma once

#include <cstdint>
#include <string>

#include "agent/data/ImportedSchedules.h"
#include "agent/data/ImportedSettings.h"
#include "common/policy/ConfigIni.h"
#include "common/policy/GroupPolicyWatcher.h"
#include "common/schedule/ScheduleLookups.h"
#include "win/core.h"
#include "win/registry.h"

inline constexpr char16_t kAgentPolicyKey[] = u"Software\\Policies\\Ostrel\\Calvorix\\9.0";
inline constexpr char16_t kConfigIniAgentCompleted[] = u"ConfigIniAgentCompleted";

// What an import needs of the agent: the look-ups of schedules it holds,
// the writer of handed-over schedules, the application of the record and
// the event log.
class IAgentImportSink {
 public:
  virtual ~IAgentImportSink() = default;
  virtual HRESULT ReadExistingSchedule(const std::u16string& name, const std::u16string& item,
                                       ExistingSchedule& existing) = 0;
  virtual HRESULT ReadExistingAutoUpdate(ExistingAutoUpdate& existing) = 0;
  virtual void WriteSchedule(const ImportedSchedule& schedule) = 0;
  virtual void Apply(const ImportedSettings& settings) = 0;
  virtual void LogWarning(const std::u16string& text) = 0;
};

class CKvAgentGP : public CGP {
 public:
  // `config_ini`: the file the one-time import reads (the program's own).
  CKvAgentGP(IAgentImportSink& sink, std::u16string config_ini);

  void ApplyMachinePolicy(int enter_critical_section);
  void ApplyUserPolicy(int) {}
  void ImportPolicy();
  HRESULT ImportConfigIniOnce();
  void ReadConfigIni(ImportedSettings& settings);

 protected:
  void OnMachinePolicyChanged(bool enter_critical_section) override {
    ApplyMachinePolicy(enter_critical_section ? 1 : 0);
  }
  void OnUserPolicyChanged(bool enter_critical_section) override { ApplyUserPolicy(enter_critical_section ? 1 : 0); }

 private:
  void ReadIniAutoUpdate(const CConfigIni& ini, ImportedSettings& settings);
  void ReadIniSchedules(const CConfigIni& ini, ImportedSettings& settings);
  void ImportAutoUpdatePolicy(HKEY key, ImportedSettings& settings);
  void ImportPolicySchedule(HKEY key, const std::u16string& name, bool weekly, ImportedSettings& settings);

  IAgentImportSink& m_sink;
  std::u16string m_configIni;
};
