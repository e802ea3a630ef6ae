// The progress relay (see ProgressRelay.h).
#include "engine/server/ProgressRelay.h"

#include <atomic>

#include "engine/server/EngineStatisticsWriter.h"
#include "kvdb/DbError.h"
#include "win/oleauto.h"

namespace {

// Carries an operation's reports to whichever monitor is installed in one process-wide atomic
// pointer. Each Send method first copies its texts into BSTRs, then takes the relay's lock, loads
// the pointer once into a local and calls the monitor with the lock held. The bool senders return
// true with or without a monitor, so their result does not tell whether a report was received.
// SendStatistics goes on to write the record to the database.
std::atomic<IVolumeOpMonitor*> g_monitor{nullptr};

// A BSTR copy of a text (the caller's buffer may change after the call).
class CBstrCopy {
 public:
  explicit CBstrCopy(const std::u16string& text)
      : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  // The size counts bytes, not UTF-16 units, and nothing is converted, so a binary image with zero
  // bytes or an odd length keeps its exact length.
  CBstrCopy(const char* bytes, std::size_t size) : m_text(SysAllocStringByteLen(bytes, static_cast<UINT>(size))) {}
  ~CBstrCopy() { SysFreeString(m_text); }
  CBstrCopy(const CBstrCopy&) = delete;
  CBstrCopy& operator=(const CBstrCopy&) = delete;
  BSTR Get() const { return m_text; }

 private:
  BSTR m_text;
};

}  // namespace

void SetEngineVolumeOpMonitor(IVolumeOpMonitor* monitor) { g_monitor = monitor; }
IVolumeOpMonitor* GetEngineVolumeOpMonitor() { return g_monitor; }

bool CProgressRelay::SendProgressText(const std::u16string& volume_guid, std::uint32_t percent,
                                      const std::u16string& text) {
  // Declared before the guard, the copies are freed only after the lock is released.
  CBstrCopy volume(volume_guid), message(text);
  std::lock_guard<std::mutex> guard(m_lock);
  if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor())
    monitor->Progress(volume.Get(), static_cast<double>(percent), message.Get());
  return true;
}

bool CProgressRelay::SendMapBlocks(const std::u16string& volume_guid, int block_kind, int first_block,
                                   int block_count) {
  CBstrCopy volume(volume_guid);
  std::lock_guard<std::mutex> guard(m_lock);
  // The kind is cut to its low 8 bits, so it must lie in 0 to 255: 256 would arrive as 0.
  if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor())
    monitor->MapBlocks(volume.Get(), static_cast<BYTE>(block_kind), static_cast<ULONG>(first_block),
                       static_cast<ULONG>(block_count));
  return true;
}

bool CProgressRelay::SendThresholdNotExceeded(const std::u16string& volume_guid, float value) {
  CBstrCopy volume(volume_guid);
  std::lock_guard<std::mutex> guard(m_lock);
  if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor())
    monitor->ThresholdNotExceeded(volume.Get(), static_cast<double>(value));
  return true;
}

bool CProgressRelay::SendOutOfFreeSpace(const std::u16string& volume_guid) {
  CBstrCopy volume(volume_guid);
  std::lock_guard<std::mutex> guard(m_lock);
  if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor()) monitor->OutOfFreeSpace(volume.Get());
  return true;
}

void CProgressRelay::SendStatistics(const std::u16string& volume_guid, const CVolumeStatistics& statistics) {
  CBstrCopy volume(volume_guid);
  const std::string image = statistics.SaveImage();
  CBstrCopy copy(image.data(), image.size());
  std::lock_guard<std::mutex> guard(m_lock);
  if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor()) monitor->Statistics(volume.Get(), copy.Get());
  // The guard is still held here, so other reports through this relay wait until the write ends.
  try {
    WriteEngineStatistics(statistics.Record());
  } catch (const kvdb::CDbError&) {
    // The clients have their statistics; the history misses one run.
  }
}
