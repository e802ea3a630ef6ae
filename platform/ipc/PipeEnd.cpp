// Data transfer on a connected pipe end: framed writes, message and byte
// mode reads, peeking and flushing (see PipeEnd.h for the framing).
#include "platform/ipc/PipeEnd.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ipc/IpcInternal.h"

namespace win::ipc {

// Carries messages over a stream socket by putting a four-byte length before each one, and
// rebuilds message or byte semantics on the reading side. The connection remembers in in_message
// and remaining how far the current frame has been consumed, so a message can be read in several
// calls and the read mode changed between them. Read advances that state under read_lock, Write
// keeps frames whole under write_lock, and Peek walks a copy of the state over bytes it leaves in
// the socket. The descriptor is closed only when the last owner of the connection lets go, so a
// call still holding it cannot meet a reused descriptor number.
CPipeConnection::~CPipeConnection() { ::close(fd); }

void CPipeConnection::Shutdown() {
  // Set before the shutdown, because a read or write woken by it asks LostError for the reason and
  // must find the flag to report ERROR_PIPE_NOT_CONNECTED.
  detached = true;
  ::shutdown(fd, SHUT_RDWR);
}

namespace {

// The error of a failed read or write on `connection`.
DWORD LostError(const CPipeConnection& connection, bool writing) {
  if (connection.detached || connection.disconnected_by_server) return ERROR_PIPE_NOT_CONNECTED;
  return writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
}

// The zero timeout makes this a test and not a wait. End of stream also counts as readable, so the
// recv that follows may return 0.
bool ReadableNow(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

// Reads the next frame header. False with `*error` set when the stream
// ended or the server disconnected.
bool NextFrame(CPipeConnection& connection, DWORD* error) {
  // Must be called with read_lock held and the previous frame used up; otherwise payload bytes
  // would be taken for a length.
  uint8_t bytes[4];
  if (!detail::ReadFully(connection.fd, bytes, sizeof bytes)) {
    *error = LostError(connection, false);
    return false;
  }
  DWORD length = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
                 (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
  // This length is a marker and no payload follows it. The flag makes the disconnect permanent for
  // later calls on the connection.
  if (length == kDisconnectFrame) {
    connection.disconnected_by_server = true;
    *error = ERROR_PIPE_NOT_CONNECTED;
    return false;
  }
  connection.remaining = length;
  connection.in_message = true;
  return true;
}

}  // namespace

DWORD CPipeEnd::Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG*) {
  *done = 0;
  if (!can_read_) return ERROR_ACCESS_DENIED;
  DWORD error = ERROR_SUCCESS;
  PipeConnectionPtr connection = Connection(&error);
  if (!connection) return error;
  if (size > 0 && !buffer) return ERROR_NOACCESS;
  auto* bytes = static_cast<char*>(buffer);
  std::lock_guard<std::mutex> guard(connection->read_lock);
  // Tested again under the lock, since another reader may have consumed the disconnect marker
  // while this one waited.
  if (connection->disconnected_by_server) return ERROR_PIPE_NOT_CONNECTED;

  if (read_mode_ == PIPE_READMODE_MESSAGE) {
    if (!connection->in_message && !NextFrame(*connection, &error)) return error;
    // For a 10-byte message and a 4-byte buffer, take is 4 and remaining drops to 6, giving
    // ERROR_MORE_DATA with in_message still set. The next read then continues at the fifth byte
    // without looking for a header. An empty message gives success with 0 bytes.
    DWORD take = std::min<DWORD>(size, connection->remaining);
    if (take > 0 && !detail::ReadFully(connection->fd, bytes, take)) return LostError(*connection, false);
    *done = take;
    connection->remaining -= take;
    if (connection->remaining > 0) return ERROR_MORE_DATA;
    connection->in_message = false;
    return ERROR_SUCCESS;
  }

  // Byte mode: at least one byte (waiting for it), then whatever more is
  // already there, across message boundaries.
  if (size == 0) return ERROR_SUCCESS;
  while (*done < size) {
    // The test is skipped until a byte has been delivered, so the first pass blocks and later ones
    // take only what is there.
    if (*done > 0 && !ReadableNow(connection->fd)) break;
    if (!connection->in_message) {
      // Bytes already delivered win over the error; the next call meets the lost connection again
      // and reports it.
      if (!NextFrame(*connection, &error)) return *done > 0 ? ERROR_SUCCESS : error;
      // An empty message adds nothing to a byte stream, so it is dropped and the wait goes on.
      if (connection->remaining == 0) {
        connection->in_message = false;
        continue;
      }
    }
    // Capped at the current frame so that recv cannot swallow the next header as data.
    DWORD want = std::min<DWORD>(size - *done, connection->remaining);
    const ssize_t got = win::host::RetryAfterSignal([&] { return ::recv(connection->fd, bytes + *done, want, 0); });
    if (got <= 0) return *done > 0 ? ERROR_SUCCESS : LostError(*connection, false);
    *done += static_cast<DWORD>(got);
    connection->remaining -= static_cast<DWORD>(got);
    if (connection->remaining == 0) connection->in_message = false;
  }
  return ERROR_SUCCESS;
}

DWORD CPipeEnd::Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG*) {
  *done = 0;
  if (!can_write_) return ERROR_ACCESS_DENIED;
  DWORD error = ERROR_SUCCESS;
  PipeConnectionPtr connection = Connection(&error);
  if (!connection) return error;
  if (size > 0 && !buffer) return ERROR_NOACCESS;
  // A byte stream has nothing to say about an empty write.
  if (size == 0 && !message_type_) return ERROR_SUCCESS;
  // Held until the whole frame is out, because sendmsg may send only a part and another writer's
  // bytes would otherwise land inside this frame.
  std::lock_guard<std::mutex> guard(connection->write_lock);
  // Low byte first, as NextFrame expects: a size of 300 becomes 44, 1, 0, 0, and 44 + 1 * 256
  // gives 300 again.
  uint8_t header[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                       static_cast<uint8_t>(size >> 24)};
  iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(buffer), size}};
  std::size_t total = sizeof header + size, sent_total = 0;
  while (sent_total < total) {
    // Skip what has gone already.
    iovec pending[2];
    int count = 0;
    // If 6 of the 14 bytes for a 10-byte message have gone, the header uses up 4 of the skip and
    // the payload resumes at offset 2 with 8 bytes left. An empty payload is always skipped,
    // leaving the header alone.
    std::size_t skip = sent_total;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      pending[count].iov_base = static_cast<char*>(part.iov_base) + skip;
      pending[count].iov_len = part.iov_len - skip;
      skip = 0;
      ++count;
    }
    msghdr message{};
    message.msg_iov = pending;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t sent = win::host::RetryAfterSignal([&] { return ::sendmsg(connection->fd, &message, MSG_NOSIGNAL); });
    if (sent < 0) return LostError(*connection, true);
    sent_total += static_cast<std::size_t>(sent);
  }
  *done = size;
  return ERROR_SUCCESS;
}

DWORD CPipeEnd::Flush() {
  DWORD error = ERROR_SUCCESS;
  PipeConnectionPtr connection = Connection(&error);
  if (!connection) return error;
  // Unix sockets charge what the peer has not read yet to the sender:
  // wait until the peer has read everything or is gone.
  for (;;) {
    int unread = 0;
    if (::ioctl(connection->fd, SIOCOUTQ, &unread) != 0 || unread <= 0) return ERROR_SUCCESS;
    // The 2 ms timeout paces the loop, and the hang-up events end it when the peer will not read
    // the rest.
    pollfd entry{connection->fd, POLLRDHUP, 0};
    if (::poll(&entry, 1, 2) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR))) return ERROR_SUCCESS;
  }
}

DWORD CPipeEnd::Peek(void* buffer, DWORD size, DWORD* read, DWORD* available, DWORD* left) {
  if (read) *read = 0;
  if (available) *available = 0;
  if (left) *left = 0;
  if (!can_read_) return ERROR_ACCESS_DENIED;
  DWORD error = ERROR_SUCCESS;
  PipeConnectionPtr connection = Connection(&error);
  if (!connection) return error;
  if (connection->disconnected_by_server) return ERROR_PIPE_NOT_CONNECTED;

  int raw_size = 0;
  if (::ioctl(connection->fd, FIONREAD, &raw_size) != 0) raw_size = 0;
  // Copies of the frame position, so that walking the peeked bytes does not move the one Read
  // relies on.
  bool in_message = connection->in_message;
  DWORD remaining = connection->remaining;
  // A hang-up is looked for only when nothing waits, so data sent before the peer closed can still
  // be peeked.
  if (raw_size <= 0) {
    pollfd entry{connection->fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR)))
      return LostError(*connection, false);
    if (left && message_type_ && in_message) *left = remaining;
    return ERROR_SUCCESS;
  }
  // Look at no more than this much of what waits in the socket.
  constexpr int kPeekLimit = 1 << 20;
  std::vector<uint8_t> raw(static_cast<std::size_t>(std::min(raw_size, kPeekLimit)));
  // MSG_DONTWAIT matters because another reader may have emptied the socket since its size was
  // taken.
  ssize_t got = ::recv(connection->fd, raw.data(), raw.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got < 0) got = 0;
  raw.resize(static_cast<std::size_t>(got));

  std::size_t at = 0;
  DWORD total = 0, copied = 0;
  bool first = true, copying = true;
  auto* out = static_cast<uint8_t*>(buffer);
  // With messages of 3 and 2 bytes waiting, raw holds 13 bytes but total comes to 5, since headers
  // are not counted. Message mode copies 3 bytes at most; byte mode with a 4-byte buffer copies 4,
  // crossing the boundary.
  while (at < raw.size()) {
    if (!in_message) {
      if (at + 4 > raw.size()) break;
      DWORD length = static_cast<DWORD>(raw[at]) | (static_cast<DWORD>(raw[at + 1]) << 8) |
                     (static_cast<DWORD>(raw[at + 2]) << 16) | (static_cast<DWORD>(raw[at + 3]) << 24);
      // The marker stays in the socket for NextFrame to act on; only the data before it is
      // reported.
      if (length == kDisconnectFrame) break;
      at += 4;
      in_message = true;
      remaining = length;
    }
    if (first && left && message_type_) *left = remaining;
    DWORD take = static_cast<DWORD>(std::min<std::size_t>(remaining, raw.size() - at));
    if (copying && out) {
      DWORD room = size - copied;
      DWORD copy = std::min(room, take);
      std::memcpy(out + copied, raw.data() + at, copy);
      copied += copy;
    }
    total += take;
    at += take;
    remaining -= take;
    // The rest of this message has not been captured, so no further header can follow in raw.
    if (remaining > 0) break;
    in_message = false;
    first = false;
    // In message mode a peek shows the first message only.
    if (read_mode_ == PIPE_READMODE_MESSAGE) copying = false;
  }
  if (read) *read = copied;
  if (available) *available = total;
  return ERROR_SUCCESS;
}

DWORD CPipeEnd::SetReadMode(DWORD mode) {
  // A byte pipe cannot be read by message, but a message pipe accepts either mode. A half-read
  // message keeps its position across the change.
  if (mode == PIPE_READMODE_MESSAGE && !message_type_) return ERROR_INVALID_PARAMETER;
  read_mode_ = mode;
  return ERROR_SUCCESS;
}

}  // namespace win::ipc
