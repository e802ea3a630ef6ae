// Thread message queues: a queue exists only once its thread asked for it,
// messages arrive in order from other threads, and WM_QUIT ends GetMessageW.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win/handles.h"
#include "win/winuser.h"

namespace {

TEST(MessageQueueTest, PostingNeedsTheThreadsQueueAndMessagesArriveInOrderUntilQuit) {
  std::atomic<DWORD> thread_id{0};
  std::atomic<bool> queue_made{false};
  std::vector<UINT> received;
  BOOL last = TRUE;
  std::thread loop([&] {
    thread_id = GetCurrentThreadId();
    while (!queue_made) std::this_thread::yield();
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    queue_made = false;
    while ((last = GetMessageW(&msg, nullptr, 0, 0)) > 0) received.push_back(msg.message);
  });
  while (thread_id == 0) std::this_thread::yield();
  EXPECT_FALSE(PostThreadMessageW(thread_id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  queue_made = true;
  while (queue_made) std::this_thread::yield();
  ASSERT_TRUE(PostThreadMessageW(thread_id, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(thread_id, WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(thread_id, WM_QUIT, 0, 0));
  loop.join();
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(last, FALSE);
  // The ended thread's queue is gone with it.
  EXPECT_FALSE(PostThreadMessageW(thread_id, WM_USER, 0, 0));
}

TEST(MessageQueueTest, PostQuitMessageIsSeenAfterTheWaitingMessages) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 7, 0));
  PostQuitMessage(3);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
