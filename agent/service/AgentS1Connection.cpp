// CAgentS1Connection (see AgentS1Connection.h).
#include "agent/service/AgentS1Connection.h"

#include "agent/service/SessionPrograms.h"
#include "common/rpc/AgentS1Protocol.h"
#include "win/ipc.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/winuser.h"
#include "win/wtsapi.h"

CAgentS1Connection::CAgentS1Connection(std::u16string agent_path)
    : m_agentPath(agent_path.empty() ? OwnProgramPath() : std::move(agent_path)) {}

CAgentS1Connection::~CAgentS1Connection() { Disconnect(); }

bool CAgentS1Connection::IsConnected() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_connected;
}

void CAgentS1Connection::Disconnect() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_client.Close();
  m_connected = false;
}

void CAgentS1Connection::SetReplyTimeout(DWORD milliseconds) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_client.SetReplyTimeout(milliseconds);
}

DWORD CAgentS1Connection::ConnectAgentS1() {
  std::lock_guard<std::mutex> guard(m_lock);
  return ConnectLocked();
}

DWORD CAgentS1Connection::VerifyServer() {
  ULONG pid = 0;
  unsigned server_uid = 0;
  if (!GetNamedPipeServerProcessId(m_client.Handle(), &pid) ||
      !win::ipc::NamedPipeServerAccount(m_client.Handle(), &server_uid))
    return ERROR_ACCESS_DENIED;
  const DWORD console = WTSGetActiveConsoleSessionId();
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session) || session != console) return ERROR_ACCESS_DENIED;
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(console, &token)) return ERROR_ACCESS_DENIED;
  unsigned console_uid = 0;
  const bool known = win::session::TokenAccountUid(token, &console_uid);
  CloseHandle(token);
  return known && console_uid == server_uid ? 0 : ERROR_ACCESS_DENIED;
}

namespace {

// Owns the handle of the per-session agent this connection started.
class CStartedProcess {
 public:
  ~CStartedProcess() { Forget(); }
  HANDLE* Receive() { return &m_process; }
  void Forget() {
    if (m_process) CloseHandle(m_process);
    m_process = nullptr;
  }
  // Whether the one started has ended within `wait_ms`; false while it
  // runs (or when none was started). Its end is told once.
  bool Ended(DWORD wait_ms) {
    if (!m_process || WaitForSingleObject(m_process, wait_ms) != WAIT_OBJECT_0) return false;
    Forget();
    return true;
  }

 private:
  HANDLE m_process = nullptr;
};

// How long the last attempt waits for a per-session agent it started to
// take its pipe or end, so that its exit code is heard on a loaded machine.
constexpr DWORD kStartedAgentWaitMs = 20000;

}  // namespace

DWORD CAgentS1Connection::ConnectLocked() {
  if (m_connected) return 0;
  const std::u16string program = AgentS1ProgramPath(m_agentPath);
  const std::u16string name = AgentS1ProgramName(m_agentPath);
  const std::u16string pipe = AgentS1PipeName(WTSGetActiveConsoleSessionId());
  CStartedProcess started;
  for (int attempt = 0;; ++attempt) {
    DWORD error = m_client.Open(u"", pipe);
    if (error == 0) {
      error = VerifyServer();
      if (error == 0) {
        m_connected = true;
        return 0;
      }
      m_client.Close();
    }
    // The one we started ended while the name is held by a server we could
    // not open or do not believe: it could not have its pipe, and starting
    // it again would not help.
    const bool held_by_another = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    const bool last = attempt + 1 >= kMaxConnectAttempts;
    if (started.Ended(last ? kStartedAgentWaitMs : 0) && held_by_another) return kAgentS1NameTaken;
    if (last) return error;
    bool running = false;
    IsProcessRunning(name, &running);
    if (!running) {
      started.Forget();
      // Quoted: a folder with blanks must not make another program run.
      if (DWORD failed = StartProcessInConsoleSession(u"\"" + program + u"\"", started.Receive())) return failed;
    }
    Sleep(kRetryPauseMs);
  }
}

DWORD CAgentS1Connection::SendRequest(const SerialBuffer& request, bool byte_form, DWORD* value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (DWORD error = ConnectLocked()) return error;
  SerialBuffer reply;
  DWORD error = m_client.Call(request, reply);
  AgentS1Reply answer;
  // A missing or short reply is a failed exchange like any other: the
  // connection goes and the next request connects again.
  if (error == 0 && !answer.Decode(reply, byte_form)) error = ERROR_INVALID_DATA;
  if (error != 0) {
    m_client.Close();
    m_connected = false;
    return error;
  }
  if (answer.result != 0) return answer.result;
  *value = answer.value;
  return 0;
}

DWORD CAgentS1Connection::IsScreenSaverRunning(bool* running) {
  if (!IsVistaOrLater()) {
    BOOL answer = FALSE;
    SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &answer, 0);
    *running = answer != FALSE;
    return 0;
  }
  DWORD value = *running ? 1 : 0;
  const DWORD status = SendRequest(AgentS1Request{AgentS1ScreenSaver}.Encode(), true, &value);
  if (status == 0) *running = value != 0;
  return status;
}

DWORD CAgentS1Connection::GetLastInputTick(DWORD* tick) {
  if (!IsVistaOrLater()) {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    *tick = GetLastInputInfo(&info) ? info.dwTime : 0;
    return 0;
  }
  return SendRequest(AgentS1Request{AgentS1LastInput}.Encode(), false, tick);
}

DWORD CAgentS1Connection::RunCommandLine(const std::u16string& command_line, DWORD* error) {
  RunCommandRequest request;
  request.commandLine = command_line;
  return SendRequest(request.Encode(), false, error);
}

DWORD CAgentS1Connection::StartShutdown(BYTE reboot, DWORD* result) {
  ShutdownRequest request;
  request.reboot = reboot;
  return SendRequest(request.Encode(), false, result);
}

DWORD CAgentS1Connection::QuitAgentS1(bool* answer) {
  bool running = false;
  IsProcessRunning(AgentS1ProgramName(m_agentPath), &running);
  if (!running) return 0;
  DWORD value = *answer ? 1 : 0;
  const DWORD status = SendRequest(AgentS1Request{AgentS1Quit}.Encode(), true, &value);
  if (status == 0) *answer = value != 0;
  // The per-session agent ends now: its pipe goes with it.
  Disconnect();
  return status;
}
