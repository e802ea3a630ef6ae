// ClusterBitmap: the volume model's view of which clusters are free.
//
// Two bitmaps in the volume bitmap reply's layout (16-byte header, then one
// bit per cluster): the allocation view, a copy of the volume's bitmap that
// the model keeps up to date between reads, and the unmovable map, the used
// clusters that no movable file has claimed. The free-run searches that
// pick targets for moves work on the allocation view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/volume/Extent.h"
#include "win/types.h"

// A root the file-system calls answer for a volume path: the volume's drive
// root when it is mounted on one (a volume GUID path names the same volume),
// else the path itself with a closing backslash.
std::u16string VolumeQueryRoot(const std::u16string& volumePath);

class ClusterBitmap {
 public:
  static constexpr std::uint64_t kNone = ~0ull;
  static constexpr std::uint32_t kHeaderBytes = 16;
  static constexpr std::uint32_t kRangedRequestBytes = 4120;
  static constexpr int kVerifyAttempts = 5;
  static constexpr DWORD kVerifyPauseMs = 100;

  ClusterBitmap() = default;
  ClusterBitmap(const ClusterBitmap&) = delete;
  ClusterBitmap& operator=(const ClusterBitmap&) = delete;

  DWORD Open(const std::u16string& volumePath, HANDLE volume, std::uint64_t totalClusters, std::uint64_t zoneStart,
             std::uint64_t zoneEnd);
  void Reset();
  // Takes the allocation bits (one per cluster, least significant first) from
  // the caller instead of the volume: for replaying a recorded bitmap. Both
  // views start as these bits; reads of the volume go to `volume`.
  void Assign(const std::vector<std::uint8_t>& bits, std::uint64_t totalClusters, HANDLE volume);
  void SetVolumeHandle(HANDLE volume) { m_volume = volume; }
  // The unmovable map as a scan left it, for a later model of the same
  // volume (which then starts from it: false, and nothing changed, when
  // it was made for another size).
  const std::vector<std::uint8_t>& UnmovableMap() const { return m_unmovable; }
  bool AdoptUnmovableMap(const std::vector<std::uint8_t>& map) {
    if (map.size() != m_unmovable.size() || m_unmovable.empty()) return false;
    m_unmovable = map;
    return true;
  }

  void ClearUnmovable(std::uint64_t first, std::uint64_t count) { SetBits(m_unmovable, first, count, false); }
  void SetUnmovable(std::uint64_t first, std::uint64_t count) { SetBits(m_unmovable, first, count, true); }
  void MarkUsed(std::uint64_t first, std::uint64_t count) { SetBits(m_allocation, first, count, true); }
  void Refresh(std::uint64_t first, std::uint64_t count);

  bool IsFree(std::uint64_t cluster) const { return !Bit(m_allocation, cluster); }
  bool IsUnmovable(std::uint64_t cluster) const { return Bit(m_unmovable, cluster); }
  std::uint64_t FreeRunLength(std::uint64_t cluster) const;
  std::uint64_t UnmovableRunLength(std::uint64_t cluster) const;
  std::uint64_t UsedRunLength(std::uint64_t cluster) const;
  bool NextFreeRun(std::uint64_t& start, std::uint64_t& length) const;
  bool NextUnmovableRun(std::uint64_t& start, std::uint64_t& length) const;

  bool VerifyFree(std::uint64_t first, std::uint64_t count);
  // One look, without waiting for another program to let go: for a question
  // whose "no" costs only work (regions read that could have been skipped),
  // not a target about to be written.
  bool ReportsFree(std::uint64_t first, std::uint64_t count);
  std::uint32_t CountUsed(std::uint64_t first, std::uint64_t last);

  bool CollectFreeRunsBackward(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart,
                               std::uint64_t windowEnd, std::vector<CExtent>& list);
  bool FindFreeRunBackward(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart,
                           std::uint64_t windowEnd, std::vector<CExtent>& list) const;
  bool FindLargestFreeRun(std::uint64_t need, std::uint64_t granularity, std::uint64_t searchStart,
                          std::uint64_t searchEnd, std::uint64_t windowStart, std::uint64_t windowEnd,
                          std::vector<CExtent>& list);

  // Cuts run [start, start + length) so that nothing of window [ws, we] is
  // left; start becomes kNone when nothing usable remains.
  static void ClipRunToWindow(std::uint64_t& start, std::uint64_t& length, std::uint64_t windowStart,
                              std::uint64_t windowEnd, bool keepBefore);

  std::uint64_t GetTotalClusters() const { return m_total; }
  std::uint64_t GetZoneStart() const { return m_zoneStart; }
  std::uint64_t GetZoneEnd() const { return m_zoneEnd; }
  std::uint64_t GetHighWaterMark() const { return m_highWater; }
  // Test hook: the pause between VerifyFree attempts.
  void SetVerifyPause(DWORD ms) { m_verifyPause = ms; }

 private:
  enum class ELook { kFree, kUsed, kUnknown };
  ELook LookFree(std::uint64_t first, std::uint64_t count);
  bool Bit(const std::vector<std::uint8_t>& map, std::uint64_t cluster) const {
    if (cluster >= m_total || map.empty()) return false;
    return (map[kHeaderBytes + cluster / 8] >> (cluster % 8)) & 1;
  }
  void SetBits(std::vector<std::uint8_t>& map, std::uint64_t first, std::uint64_t count, bool value);
  // First cluster at or after `from` whose bit equals `wanted`, kNone when none.
  std::uint64_t FindForward(const std::vector<std::uint8_t>& map, std::uint64_t from, bool wanted) const;
  std::uint64_t CountForward(const std::vector<std::uint8_t>& map, std::uint64_t from, bool wanted) const;
  // The run with the wanted value at or below `from`: lowest cluster and length.
  bool FindBackward(const std::vector<std::uint8_t>& map, std::uint64_t from, bool wanted, std::uint64_t& start,
                    std::uint64_t& length) const;
  void MarkZoneUsedIfWindows2000();
  bool BackwardSearch(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart, std::uint64_t windowEnd,
                      bool collect, bool moveMark, std::vector<CExtent>& list);

  std::u16string m_volumePath;
  HANDLE m_volume = nullptr;
  std::uint64_t m_total = 0;
  std::uint64_t m_zoneStart = 0;
  std::uint64_t m_zoneEnd = 0;
  std::vector<std::uint8_t> m_unmovable;
  std::vector<std::uint8_t> m_allocation;
  std::vector<std::uint8_t> m_query;
  std::uint32_t m_bitmapBytes = 0;
  std::uint32_t m_bufferLength = 0;
  bool m_windows2000Ntfs = false;
  std::uint64_t m_highWater = kNone;
  std::uint64_t m_lastAllocation = 0;
  DWORD m_verifyPause = kVerifyPauseMs;
};
