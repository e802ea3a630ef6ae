// The notification fan-out of the service module: the per-volume status
// list that backs the drive manager's queries, the subscriber map, and the
// broadcast of one notification record to every subscriber per report.
//
// The status list and the subscriber map are guarded by one state lock,
// held only while they are read or changed. Records are written to the
// subscribers outside that lock, in the order the reports arrived (each
// report draws a ticket under the state lock and writes when its turn
// comes), so a slow subscriber never holds up queries or subscriptions;
// each mailslot write is itself bounded in time by the platform.
#pragma once

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "EngineNotification.h"
#include "Nq2Engine.h"
#include "ServiceModuleInterfaces.h"
#include "StatisticsImage.h"

// The state of one operation run on one volume.
struct VolumeOpStatus {
  static constexpr size_t kMapCells = 3600;
  static constexpr BYTE kInitialCell = 13;

  std::u16string volume;
  double start_time = 0;  // UTC OLE date
  std::array<BYTE, kMapCells> map;
  double map_date = 0;  // UTC OLE date of the last OperationFinished; 0 before
  std::shared_ptr<const CStatisticsImage> statistics;
  bool finished = false;
};

// The interface lives as long as its owner (the process's module): AddRef
// and Release count nothing. Every report answers S_OK; a statistics image
// that is not whole is refused with E_INVALIDARG and changes nothing.
class CNotificationFanOut : public IVolumeOpMonitor, public INotificationSubscription {
 public:
  CNotificationFanOut();
  virtual ~CNotificationFanOut();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IVolumeOpMonitor
  HRESULT STDMETHODCALLTYPE OperationStarted(BSTR volume) override;
  HRESULT STDMETHODCALLTYPE StatusChanged(BSTR volume, EDriveStatus status, double percent) override;
  HRESULT STDMETHODCALLTYPE PercentChanged(BSTR volume, double percent) override;
  HRESULT STDMETHODCALLTYPE Progress(BSTR volume, double percent, BSTR text) override;
  HRESULT STDMETHODCALLTYPE MapBlocks(BSTR volume, BYTE value, ULONG first, ULONG count) override;
  HRESULT STDMETHODCALLTYPE ThresholdNotExceeded(BSTR volume, double value) override;
  HRESULT STDMETHODCALLTYPE OutOfFreeSpace(BSTR volume) override;
  HRESULT STDMETHODCALLTYPE Statistics(BSTR volume, BSTR statistics) override;
  HRESULT STDMETHODCALLTYPE OperationFinished(BSTR volume) override;

  // INotificationSubscription
  HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;
  void UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;

  // Queries of the status list; E_INVALIDARG for a volume without a record.
  HRESULT GetVolumeBitmap(const std::u16string& volume, std::vector<BYTE>* buffer);
  HRESULT GetVolumeBitmapAsOf(const std::u16string& volume, double* date);
  HRESULT GetStatisticsInfo(const std::u16string& volume, std::vector<BYTE>* buffer);
  HRESULT GetUnmovableFiles(const std::u16string& volume, std::vector<BYTE>* buffer);
  void GetBusyStatus(LONG* flag);

  // Progress texts pass at most once per this many milliseconds, across
  // every volume.
  static constexpr DWORD kProgressIntervalMs = 3000;
  // Forgets the last progress tick, so the next progress text passes.
  void ResetProgressThrottle();

 protected:
  // The module lock count: each report and subscription call holds one for
  // its duration, and each subscriber one for its life.
  virtual void LockModule() {}
  virtual void UnlockModule() {}
  // Clocks, replaceable by tests: the tick count and the UTC OLE date.
  virtual DWORD CurrentTick();
  virtual double CurrentOleDate();

 private:
  using SubscriberKey = std::pair<std::u16string, std::u16string>;
  using Recipients = std::vector<std::shared_ptr<EngineSubscriber>>;

  class CModuleHold;
  VolumeOpStatus* FindRecordLocked(const std::u16string& volume);
  // Takes a ticket and the recipients under the state lock (held by the
  // caller), then writes outside it in ticket order.
  void BroadcastLocked(std::unique_lock<std::mutex>& state, const EngineNotification& notification);
  bool PassProgressThrottleLocked();
  template <typename Fill>
  HRESULT QueryLocked(const std::u16string& volume, Fill fill);

  std::mutex m_state;
  std::vector<std::unique_ptr<VolumeOpStatus>> m_statusList;
  std::map<SubscriberKey, std::shared_ptr<EngineSubscriber>> m_subscribers;
  DWORD m_lastProgressTick = 0;

  std::mutex m_sendLock;
  std::condition_variable m_turn;
  uint64_t m_nextTicket = 0;
  uint64_t m_nowServing = 0;
};
