// What the suite's COM local servers share as programs: the scan of their
// command-line switches, their program path, the AppID script that names
// the program, COM's apartment for a registration or a run, and the idle
// rule that ends a server some time after its last object or lock went
// away.
#pragma once

#include <string>

#include "win/com.h"

enum class EServerSwitch { kNone, kUnregServer, kRegServer, kService };

// The position just after the first character of `text` that is one of
// `separators`, or nullptr (also for an empty or missing text).
LPCWSTR FindOneOf(LPCWSTR text, LPCWSTR separators);

// The first text after a '-' or '/' that is a whole switch ("UnregServer",
// "RegServer", "Service", any letter case); a switch runs to the end of the
// command line, so it matches only there.
EServerSwitch ScanServerSwitches(LPCWSTR command_line);

// The full path of the program file (what its registration names).
std::u16string ServerProgramPath();

// Registration script of a program's AppID: HKCR\AppID\<app_id> named
// `program`, and HKCR\AppID\<program>.EXE pointing back to it. The AppID
// key itself is never removed.
std::u16string AppIdRegistrationScript(const std::u16string& app_id, const std::u16string& program);

// COM's multithreaded apartment for the calling thread, for the length of
// a registration or a run.
class CComApartment {
 public:
  CComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~CComApartment() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CComApartment(const CComApartment&) = delete;
  CComApartment& operator=(const CComApartment&) = delete;
  HRESULT result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// The idle rule of a local server. Each fall of the lock count to 0 signals
// it (Signal); the monitor thread then waits until a whole idle period
// passes without a further signal, suspends the class objects so that no
// new object is handed out, and, when the lock count is still 0, posts
// WM_QUIT to the main thread. An object made meanwhile puts the classes
// back and the wait starts over. A server that never had an object waits
// for its first.
class CIdleShutdown {
 public:
  using LockCount = LONG (*)();

  explicit CIdleShutdown(DWORD idle_ms) : m_idleMs(idle_ms) {}
  ~CIdleShutdown();
  CIdleShutdown(const CIdleShutdown&) = delete;
  CIdleShutdown& operator=(const CIdleShutdown&) = delete;

  // Makes the event; safe to call more than once.
  void Init();
  void SetIdleMs(DWORD milliseconds) { m_idleMs = milliseconds; }
  // Starts the monitor thread for a run whose message loop is on
  // `main_thread`; false when the thread could not be made.
  bool Start(DWORD main_thread, LockCount lock_count);
  // The lock count fell to 0: the countdown starts (again).
  void Signal();

 private:
  static DWORD WINAPI MonitorThunk(LPVOID self);
  void Monitor();

  HANDLE m_event = nullptr;
  DWORD m_idleMs;
  DWORD m_mainThread = 0;
  LockCount m_lockCount = nullptr;
};
