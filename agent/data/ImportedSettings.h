// ImportedSettings: what one import (policy or config.ini) found, applied
// through the agent's own objects by ApplyImportedSettings. Every field is
// optional; only what was found is applied, so an import never resets a
// setting its source does not mention.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/data/ImportedSchedules.h"
#include "common/schedule/ScheduleLookups.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/strings.h"

struct ImportedSettings {
  struct FileGroup {
    std::u16string name;
    std::u16string masks;
  };

  std::vector<std::pair<std::u16string, bool>> ScheduleStates;  // name, disabled
  std::vector<std::u16string> SchedulesToDelete;
  std::vector<std::pair<std::int32_t, bool>> KindStates;  // kind, disabled
  std::optional<bool> AutoCheck;
  std::optional<std::u16string> UpdateUrl;
  std::optional<std::u16string> ProxyServer;
  std::optional<std::u16string> ProxyUserName;
  std::optional<std::u16string> ProxyPassword;
  std::optional<std::u16string> VersionFileName;
  std::optional<std::int32_t> UpdateInstallOption;
  std::optional<bool> RunMissedAtStart;
  std::optional<bool> WakeComputer;
  std::array<std::optional<FileGroup>, 5> FileGroups;
  std::optional<bool> ManageViaTcpIp;
  std::optional<std::int32_t> ConsolePort;
};

// Bits of the configuration's SchedulesFlag the imports set.
inline constexpr LONG kRunMissedAtStartBit = 1;
inline constexpr LONG kWakeComputerBit = 2;
// The port that keeps the console server off, also at the next start.
inline constexpr DWORD kConsoleOffPort = 0xFFFFFFFF;

// Applies the record in its fixed order; reports nothing and never stops
// early: each entry stands alone and a failure inside it is dropped.
// `Targets` reaches the agent: GetAgentScheduler and GetAgentConfiguration
// (a new connection each time), SetUpdateVersionFile (the update settings
// object: open, set, save), StartConsoleServer and StopConsoleServer.
template <class Scheduler, class Configuration, class Targets>
void ApplyImportedSettings(const ImportedSettings& settings, Targets& targets) {
  using win::atl::CComBSTR;
  using win::atl::CComPtr;
  const auto bool_of = [](bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; };

  for (const auto& [name, disabled] : settings.ScheduleStates) {
    CComPtr<Scheduler> scheduler;
    if (SUCCEEDED(targets.GetAgentScheduler(scheduler))) scheduler->put_Disabled(CComBSTR(name), bool_of(disabled));
  }
  for (const auto& [kind, disabled] : settings.KindStates) {
    CComPtr<Scheduler> scheduler;
    LONG count = 0;
    if (FAILED(targets.GetAgentScheduler(scheduler)) || FAILED(scheduler->get_count(&count))) continue;
    for (LONG i = 0; i < count; ++i) {
      LONG type = 0;
      CComBSTR name;
      if (FAILED(scheduler->get_Type(i, &type))) break;
      if (type != kind) continue;
      if (FAILED(scheduler->get_name(i, &name)) || FAILED(scheduler->put_Disabled(name, bool_of(disabled)))) break;
    }
  }
  for (const std::u16string& name : settings.SchedulesToDelete) {
    // Only a policy schedule goes with its policy; a name the scheduler
    // does not hold is no error.
    CComPtr<Scheduler> scheduler;
    LONG index = 0, owner = 0;
    if (SUCCEEDED(targets.GetAgentScheduler(scheduler)) &&
        SUCCEEDED(FindScheduleIndex(static_cast<Scheduler*>(scheduler), name, index)) &&
        SUCCEEDED(scheduler->get_owner(index, &owner)) && owner == kOwnerPolicy)
      scheduler->Delete(CComBSTR(name));
  }

  if (settings.ManageViaTcpIp) {
    if (!*settings.ManageViaTcpIp)
      targets.StartConsoleServer(kConsoleOffPort);
    else if (!settings.ConsolePort)
      targets.StopConsoleServer();
    else
      targets.StartConsoleServer(static_cast<DWORD>(*settings.ConsolePort));
  }

  CComPtr<Configuration> configuration;
  if (FAILED(targets.GetAgentConfiguration(configuration))) return;
  if (settings.UpdateUrl) configuration->put_AutoUpdateUrl(CComBSTR(*settings.UpdateUrl));
  if (settings.UpdateInstallOption) {
    const std::int32_t option = *settings.UpdateInstallOption;
    configuration->put_AutoUpdateInstallFlag(1 + (option == 1 ? 2 : 0) + (option == 0 ? 4 : 0));
  }
  if (settings.AutoCheck && !*settings.AutoCheck) configuration->put_AutoUpdateInstallFlag(0);
  if (settings.VersionFileName) targets.SetUpdateVersionFile(*settings.VersionFileName);
  if (settings.ProxyServer) {
    configuration->put_ProxyServerName(CComBSTR(*settings.ProxyServer));
    if (settings.ProxyPassword && settings.ProxyUserName) {
      configuration->put_ProxyPassword(CComBSTR(*settings.ProxyPassword));
      configuration->put_ProxyUserName(CComBSTR(*settings.ProxyUserName));
    }
  }

  // When the flag cannot be read it is left unwritten.
  const auto set_bit = [&](const std::optional<bool>& value, LONG bit) {
    LONG flags = 0;
    if (!value || FAILED(configuration->get_SchedulesFlag(&flags))) return;
    configuration->put_SchedulesFlag(*value ? flags | bit : flags & ~bit);
  };
  set_bit(settings.RunMissedAtStart, kRunMissedAtStartBit);
  set_bit(settings.WakeComputer, kWakeComputerBit);

  for (LONG index = 0; index < static_cast<LONG>(settings.FileGroups.size()); ++index) {
    const auto& group = settings.FileGroups[static_cast<size_t>(index)];
    if (!group) continue;
    CComBSTR name, masks;
    if (SUCCEEDED(configuration->get_FileGroupName(index, &name)) &&
        SUCCEEDED(configuration->get_FileGroupMask(index, &masks)) &&
        _wcsicmp(name.str().c_str(), group->name.c_str()) == 0 &&
        _wcsicmp(masks.str().c_str(), group->masks.c_str()) == 0)
      continue;
    if (SUCCEEDED(configuration->put_FileGroupName(index, CComBSTR(group->name))))
      configuration->put_FileGroupMask(index, CComBSTR(group->masks));
  }
}
