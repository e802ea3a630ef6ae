// The shared pieces of the suite's COM local servers (see LocalServer.h).
#include "common/com/LocalServer.h"

#include "win/com.h"
#include "win/module.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/winuser.h"

LPCWSTR FindOneOf(LPCWSTR text, LPCWSTR separators) {
  if (!text || !separators) return nullptr;
  for (; *text; text = CharNextW(text)) {
    for (LPCWSTR s = separators; *s; ++s)
      if (*text == *s) return CharNextW(text);
  }
  return nullptr;
}

EServerSwitch ScanServerSwitches(LPCWSTR command_line) {
  static const char16_t kSeparators[] = u"-/";
  for (LPCWSTR token = FindOneOf(command_line, kSeparators); token; token = FindOneOf(token, kSeparators)) {
    if (lstrcmpiW(token, u"UnregServer") == 0) return EServerSwitch::kUnregServer;
    if (lstrcmpiW(token, u"RegServer") == 0) return EServerSwitch::kRegServer;
    if (lstrcmpiW(token, u"Service") == 0) return EServerSwitch::kService;
  }
  return EServerSwitch::kNone;
}

std::u16string ServerProgramPath() {
  WCHAR path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, length);
}

std::u16string AppIdRegistrationScript(const std::u16string& app_id, const std::u16string& program) {
  return u"HKCR\n{\n  NoRemove AppID\n  {\n"
         u"    " +
         app_id + u" = s '" + program +
         u"'\n"
         u"    " +
         program + u".EXE\n    {\n      val AppID = s '" + app_id +
         u"'\n    }\n"
         u"  }\n}\n";
}

CIdleShutdown::~CIdleShutdown() {
  // A monitor still running keeps using the event: it is left to the
  // process's end then.
  if (m_event && !m_lockCount) CloseHandle(m_event);
}

void CIdleShutdown::Init() {
  if (!m_event) m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

bool CIdleShutdown::Start(DWORD main_thread, LockCount lock_count) {
  Init();
  if (!m_event) return false;
  m_mainThread = main_thread;
  m_lockCount = lock_count;
  HANDLE thread = CreateThread(nullptr, 0, &MonitorThunk, this, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

void CIdleShutdown::Signal() {
  if (m_event) SetEvent(m_event);
}

DWORD WINAPI CIdleShutdown::MonitorThunk(LPVOID self) {
  static_cast<CIdleShutdown*>(self)->Monitor();
  return 0;
}

void CIdleShutdown::Monitor() {
  for (;;) {
    WaitForSingleObject(m_event, INFINITE);
    // Wait until a whole idle period passes without a further fall to 0.
    while (WaitForSingleObject(m_event, m_idleMs) == WAIT_OBJECT_0) {
    }
    if (m_lockCount() != 0) continue;
    CoSuspendClassObjects();
    // A client that reached a class object just before it was withdrawn
    // may have made an object since: then the server goes on.
    if (m_lockCount() == 0) break;
    CoResumeClassObjects();
  }
  PostThreadMessageW(m_mainThread, WM_QUIT, 0, 0);
}
