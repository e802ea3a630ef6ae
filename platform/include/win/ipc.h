// Mailslots and named pipes. Implemented by the `ipc` module.
//
// A mailslot is a Unix datagram socket under <prefix>/run/mailslot/: one
// WriteFile is one datagram, so a message arrives whole or not at all. A
// named pipe instance is a Unix stream socket under <prefix>/run/pipe/; every
// WriteFile travels as one framed message, which gives message mode its
// boundaries and byte mode a plain stream. Writers and clients open both with
// CreateFileW ("\\.\mailslot\…", "\\.\pipe\…"), and ReadFile, WriteFile and
// CloseHandle work on the handles as on any file.
//
// Who is at the other end is learnt from the kernel (the peer credentials of
// the socket), never from anything the peer sends. A mailslot or pipe created
// without a security descriptor accepts only its creator's account and root
// (LocalSystem). A mailslot created with a descriptor accepts every local
// account; a pipe created with a descriptor that holds a DACL accepts its
// creator and the accounts the DACL grants read or write access (an
// account is its SID with Everyone, Authenticated Users and Users, or
// Administrators for root), and with any other descriptor every account.
//
// A pipe named "\\.\pipe\Sessions\<n>\<name>" belongs to session n: its
// instances live in <prefix>/run/pipe/session-<n>/, the session user's own
// folder (made by root at the session's logon, or by a root process that
// names it), so only that user and root can create it and no other account
// can take its name first. Without a user in the session such a name
// cannot be created (ERROR_ACCESS_DENIED) or found.
#pragma once

#include "win/errors.h"
#include "win/types.h"

// Mailslots.
inline constexpr DWORD MAILSLOT_NO_MESSAGE = 0xFFFFFFFFu;
inline constexpr DWORD MAILSLOT_WAIT_FOREVER = 0xFFFFFFFFu;

// CreateNamedPipeW open mode.
inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;

// CreateNamedPipeW pipe mode and SetNamedPipeHandleState.
inline constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
inline constexpr DWORD PIPE_WAIT = 0x00000000;
inline constexpr DWORD PIPE_NOWAIT = 0x00000001;
inline constexpr DWORD PIPE_ACCEPT_REMOTE_CLIENTS = 0x00000000;
inline constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x00000008;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

// GetNamedPipeInfo flags.
inline constexpr DWORD PIPE_CLIENT_END = 0x00000000;
inline constexpr DWORD PIPE_SERVER_END = 0x00000001;

// WaitNamedPipeW time-outs.
inline constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
inline constexpr DWORD NMPWAIT_NOWAIT = 0x00000001;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;

// Status values an OVERLAPPED carries in Internal for pipe operations.
inline constexpr NTSTATUS STATUS_PIPE_BROKEN = static_cast<NTSTATUS>(0xC000014Bu);
inline constexpr NTSTATUS STATUS_PIPE_DISCONNECTED = static_cast<NTSTATUS>(0xC00000B0u);
inline constexpr NTSTATUS STATUS_PIPE_CLOSING = static_cast<NTSTATUS>(0xC00000B1u);
inline constexpr NTSTATUS STATUS_PIPE_CONNECTED = static_cast<NTSTATUS>(0xC00000B2u);
inline constexpr NTSTATUS STATUS_PIPE_LISTENING = static_cast<NTSTATUS>(0xC00000B3u);
inline constexpr NTSTATUS STATUS_PIPE_EMPTY = static_cast<NTSTATUS>(0xC00000D9u);

extern "C" {
// Mailslots. A read waits at most the slot's read time-out and then fails
// with ERROR_SEM_TIMEOUT; a buffer smaller than the next message fails with
// ERROR_INSUFFICIENT_BUFFER and leaves the message in the slot.
CALVORIX_EXPORT HANDLE CreateMailslotW(LPCWSTR name, DWORD max_message_size, DWORD read_timeout,
                                       LPSECURITY_ATTRIBUTES security);
CALVORIX_EXPORT BOOL GetMailslotInfo(HANDLE mailslot, LPDWORD max_message_size, LPDWORD next_size,
                                     LPDWORD message_count, LPDWORD read_timeout);
CALVORIX_EXPORT BOOL SetMailslotInfo(HANDLE mailslot, DWORD read_timeout);

// Named pipes.
CALVORIX_EXPORT HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                                        LPSECURITY_ATTRIBUTES security);
CALVORIX_EXPORT BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
CALVORIX_EXPORT BOOL DisconnectNamedPipe(HANDLE pipe);
CALVORIX_EXPORT BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout);
CALVORIX_EXPORT BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection_count,
                                             LPDWORD collect_data_timeout);
CALVORIX_EXPORT BOOL GetNamedPipeInfo(HANDLE pipe, LPDWORD flags, LPDWORD out_buffer_size, LPDWORD in_buffer_size,
                                      LPDWORD max_instances);
CALVORIX_EXPORT BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                                   LPDWORD total_bytes_available, LPDWORD bytes_left_this_message);
CALVORIX_EXPORT BOOL TransactNamedPipe(HANDLE pipe, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer, DWORD out_size,
                                       LPDWORD bytes_read, LPOVERLAPPED overlapped);
CALVORIX_EXPORT BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG client_process_id);
CALVORIX_EXPORT BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG server_process_id);
// Identity only: the calling thread takes the connected client's account
// until RevertToSelf; win::ipc::ImpersonatedUid tells the platform who it is.
CALVORIX_EXPORT BOOL ImpersonateNamedPipeClient(HANDLE pipe);
CALVORIX_EXPORT BOOL RevertToSelf();

// Overlapped operations of pipe and mailslot handles.
CALVORIX_EXPORT BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes_transferred, BOOL wait);
CALVORIX_EXPORT BOOL CancelIo(HANDLE file);
}

namespace win::ipc {

// The account the calling thread impersonates after
// ImpersonateNamedPipeClient; false when it acts as itself.
bool ImpersonatedUid(unsigned* uid);

// The host account of the process serving a pipe client's handle, as the
// kernel tells it (the creator of the instance); false for a handle that is
// no connected pipe client. GetNamedPipeServerProcessId gives its process.
bool NamedPipeServerAccount(HANDLE pipe, unsigned* uid);

// WriteFile of one message to a mailslot writer's handle that never waits
// for room: a server writing to many readers from one thread must not be
// held by a reader that stopped reading (a plain WriteFile waits a while).
// ERROR_SUCCESS; ERROR_TIMEOUT at once when the reader has no room now (the
// message is not sent; try again later); else WriteFile's errors
// (ERROR_FILE_NOT_FOUND once the reader is gone).
DWORD WriteMailslotNoWait(HANDLE writer, const void* buffer, DWORD size);

// Waits until the reader of one of the mailslot writers' handles has room
// for a record (or is gone: the next write says so), or `timeout_ms`
// passes, so that a server holding records back after ERROR_TIMEOUT sends
// them as soon as a reader takes some instead of trying again on a clock.
// ERROR_SUCCESS, ERROR_TIMEOUT, or ERROR_INVALID_HANDLE when none of the
// handles is a mailslot writer's.
DWORD WaitMailslotRoom(const HANDLE* writers, std::size_t count, DWORD timeout_ms);

// Who wrote a mailslot record, as the kernel told the reader.
struct MailslotSender {
  unsigned uid = 0;
  DWORD pid = 0;
};
// ReadFile of the next record of a mailslot reader's handle that also
// gives its sender, for a reader that admits records of some processes
// only (a listener takes its own account's and its server's). The same
// results as ReadFile's: ERROR_SUCCESS, ERROR_SEM_TIMEOUT after the slot's
// read time-out, ERROR_INSUFFICIENT_BUFFER (the record stays).
DWORD ReadMailslotRecord(HANDLE slot, void* buffer, DWORD size, DWORD* read, MailslotSender* sender);

}  // namespace win::ipc
