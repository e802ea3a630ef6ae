// CFragmentCountWorker: a thread that asks the engine for files' numbers of
// extents, one at a time, so that the GUI thread never waits on the engine.
// Requests are queued and numbered; each answer carries its number, so an
// answer that comes after its asker gave up is never taken for a later
// request's. Answers go to the answer handler on the worker thread (the
// model queues them to the GUI thread); Request waits for one answer with
// a bound, for callers that need the count at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "common/policy/Lockable.h"
#include "win/types.h"
#include "win/uniquehandle.h"

class CFragmentCountWorker : public CLockable {
 public:
  // The engine's count of a file's extents: S_OK and the count, or an error.
  using Counter = std::function<HRESULT(const std::u16string& path, uint32_t* count)>;
  // An answer: the request's number, its path and the count (0 when the
  // engine could not tell).
  using AnswerHandler = std::function<void(uint64_t sequence, const std::u16string& path, int count)>;

  static constexpr DWORD kAnswerWaitMs = 300000;
  static constexpr DWORD kIdleWaitMs = 60000000;

  CFragmentCountWorker(Counter counter, AnswerHandler handler = {});
  ~CFragmentCountWorker() override;
  CFragmentCountWorker(const CFragmentCountWorker&) = delete;
  CFragmentCountWorker& operator=(const CFragmentCountWorker&) = delete;

  // Starts the thread (stopping a running one first); a Win32 error code.
  DWORD Start();
  // Ends the thread: a request being counted finishes, queued ones are
  // dropped. Returns when the thread has ended.
  void Stop();

  // Queues a request; its number, 0 when the worker is not running.
  uint64_t Post(const std::u16string& path);
  // Posts and waits at most `wait_ms` for that request's answer: the count,
  // or -1 without one (time-out, stop, worker not running).
  int Request(const std::u16string& path, DWORD wait_ms = kAnswerWaitMs);

 private:
  struct Pending {
    uint64_t sequence;
    std::u16string path;
  };
  static DWORD WINAPI ThreadMain(void* self);
  DWORD Run();
  void CloseHandles();

  Counter m_counter;
  AnswerHandler m_handler;
  win::UniqueHandle m_stop;     // manual reset
  win::UniqueHandle m_request;  // auto reset
  win::UniqueHandle m_done;     // auto reset
  win::UniqueHandle m_thread;
  // Under the lock.
  std::deque<Pending> m_queue;
  uint64_t m_nextSequence = 1;
  uint64_t m_awaited = 0;  // the number Request waits for, 0 for none
  uint64_t m_answered = 0;
  int m_result = -1;
};
