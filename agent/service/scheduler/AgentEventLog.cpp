// The agent's log writer (see AgentEventLog.h): a queue and one thread,
// started by the first entry, that writes each entry through the log
// object with the machine's current log settings.
#include "agent/service/scheduler/AgentEventLog.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/eventlog/EngineEventLog.h"
#include "win/com.h"

namespace {

struct AgentEvent {
  int type = 0;
  int id = 0;
  std::u16string text;
};

class CAgentEventWriter {
 public:
  void Add(AgentEvent entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.size() >= kMaxQueuedAgentEvents) return;
    m_queue.push_back(std::move(entry));
    if (!m_started) {
      // Detached: the process may end while the writer waits on a
      // database; the service's end flushes what it logged.
      std::thread([this] { Write(); }).detach();
      m_started = true;
    }
    m_changed.notify_all();
  }

  void Flush() {
    std::unique_lock<std::mutex> wait(m_lock);
    m_changed.wait(wait, [&] { return m_queue.empty() && !m_writing; });
  }

 private:
  void Write() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> wait(m_lock);
    for (;;) {
      m_changed.wait(wait, [&] { return !m_queue.empty(); });
      AgentEvent entry = std::move(m_queue.front());
      m_queue.pop_front();
      m_writing = true;
      wait.unlock();
      // A failing log is not reported: the log object tells of a failing
      // database itself.
      LogProgramEvent(u"Nq2Agent", entry.type, entry.id, entry.text);
      wait.lock();
      m_writing = false;
      m_changed.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<AgentEvent> m_queue;
  bool m_started = false;
  bool m_writing = false;
};

// Never destroyed: its thread may still be writing when statics go.
CAgentEventWriter& Writer() {
  static auto* writer = new CAgentEventWriter;
  return *writer;
}

}  // namespace

void LogAgentEvent(int event_type, int event_id, const std::u16string& text) {
  try {
    Writer().Add(AgentEvent{event_type, event_id, text});
  } catch (const std::exception&) {
    // No memory or thread for it: the entry is lost, the caller goes on.
  }
}

void FlushAgentEventLog() { Writer().Flush(); }
