// The server's end of a named pipe: one instance of a pipe name, listening
// on its own socket and connected to at most one client at a time.
#pragma once

#include <condition_variable>
#include <filesystem>

#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/PipeEnd.h"

namespace win::ipc {

class CPipeInstance : public CPipeEnd {
 public:
  struct Settings {
    DWORD direction = PIPE_ACCESS_DUPLEX;
    bool message_type = false;
    DWORD read_mode = PIPE_READMODE_BYTE;
    DWORD max_instances = 1;
    DWORD out_buffer_size = 0;
    DWORD in_buffer_size = 0;
    DWORD default_timeout = 0;
    detail::PeerPolicy policy;
  };

  explicit CPipeInstance(const Settings& settings);
  ~CPipeInstance() override;

  // Starts listening on `listen_fd`, bound at `socket_path`.
  void Start(int listen_fd, std::filesystem::path socket_path);

  bool IsServer() const override { return true; }
  PipeConnectionPtr Connection(DWORD* error) override;
  const Settings& settings() const { return settings_; }

  // ConnectNamedPipe: ERROR_SUCCESS, ERROR_PIPE_CONNECTED, ERROR_IO_PENDING
  // (overlapped) or an error.
  DWORD Connect(LPOVERLAPPED overlapped);
  DWORD Disconnect();
  // Ends a waiting ConnectNamedPipe (CancelIo).
  void Cancel();
  // The connected client's process and account.
  bool Client(pid_t* pid, unsigned* uid);

  // For the acceptor: whether a client could connect now, the answer to a
  // client, and a client's connection to take or refuse.
  bool Listening();
  void Reply(int fd, char answer) const;
  void Offer(const PipeConnectionPtr& connection, DWORD access);

 private:
  enum class EState { kListening, kConnected, kDisconnected };
  void CompleteConnect(NTSTATUS status);  // with lock_ held

  const Settings settings_;
  std::mutex lock_;
  std::condition_variable changed_;
  EState state_ = EState::kListening;
  PipeConnectionPtr connection_;
  LPOVERLAPPED pending_ = nullptr;
  bool cancelled_ = false;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  uint64_t acceptor_id_ = 0;
};

}  // namespace win::ipc
