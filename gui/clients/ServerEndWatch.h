// CServerEndWatch: tells a client when the process that serves it ends.
// A notification channel is a mailslot the server writes to: a server
// killed mid-run says nothing more, so the client watches the process
// itself. A thread of its own sleeps on the process and a stop event (no
// clock) and calls the given function once, on that thread, when the
// process ends; a stop, or the owner's end, ends the watch without a call.
#pragma once

#include <functional>

#include "win/types.h"
#include "win/uniquehandle.h"

class CServerEndWatch {
 public:
  CServerEndWatch() = default;
  ~CServerEndWatch() { Stop(); }
  CServerEndWatch(const CServerEndWatch&) = delete;
  CServerEndWatch& operator=(const CServerEndWatch&) = delete;

  // Watches process `pid` (a previous watch is stopped first); false when
  // the process cannot be opened or the thread not started.
  bool Start(DWORD pid, std::function<void()> ended);
  void Stop();
  bool IsWatching() const { return m_thread.Get() != nullptr && m_thread.Get() != INVALID_HANDLE_VALUE; }

 private:
  static DWORD WINAPI ThreadProc(void* self);

  win::UniqueHandle m_process;
  win::UniqueHandle m_stop;
  win::UniqueHandle m_thread;
  std::function<void()> m_ended;
};
