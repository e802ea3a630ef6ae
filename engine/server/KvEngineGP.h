// CKvEngineGP: brings an administrator's settings into the engine from the
// machine policy key (at start and on every machine policy refresh) and,
// once per installation when the product key asks for it, from the file
// "config.ini" beside the engine's program. Both sources fill one record
// of optional values, EngineOverrides, and the same appliers write each
// value given into its target: the engine settings, every drive's
// settings, the log settings and the agent settings record. A value a
// source does not give leaves its target as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "common/policy/GroupPolicyWatcher.h"
#include "engine/base/DriveLookup.h"

// The policy key under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kEnginePolicyKey[] = u"Software\\Policies\\Ostrel\\Calvorix\\9.0";

struct EngineOverrides {
  std::optional<std::uint32_t> layoutMode;  // EManageLayoutIni
  std::optional<std::uint32_t> rarelyModifiedAge;
  std::optional<std::uint32_t> frequentlyModifiedAge;
  std::optional<bool> aggressiveConsolidation;
  std::optional<std::uint32_t> fragmentationThreshold;
  std::optional<bool> offlineDirectories;
  std::optional<bool> offlineSystemFiles;
  std::optional<bool> offlinePagefile;
  std::optional<bool> offlineOnEveryBoot;
  std::optional<bool> logSuccess;
  std::optional<bool> logErrors;
  std::optional<bool> logWarnings;
  std::optional<bool> logInformation;
  std::optional<bool> logToEventLog;
  std::optional<bool> logToProductLog;
  std::optional<bool> stopOnBattery;
  std::optional<bool> doNotStartOnBattery;
  std::optional<bool> externalHardDrives;
  std::optional<bool> flashDrives;
  std::optional<std::uint32_t> processPriority;  // a Windows priority class
  std::optional<bool> ioThrottling;
  std::optional<std::vector<std::u16string>> excludedFiles;
};

class CKvEngineGP : public CGP {
 public:
  ~CKvEngineGP() override = default;

  // Imports config.ini when "UseConfigIni" asks for it and
  // "ConfigIniEngineCompleted" is not set yet, then sets the latter, also
  // when the file is missing. An HRESULT.
  HRESULT ImportConfigIniOnce();
  void ApplyPolicy();

 protected:
  void OnMachinePolicyChanged(bool enter_critical_section) override;
  void OnUserPolicyChanged(bool) override {}
};

// The sources.
void ReadPolicyOverrides(EngineOverrides& overrides);
void ReadConfigIniOverrides(EngineOverrides& overrides);
// Every applier in order.
void ApplyOverrides(const EngineOverrides& overrides);

void ApplyLayoutOverride(const EngineOverrides& overrides);
void ApplyDriveOverrides(const EngineOverrides& overrides);
void ApplyLogOverrides(const EngineOverrides& overrides);
void ApplyPowerOverrides(const EngineOverrides& overrides);
void ApplyRemovableDriveOverrides(const EngineOverrides& overrides);
void ApplyPriorityOverride(const EngineOverrides& overrides);
void ApplyThrottlingOverride(const EngineOverrides& overrides);
void ApplyExcludedFiles(const EngineOverrides& overrides);

// Reads the drive's OfflineDefragFlags, sets or clears `bit`, writes them back.
HRESULT SetOfflineFlagBit(IDrive* drive, bool on, ULONG bit);
