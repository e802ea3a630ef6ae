// CPipeClient (see PipeClient.h).
#include "agent/service/PipeClient.h"

#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"
#include "win/time.h"

namespace {

// Size of the first read in Call. A reply of exactly 4096 bytes still fits in it; one byte more
// makes ReadFile fail with ERROR_MORE_DATA and leads to the second read.
constexpr DWORD kBufferSize = 4096;

}  // namespace

CPipeClient::~CPipeClient() { Close(); }

DWORD CPipeClient::Open(const std::u16string& computer, const std::u16string& endpoint) {
  if (m_pipe) Close();
  m_name = computer.empty() ? u"\\\\.\\pipe\\" + endpoint : u"\\\\" + computer + u"\\pipe\\" + endpoint;
  for (;;) {
    HANDLE pipe = CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // A client handle starts in byte mode. Call relies on message mode, in which one read never
      // runs past the end of a message and a longer message is reported as ERROR_MORE_DATA.
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        CloseHandle(pipe);
        return error;
      }
      m_pipe = pipe;
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) return error;
    // The wait reserves nothing: another client may take the freed instance first, so the loop
    // goes back to CreateFileW.
    if (!WaitNamedPipeW(m_name.c_str(), kBusyWaitMs)) return GetLastError();
  }
}

void CPipeClient::Close() {
  if (m_pipe) CloseHandle(m_pipe);
  m_pipe = nullptr;
}

DWORD CPipeClient::WaitForReply() {
  // Reads block without limit: look first whether the reply is there.
  const DWORD start = GetTickCount();
  DWORD pause = 1;
  for (;;) {
    DWORD available = 0, left = 0;
    if (!PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, &left)) return GetLastError();
    if (available > 0 || left > 0) return 0;
    // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // present 0x10 give 32 ms.
    if (GetTickCount() - start >= m_replyTimeoutMs) return ERROR_TIMEOUT;
    Sleep(pause);
    // The pauses run 1, 2, 4, 8, 16 and then stay at 16 ms, so a quick reply is seen early and a
    // slow one costs little polling.
    if (pause < 16) pause *= 2;
  }
}

DWORD CPipeClient::Call(const SerialBuffer& request, SerialBuffer& reply) {
  reply.clear();
  if (!m_pipe) return ERROR_INVALID_HANDLE;
  DWORD written = 0;
  if (!WriteFile(m_pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr)) return GetLastError();
  if (DWORD error = WaitForReply()) return error;
  SerialBuffer message(kBufferSize);
  DWORD read = 0;
  if (ReadFile(m_pipe, message.data(), kBufferSize, &read, nullptr)) {
    message.resize(read);
    reply.swap(message);
    return 0;
  }
  DWORD error = GetLastError();
  if (error != ERROR_MORE_DATA) return error;
  DWORD left = 0;
  if (!PeekNamedPipe(m_pipe, nullptr, 0, nullptr, nullptr, &left)) return GetLastError();
  // `read` is at most 4096 here, so the subtraction cannot wrap. A reply of 10000 bytes has 4096
  // read and 5904 left, far below the limit.
  if (left > kMaxReplyBytes - read) return ERROR_INVALID_DATA;
  message.resize(read + left);
  DWORD more = 0;
  if (left > 0 && !ReadFile(m_pipe, message.data() + read, left, &more, nullptr)) return GetLastError();
  message.resize(read + more);
  reply.swap(message);
  return 0;
}
