// CListenerBase: a subscriber's mailslot listener over its owner class.
// It creates the mailslot "\\.\mailslot\<connection id>", reads its records
// on a thread of its own (COM initialised multithreaded) and hands each new
// record to its owner's OnNotification(message type, payload from the type
// on), under the listener's lock. A record repeating the previous sequence
// number is dropped unless the owner's AcceptRepeatedSequence answers true.
// The reader sleeps in its read until a record arrives, so that an idle
// program is not woken on a clock and a record is handed on as it comes; a
// stop wakes it with a record of its own.
//
// The mailslot is made without a security descriptor, so only this
// process's account and the administrators' (the servers) can write to it:
// records of other accounts never arrive. A listener told which server it
// subscribed to (AdmitServer) takes records only from its own account and
// that server's process, as the kernel names each record's sender: any
// other program of the administrator cannot speak for the server either.
// One message is at most kMaxNotificationSize bytes: the slot refuses
// longer ones, so a writer cannot make the reader allocate what it likes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/notify/NotificationPayload.h"
#include "common/notify/NotificationRecord.h"
#include "common/notify/SubscriberAddress.h"
#include "common/policy/Lockable.h"
#include "win/com.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"

// Far above any record the suite writes (the longest carry a path or two).
inline constexpr DWORD kMaxNotificationSize = 64 * 1024;

template <typename Owner>
class CListenerBase : public CLockable {
 public:
  CListenerBase() = default;
  ~CListenerBase() override { StopListening(); }

  // Creates the mailslot and the reader and returns once the reader runs:
  // 0, the Win32 error of the step that failed or the reader's exit code
  // when it ended before it ran (then nothing is left open).
  DWORD StartListening(const std::u16string& connection_id) {
    StopListening();
    {
      std::lock_guard<std::mutex> guard(m_sendersLock);
      m_servers.clear();
    }
    m_name = u"\\\\.\\mailslot\\" + connection_id;
    m_slot = CreateMailslotW(m_name.c_str(), kMaxNotificationSize, kReadTimeoutMs, nullptr);
    if (m_slot == INVALID_HANDLE_VALUE) return GetLastError();
    m_started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_stop = m_started ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    m_thread = m_stop ? CreateThread(nullptr, 0, &CListenerBase::ListenerThreadProc, this, 0, nullptr) : nullptr;
    if (!m_thread) {
      const DWORD error = GetLastError();
      StopListening();
      return error ? error : ERROR_NOT_ENOUGH_MEMORY;
    }
    const HANDLE waits[] = {m_started, m_thread};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(m_started);
    m_started = nullptr;
    if (woken == WAIT_OBJECT_0) return 0;
    DWORD exit_code = ERROR_GEN_FAILURE;
    GetExitCodeThread(m_thread, &exit_code);
    StopListening();
    return exit_code ? exit_code : ERROR_GEN_FAILURE;
  }

  // A new connection id into `connection_id` (the owner's), then
  // StartListening with it.
  DWORD StartListeningWithNewId(std::u16string* connection_id) {
    *connection_id = NewConnectionId();
    return StartListening(*connection_id);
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

  // Tells the reader to stop, waits for it and closes every handle; does
  // nothing when no reader was started.
  void StopListening() {
    if (m_thread) {
      SetEvent(m_stop);
      WakeReader();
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
    if (m_started) {
      CloseHandle(m_started);
      m_started = nullptr;
    }
  }

  bool IsListening() const { return m_thread != nullptr; }

 protected:
  // Whether a record repeating the previous sequence number is delivered.
  virtual bool AcceptRepeatedSequence() { return false; }

 private:
  // Only a safety net: a stop whose wake record could not be written still
  // ends the reader after this long.
  static constexpr DWORD kReadTimeoutMs = 60000;

  // One short record into the slot, which the reader takes as a stop since
  // the stop event is set first; it comes from this account, which every
  // listener admits.
  void WakeReader() {
    const HANDLE writer = CreateFileW(m_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return;
    const BYTE wake[4] = {};
    DWORD written = 0;
    WriteFile(writer, wake, sizeof wake, &written, nullptr);
    CloseHandle(writer);
  }

  static DWORD WINAPI ListenerThreadProc(LPVOID self) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DWORD result = static_cast<CListenerBase*>(self)->ReadNotifications();
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
  }

  DWORD ReadNotifications() {
    SetEvent(m_started);
    CSequenceFilter sequence;
    // The slot refuses longer records, so every record fits.
    std::vector<BYTE> message(kMaxNotificationSize);
    for (;;) {
      DWORD done = 0;
      win::ipc::MailslotSender sender;
      const DWORD error = win::ipc::ReadMailslotRecord(m_slot, message.data(), kMaxNotificationSize, &done, &sender);
      if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) return 0;
      if (error == ERROR_SEM_TIMEOUT) continue;
      if (error) return error;
      if (!Admits(sender) || done < 4) continue;
      uint32_t number = 0;
      ReadCursor(message.data(), done).U32(&number);
      if (!sequence.Accept(number) && !AcceptRepeatedSequence()) continue;
      if (done < kRecordHeaderSize) continue;  // no complete message type
      const NotificationBuffer payload(message.data() + 4, done - 4);
      uint32_t type = 0;
      ReadCursor(payload).ReadInt32(&type);
      CScopedLock lock(this);
      static_cast<Owner*>(this)->OnNotification(type, payload);
    }
  }

  bool Admits(const win::ipc::MailslotSender& sender) {
    std::lock_guard<std::mutex> guard(m_sendersLock);
    return m_servers.empty() || sender.uid == static_cast<unsigned>(::geteuid()) ||
           std::find(m_servers.begin(), m_servers.end(), sender.pid) != m_servers.end();
  }

  std::u16string m_name;  // the slot's, for the stop's wake record
  HANDLE m_slot = INVALID_HANDLE_VALUE;
  HANDLE m_thread = nullptr;
  HANDLE m_started = nullptr;  // only while StartListening runs
  HANDLE m_stop = nullptr;
  std::mutex m_sendersLock;
  std::vector<DWORD> m_servers;  // processes admitted besides this account
};
