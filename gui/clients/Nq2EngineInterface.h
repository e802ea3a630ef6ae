// CNq2EngineInterface: the main program's client of the optimisation
// engine. It connects to the engine's drive manager (on this computer or a
// named one, optionally under an account), keeps it marshalled so that any
// thread may call it, subscribes its mailslot listener to the engine's
// notifications and turns them into Qt signals, lists the volumes, reads
// and writes each drive's settings, starts and stops runs, and fetches the
// cluster map, the statistics, the unmovable files and a file's extents.
//
// Every operation that needs the engine gives E_UNEXPECTED while the client
// is not connected. GetVolumeGuids and GetDrive (and so every operation on
// one drive) reconnect once when the engine process went away. A connect
// whose subscription failed is undone (a client that never hears of its
// runs' ends would wait for ever); GetVolumeGuids and GetDrive connect
// again then.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "common/notify/ListenerBase.h"
#include "gui/clients/ClientMetaTypes.h"
#include "gui/clients/DriveEntry.h"
#include "gui/clients/EngineStatisticsRecord.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/RemoteConnection.h"
#include "gui/clients/ServerEndWatch.h"
#include "gui/foundation/Translation.h"

class CNq2EngineInterface : public QObject, public CListenerBase<CNq2EngineInterface>, public CTranslatable {
  Q_OBJECT

 public:
  using CManagerHolder = CMarshalledInterface<IDriveManager, &IID_IDriveManager>;

  // The block count of the cluster map, and the kind of every block of a
  // map that could not be read.
  static constexpr uint32_t kMapBlocks = 3600;
  static constexpr uint32_t kUnreadBlock = 13;

  explicit CNq2EngineInterface(QObject* parent = nullptr);
  ~CNq2EngineInterface() override;

  // Connection.
  HRESULT Init(const std::u16string& computer, const std::u16string& user, const std::u16string& password,
               const std::u16string& domain);
  bool IsConnected() const { return m_manager != nullptr; }
  void Disconnect();
  // Connected, or connected again now when the engine was reached once
  // and a later connect failed: the activation starts the engine through
  // the service manager. False when it could not; LastConnectFailure says
  // why. (A connection whose engine ended is reconnected by the next call
  // that meets its absence.)
  bool EnsureConnected();
  // The result of the last connect that failed; S_OK once one succeeded.
  HRESULT LastConnectFailure() const { return m_lastFailure; }
  const std::u16string& ConnectionId() const { return m_connectionId; }

  // Volumes and drives.
  HRESULT GetVolumeGuids(std::list<std::u16string>* volumes);
  HRESULT GetDrive(const std::u16string& volume, IDrive** drive);
  HRESULT GetDriveInfo(std::u16string volume, DriveEntry* entry, bool with_map);
  HRESULT CanLockDrive(const std::u16string& volume, bool force_dismount);
  std::u16string DriveStatusText(EDriveStatus status) const;

  // Drive properties.
  HRESULT GetDriveDisplayName(const std::u16string& volume, std::u16string* name);
  HRESULT GetVolumeLabel(const std::u16string& volume, std::u16string* label);
  HRESULT GetFileSystem(const std::u16string& volume, std::u16string* file_system);
  HRESULT GetDriveType(const std::u16string& volume, int* type);
  HRESULT GetDriveActivity(const std::u16string& volume, int* activity);
  // S_FALSE when the drive was never defragmented (date 0).
  HRESULT GetLastDefragged(const std::u16string& volume, DATE* when);
  HRESULT GetCapacity(const std::u16string& volume, double* bytes);
  HRESULT GetFreeBytes(const std::u16string& volume, double* bytes);
  HRESULT GetClusterSize(const std::u16string& volume, uint32_t* bytes);
  HRESULT GetNumTotalClusters(const std::u16string& volume, double* clusters);
  HRESULT GetNumFreeClusters(const std::u16string& volume, double* clusters);
  HRESULT GetNumUsedClusters(const std::u16string& volume, double* clusters);
  HRESULT GetSerialNumber(const std::u16string& volume, uint32_t* serial);
  HRESULT GetFragmentationThreshold(const std::u16string& volume, uint32_t* percent);
  HRESULT SetFragmentationThreshold(const std::u16string& volume, uint32_t percent);
  HRESULT GetWarehouseModifiedAge(const std::u16string& volume, uint32_t* days);
  HRESULT SetWarehouseModifiedAge(const std::u16string& volume, uint32_t days);
  HRESULT GetVolatileModifiedAge(const std::u16string& volume, uint32_t* days);
  HRESULT SetVolatileModifiedAge(const std::u16string& volume, uint32_t days);
  // Packing on (factor 0) or off (1024); any other factor leaves `packing`.
  HRESULT GetFreeSpacePackingFactor(const std::u16string& volume, bool* packing);
  HRESULT SetFreeSpacePackingFactor(const std::u16string& volume, bool packing);
  HRESULT GetOfflineDefragFlags(const std::u16string& volume, uint32_t* flags);
  HRESULT SetOfflineDefragFlags(const std::u16string& volume, uint32_t flags);
  HRESULT GetExcludedFilesAndDirs(const std::u16string& volume, std::list<std::u16string>* names);
  HRESULT SetExcludedFilesAndDirs(const std::u16string& volume, const std::list<std::u16string>& names);
  HRESULT GetDefaultAlgorithm(const std::u16string& volume, int* strategy);
  HRESULT SetDefaultAlgorithm(const std::u16string& volume, int strategy);
  HRESULT SetDefaultAlgorithmForAllDrives(int strategy);

  // Runs, all at the manual priority.
  HRESULT Analyze(const std::u16string& volume);
  HRESULT DefragOnlineStratify(const std::u16string& volume);
  HRESULT DefragOnlineDefragOnly(const std::u16string& volume);
  HRESULT DefragOnlineConsolidate(const std::u16string& volume);
  HRESULT DefragOnlineDefault(const std::u16string& volume);
  // The paths travel joined with "|": a path holding "|" is refused
  // (E_INVALIDARG) rather than split into two at the engine.
  HRESULT DefragFiles(const std::u16string& volume, const std::list<std::u16string>& files);
  HRESULT DefragOffline(const std::u16string& volume);
  HRESULT Stop(const std::u16string& volume);
  HRESULT StopAll();
  HRESULT GetBusyStatus(bool* busy);

  // The engine's data of a volume.
  HRESULT GetVolumeBitmap(const std::u16string& volume, std::vector<uint32_t>* blocks);
  HRESULT GetVolumeBitmapAsOf(const std::u16string& volume, DATE* as_of);
  HRESULT GetStatisticsInfo(const std::u16string& volume, EngineStatisticsRecord* statistics);
  HRESULT GetUnmovableFiles(const std::u16string& volume, std::vector<UnmovableFileEntry>* files);
  HRESULT GetFileExtentsCount(const std::u16string& file, uint32_t* count);
  HRESULT GetFileExtents(const std::u16string& volume, const std::u16string& file, std::set<uint32_t>* blocks);

  // The listener's dispatch (reader thread, under the listener's lock).
  void OnNotification(uint32_t type, const NotificationBuffer& payload);

 signals:
  void OpStarted(std::u16string volume);
  void StatusChanged(std::u16string volume, uint activity, double percent, double estimated_end);
  void FragmentationChanged(std::u16string volume, double fragmentation);
  void WorkingMessageChanged(std::u16string volume, double percent, std::u16string text);
  void BitmapUpdated(std::u16string volume, uint value, uint first, uint count);
  void FTNotExceeded(std::u16string volume);
  void InsufficientFreeSpace(std::u16string volume);
  void StatisticsUpdated(std::u16string volume);
  void OpCompleted(std::u16string volume);
  // The engine reported the drive's run stopped before its end.
  void RunStopped(std::u16string volume);
  void LostDrive(std::u16string volume, std::u16string description);
  // The engine's process ended while connected (killed, crashed, stopped
  // or gone idle): no run of it goes on, and no notice of one will come.
  void ServerEnded();

 private:
  HRESULT Connect();
  // The engine's end heard by the watch, on the GUI thread; `generation`
  // names the connection it watched, so a late word of an old connection
  // does not drop a new one.
  void OnServerEnded(unsigned generation);
  void WatchServerProcess();
  HRESULT GetManager(IDriveManager** manager);
  // One call on a manager proxy, repeated once on a new connection when the
  // engine process went away.
  template <typename Call>
  HRESULT CallWithReconnect(Call call);
  template <typename Getter, typename Value>
  HRESULT GetProperty(const std::u16string& volume, Getter getter, Value* value);
  template <typename Setter, typename Value>
  HRESULT SetProperty(const std::u16string& volume, Setter setter, Value value);
  // A fresh manager proxy and the drive (GetDrive); E_UNEXPECTED while not
  // connected.
  HRESULT GetManagerAndDrive(const std::u16string& volume, IDriveManager** manager, IDrive** drive);
  // The drive (GetDrive) and a fresh manager proxy, then `call` on both.
  HRESULT RunOnDrive(const std::u16string& volume, const std::function<HRESULT(IDriveManager*, IDrive*)>& call);
  HRESULT ReadMap(IDriveManager* manager, const std::u16string& volume, std::vector<uint32_t>* blocks);

  std::u16string m_connectionId;
  std::u16string m_computer;
  std::u16string m_user;
  std::u16string m_password;
  std::u16string m_domain;
  std::unique_ptr<CManagerHolder> m_manager;
  std::unique_ptr<CRemoteConnection> m_connection;
  bool m_subscriptionFailed = false;
  // A connect succeeded once: later operations may reconnect.
  bool m_reached = false;
  HRESULT m_lastFailure = S_OK;
  unsigned m_generation = 0;
  CServerEndWatch m_endWatch;
};

// Activity of a drive status as the run signals carry it (0 idle,
// 1 analysing, 2 defragmenting).
uint ActivityOfStatus(uint32_t status);
// Activity as the drive's Status property gives it to GetDriveActivity.
int ActivityOfDriveStatus(int status);
// The parts of a "|"-separated list, empty parts left out.
std::list<std::u16string> SplitVolumeList(std::u16string_view text);
