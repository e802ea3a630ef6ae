// CNq2ConfigurationInterface: the program's settings the services act on,
// read from and written to the agent's configuration and log objects one
// property at a time. Holds nothing: every call reaches the agent anew
// (AgentAccess.h) and returns the HRESULT of reaching it, else of the
// property. Outputs are written only on success, except those said to be
// cleared first. The flag properties hold several yes/no settings as bits;
// a set reads the property and writes it back with one bit changed.
//
// The proxy password passes through: it is neither kept nor logged here,
// and the copy the agent sent is wiped once handed on.
#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "win/core.h"

class CNq2ConfigurationInterface : public QObject {
  Q_OBJECT

 public:
  explicit CNq2ConfigurationInterface(QObject* parent) : QObject(parent) {}

  // Bits of the flag properties.
  static constexpr LONG kStopOnBattery = 0x1;        // PowerManagementFlag
  static constexpr LONG kDoNotStartOnBattery = 0x2;  // PowerManagementFlag
  static constexpr LONG kRunMissedSchedules = 0x1;   // SchedulesFlag
  static constexpr LONG kWakeForSchedules = 0x2;     // SchedulesFlag

  HRESULT GetAutoUpdateConfirmInstall(bool& confirm);  // only -1 is true
  HRESULT SetAutoUpdateConfirmInstall(bool confirm);
  HRESULT GetPriorityClass(long& priority);
  HRESULT SetPriorityClass(long priority);
  HRESULT GetIoThrottling(bool& throttling);  // cleared first; only -1 is true
  HRESULT SetIoThrottling(bool throttling);
  HRESULT GetPowerManagementFlag1(bool& set);
  HRESULT SetPowerManagementFlag1(bool set);
  HRESULT GetPowerManagementFlag2(bool& set);
  HRESULT SetPowerManagementFlag2(bool set);
  HRESULT GetRunMissedSchedules(bool& set);
  HRESULT SetRunMissedSchedules(bool set);
  HRESULT GetWakeForSchedules(bool& set);
  HRESULT SetWakeForSchedules(bool set);
  HRESULT GetAllowExternalHardDrives(bool& allow);  // cleared first; any non-zero is true
  HRESULT SetAllowExternalHardDrives(bool allow);
  HRESULT GetAllowFlashDrives(bool& allow);  // cleared first; any non-zero is true
  HRESULT SetAllowFlashDrives(bool allow);
  HRESULT GetFileGroupCount(long& count);
  HRESULT GetFileGroupName(long index, std::u16string& name);
  HRESULT SetFileGroupName(long index, const std::u16string& name);
  // The masks of a group's ";"-separated text, empty pieces dropped.
  HRESULT GetFileGroupMasks(long index, std::vector<std::u16string>& masks);
  HRESULT SetFileGroupMasks(long index, const std::vector<std::u16string>& masks);
  HRESULT GetAutoUpdateInstallFlag(long& flag);
  HRESULT SetAutoUpdateInstallFlag(long flag);
  HRESULT GetAutoUpdateUrl(std::u16string& url);
  HRESULT SetAutoUpdateUrl(const std::u16string& url);
  HRESULT GetProxyServerName(std::u16string& name);
  HRESULT SetProxyServerName(const std::u16string& name);
  HRESULT GetProxyUserName(std::u16string& name);
  HRESULT SetProxyUserName(const std::u16string& name);
  HRESULT GetProxyPassword(std::u16string& password);
  HRESULT SetProxyPassword(const std::u16string& password);
  HRESULT GetVSSMode(long& mode);
  HRESULT SetVSSMode(long mode);
  // Written even when the call fails: false unless the agent gave a value.
  HRESULT GetWizardOnStart(bool& show);
  HRESULT SetWizardOnStart(bool show);  // writes 1 or 0

  // Destination bits: 1 the local database, 2 the event log, 4 the log file.
  HRESULT GetLogDestination(long& destination);
  HRESULT SetLogDestination(long destination);
};
