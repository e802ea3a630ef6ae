// CNq2CleanerInterface: the main program's client of the registry cleaner,
// which the agent hosts. It keeps the cleaner marshalled, subscribes its
// listener to the cleaner's records (1000 to 1005) and turns them into five
// signals, fetching the advice or results when the cleaner says they are
// ready. Operations that test the connection give E_UNEXPECTED while there
// is none; a busy cleaner answers 0x800700AA, which RollBack waits out.
#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "Nq2Cleaner.h"
#include "common/notify/ListenerBase.h"
#include "common/records/RegCleanerAdvice.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/Nq2ToolInterface.h"

Q_DECLARE_METATYPE(CRegCleanerAdvice)

class CNq2CleanerInterface : public QObject, public CNq2ToolInterface, public CListenerBase<CNq2CleanerInterface> {
  Q_OBJECT

 public:
  using CHolder = CMarshalledInterface<INQ2RegCleaner, &IID_INQ2RegCleaner>;

  // The pause between two tries of a rollback the busy cleaner refused,
  // and how many tries it gets before the refusal is returned.
  static constexpr DWORD kRollBackPauseMs = 2000;
  static constexpr int kRollBackTries = 30;

  explicit CNq2CleanerInterface(QObject* parent = nullptr);
  ~CNq2CleanerInterface() override;

  bool IsConnected() { return m_holder != nullptr; }
  HRESULT Connect();
  // Connects, listens and subscribes; a refused subscription disconnects
  // again and is returned (a connected client would never hear its runs).
  HRESULT Init();
  void Disconnect();
  HRESULT GetToolInterface(INQ2Tool** tool) override;

  HRESULT GetCleanOptions(LONG* options);
  HRESULT SetCleanOptions(LONG options);
  // Retries every kRollBackPauseMs while the cleaner is busy, with the
  // wait cursor shown during each pause, at most `tries` times in all.
  HRESULT RollBack(int tries = kRollBackTries);
  // A cleaner lost with its agent (RPC_S_SERVER_UNAVAILABLE) is connected
  // again once and asked again.
  HRESULT IsRollBackAvailable(bool* available);
  HRESULT BackUp(const std::u16string& registry_path, const std::u16string& file_path);
  HRESULT GetBackupDir(std::u16string* folder);
  HRESULT GetDefaultBackupDir(std::u16string* folder);
  HRESULT SetBackupDir(const std::u16string& folder);
  HRESULT Fix(const CRegCleanerAdvice& advice);
  HRESULT GetAdvice(CRegCleanerAdvice* advice);
  HRESULT GetResults(CRegCleanerAdvice* results);
  HRESULT Stop(LONG priority) { return CNq2ToolInterface::Stop(priority); }
  const std::u16string& ConnectionId() const { return m_connectionId; }

  void OnNotification(uint32_t type, const NotificationBuffer& payload);

 signals:
  void OpStarted();
  void StatusChanged(unsigned int status, double percent);
  void CleanerAdviceUpdated(CRegCleanerAdvice advice);
  void CleanerCleanedUpdated(CRegCleanerAdvice results);
  void OpCompleted();

 private:
  HRESULT AskRollBackAvailable(bool* available);
  using Getter = HRESULT (STDMETHODCALLTYPE INQ2RegCleaner::*)(BSTR*);
  HRESULT GetFolder(Getter get, std::u16string* folder);

  std::u16string m_connectionId;
  // Present exactly while connected; calls without it fail with E_POINTER.
  std::unique_ptr<CHolder> m_holder;
};
