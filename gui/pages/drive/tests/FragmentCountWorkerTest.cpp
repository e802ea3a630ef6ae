// The count worker's hand-over between the asking thread and its own: an
// answer that comes after its asker gave up never reaches a later request,
// a stop ends a waiting request, and posted requests are answered in order
// with their numbers. The counter here is held at a gate so that "later"
// is decided by the test, never by time.
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "gui/pages/drive/FragmentCountWorker.h"
#include "gui/testsupport/TestMain.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

// A counter that holds the path "slow" until the gate opens; every path's
// count is its length.
struct GatedCounter {
  win::UniqueHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  win::UniqueHandle gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  CFragmentCountWorker::Counter Function() {
    return [this](const std::u16string& path, uint32_t* count) {
      if (path == u"slow") {
        SetEvent(entered.Get());
        WaitForSingleObject(gate.Get(), INFINITE);
      }
      if (path.empty()) return E_INVALIDARG;
      *count = static_cast<uint32_t>(path.size());
      return S_OK;
    };
  }
};

constexpr DWORD kGenerousMs = 60000;

}  // namespace

class FragmentCountWorkerTest : public QObject {
  Q_OBJECT

 private slots:
  void aLateAnswerNeverReachesTheNextRequest() {
    GatedCounter counter;
    std::vector<std::pair<uint64_t, int>> handed;
    std::mutex lock;
    CFragmentCountWorker worker(counter.Function(), [&](uint64_t sequence, const std::u16string&, int count) {
      std::lock_guard guard(lock);
      handed.emplace_back(sequence, count);
    });
    QCOMPARE(worker.Start(), DWORD(ERROR_SUCCESS));
    // The slow file cannot answer while the gate is shut: the wait ends
    // without an answer.
    QCOMPARE(worker.Request(u"slow", 50), -1);
    SetEvent(counter.gate.Get());
    // Its answer (4) comes later and must not be taken for this one's (7).
    QCOMPARE(worker.Request(u"abcdefg", kGenerousMs), 7);
    QCOMPARE(worker.Request(u"", kGenerousMs), 0);  // a failed count reads 0
    std::lock_guard guard(lock);
    QCOMPARE(handed.size(), size_t(1));
    QCOMPARE(handed[0].first, uint64_t(1));
    QCOMPARE(handed[0].second, 4);
  }

  void aStopEndsAWaitingRequest() {
    GatedCounter counter;
    CFragmentCountWorker worker(counter.Function());
    QCOMPARE(worker.Start(), DWORD(ERROR_SUCCESS));
    std::atomic<int> answer{0};
    std::thread asker([&] { answer = worker.Request(u"slow", INFINITE); });
    QCOMPARE(WaitForSingleObject(counter.entered.Get(), kGenerousMs), DWORD(WAIT_OBJECT_0));
    std::thread stopper([&] { worker.Stop(); });
    asker.join();  // ends on the stop event, while the count still hangs
    QCOMPARE(answer.load(), -1);
    SetEvent(counter.gate.Get());
    stopper.join();
    QCOMPARE(worker.Request(u"abc"), -1);  // not running
    QCOMPARE(worker.Post(u"abc"), uint64_t(0));
  }

  void postedRequestsAreAnsweredInOrderWithTheirNumbers() {
    GatedCounter counter;
    std::vector<std::pair<uint64_t, int>> handed;
    std::mutex lock;
    win::UniqueHandle all(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CFragmentCountWorker worker(counter.Function(), [&](uint64_t sequence, const std::u16string&, int count) {
      std::lock_guard guard(lock);
      handed.emplace_back(sequence, count);
      if (handed.size() == 3) SetEvent(all.Get());
    });
    QCOMPARE(worker.Start(), DWORD(ERROR_SUCCESS));
    const uint64_t first = worker.Post(u"a"), second = worker.Post(u"bb"), third = worker.Post(u"ccc");
    QCOMPARE(WaitForSingleObject(all.Get(), kGenerousMs), DWORD(WAIT_OBJECT_0));
    std::lock_guard guard(lock);
    const std::vector<std::pair<uint64_t, int>> expected = {{first, 1}, {second, 2}, {third, 3}};
    QCOMPARE(handed, expected);
  }
};

CALVORIX_GUILESS_TEST_MAIN(FragmentCountWorkerTest)
#include "FragmentCountWorkerTest.moc"
