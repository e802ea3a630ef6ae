// The request-and-reply interfaces of the agent and the per-session agent
// over byte buffers: a server (IRpcServer) carries records between peers
// and a handler (IRpcServerLogic) that turns each request record into a
// reply record; a client (IRpcClient) sends one request and reads its reply.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/types.h"

// A record's bytes, without their length prefix.
using SerialBuffer = std::vector<BYTE>;

// Told once whether a reply went out whole.
using RpcReplyReceipt = std::function<void(bool sent)>;

struct IRpcServerLogic {
  // May run on several connection threads at once; any locking it needs is
  // its own.
  virtual void dispatch(const SerialBuffer& request, SerialBuffer& reply) = 0;
  // The same, for a server that learns whether the reply reached its peer:
  // a handler with work that must wait for that (booking what the reply
  // carried) leaves it in `receipt`, which the server then calls exactly
  // once. By default nothing waits.
  virtual void dispatchWithReceipt(const SerialBuffer& request, SerialBuffer& reply, RpcReplyReceipt& receipt) {
    receipt = nullptr;
    dispatch(request, reply);
  }

 protected:
  ~IRpcServerLogic() = default;
};

struct IRpcServer {
  // A Win32 (or Winsock) error code; 0 once the server serves.
  virtual DWORD Start(const std::u16string& port, IRpcServerLogic* handler) = 0;
  // Returns when the server has stopped serving.
  virtual void Stop() = 0;

 protected:
  ~IRpcServer() = default;
};

struct IRpcClient {
  // Connects to `endpoint` on `computer` (empty: this computer); a Win32
  // error code, 0 once connected.
  virtual DWORD Open(const std::u16string& computer, const std::u16string& endpoint) = 0;
  virtual void Close() = 0;
  // Sends `request` and reads one reply into `reply`; a Win32 error code.
  virtual DWORD Call(const SerialBuffer& request, SerialBuffer& reply) = 0;

 protected:
  ~IRpcClient() = default;
};
