// Cancel requests and run-now requests of the scheduler.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/service/scheduler/Scheduler.h"

TEST(Scheduler, CancelRequestIsConsumedOnce) {
  CScheduler scheduler;
  EXPECT_FALSE(scheduler.ConsumeCancelRequest(u"Nightly"));
  EXPECT_EQ(scheduler.RequestCancel(u"Nightly"), S_OK);
  // Requests are not counted: two for one name still cancel a single run, as the last check shows.
  EXPECT_EQ(scheduler.RequestCancel(u"Nightly"), S_OK);  // the same request
  EXPECT_FALSE(scheduler.ConsumeCancelRequest(u"nightly")) << "names compare exactly";
  EXPECT_TRUE(scheduler.ConsumeCancelRequest(u"Nightly"));
  EXPECT_FALSE(scheduler.ConsumeCancelRequest(u"Nightly")) << "a second run is not cancelled";
}

TEST(Scheduler, RunNowRunsOnAnotherThreadAfterReturning) {
  CScheduler scheduler;
  std::promise<std::pair<std::u16string, bool>> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id worker;
  // Blocks until the test releases it, which happens only after QueueRunNow has returned. A
  // QueueRunNow that called the routine on the caller's thread would hang here.
  scheduler.SetRunNowRoutine([&](const std::u16string& schedule, bool wait) {
    worker = std::this_thread::get_id();
    released.wait();  // the request has returned before the run goes on
    ran.set_value({schedule, wait});
    return S_OK;
  });
  EXPECT_EQ(scheduler.QueueRunNow(u"No such schedule"), S_OK);
  release.set_value();
  auto result = ran.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The worker's id is written before the promise is set and read after get(), so the future
  // orders the two accesses and no lock is needed.
  const auto [schedule, wait] = result.get();
  EXPECT_EQ(schedule, u"No such schedule");
  EXPECT_TRUE(wait);
  EXPECT_NE(worker, std::this_thread::get_id());
}
