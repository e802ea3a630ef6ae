// The notification fan-out (see NotificationFanOut.h).
#include "engine/server/NotificationFanOut.h"

#include <algorithm>
#include <cmath>

#include "common/access/CallerAccess.h"
#include "win/errors.h"
#include "win/oleauto.h"
#include "win/time.h"

namespace {

// Half an hour, as a fraction of a day: the estimate before any progress.
constexpr double kEndEstimateAtZero = 0.020833333333333332;

// One shared empty image stands in until a run delivers its own, so a record's `statistics` is
// never null and the queries use it unchecked.
std::shared_ptr<const CStatisticsImage> EmptyStatisticsImagePtr() {
  static const auto empty = std::make_shared<const CStatisticsImage>(EmptyStatisticsImage());
  return empty;
}

}  // namespace

// One module lock count for the duration of a call.
class CNotificationFanOut::CModuleHold {
 public:
  // Reports declare the hold before their lock guard. Destruction runs in reverse, so the state
  // lock is released before UnlockModule is called.
  explicit CModuleHold(CNotificationFanOut& owner) : m_owner(owner) { m_owner.LockModule(); }
  ~CModuleHold() { m_owner.UnlockModule(); }
  // A copy would call UnlockModule a second time for one LockModule.
  CModuleHold(const CModuleHold&) = delete;
  CModuleHold& operator=(const CModuleHold&) = delete;

 private:
  CNotificationFanOut& m_owner;
};

CNotificationFanOut::CNotificationFanOut() {
  // The engine stays while it has subscribers.
  m_subscribers.SetCountListener([this](bool added) {
    if (added)
      LockModule();
    else
      UnlockModule();
  });
}

// Detaches the listener first, because it captures `this` and must not be called while the members
// are being destroyed.
CNotificationFanOut::~CNotificationFanOut() { m_subscribers.SetCountListener(nullptr); }

// Hands out the pointer without AddRef, since the count means nothing here.
// INotificationSubscription is not reachable this way.
HRESULT CNotificationFanOut::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IVolumeOpMonitor) {
    *object = static_cast<IVolumeOpMonitor*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

DWORD CNotificationFanOut::CurrentTick() { return GetTickCount(); }

// GetSystemTime gives UTC, and an OLE date counts in days, so differences between two of these
// values are fractions of a day.
double CNotificationFanOut::CurrentOleDate() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

// Searches from the newest record back, because OperationStarted appends one per run and older
// runs of the same volume stay in the list. The name must match exactly, letter case included. The
// pointer may be used only while the state lock is held.
VolumeOpStatus* CNotificationFanOut::FindRecordLocked(const std::u16string& volume) {
  for (auto it = m_statusList.rbegin(); it != m_statusList.rend(); ++it)
    if ((*it)->volume == volume) return it->get();
  return nullptr;
}

void CNotificationFanOut::BroadcastLocked(const EngineNotification& notification) {
  m_subscribers.Broadcast(SerializeEngineNotification(notification));
}

// ---------------------------------------------------------------- reports
HRESULT CNotificationFanOut::OperationStarted(BSTR volume_text) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  auto record = std::make_unique<VolumeOpStatus>();
  record->volume = volume;
  record->start_time = CurrentOleDate();
  // The map has no initial value of its own, so each cell must be set before a query can copy it.
  record->map.fill(VolumeOpStatus::kInitialCell);
  record->statistics = EmptyStatisticsImagePtr();
  m_statusList.push_back(std::move(record));
  BroadcastLocked(EngineNotification{kNotifyStarted, volume});
  return S_OK;
}

HRESULT CNotificationFanOut::StatusChanged(BSTR volume_text, EDriveStatus status, double percent) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  VolumeOpStatus* record = FindRecordLocked(volume);
  // A report for a volume that was never started is dropped but still answers S_OK, here and in
  // the other reports.
  if (!record) return S_OK;
  double now = CurrentOleDate();
  EngineNotification n{kNotifyStatus, volume};
  n.status = static_cast<uint32_t>(status);
  n.percent = percent;
  // Assumes the rest runs at the average speed so far: one hour elapsed at 25 percent gives 1 * 75
  // / 25 = 3 more hours. At 0 percent the division is impossible, so the fixed half hour is used.
  n.estimated_end =
      percent == 0 ? now + kEndEstimateAtZero : now + (now - record->start_time) * (100 - percent) / percent;
  BroadcastLocked(n);
  return S_OK;
}

// The percentage goes out to subscribers but is not kept in the record, and the progress throttle
// does not apply to it.
HRESULT CNotificationFanOut::PercentChanged(BSTR volume_text, double percent) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  if (!FindRecordLocked(volume)) return S_OK;
  EngineNotification n{kNotifyPercent, volume};
  n.percent = percent;
  BroadcastLocked(n);
  return S_OK;
}

bool CNotificationFanOut::PassProgressThrottleLocked() {
  DWORD now = CurrentTick();
  // A stored tick of 0 means that nothing has passed yet. The unsigned subtraction stays right
  // when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms. Exactly 3000 ms is still
  // refused; 3001 passes.
  if (m_lastProgressTick != 0 && static_cast<DWORD>(now - m_lastProgressTick) <= kProgressIntervalMs) return false;
  m_lastProgressTick = now;
  return true;
}

// Takes the state lock itself, so it must not be called with that lock held.
void CNotificationFanOut::ResetProgressThrottle() {
  std::lock_guard<std::mutex> state(m_state);
  m_lastProgressTick = 0;
}

HRESULT CNotificationFanOut::Progress(BSTR volume_text, double percent, BSTR text) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  // The throttle comes first: a passing report for a volume without a
  // record is not sent, but it has used up the interval.
  if (!PassProgressThrottleLocked() || !FindRecordLocked(volume)) return S_OK;
  EngineNotification n{kNotifyProgress, volume};
  n.percent = percent;
  n.text = win::TextOf(text);
  BroadcastLocked(n);
  return S_OK;
}

HRESULT CNotificationFanOut::MapBlocks(BSTR volume_text, BYTE value, ULONG first, ULONG count) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  VolumeOpStatus* record = FindRecordLocked(volume);
  if (!record) return S_OK;
  // Cells past the map's end are not written; the record passes on as given.
  if (first < VolumeOpStatus::kMapCells) {
    // Adds in 64 bits so that a huge count cannot wrap to an end before `first`. With first 3500
    // and count 200 the end 3700 is cut to 3600, and cells 3500 to 3599 are set. A count of 0 sets
    // none.
    size_t end = std::min<uint64_t>(static_cast<uint64_t>(first) + count, VolumeOpStatus::kMapCells);
    std::fill(record->map.begin() + first, record->map.begin() + end, value);
  }
  EngineNotification n{kNotifyMapBlocks, volume};
  n.value = value;
  n.first = first;
  n.count = count;
  BroadcastLocked(n);
  return S_OK;
}

// The measured value is not passed on; subscribers learn only which volume it was.
HRESULT CNotificationFanOut::ThresholdNotExceeded(BSTR volume_text, double) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  if (!FindRecordLocked(volume)) return S_OK;
  BroadcastLocked(EngineNotification{kNotifyThresholdNotExceeded, volume});
  return S_OK;
}

HRESULT CNotificationFanOut::OutOfFreeSpace(BSTR volume_text) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  if (!FindRecordLocked(volume)) return S_OK;
  BroadcastLocked(EngineNotification{kNotifyOutOfFreeSpace, volume});
  return S_OK;
}

HRESULT CNotificationFanOut::Statistics(BSTR volume_text, BSTR statistics) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  // The image is checked and cut before the lock: it may be large.
  auto image = std::make_shared<CStatisticsImage>();
  // The BSTR carries raw bytes, not text, so its length is taken in bytes and zero bytes inside it
  // are kept. A null argument is checked as an empty image.
  std::string bytes =
      statistics ? std::string(reinterpret_cast<const char*>(statistics), SysStringByteLen(statistics)) : std::string();
  // This comes before the record is looked up, so a broken image is refused even for a volume
  // without a record.
  if (!SplitStatisticsImage(bytes, image.get())) return E_INVALIDARG;
  std::lock_guard<std::mutex> state(m_state);
  VolumeOpStatus* record = FindRecordLocked(volume);
  if (!record) return S_OK;
  // Stored before the broadcast, which names only the volume: a subscriber that then calls
  // GetStatisticsInfo or GetUnmovableFiles gets the new image.
  record->statistics = std::move(image);
  BroadcastLocked(EngineNotification{kNotifyStatisticsReady, volume});
  return S_OK;
}

// The record is marked finished but stays in the list, so its map and statistics can still be
// queried after the run. GetBusyStatus stops counting it from here on.
HRESULT CNotificationFanOut::OperationFinished(BSTR volume_text) {
  CModuleHold hold(*this);
  const std::u16string volume = win::TextOf(volume_text);
  std::lock_guard<std::mutex> state(m_state);
  VolumeOpStatus* record = FindRecordLocked(volume);
  if (!record) return S_OK;
  record->finished = true;
  record->map_date = CurrentOleDate();
  BroadcastLocked(EngineNotification{kNotifyFinished, volume});
  return S_OK;
}

// ---------------------------------------------------------------- subscribers
HRESULT CNotificationFanOut::Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) {
  CModuleHold hold(*this);
  // The account is part of what identifies the subscriber, and UnSubscribe passes it in the same
  // way. Neither call takes the state lock.
  return m_subscribers.Subscribe(computer_name, connection_id, CallerAccount());
}

HRESULT CNotificationFanOut::UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) {
  CModuleHold hold(*this);
  // The engine answers 0 for a pair it does not know.
  const HRESULT hr = m_subscribers.UnSubscribe(computer_name, connection_id, CallerAccount());
  return hr == S_FALSE ? S_OK : hr;
}

// ---------------------------------------------------------------- queries
template <typename Fill>
HRESULT CNotificationFanOut::QueryLocked(const std::u16string& volume, Fill fill) {
  // Takes the state lock itself, despite the method's name, so a caller must not hold it already.
  // `fill` runs under the lock and copies out what it needs, as the record may change once the
  // lock is released.
  std::lock_guard<std::mutex> state(m_state);
  const VolumeOpStatus* record = FindRecordLocked(volume);
  if (!record) return E_INVALIDARG;
  // Copying into the caller's buffer can run out of memory; that becomes an error code so that the
  // exception does not leave the query.
  try {
    fill(*record);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Copies all 3600 cells, one byte each, replacing what the buffer held. The buffer must not be
// null; without a record it is left untouched.
HRESULT CNotificationFanOut::GetVolumeBitmap(const std::u16string& volume, std::vector<BYTE>* buffer) {
  return QueryLocked(volume, [&](const VolumeOpStatus& r) { buffer->assign(r.map.begin(), r.map.end()); });
}

// Starting a new run on the volume brings the answer back to 0, because the newest record is the
// one consulted.
HRESULT CNotificationFanOut::GetVolumeBitmapAsOf(const std::u16string& volume, double* date) {
  return QueryLocked(volume, [&](const VolumeOpStatus& r) { *date = r.map_date; });
}

// Before the first Statistics report of a run this returns the form part of the shared empty
// image, not an error.
HRESULT CNotificationFanOut::GetStatisticsInfo(const std::u16string& volume, std::vector<BYTE>* buffer) {
  return QueryLocked(
      volume, [&](const VolumeOpStatus& r) { buffer->assign(r.statistics->form.begin(), r.statistics->form.end()); });
}

// Reads the other part of the same image, so it changes together with the form in one Statistics
// report.
HRESULT CNotificationFanOut::GetUnmovableFiles(const std::u16string& volume, std::vector<BYTE>* buffer) {
  return QueryLocked(volume, [&](const VolumeOpStatus& r) {
    buffer->assign(r.statistics->unmovable_files.begin(), r.statistics->unmovable_files.end());
  });
}

// One flag covers all volumes: 1 while at least one record is unfinished, 0 when all have finished
// or the list is empty.
void CNotificationFanOut::GetBusyStatus(LONG* flag) {
  std::lock_guard<std::mutex> state(m_state);
  *flag = std::any_of(m_statusList.begin(), m_statusList.end(), [](const auto& r) { return !r->finished; }) ? 1 : 0;
}
