// VssSnapshotRule: whether moves on a volume may go on while it has shadow
// copy snapshots. Moving clusters of a snapshotted volume grows the
// snapshots' difference areas unless moves keep 16 KiB blocks whole, so the
// rule stops the operation at once (mode 0) or after a bounded amount of
// data (mode 1), as the engine settings say.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Nq2Engine.h"  // EVSSMode
#include "common/translation/Translatable.h"
#include "win/types.h"

class VssSnapshotRule : public CTranslatable {
 public:
  using IsVolumeSnapshottedFn = HRESULT (*)(const char16_t* root, BOOL* present, LONG* capability);
  // Reads VSSMode and VSSThreshold (bytes); false when the settings cannot be loaded.
  using SettingsLoader = std::function<bool(std::uint32_t* mode, std::uint64_t* thresholdBytes)>;
  using TickSource = DWORD (*)();
  using EventLogger = std::function<void(int type, int id, const std::u16string& message)>;

  static constexpr DWORD kQueryInterval = 20000;
  static constexpr DWORD kSettingsInterval = 60000;
  static constexpr int kEventStopped = 0x4000002E;
  static constexpr int kEventLimitExceeded = 0x4000002F;

  VssSnapshotRule(const std::u16string& volumePath, const std::u16string& driveName, std::uint32_t bytesPerCluster,
                  HANDLE stopEvent);
  ~VssSnapshotRule() override;
  VssSnapshotRule(const VssSnapshotRule&) = delete;
  VssSnapshotRule& operator=(const VssSnapshotRule&) = delete;

  // 0 no restriction, 1 count the moves, 2 stop now.
  int Evaluate();
  // 1 go on; 0 stop (the stop event is then set).
  int CheckMove(std::uint64_t clusters);

  // Where the rule gets its facts; the defaults are the system's.
  void SetSnapshotQuery(IsVolumeSnapshottedFn query) { m_isVolumeSnapshotted = query; }
  void SetSettingsLoader(SettingsLoader loader) { m_loadSettings = std::move(loader); }
  void SetTickSource(TickSource ticks) { m_ticks = ticks; }
  void SetEventLogger(EventLogger logger) { m_log = std::move(logger); }

  const std::u16string& GetRootPath() const { return m_rootPath; }
  bool IsActive() const { return m_isVolumeSnapshotted != nullptr; }

 private:
  static bool Due(DWORD now, DWORD last, DWORD interval);
  int Stop(const char* source, int eventId);

  std::u16string m_rootPath;
  std::u16string m_driveName;
  std::uint32_t m_bytesPerCluster;
  HANDLE m_stopEvent;
  DWORD m_lastQueryTick = 0;
  DWORD m_lastSettingsTick = 0;
  bool m_snapshotPresent = false;
  std::uint32_t m_mode = eVssDefragInCompatibleMode;
  std::uint64_t m_threshold = 0;
  std::uint64_t m_movedBytes = 0;
  IsVolumeSnapshottedFn m_isVolumeSnapshotted = nullptr;
  HMODULE m_vssApiModule = nullptr;
  SettingsLoader m_loadSettings;
  TickSource m_ticks;
  EventLogger m_log;
};

// None on Windows 2000 and for an empty volume path.
std::unique_ptr<VssSnapshotRule> CreateVssSnapshotRule(const std::u16string& volumePath,
                                                       const std::u16string& driveName, std::uint32_t bytesPerCluster,
                                                       HANDLE stopEvent);

// True when the system reports version 5.0.
bool IsWindows2000();
