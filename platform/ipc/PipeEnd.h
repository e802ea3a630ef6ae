// One end of a named pipe: the server's instance or the client's handle.
//
// A connected pair talks over a Unix stream socket. Every WriteFile goes as
// one frame, a little-endian u32 length and the bytes; reading in message
// mode returns one frame (ERROR_MORE_DATA and the rest kept when the buffer
// is short), reading in byte mode runs across frames. Frames are read
// straight from the socket as they are consumed, so no length a peer claims
// makes this side allocate anything. A length of 0xFFFFFFFF is no message but
// the server's DisconnectNamedPipe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/fs.h"
#include "win/ipc.h"

namespace win::ipc {

inline constexpr DWORD kDisconnectFrame = 0xFFFFFFFFu;

// Opening a pipe: each instance listens on its own socket
// <prefix>/run/pipe/<key>-<pid>-<serial>.sock, and the creating process
// answers every connection at once with one of the replies below. A client
// sends a request (kRequestSize bytes: "CVP", the operation, u32 access bits)
// and gets a reply (kReplySize bytes: the answer, u8 1 for a message-type
// pipe, two zero bytes, u32 server pid, u32 default time-out in ms).
inline constexpr std::size_t kRequestSize = 8;
inline constexpr std::size_t kReplySize = 16;
inline constexpr char kOpConnect = 'C';      // become this instance's client
inline constexpr char kOpProbe = 'W';        // is the instance free? (WaitNamedPipeW)
inline constexpr char kReplyAccepted = 'A';  // connected
inline constexpr char kReplyBusy = 'B';      // the instance has a client or is not listening
inline constexpr char kReplyDenied = 'D';    // this account or access is not admitted
inline constexpr char kReplyFree = 'Y';      // probe: listening
inline constexpr char kReplyTaken = 'N';     // probe: not listening
inline constexpr DWORD kAccessRead = 1;
inline constexpr DWORD kAccessWrite = 2;

// The sockets of the live instances of a pipe (those of processes that
// ended are removed on the way).
std::vector<std::filesystem::path> PipeInstanceSockets(const std::u16string& name);

// A connected socket and the read position in its current frame. A new
// connection starts clean; the socket closes with the last user.
struct CPipeConnection {
  explicit CPipeConnection(int socket_fd) : fd(socket_fd) {}
  ~CPipeConnection();
  // Wakes everyone blocked on the socket and tells the peer (end of
  // stream); `detached` says this side let go of it.
  void Shutdown();

  const int fd;
  std::mutex read_lock;
  std::mutex write_lock;
  std::atomic<bool> in_message{false};
  std::atomic<DWORD> remaining{0};
  std::atomic<bool> detached{false};
  std::atomic<bool> disconnected_by_server{false};
  pid_t peer_pid = 0;
  unsigned peer_uid = 0;
};
using PipeConnectionPtr = std::shared_ptr<CPipeConnection>;

class CPipeEnd : public fs::IFileObject {
 public:
  const char* TypeName() const override { return "NamedPipe"; }
  DWORD FileType() const override { return FILE_TYPE_PIPE; }
  DWORD Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override;
  DWORD Flush() override;

  DWORD Peek(void* buffer, DWORD size, DWORD* read, DWORD* available, DWORD* left);
  DWORD SetReadMode(DWORD mode);
  DWORD ReadMode() const { return read_mode_.load(); }
  bool MessageType() const { return message_type_; }
  virtual bool IsServer() const = 0;
  // The connection, or null with the error an operation gets now.
  virtual PipeConnectionPtr Connection(DWORD* error) = 0;

 protected:
  CPipeEnd(bool message_type, DWORD read_mode, bool can_read, bool can_write)
      : message_type_(message_type), read_mode_(read_mode), can_read_(can_read), can_write_(can_write) {}

  const bool message_type_;
  std::atomic<DWORD> read_mode_;
  const bool can_read_;
  const bool can_write_;
};

}  // namespace win::ipc
