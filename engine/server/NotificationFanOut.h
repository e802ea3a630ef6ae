// The notification fan-out of the service module: the per-volume status
// list that backs the drive manager's queries, the subscribers, and the
// broadcast of one notification record to every subscriber per report.
//
// The status list is guarded by a state lock, held only while it is read or
// changed; each report hands its record to the subscriber set under that
// lock, so records go out in the order the reports changed the state. The
// set never waits for a reader (see CSubscriberSet), so a slow or stopped
// subscriber holds up neither a run nor the other subscribers.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "Nq2Engine.h"
#include "common/notify/EngineNotification.h"
#include "common/notify/SubscriberSet.h"
#include "engine/server/ServiceModuleInterfaces.h"
#include "engine/server/StatisticsImage.h"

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

  // INotificationSubscription: the subscriber belongs to the calling
  // account (the COM caller's, else this process's).
  HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;
  HRESULT UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;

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
  // its duration, and each subscriber one for its life (also when the set
  // drops it).
  virtual void LockModule() {}
  virtual void UnlockModule() {}
  // Clocks, replaceable by tests: the tick count and the UTC OLE date.
  virtual DWORD CurrentTick();
  virtual double CurrentOleDate();

 private:
  class CModuleHold;
  VolumeOpStatus* FindRecordLocked(const std::u16string& volume);
  // Hands the record to the subscribers; the state lock is held.
  void BroadcastLocked(const EngineNotification& notification);
  bool PassProgressThrottleLocked();
  template <typename Fill>
  HRESULT QueryLocked(const std::u16string& volume, Fill fill);

  std::mutex m_state;
  std::vector<std::unique_ptr<VolumeOpStatus>> m_statusList;
  DWORD m_lastProgressTick = 0;
  CSubscriberSet m_subscribers;
};
