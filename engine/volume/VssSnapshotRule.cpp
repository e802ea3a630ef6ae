/*
 * Decides, before each batch of cluster moves, whether a shadow copy on the volume allows it.
 * CheckMove asks Evaluate for a verdict, adds the batch to a running byte total where the verdict
 * is to count, and ends in Stop, which logs the reason and signals the operation's stop event.
 * Evaluate caches both the snapshot state and the settings and refreshes each on its own tick
 * interval, so frequent calls stay cheap. Without a snapshot query the rule restricts nothing.
 */
#include "engine/volume/VssSnapshotRule.h"

#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "engine/base/SystemEdition.h"
#include "win/module.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/time.h"

std::unique_ptr<VssSnapshotRule> CreateVssSnapshotRule(const std::u16string& volumePath,
                                                       const std::u16string& driveName, std::uint32_t bytesPerCluster,
                                                       HANDLE stopEvent) {
  if (volumePath.empty() || IsWindows2000()) return nullptr;
  return std::make_unique<VssSnapshotRule>(volumePath, driveName, bytesPerCluster, stopEvent);
}

VssSnapshotRule::VssSnapshotRule(const std::u16string& volumePath, const std::u16string& driveName,
                                 std::uint32_t bytesPerCluster, HANDLE stopEvent)
    : CTranslatable("Nq2Engine"),
      m_rootPath(volumePath),
      m_driveName(driveName),
      m_bytesPerCluster(bytesPerCluster),
      m_stopEvent(stopEvent),
      m_ticks(&GetTickCount),
      m_log([](int type, int id, const std::u16string& message) { LogEngineEvent(type, id, message); }) {
  // IsVolumeSnapshotted requires a volume name with a trailing backslash.
  if (!m_rootPath.empty() && m_rootPath.back() != u'\\') m_rootPath += u'\\';
  m_vssApiModule = LoadLibraryW(u"VssApi.dll");
  // The module stays loaded as long as the function pointer taken from it may be called; the
  // destructor releases it.
  if (m_vssApiModule != nullptr) {
    m_isVolumeSnapshotted = reinterpret_cast<IsVolumeSnapshottedFn>(
        reinterpret_cast<void*>(GetProcAddress(m_vssApiModule, "IsVolumeSnapshotted")));
    if (m_isVolumeSnapshotted == nullptr) {
      FreeLibrary(m_vssApiModule);
      m_vssApiModule = nullptr;
    }
  }
}

VssSnapshotRule::~VssSnapshotRule() {
  if (m_vssApiModule != nullptr) FreeLibrary(m_vssApiModule);
}

// Differences of tick counts stay right across the wrap of the 32-bit count
// after 49.7 days, where a plain comparison would stop re-querying for good.
bool VssSnapshotRule::Due(DWORD now, DWORD last, DWORD interval) { return static_cast<DWORD>(now - last) >= interval; }

int VssSnapshotRule::Evaluate() {
  if (m_isVolumeSnapshotted == nullptr) return 0;
  // Clusters in multiples of 16 KiB need no restriction: 65536 % 16384 is 0 and returns here,
  // while 4096 leaves 4096 and goes on.
  if (m_bytesPerCluster % 0x4000 == 0) return 0;
  const DWORD now = m_ticks();
  if (Due(now, m_lastQueryTick, kQueryInterval)) {
    BOOL present = FALSE;
    LONG capability = 0;
    const HRESULT result = m_isVolumeSnapshotted(m_rootPath.c_str(), &present, &capability);
    // The tick is stored even when the query failed, so a failing query is not repeated on every
    // move.
    m_lastQueryTick = now;
    if (result < 0) return 0;
    m_snapshotPresent = present != FALSE;
  }
  if (Due(now, m_lastSettingsTick, kSettingsInterval)) {
    m_lastSettingsTick = now;
    std::uint32_t mode = 0;
    std::uint64_t threshold = 0;
    if (!m_loadSettings || !m_loadSettings(&mode, &threshold)) return 0;
    m_mode = IsWindows2000() ? static_cast<std::uint32_t>(eVssFullDefrag) : mode;
    m_threshold = threshold;
  }
  if (!m_snapshotPresent || m_mode == eVssFullDefrag) {
    // Clearing the total gives a later snapshot the full allowance again.
    m_movedBytes = 0;
    return 0;
  }
  if (m_mode != eVssStopWhenSnapshotted) return 1;
  m_movedBytes = 0;
  return 2;
}

int VssSnapshotRule::Stop(const char* source, int eventId) {
  const CFormatText message = FormatArg(Translate(source), m_driveName);
  if (m_log) m_log(kEngineEventInformation, eventId, message.Text());
  if (m_stopEvent != nullptr && m_stopEvent != INVALID_HANDLE_VALUE) SetEvent(m_stopEvent);
  return 0;
}

int VssSnapshotRule::CheckMove(std::uint64_t clusters) {
  const int verdict = Evaluate();
  if (verdict == 0) return 1;
  if (verdict == 2)
    return Stop("Defragmentation stopped because of VSS snapshot is present on Drive %1.", kEventStopped);
  if (m_threshold == 0) return 1;
  // The batch counts before it is moved, and only a total above the threshold stops. With
  // 4096-byte clusters and a threshold of 1048576, 256 clusters pass and the 257th stops.
  m_movedBytes += clusters * m_bytesPerCluster;
  if (m_movedBytes > m_threshold) {
    return Stop(
        "Defragmentation stopped because of VSS snapshot is present on Drive %1 and maximum limit of data moves was "
        "exceeded. ",
        kEventLimitExceeded);
  }
  return 1;
}
