// CListenerBase: a subscriber's mailslot listener. It creates the mailslot
// "\\.\mailslot\<connection id>", reads its records on a thread of its own
// (COM initialised multithreaded) and hands each new record (a repeated
// sequence number is dropped unless the owner accepts repetitions) to its
// owner's Dispatch (message type, bytes from the type on), under the
// listener's lock.
//
// The mailslot is made without a security descriptor, so only this
// process's account and the administrators' can write to it: records of
// other accounts never reach Dispatch. A listener told which server it
// subscribed to (AdmitServer) takes records only from its own account and
// that server's process, as the kernel names each record's sender: any
// other program of the administrator cannot speak for the server either.
// The record format stays as it is.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Lockable.h"
#include "NotificationRecord.h"
#include "win/core.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"

template <typename Owner>
class CListenerBase : public CLockable {
 public:
  CListenerBase() = default;
  ~CListenerBase() override { StopListening(); }

  // 0, or the Win32 error of creating the mailslot or the reader (then
  // nothing is left open).
  DWORD StartListening(const std::u16string& connection_id) {
    StopListening();
    {
      std::lock_guard<std::mutex> guard(m_sendersLock);
      m_servers.clear();
    }
    m_slot = CreateMailslotW((u"\\\\.\\mailslot\\" + connection_id).c_str(), 0, kReadTimeoutMs, nullptr);
    if (m_slot == INVALID_HANDLE_VALUE) return GetLastError();
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = m_stop ? CreateThread(nullptr, 0, &CListenerBase::ReaderThread, this, 0, nullptr) : nullptr;
    if (!m_thread) {
      const DWORD error = GetLastError();
      StopListening();
      return error ? error : ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  }

  // From now on records come only from this account and from the process
  // serving `server` (and any other server admitted since listening began).
  // False when that process cannot be known (the server is gone).
  bool AdmitServer(IUnknown* server) {
    DWORD pid = 0;
    if (!win::com::ServerProcessOf(server, &pid)) return false;
    std::lock_guard<std::mutex> guard(m_sendersLock);
    if (std::find(m_servers.begin(), m_servers.end(), pid) == m_servers.end()) m_servers.push_back(pid);
    return true;
  }

  // Tells the reader to stop, waits for it and closes the mailslot.
  void StopListening() {
    if (m_thread) {
      SetEvent(m_stop);
      WaitForSingleObject(m_thread, INFINITE);
      CloseHandle(m_thread);
      m_thread = nullptr;
    }
    if (m_stop) {
      CloseHandle(m_stop);
      m_stop = nullptr;
    }
    if (m_slot != INVALID_HANDLE_VALUE) {
      CloseHandle(m_slot);
      m_slot = INVALID_HANDLE_VALUE;
    }
  }

 protected:
  // Whether a record repeating the previous sequence number is dispatched.
  virtual bool AcceptRepeatedRecords() const = 0;

 private:
  static constexpr DWORD kReadTimeoutMs = 1000;

  static DWORD WINAPI ReaderThread(LPVOID self) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DWORD result = static_cast<CListenerBase*>(self)->ReadNotifications();
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
  }

  DWORD ReadNotifications() {
    CSequenceFilter sequence;
    std::vector<BYTE> message;
    while (WaitForSingleObject(m_stop, 0) != WAIT_OBJECT_0) {
      DWORD next = 0;
      if (!GetMailslotInfo(m_slot, nullptr, &next, nullptr, nullptr)) return GetLastError();
      if (next == MAILSLOT_NO_MESSAGE) {
        // Woken early by the stop.
        WaitForSingleObject(m_stop, kReadTimeoutMs);
        continue;
      }
      message.resize(next);
      DWORD done = 0;
      win::ipc::MailslotSender sender;
      if (const DWORD error = win::ipc::ReadMailslotRecord(m_slot, message.data(), next, &done, &sender)) return error;
      if (!Admits(sender)) continue;
      NotificationRecord record;
      if (!SplitNotificationRecord(message.data(), done, &record)) continue;
      if (!sequence.Accept(record.sequence) && !AcceptRepeatedRecords()) continue;
      Lock();
      static_cast<Owner*>(this)->Dispatch(record.type, message.data() + 4, done - 4);
      Unlock();
    }
    return 0;
  }

  bool Admits(const win::ipc::MailslotSender& sender) {
    std::lock_guard<std::mutex> guard(m_sendersLock);
    return m_servers.empty() || sender.uid == static_cast<unsigned>(::geteuid()) ||
           std::find(m_servers.begin(), m_servers.end(), sender.pid) != m_servers.end();
  }

  HANDLE m_slot = INVALID_HANDLE_VALUE;
  HANDLE m_stop = nullptr;
  HANDLE m_thread = nullptr;
  std::mutex m_sendersLock;
  std::vector<DWORD> m_servers;  // processes admitted besides this account
};
