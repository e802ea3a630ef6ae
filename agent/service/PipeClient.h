// CPipeClient: the agent's client end of the per-session agent's named
// pipe. It opens the pipe in message mode (waiting up to 20 s for a busy
// pipe), writes each request as one message and reads one reply message,
// however long (a reply over 4096 bytes comes in two reads).
//
// A server that does not answer within the reply time-out costs the caller
// no more than that: the call fails with ERROR_TIMEOUT and the caller
// closes the client. A reply longer than kMaxReplyBytes is refused.
#pragma once

#include <string>

#include "common/rpc/RpcInterfaces.h"

class CPipeClient : public IRpcClient {
 public:
  static constexpr DWORD kBusyWaitMs = 20000;
  static constexpr DWORD kDefaultReplyTimeoutMs = 10000;
  static constexpr DWORD kMaxReplyBytes = 1u << 20;

  CPipeClient() = default;
  ~CPipeClient();
  CPipeClient(const CPipeClient&) = delete;
  CPipeClient& operator=(const CPipeClient&) = delete;

  DWORD Open(const std::u16string& computer, const std::u16string& endpoint) override;
  void Close() override;
  // 0 once a whole reply was read (an empty reply message gives an empty
  // buffer); the write's or the read's error, or ERROR_TIMEOUT.
  DWORD Call(const SerialBuffer& request, SerialBuffer& reply) override;

  bool IsOpen() const { return m_pipe != nullptr; }
  HANDLE Handle() const { return m_pipe; }
  void SetReplyTimeout(DWORD milliseconds) { m_replyTimeoutMs = milliseconds; }

 private:
  DWORD WaitForReply();

  std::u16string m_name;
  HANDLE m_pipe = nullptr;
  DWORD m_replyTimeoutMs = kDefaultReplyTimeoutMs;
};
