// The calls on an open pipe handle (read mode, peeking, transactions, the
// peer's process and account) and the overlapped-result calls for pipe and
// mailslot handles.
#include <sys/types.h>
#include <time.h>

#include "platform/ipc/PipeServer.h"
#include "win/core.h"
#include "win/sync.h"

namespace win::ipc {

// Checks pipe handles and turns the results of CPipeEnd and CPipeInstance into the Win32
// convention of a BOOL plus SetLastError. Calls that work on either end go through EndOf, while
// those that need the server side look up a CPipeInstance directly. Impersonation only records the
// client's uid in thread-local state, which ImpersonatedUid reads and RevertToSelf clears, so all
// of them must run on the same thread. GetOverlappedResult works from the OVERLAPPED alone:
// Internal holds an NTSTATUS and InternalHigh the byte count, the same fields TransactNamedPipe
// fills in itself.
bool ServerProcessOf(HANDLE pipe, pid_t* pid);

namespace {

// Kept per thread so that a worker serving one client does not change the identity seen by
// another. The uid means something only while the flag is true, since 0 is also a real uid.
thread_local bool t_impersonating = false;
thread_local unsigned t_impersonated_uid = 0;

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::shared_ptr<CPipeEnd> EndOf(HANDLE pipe, DWORD* error) {
  auto end = LookupHandleAs<CPipeEnd>(pipe);
  // The untyped lookup runs only after the typed one failed, to tell a live handle of another kind
  // from a handle that does not exist. On success *error is left untouched.
  if (!end) *error = LookupHandle(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE;
  return end;
}

// Win32 code of an OVERLAPPED's status.
DWORD ErrorOfStatus(NTSTATUS status) {
  // NTSTATUS is signed and these codes have the top bit set, so the value is compared as a DWORD
  // to match the unsigned labels.
  switch (static_cast<DWORD>(status)) {
    case 0xC000014Bu:
      return ERROR_BROKEN_PIPE;
    case 0xC00000B0u:
      return ERROR_PIPE_NOT_CONNECTED;
    case 0xC00000B1u:
      return ERROR_NO_DATA;
    case 0xC00000B2u:
      return ERROR_PIPE_CONNECTED;
    case 0xC00000B3u:
      return ERROR_PIPE_LISTENING;
    case 0xC00000D9u:
      return ERROR_NO_DATA;
    default:
      return RtlNtStatusToDosError(status);
  }
}

}  // namespace

bool ImpersonatedUid(unsigned* uid) {
  // When the thread is not impersonating, *uid keeps its old value, so the caller must test the
  // result first.
  if (t_impersonating && uid) *uid = t_impersonated_uid;
  return t_impersonating;
}

}  // namespace win::ipc

extern "C" {

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD) {
  DWORD error = ERROR_SUCCESS;
  auto end = win::ipc::EndOf(pipe, &error);
  if (!end) return win::ipc::FailBool(error);
  if (mode) {
    // With PIPE_READMODE_MESSAGE as 2 and PIPE_NOWAIT as 1, a mode of 0 selects byte reads, 2
    // selects message reads, 3 fails as unsupported and 4 as invalid. Both checks come before
    // SetReadMode, so a refused call changes nothing.
    if (*mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return win::ipc::FailBool(ERROR_INVALID_PARAMETER);
    if (*mode & PIPE_NOWAIT) return win::ipc::FailBool(ERROR_NOT_SUPPORTED);
    if (DWORD failed = end->SetReadMode(*mode & PIPE_READMODE_MESSAGE)) return win::ipc::FailBool(failed);
  }
  return TRUE;
}

BOOL GetNamedPipeInfo(HANDLE pipe, LPDWORD flags, LPDWORD out_buffer_size, LPDWORD in_buffer_size,
                      LPDWORD max_instances) {
  DWORD error = ERROR_SUCCESS;
  auto end = win::ipc::EndOf(pipe, &error);
  if (!end) return win::ipc::FailBool(error);
  if (flags)
    *flags = (end->IsServer() ? PIPE_SERVER_END : PIPE_CLIENT_END) | (end->MessageType() ? PIPE_TYPE_MESSAGE : 0);
  // The cast gives null for a client end, which carries no instance settings; the sizes and the
  // instance limit are then reported as 0.
  auto instance = std::dynamic_pointer_cast<win::ipc::CPipeInstance>(end);
  if (out_buffer_size) *out_buffer_size = instance ? instance->settings().out_buffer_size : 0;
  if (in_buffer_size) *in_buffer_size = instance ? instance->settings().in_buffer_size : 0;
  if (max_instances) *max_instances = instance ? instance->settings().max_instances : 0;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read, LPDWORD total_bytes_available,
                   LPDWORD bytes_left_this_message) {
  DWORD error = ERROR_SUCCESS;
  auto end = win::ipc::EndOf(pipe, &error);
  if (!end) return win::ipc::FailBool(error);
  // A null buffer forces the size to 0, so a caller can ask for the counts alone.
  if (DWORD failed =
          end->Peek(buffer, buffer ? buffer_size : 0, bytes_read, total_bytes_available, bytes_left_this_message))
    return win::ipc::FailBool(failed);
  return TRUE;
}

BOOL TransactNamedPipe(HANDLE pipe, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer, DWORD out_size,
                       LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  if (bytes_read) *bytes_read = 0;
  DWORD error = ERROR_SUCCESS;
  auto end = win::ipc::EndOf(pipe, &error);
  if (!end) return win::ipc::FailBool(error);
  // The reply is taken with a single Read, which stops at a message boundary only when this end is
  // in message mode.
  if (!end->MessageType() || end->ReadMode() != PIPE_READMODE_MESSAGE) return win::ipc::FailBool(ERROR_BAD_PIPE);
  // A transaction starts with nothing unread in the pipe.
  DWORD waiting = 0;
  if (end->Peek(nullptr, 0, nullptr, &waiting, nullptr) == ERROR_SUCCESS && waiting > 0)
    return win::ipc::FailBool(ERROR_PIPE_BUSY);
  DWORD done = 0;
  error = end->Write(in_buffer, in_size, &done, nullptr);
  // Read resets done to 0 before anything else, so the count reported is that of the reply and not
  // of the request. If the reply is longer than out_size, the call fails with ERROR_MORE_DATA,
  // done holds the part delivered, and later reads fetch the rest.
  if (!error) error = end->Read(out_buffer, out_size, &done, nullptr);
  if (bytes_read) *bytes_read = done;
  if (overlapped) {
    // Carried out at once; the OVERLAPPED reports it as completed.
    overlapped->Internal = static_cast<ULONG_PTR>(static_cast<DWORD>(error == ERROR_SUCCESS     ? STATUS_SUCCESS
                                                                     : error == ERROR_MORE_DATA ? STATUS_BUFFER_OVERFLOW
                                                                                                : STATUS_PIPE_BROKEN));
    overlapped->InternalHigh = done;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  if (error) return win::ipc::FailBool(error);
  return TRUE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG client_process_id) {
  auto instance = win::LookupHandleAs<win::ipc::CPipeInstance>(pipe);
  if (!instance) return win::ipc::FailBool(win::LookupHandle(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  pid_t pid = 0;
  if (!instance->Client(&pid, nullptr)) return win::ipc::FailBool(ERROR_PIPE_NOT_CONNECTED);
  if (client_process_id) *client_process_id = static_cast<ULONG>(pid);
  return TRUE;
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG server_process_id) {
  pid_t pid = 0;
  // ServerProcessOf succeeds only for a client end. If the handle is a server instance instead,
  // the serving process is this one.
  if (!win::ipc::ServerProcessOf(pipe, &pid)) {
    if (win::LookupHandleAs<win::ipc::CPipeInstance>(pipe)) {
      if (server_process_id) *server_process_id = static_cast<ULONG>(GetCurrentProcessId());
      return TRUE;
    }
    return win::ipc::FailBool(ERROR_INVALID_HANDLE);
  }
  if (server_process_id) *server_process_id = static_cast<ULONG>(pid);
  return TRUE;
}

BOOL ImpersonateNamedPipeClient(HANDLE pipe) {
  auto instance = win::LookupHandleAs<win::ipc::CPipeInstance>(pipe);
  if (!instance) return win::ipc::FailBool(win::LookupHandle(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  unsigned uid = 0;
  if (!instance->Client(nullptr, &uid)) return win::ipc::FailBool(ERROR_PIPE_NOT_CONNECTED);
  // Set only once the client's uid is known, so a failed call leaves an earlier impersonation in
  // force.
  win::ipc::t_impersonating = true;
  win::ipc::t_impersonated_uid = uid;
  return TRUE;
}

BOOL RevertToSelf() {
  win::ipc::t_impersonating = false;
  win::ipc::t_impersonated_uid = 0;
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytes_transferred, BOOL wait) {
  if (!overlapped) return win::ipc::FailBool(ERROR_INVALID_PARAMETER);
  if (static_cast<NTSTATUS>(static_cast<DWORD>(overlapped->Internal)) == STATUS_PENDING) {
    if (!wait) return win::ipc::FailBool(ERROR_IO_INCOMPLETE);
    if (overlapped->hEvent) {
      WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    // Without an event (or on a manual event set early) the status itself
    // tells when the operation is over.
    while (static_cast<NTSTATUS>(static_cast<DWORD>(overlapped->Internal)) == STATUS_PENDING) {
      timespec pause{0, 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // Read only after the status has left STATUS_PENDING. The count is stored even if the operation
  // failed, so a partly delivered message still reports its bytes.
  if (bytes_transferred) *bytes_transferred = static_cast<DWORD>(overlapped->InternalHigh);
  NTSTATUS status = static_cast<NTSTATUS>(static_cast<DWORD>(overlapped->Internal));
  if (status == STATUS_SUCCESS) return TRUE;
  return win::ipc::FailBool(win::ipc::ErrorOfStatus(status));
}

BOOL CancelIo(HANDLE file) {
  auto object = win::LookupHandle(file);
  if (!object) return win::ipc::FailBool(ERROR_INVALID_HANDLE);
  // Only server instances are cancelled; for another valid handle the call succeeds without doing
  // anything.
  if (auto instance = std::dynamic_pointer_cast<win::ipc::CPipeInstance>(object)) instance->Cancel();
  return TRUE;
}
}
