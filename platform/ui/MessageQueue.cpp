// Thread message queues and the message box of programs without windows.
//
// Each thread that asked for a queue owns one entry in a process-wide table
// keyed by its thread id; posting appends under the table's lock and wakes
// the owner. The entry goes when the thread ends (a thread_local owner), so
// a later thread that reuses the id starts without stale messages.
//
// A queue also keeps an eventfd that is readable while anything waits in
// it (a posted message, a sent one, the quit message), for threads that
// wait in a loop of their own (a Qt GUI thread) rather than in
// GetMessageW: every change is made under the table's lock, and the
// descriptor is set or drained there too, so it never says "empty" while
// a message waits.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/HostCalls.h"
#include "platform/ui/UiInternal.h"
#include "win/handles.h"
#include "win/text.h"
#include "win/time.h"
#include "win/winuser.h"

namespace {

// A message another thread sent to a window of the queue's thread: the
// owner runs the procedure inside its next GetMessageW or PeekMessageW.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
};

struct Queue {
  std::deque<MSG> messages;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;  // PostQuitMessage: delivered once the queue is empty
  int quit_code = 0;
  int ready_fd = -1;  // made on first request; readable while not empty
  bool ready_set = false;

  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() {
    if (ready_fd >= 0) ::close(ready_fd);
  }
  bool Empty() const { return messages.empty() && sent.empty() && !quit; }
  // Brings the descriptor in line with the queue; the table's lock is held.
  void UpdateReady() {
    if (ready_fd < 0) return;
    const bool waiting = !Empty();
    if (waiting == ready_set) return;
    std::uint64_t value = 1;
    if (waiting)
      win::host::WriteFull(ready_fd, &value, sizeof value);
    else
      win::host::ReadFull(ready_fd, &value, sizeof value);
    ready_set = waiting;
  }
};

struct QueueTable {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<DWORD, std::shared_ptr<Queue>> by_thread;
};

QueueTable& Table() {
  static QueueTable* table = new QueueTable();
  return *table;
}

// Removes the thread's queue when the thread ends.
struct QueueOwner {
  DWORD thread = 0;
  ~QueueOwner() {
    if (thread == 0) return;
    QueueTable& table = Table();
    {
      std::lock_guard<std::mutex> guard(table.mutex);
      table.by_thread.erase(thread);
    }
    table.arrived.notify_all();  // senders waiting on this queue give up
  }
};

// The calling thread's queue, made on first use; the table's lock is held.
std::shared_ptr<Queue> OwnQueueLocked(QueueTable& table) {
  thread_local QueueOwner owner;
  DWORD self = GetCurrentThreadId();
  auto& slot = table.by_thread[self];
  if (!slot) slot = std::make_shared<Queue>();
  owner.thread = self;
  return slot;
}

bool InFilter(UINT message, UINT low, UINT high) {
  if (low == 0 && high == 0) return true;
  return message >= low && message <= high;
}

// Takes (or, without `remove`, copies) the first message in the filter.
bool TakeLocked(Queue& queue, LPMSG msg, UINT low, UINT high, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!InFilter(it->message, low, high)) continue;
    *msg = *it;
    if (remove) queue.messages.erase(it);
    queue.UpdateReady();
    return true;
  }
  if (queue.quit && InFilter(WM_QUIT, low, high)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, GetTickCount(), {0, 0}};
    if (remove) queue.quit = false;
    queue.UpdateReady();
    return true;
  }
  queue.UpdateReady();
  return false;
}

// Runs the sent messages waiting in the queue, the table's lock released
// while each procedure runs.
void RunSentLocked(std::unique_lock<std::mutex>& lock, QueueTable& table, Queue& queue) {
  while (!queue.sent.empty()) {
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    LRESULT result = win::ui::internal::CallProcedure(sent->window, sent->message, sent->wparam, sent->lparam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    table.arrived.notify_all();
  }
}

}  // namespace

namespace win::ui::internal {

bool PostToThread(DWORD thread, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  QueueTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.by_thread.find(thread);
    if (it == table.by_thread.end()) return false;
    it->second->messages.push_back(MSG{window, message, wparam, lparam, GetTickCount(), {0, 0}});
    it->second->UpdateReady();
  }
  table.arrived.notify_all();
  return true;
}

bool SendToThread(DWORD thread, HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  QueueTable& table = Table();
  auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wparam, lparam});
  std::unique_lock<std::mutex> lock(table.mutex);
  auto it = table.by_thread.find(thread);
  if (it == table.by_thread.end()) return false;
  std::weak_ptr<Queue> queue = it->second;
  it->second->sent.push_back(sent);
  it->second->UpdateReady();
  table.arrived.notify_all();
  // The owner may end without running it: then the answer is 0.
  table.arrived.wait(lock, [&] { return sent->done || queue.expired(); });
  *result = sent->done ? sent->result : 0;
  return true;
}

}  // namespace win::ui::internal

namespace win::ui {

int MessageQueueDescriptor() {
  QueueTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  std::shared_ptr<Queue> queue = OwnQueueLocked(table);
  if (queue->ready_fd < 0) {
    queue->ready_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    queue->ready_set = false;
    queue->UpdateReady();
  }
  return queue->ready_fd;
}

}  // namespace win::ui

extern "C" {

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!win::ui::internal::PostToThread(thread_id, nullptr, message, wparam, lparam)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  QueueTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    std::shared_ptr<Queue> queue = OwnQueueLocked(table);
    queue->quit = true;
    queue->quit_code = exit_code;
    queue->UpdateReady();
  }
  table.arrived.notify_all();
}

BOOL GetMessageW(LPMSG msg, HWND, UINT filter_min, UINT filter_max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  QueueTable& table = Table();
  std::unique_lock<std::mutex> lock(table.mutex);
  std::shared_ptr<Queue> queue = OwnQueueLocked(table);
  for (;;) {
    RunSentLocked(lock, table, *queue);
    if (TakeLocked(*queue, msg, filter_min, filter_max, true)) break;
    table.arrived.wait(lock,
                       [&] { return !queue->sent.empty() || TakeLocked(*queue, msg, filter_min, filter_max, false); });
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg) return FALSE;
  QueueTable& table = Table();
  std::unique_lock<std::mutex> lock(table.mutex);
  std::shared_ptr<Queue> queue = OwnQueueLocked(table);
  RunSentLocked(lock, table, *queue);
  return TakeLocked(*queue, msg, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard messages here

LRESULT DispatchMessageW(const MSG* msg) {
  // A thread message has no window procedure to call.
  if (!msg || !msg->hwnd) return 0;
  return win::ui::internal::CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
  std::string line = (caption ? win::ToUtf8(win::WideView(caption)) : std::string("Error")) + ": " +
                     (text ? win::ToUtf8(win::WideView(text)) : std::string()) + "\n";
  std::fputs(line.c_str(), stderr);
  return IDOK;
}

}  // extern "C"
