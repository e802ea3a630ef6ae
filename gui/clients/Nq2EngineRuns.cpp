// The engine client's runs and the dispatch of the engine's notification
// records to its signals (Nq2EngineInterface.h).
#include "common/notify/EngineNotification.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Sends the engine its runs and stops, and turns the notification records it sends back into
// signals. A call about one volume gives RunOnDrive a lambda that receives the manager and the
// drive and makes a single request, while StopAll and GetBusyStatus need no drive and fetch the
// manager themselves. The starts and stops all carry kPriority. News of a run does not come
// through these return values but through OnNotification, which decodes one record and emits the
// signal for its type.
constexpr EOperationPriority kPriority = ePriorityManual;

}  // namespace

HRESULT CNq2EngineInterface::Analyze(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) { return manager->Analyze(drive, kPriority); });
}

HRESULT CNq2EngineInterface::DefragOnlineStratify(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_Stratify, kPriority);
  });
}

HRESULT CNq2EngineInterface::DefragOnlineDefragOnly(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_DefragOnly, kPriority);
  });
}

HRESULT CNq2EngineInterface::DefragOnlineConsolidate(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_ConsolidateFreeSpace, kPriority);
  });
}

HRESULT CNq2EngineInterface::DefragOnlineDefault(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) {
    EDefragStrategy strategy{};
    // The strategy is read from the drive at each call, so a changed default applies from the next
    // run. If it cannot be read, nothing is started, as the zero value set above is no choice of
    // strategy.
    const HRESULT hr = drive->get_DefaultAlgorithm(&strategy);
    if (FAILED(hr)) return hr;
    return manager->DefragOnline(drive, strategy, kPriority);
  });
}

HRESULT CNq2EngineInterface::DefragFiles(const std::u16string& volume, const std::list<std::u16string>& files) {
  std::u16string joined;
  for (const std::u16string& file : files) {
    // The separator cannot be told from a path's own "|" at the engine.
    if (file.find(u'|') != std::u16string::npos) return E_INVALIDARG;
    // The second test keeps an empty first name in its place: with "" and "a" the text is still
    // empty at the second file, yet the separator is added and gives "|a", not "a".
    if (!joined.empty() || &file != &files.front()) joined += u'|';
    joined += file;
  }
  // An empty list also gets here and is sent as an empty text. The lambda borrows `joined` by
  // reference, so it has to run before this method returns.
  return RunOnDrive(volume, [&](IDriveManager* manager, IDrive* drive) {
    return manager->DefragFiles(drive, CComBSTR(joined), kPriority);
  });
}

HRESULT CNq2EngineInterface::DefragOffline(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) {
    ULONG flags = 0;
    const HRESULT hr = drive->get_OfflineDefragFlags(&flags);
    if (FAILED(hr)) return hr;
    // The cast only changes the type; the drive's bits go on unchecked.
    return manager->DefragOffline(drive, static_cast<EOfflineFlags>(flags), kPriority);
  });
}

HRESULT CNq2EngineInterface::Stop(const std::u16string& volume) {
  return RunOnDrive(volume, [](IDriveManager* manager, IDrive* drive) { return manager->Stop(drive, kPriority); });
}

HRESULT CNq2EngineInterface::StopAll() {
  CComPtr<IDriveManager> manager;
  const HRESULT hr = GetManager(&manager);
  return FAILED(hr) ? hr : manager->StopAll(kPriority);
}

HRESULT CNq2EngineInterface::GetBusyStatus(bool* busy) {
  CComPtr<IDriveManager> manager;
  HRESULT hr = GetManager(&manager);
  if (FAILED(hr)) return hr;
  // Only bit 0 counts: flags of 3 read as busy, flags of 2 as not busy. On failure the caller's
  // value stays as it was.
  LONG flags = 0;
  hr = manager->get_BusyStatus(&flags);
  if (FAILED(hr)) return hr;
  *busy = (flags & 1) != 0;
  return S_OK;
}

void CNq2EngineInterface::OnNotification(uint32_t type, const NotificationBuffer& payload) {
  // The body from the type on; a record too short for its type's fields is
  // dropped without a signal.
  if (payload.Size() < kStreamU32Size) return;
  // The leading 32-bit field is stepped over and the type taken from the argument. The size test
  // above keeps this unsigned subtraction from wrapping; a payload of exactly that size gives an
  // empty body.
  const NotificationRecord record{0, type, payload.Data() + kStreamU32Size, payload.Size() - kStreamU32Size};
  EngineNotification n;
  if (!DecodeEngineNotification(record, &n)) return;
  // There is no default case, so a decoded type without a signal here is ignored.
  switch (n.type) {
    case kNotifyStarted:
      emit OpStarted(n.volume);
      break;
    case kNotifyStatus:
      // A run the engine ended stopped (on request, or by its own stop)
      // reads as idle after it; said first, so that the views know why.
      if (n.status == static_cast<uint32_t>(Status_Stopped)) emit RunStopped(n.volume);
      emit StatusChanged(n.volume, ActivityOfStatus(n.status), n.percent, n.estimated_end);
      break;
    case kNotifyPercent:
      emit FragmentationChanged(n.volume, n.percent);
      break;
    case kNotifyProgress:
      emit WorkingMessageChanged(n.volume, n.percent, n.text);
      break;
    case kNotifyMapBlocks:
      emit BitmapUpdated(n.volume, n.value, n.first, n.count);
      break;
    case kNotifyThresholdNotExceeded:
      emit FTNotExceeded(n.volume);
      break;
    case kNotifyOutOfFreeSpace:
      emit InsufficientFreeSpace(n.volume);
      break;
    case kNotifyStatisticsReady:
      emit StatisticsUpdated(n.volume);
      break;
    case kNotifyFinished:
      emit OpCompleted(n.volume);
      break;
  }
}
