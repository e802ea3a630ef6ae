// CEngineSettings: the engine's in-memory copy of its global settings, which
// live as values under HKLM "Software\Ostrel\Calvorix\2.0". Each user
// constructs its own instance, loads it, reads or changes it and saves it;
// instances know nothing of one another and the last save wins. Every
// operation runs under the instance's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings/ProductKey.h"
#include "common/translation/Translatable.h"
#include "engine/server/FileGroupList.h"
#include "win/registry.h"

// Windows' boot-file layout key under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kOptimalLayoutKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\OptimalLayout";

inline constexpr std::size_t kFileGroupCount = 6;

class CEngineSettings : public CTranslatable {
 public:
  CEngineSettings();
  CEngineSettings(const CEngineSettings&) = delete;
  CEngineSettings& operator=(const CEngineSettings&) = delete;

  void ResetToDefaults();
  // Reads every value that is present; an absent or malformed value keeps
  // its member. The HRESULT of opening the product key, else S_OK.
  HRESULT LoadSettings();
  // Writes every value; the first failing step's HRESULT, else S_OK. On a
  // workstation edition newer than Windows 2000 it also switches Windows'
  // own boot-file layout on only for the SystemManage mode.
  HRESULT SaveSettings();

  DWORD GetEnableDebug() const;
  void SetEnableDebug(DWORD value);
  DWORD GetKvManageLayoutIni() const;
  // A restricted system stores 3 for any non-zero mode.
  void SetKvManageLayoutIni(DWORD value);
  DWORD GetProcessPriority() const;
  void SetProcessPriority(DWORD value);
  DWORD GetIoThrottling() const;
  void SetIoThrottling(DWORD value);
  long GetFileGroupCount() const { return static_cast<long>(kFileGroupCount); }
  // Empty for an index outside 0 to 5.
  std::u16string GetFileGroupName(long index) const;
  std::u16string GetFileGroupMask(long index) const;
  // An index outside 0 to 5 changes nothing.
  void SetFileGroupName(long index, const std::u16string& name);
  void SetFileGroupMask(long index, const std::u16string& mask);
  DWORD GetAllowExternalHardDrives() const;
  void SetAllowExternalHardDrives(DWORD value);
  DWORD GetAllowFlashDrives() const;
  void SetAllowFlashDrives(DWORD value);
  // Windows 2000 always answers 2 (ignore shadow copies).
  DWORD GetVSSMode() const;
  void SetVSSMode(DWORD value);
  std::uint64_t GetVSSThreshold() const;

  // The twelve "FileGroupName<i>" / "FileGroupMask<i>" values of an open
  // key, all or nothing: the list is replaced only when all were read.
  static LSTATUS ReadFileGroups(HKEY key, std::vector<FileGroup>& groups);
  // Writes the twelve values; E_INVALIDARG unless the list holds six groups.
  static LSTATUS WriteFileGroups(HKEY key, const std::vector<FileGroup>& groups);
  // The extensions of one default group (empty outside 0 to 5).
  static std::vector<std::u16string> GetDefaultMaskList(long index);

 private:
  void ResetToDefaultsLocked();

  mutable std::recursive_mutex m_lock;
  DWORD m_enableDebug = 0;
  DWORD m_kvManageLayoutIni = 3;
  DWORD m_processPriority = 32;
  DWORD m_ioThrottling = 1;
  std::vector<FileGroup> m_fileGroups;
  DWORD m_allowExternalHardDrives = 1;
  DWORD m_allowFlashDrives = 1;
  DWORD m_vssMode = 1;
  std::uint64_t m_vssThreshold = 78643200;
};
