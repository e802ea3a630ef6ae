// The drive manager in one process with real runs on threads: the
// may-start rule (same operation, busy, preemption, battery), Stop and
// StopAll priorities, the end of runs that fail or end without a report,
// drive objects in and out of the settings store, many client threads
// starting and stopping runs at once, and the monitor's throttling of the
// runs while another process does heavy I/O (an injected I/O reading);
// and the interface's slot order as compiled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "tests/support/include/ClassRegistrations.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/time.h"

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

// A run that reports its progress and then waits until it is stopped,
// reporting its end as every operation does.
class CWaitingOperation : public win::atl::CComObjectRoot<IOperation> {
 public:
  // Static because the class factory creates the runs and the tests hold no pointer to them;
  // atomic because each run counts on its own thread.
  static std::atomic<int> s_started;
  static std::atomic<int> s_stopped;
  // Set, every waiting run ends as finished (Status_Done).
  static HANDLE Finish() {
    // Manual-reset and shared by the whole process: it releases all waiting runs and stays set
    // until ResetEvent. A test that left it set would make later runs finish at once.
    static HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return finish;
  }

  // Manual-reset, so a Stop that arrives before Start begins to wait is not lost.
  CWaitingOperation() { m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~CWaitingOperation() override {
    CloseHandle(m_stop);
    // Gives back the reference Prepare obtained; the pointer is still null if Prepare was not
    // called or refused the size.
    if (m_manager) m_manager->Release();
  }
  HRESULT STDMETHODCALLTYPE put_DiskBitmapArraySize(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG size) override {
    // Checks that the manager hands its own bitmap size to the runs; with another value the run
    // would not start and the tests would notice.
    if (size != CDriveManager::kDiskBitmapArraySize) return E_INVALIDARG;
    CComBSTR guid;
    drive->get_VolumeGuid(&guid);
    m_volume = guid.str();
    // The fixture registers the manager with a singleton factory, so this yields the same manager
    // that is starting the run, and the reports below reach it.
    return CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER, IID_IDriveManager,
                            reinterpret_cast<void**>(&m_manager));
  }
  // Runs for as long as the operation lasts and reports twice: 10 percent at the beginning, which
  // the tests look for, and 100 percent with the final status at the end.
  HRESULT STDMETHODCALLTYPE Start() override {
    ++s_started;
    m_manager->UpdateDriveStatus(CComBSTR(m_volume), Status_Analyze, 10);
    const HANDLE ends[] = {m_stop, Finish()};
    // With both events set the lowest index is returned, so a stop wins over a finish. After 30
    // seconds without either, the run counts as finished, which keeps a forgotten run from lasting
    // forever.
    const bool stopped = WaitForMultipleObjects(2, ends, FALSE, 30000) == WAIT_OBJECT_0;
    // Counted before the end is reported, so a test that has seen the run end reads a current
    // count.
    if (stopped) ++s_stopped;
    m_manager->UpdateDriveStatus(CComBSTR(m_volume), stopped ? Status_Stopped : Status_Done, 100);
    return stopped ? S_FALSE : S_OK;
  }
  // Only signals; the run ends later, when Start wakes on its own thread and reports
  // Status_Stopped.
  HRESULT STDMETHODCALLTYPE Stop() override {
    SetEvent(m_stop);
    return S_OK;
  }

 private:
  HANDLE m_stop = nullptr;
  IDriveManager* m_manager = nullptr;
  std::u16string m_volume;
};
std::atomic<int> CWaitingOperation::s_started{0};
std::atomic<int> CWaitingOperation::s_stopped{0};

// A run whose Start fails at once without reporting its end.
class CFailingOperation : public win::atl::CComObjectRoot<IOperation> {
 public:
  HRESULT STDMETHODCALLTYPE put_DiskBitmapArraySize(ULONG) override { return S_OK; }
  // Succeeds so that the manager goes on to Start and the failure happens inside the run, not
  // while it is being set up.
  HRESULT STDMETHODCALLTYPE Prepare(IDrive*, ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
};

// Polls every 10 ms. The last call after the deadline lets a condition count that became true
// during the final sleep.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class DriveManagerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_folder = m_prefix->path() / "second";
    std::filesystem::create_directories(m_folder);
    ASSERT_EQ(win::fs::AttachDrive('E', m_folder), 0u);
    // The classes must be registered before the manager is created below, and the operation
    // classes before a test starts a run. The manager is a singleton, so the test, its clients and
    // the runs share one list of running operations.
    m_classes.Register(CLSID_DriveManager, new win::atl::CComClassFactorySingleton<CDriveManager>());
    m_classes.Register(CLSID_Drive, new win::atl::CComClassFactory<CDrive>());
    // Three operations share the waiting class; tests tell them apart by the operation code the
    // manager records, not by what the run does.
    m_classes.Register(CLSID_Analyze, new win::atl::CComClassFactory<CWaitingOperation>());
    m_classes.Register(CLSID_Stratify, new win::atl::CComClassFactory<CWaitingOperation>());
    m_classes.Register(CLSID_DefragOnly, new win::atl::CComClassFactory<CWaitingOperation>());
    // The one operation that fails in Start, for the test of a run that ends without a report.
    m_classes.Register(CLSID_ConsolidateFreeSpace, new win::atl::CComClassFactory<CFailingOperation>());
    ASSERT_EQ(CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER, IID_IDriveManager,
                               reinterpret_cast<void**>(&m_manager)),
              S_OK);
    // The inner cast takes the raw pointer out of the smart pointer, the outer one goes down to
    // the class. That works because the object is created in this process, with no proxy between.
    // m_impl owns no reference and is valid only as long as m_manager.
    m_impl = static_cast<CDriveManager*>(static_cast<IDriveManager*>(m_manager));
    ASSERT_EQ(m_manager->GetDrive(CComBSTR(u"C:"), &m_c), S_OK);
    ASSERT_EQ(m_manager->GetDrive(CComBSTR(u"E:"), &m_e), S_OK);
  }
  void TearDown() override {
    // Manual priority reaches the runs a scheduled StopAll would leave going. The pointer is null
    // when SetUp stopped early.
    if (m_manager) m_manager->StopAll(ePriorityManual);
    // All interface pointers go before the classes are revoked and COM is closed; the smart
    // pointers' own destructors would run too late for that.
    m_c.Release();
    m_e.Release();
    m_manager.Release();
    m_classes.RevokeAll();
    CoUninitialize();
    EngineTest::TearDown();
  }
  // An empty volume in the result means that nothing runs there.
  RunningOperation Run(const std::u16string& volume) { return m_impl->FindRunningOperation(volume); }
  // Waits up to the default ten seconds, because a run leaves the manager's list on its own
  // thread, possibly after Stop has returned.
  bool Idle(const std::u16string& volume) {
    return WaitFor([&] { return Run(volume).volume.empty(); });
  }

  std::filesystem::path m_folder;

  ClassRegistrations m_classes;
  CComPtr<IDriveManager> m_manager;
  CDriveManager* m_impl = nullptr;
  CComPtr<IDrive> m_c, m_e;
};

TEST_F(DriveManagerTest, MayStartRuleSameOperationBusyAndPreemption) {
  ASSERT_EQ(m_manager->Analyze(m_c, ePriorityScheduled), S_OK);
  EXPECT_EQ(Run(u"C:").operationCode, Operation_Analyze);
  // The same operation again: nothing new, the priority only rises.
  EXPECT_EQ(m_manager->Analyze(m_c, ePriorityNull), S_FALSE);
  EXPECT_EQ(Run(u"C:").priority, ePriorityScheduled);
  // S_FALSE again, since no second run begins, yet the request raises the priority of the one in
  // progress. That raise is what makes the scheduled request below the lower one.
  EXPECT_EQ(m_manager->Analyze(m_c, ePriorityManual), S_FALSE);
  EXPECT_EQ(Run(u"C:").priority, ePriorityManual);
  // Another operation of lower or equal priority: busy.
  EXPECT_EQ(m_manager->DefragOnline(m_c, DefragStrategy_DefragOnly, ePriorityScheduled),
            HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_EQ(m_manager->DefragOnline(m_c, DefragStrategy_DefragOnly, ePriorityManual), HRESULT_FROM_WIN32(ERROR_BUSY));
  // Pins the number clients see: ERROR_BUSY is 170, 0xAA, in the low word of a Win32 HRESULT.
  EXPECT_EQ(static_cast<ULONG>(HRESULT_FROM_WIN32(ERROR_BUSY)), 0x800700AAu);

  // A lower-priority analysis is stopped and waited for; the new run starts.
  ASSERT_EQ(m_manager->Analyze(m_e, ePriorityScheduled), S_OK);
  // Read while the analysis is still waiting, so the difference afterwards is due to the
  // preemption alone.
  const int stopped_before = CWaitingOperation::s_stopped;
  ASSERT_EQ(m_manager->DefragOnline(m_e, DefragStrategy_DefragOnly, ePriorityManual), S_OK);
  // Checked without polling: DefragOnline must not return before the preempted run has ended.
  EXPECT_EQ(CWaitingOperation::s_stopped, stopped_before + 1);
  EXPECT_EQ(Run(u"E:").operationCode, Operation_DefragOnly);

  // A drive object asked for during a run shows the run's state.
  CComPtr<IDrive> during;
  ASSERT_EQ(m_manager->GetDrive(CComBSTR(u"E:"), &during), S_OK);
  EDriveOperation operation = Operation_Idle;
  during->get_Operation(&operation);
  EXPECT_EQ(operation, Operation_DefragOnly);
  // The run's first report comes from its own thread and may follow the return of DefragOnline.
  // Each round asks for a new drive object, so the value comes from the manager's present state.
  ASSERT_TRUE(WaitFor([&] {
    ULONG percent = 0;
    CComPtr<IDrive> now;
    m_manager->GetDrive(CComBSTR(u"E:"), &now);
    now->get_CompletionPercent(&percent);
    return percent == 10;
  }));

  // E: is still busy with a run of equal priority, so this also shows that an unknown strategy is
  // refused ahead of the busy check.
  EXPECT_EQ(m_manager->DefragOnline(m_e, static_cast<EDefragStrategy>(7), ePriorityManual), E_INVALIDARG);
}

TEST_F(DriveManagerTest, StopAndStopAllHonourPriorities) {
  EXPECT_EQ(m_manager->Stop(m_c, ePriorityManual), S_FALSE);  // nothing runs
  ASSERT_EQ(m_manager->Analyze(m_c, ePriorityManual), S_OK);
  ASSERT_EQ(m_manager->Analyze(m_e, ePriorityScheduled), S_OK);
  // Asking with less than the run's priority is an error, unlike S_FALSE for a volume where
  // nothing runs; the analysis on C: must survive it.
  EXPECT_EQ(m_manager->Stop(m_c, ePriorityScheduled), HRESULT_FROM_WIN32(ERROR_INVALID_PRIORITY));
  // ERROR_INVALID_PRIORITY is 1800, 0x708 in the low word.
  EXPECT_EQ(static_cast<ULONG>(HRESULT_FROM_WIN32(ERROR_INVALID_PRIORITY)), 0x80070708u);

  // Succeeds although the run on C: outranks it; StopAll passes over such runs and does not report
  // them.
  EXPECT_EQ(m_manager->StopAll(ePriorityScheduled), S_OK);
  EXPECT_TRUE(Idle(u"E:"));
  EXPECT_FALSE(Run(u"C:").volume.empty());  // the manual run goes on
  EXPECT_EQ(m_manager->Stop(m_c, ePriorityManual), S_OK);
  EXPECT_TRUE(Idle(u"C:"));
  // The volume is free again for a new run.
  EXPECT_EQ(m_manager->Analyze(m_c, ePriorityNull), S_OK);
}

TEST_F(DriveManagerTest, ARunThatEndsWithoutReportLeavesTheVolumeFree) {
  // S_OK although the run is bound to fail: Start's result arises on the run's thread, after the
  // request has been accepted.
  ASSERT_EQ(m_manager->DefragOnline(m_c, DefragStrategy_ConsolidateFreeSpace, ePriorityManual), S_OK);
  // No final UpdateDriveStatus comes from this operation, so the manager has to remove the entry
  // when Start returns.
  EXPECT_TRUE(Idle(u"C:"));
  EXPECT_EQ(m_manager->Analyze(m_c, ePriorityNull), S_OK);
}

TEST_F(DriveManagerTest, OnBatteryEveryStartIsRefusedWhenTheUserForbidsIt) {
  const std::u16string power = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Status";
  // ACLineStatus 0 stands for running on battery, 1 for mains power.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, power, u"ACLineStatus", 0), 0);
  // The default power flag (3) forbids starting on battery.
  EXPECT_EQ(m_manager->Analyze(m_c, ePriorityManual), HRESULT_FROM_WIN32(ERROR_NOT_READY));
  // ERROR_NOT_READY is 21, 0x15 in the low word.
  EXPECT_EQ(static_cast<ULONG>(HRESULT_FROM_WIN32(ERROR_NOT_READY)), 0x80070015u);
  EXPECT_EQ(m_manager->DefragOnline(m_c, DefragStrategy_Stratify, ePriorityManual),
            HRESULT_FROM_WIN32(ERROR_NOT_READY));
  // The refused requests must leave no entry behind, or the volume would look busy.
  EXPECT_TRUE(Run(u"C:").volume.empty());
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, power, u"ACLineStatus", 1), 0);
  // The same request as above succeeds once the power line is back, so the battery was the only
  // reason for the refusals.
  EXPECT_EQ(m_manager->Analyze(m_c, ePriorityManual), S_OK);
}

TEST_F(DriveManagerTest, SavedSettingsComeBackUnderEveryNameOfTheVolume) {
  WCHAR guid[64] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"E:\\", guid, 64));
  std::u16string volume = guid;
  // The system returns the GUID path with a trailing backslash, while the store's value names have
  // none.
  volume.pop_back();
  const std::u16string key = u"Software\\Ostrel\\Calvorix\\2.0\\DriveSettings";
  // Saved under one name of the volume, read under each: one record.
  const std::vector<std::u16string> names = {u"E:", u"e", u"e:", volume};
  ULONG threshold = 0;
  for (const std::u16string& saved_as : {std::u16string(u"E:"), volume}) {
    CComPtr<IDrive> drive;
    ASSERT_EQ(m_manager->GetDrive(CComBSTR(saved_as), &drive), S_OK);
    // A new number for each round, 31 and then 32, so a record left from the first round cannot
    // pass for the second one. The 32 is also the value expected from the letter's record further
    // down.
    drive->put_FragmentationThreshold(++threshold + 30);
    ASSERT_EQ(m_manager->SaveDrive(drive), S_OK);
    // Each name is read through a new object, so the threshold has to come from the store and not
    // from the object that was saved.
    for (const std::u16string& read_as : names) {
      CComPtr<IDrive> again;
      ASSERT_EQ(m_manager->GetDrive(CComBSTR(read_as), &again), S_OK) << win::ToUtf8(read_as);
      ULONG read = 0;
      again->get_FragmentationThreshold(&read);
      EXPECT_EQ(read, threshold + 30) << win::ToUtf8(saved_as) << " read as " << win::ToUtf8(read_as);
      CComBSTR file_system;
      again->get_FileSystem(&file_system);
      EXPECT_FALSE(file_system.str().empty());  // live facts besides the stored settings
    }
  }
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, key, volume, &type, &bytes), 0);
  // A non-zero result means the value does not exist: saving as "E:" went to the volume's record
  // as well.
  EXPECT_NE(win::registry::GetRaw(HKEY_LOCAL_MACHINE, key, u"E:", &type, &bytes), 0) << "one record only";
  // A record of a letter from before, with no shared one, is still read.
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, key, volume, &type, &bytes), 0);
  // Builds the older layout from the bytes just read: the letter's record is written first, then
  // the shared one is deleted, so only the letter can supply the settings.
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, key, u"E:", bytes.data(), bytes.size()), 0);
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, key, volume), 0);
  CComPtr<IDrive> old;
  ASSERT_EQ(m_manager->GetDrive(CComBSTR(u"E:"), &old), S_OK);
  old->get_FragmentationThreshold(&threshold);
  EXPECT_EQ(threshold, 32u);
  // A damaged stored value is refused with its error, not loaded half.
  const BYTE damaged[] = {7, 0, 0, 0, 'x'};
  // Written under the volume's name while the intact record of the letter is still there. The
  // failure below therefore also shows that a damaged shared record is not passed over in favour
  // of the letter's.
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, key, volume, damaged, sizeof damaged), 0);
  CComPtr<IDrive> refused;
  EXPECT_TRUE(FAILED(m_manager->GetDrive(CComBSTR(u"e:"), &refused)));
  EXPECT_EQ(static_cast<IDrive*>(refused), nullptr);
}

TEST_F(DriveManagerTest, CheckAccessAnswersTheEnginesOwnCallsWithEveryCapability) {
  ULONG capabilities = 0;
  EXPECT_EQ(m_manager->CheckAccess(&capabilities), S_OK);
  // Compared for equality, so a further bit would fail the test just as a missing one would.
  EXPECT_EQ(capabilities, CDriveManager::kCapabilityRead | CDriveManager::kCapabilityChangeState);
  EXPECT_EQ(m_impl->CheckAccess(nullptr), E_POINTER);
}

// Six threads make 25 random requests each, 150 in all, on two drives. Their results are ignored,
// because busy and refused are normal answers here; what counts is that each call returns and that
// both volumes can be freed afterwards.
TEST_F(DriveManagerTest, ClientThreadsStartingAndStoppingAtOnceNeverDeadlock) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 25;
  auto client = [&](int seed) {
    // COM is initialised per thread, so each client enters the multithreaded apartment itself and
    // leaves it at its end.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Seeds 1 to 6 repeat each thread's sequence of requests from run to run; how the threads
    // interleave still varies.
    std::mt19937 random(seed);
    for (int round = 0; round < kRounds; ++round) {
      IDrive* drive = random() % 2 ? static_cast<IDrive*>(m_c) : static_cast<IDrive*>(m_e);
      const auto priority = static_cast<EOperationPriority>(random() % 3);
      switch (random() % 5) {
        case 0:
          m_manager->Analyze(drive, priority);
          break;
        case 1:
          m_manager->DefragOnline(drive, DefragStrategy_DefragOnly, priority);
          break;
        case 2:
          m_manager->DefragOnline(drive, DefragStrategy_Stratify, priority);
          break;
        case 3:
          m_manager->Stop(drive, priority);
          break;
        default:
          m_manager->StopAll(priority);
          break;
      }
    }
    CoUninitialize();
  };
  std::vector<std::future<void>> clients;
  // The async policy forces real threads. A deferred task would not start by itself, and wait_for
  // would answer deferred instead of ready.
  for (int i = 0; i < kThreads; ++i) clients.push_back(std::async(std::launch::async, client, i + 1));
  for (auto& done : clients) ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "a client hangs";
  // Clears whatever the random requests left running, at the priority that reaches manual runs
  // too.
  ASSERT_EQ(m_manager->StopAll(ePriorityManual), S_OK);
  EXPECT_TRUE(Idle(u"C:"));
  EXPECT_TRUE(Idle(u"E:"));
}

TEST_F(DriveManagerTest, OtherProcessesHeavyIoPausesTheRunsButTheEnginesOwnDoesNot) {
  // Atomic because the sampler may be called on another thread while the test switches
  // others_busy.
  std::atomic<double> all{0}, own{0};
  std::atomic<bool> others_busy{false};
  // Returns running totals. While others_busy is false both grow by 1e6 and the gap stays the
  // same; while it is true only the first grows. After three such samples the gap is 3e6 and stays
  // there, so the throttling has to follow the growth between samples, not the totals.
  m_impl->SetIoSampler([&] {
    // 1 MB per sample: far above the limit when it is another's.
    all = all + 1e6;
    if (!others_busy) own = own + 1e6;
    return IoSample{all, own};
  });
  ASSERT_EQ(m_manager->Analyze(m_c, ePriorityManual), S_OK);
  const HANDLE thread = Run(u"C:").thread;
  ASSERT_NE(thread, nullptr);
  // Only the engine's own I/O: the run keeps its priority.
  const unsigned ticks = m_impl->MonitorTicks();
  // Waits for three more ticks, so that the monitor has had the chance to misjudge the engine's
  // own I/O before the priority is read.
  ASSERT_TRUE(WaitFor([&] { return m_impl->MonitorTicks() >= ticks + 3; }));
  EXPECT_NE(GetThreadPriority(thread), THREAD_PRIORITY_IDLE);
  // Another process copies: the run is paused at idle priority, then put
  // back to normal after the pause.
  others_busy = true;
  EXPECT_TRUE(WaitFor([&] { return GetThreadPriority(thread) == THREAD_PRIORITY_IDLE; }));
  others_busy = false;
  // Polled, because the priority returns only once the pause is over, not at the first quiet
  // sample.
  EXPECT_TRUE(WaitFor([&] { return GetThreadPriority(thread) == THREAD_PRIORITY_NORMAL; }));
}

TEST_F(DriveManagerTest, FinishingADefragmentationStampsLastDefraggedAndAnAnalysisDoesNot) {
  // Each case starts its run through a function, so both go through the same steps and differ only
  // in whether a stamp is expected.
  struct Case {
    const char* what;
    std::function<HRESULT()> start;
    bool stamped;
  };
  const Case cases[] = {
      {"analysis", [&] { return m_manager->Analyze(m_e, ePriorityManual); }, false},
      {"defragment only", [&] { return m_manager->DefragOnline(m_e, DefragStrategy_DefragOnly, ePriorityManual); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IDrive> before;
    ASSERT_EQ(m_manager->GetDrive(CComBSTR(u"E:"), &before), S_OK);
    DATE earlier = 0;
    // Taken before the start: for the analysis the test is that this exact value comes back,
    // whatever it was.
    before->get_LastDefragged(&earlier);
    ASSERT_EQ(c.start(), S_OK);
    // Makes sure a run is really in progress; otherwise the wait for an idle volume would pass
    // without one.
    ASSERT_FALSE(Run(u"E:").volume.empty());
    SetEvent(CWaitingOperation::Finish());
    ASSERT_TRUE(Idle(u"E:"));
    // Reset only after the volume is idle. Done earlier, the run could miss the event and wait out
    // its 30 seconds; left out, the next case's run would end at once.
    ResetEvent(CWaitingOperation::Finish());

    SYSTEMTIME local{};
    GetLocalTime(&local);
    DATE now = 0;
    SystemTimeToVariantTime(&local, &now);
    // A new object, because the one in `before` was filled before the run.
    CComPtr<IDrive> after;
    ASSERT_EQ(m_manager->GetDrive(CComBSTR(u"E:"), &after), S_OK);
    DATE stamp = 0;
    after->get_LastDefragged(&stamp);
    // A DATE counts days, so 60.0 / 86400 allows one minute between the stamp and the clock read
    // here.
    if (c.stamped)
      EXPECT_NEAR(stamp, now, 60.0 / 86400) << "the local time, stored with the drive's settings";
    else
      EXPECT_EQ(stamp, earlier);
  }
}

TEST_F(DriveManagerTest, ABootTimePassOnExFatIsRefusedBeforeAnyCheck) {
  ASSERT_EQ(m_e->put_FileSystem(CComBSTR(u"exFAT")), S_OK);
  // Even a volume busy with a run of higher priority answers "not
  // supported", not "busy", and nothing is captured or started.
  ASSERT_EQ(m_manager->Analyze(m_e, ePriorityManual), S_OK);
  // The null priority is below that of the running analysis, so a busy check made first would
  // answer 0x800700AA. ERROR_NOT_SUPPORTED is 50, 0x32.
  EXPECT_EQ(static_cast<ULONG>(m_manager->DefragOffline(m_e, UseDriveDefault, ePriorityNull)), 0x80070032u);
  EXPECT_EQ(Run(u"E:").operationCode, Operation_Analyze);
  CComBSTR volume;
  // Snapshots are looked up by the volume's GUID path, so the letter would not do here.
  m_e->get_VolumeGuid(&volume);
  EXPECT_FALSE(m_impl->HasOfflineSnapshot(volume.str()));
}

// The slot a virtual method occupies in the compiled vtable. Under the
// Itanium C++ ABI that g++ follows, a pointer to a virtual member function
// holds 1 + the slot's byte offset in the vtable.
template <typename Method>
std::ptrdiff_t SlotOf(Method method) {
  // Such a pointer is two words, the function or slot part and the adjustment of this; a compiler
  // with another layout stops here instead of giving wrong slots.
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  // Function addresses are even, so a clear low bit marks an ordinary address. The -1 matches no
  // index and makes the comparison fail.
  if ((raw[0] & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers GetDrive holds 41: (41 - 1) / 8 is slot 5, its place in the table below.
  return static_cast<std::ptrdiff_t>((raw[0] - 1) / sizeof(void*));
}

TEST(DriveManagerInterfaceTest, SlotsFollowTheInterfaceTableInOrder) {
  // Clients built against the interface call by slot: the order is part
  // of the interface, with the capability check after the published table.
  struct Slot {
    const char* name;
    std::ptrdiff_t slot;
  };
  const Slot slots[] = {
      {"QueryInterface", SlotOf(&IUnknown::QueryInterface)},
      {"AddRef", SlotOf(&IUnknown::AddRef)},
      {"Release", SlotOf(&IUnknown::Release)},
      {"get_VolumeGuids", SlotOf(&IDriveManager::get_VolumeGuids)},
      {"get_DiskBitmapArraySize", SlotOf(&IDriveManager::get_DiskBitmapArraySize)},
      {"GetDrive", SlotOf(&IDriveManager::GetDrive)},
      {"SaveDrive", SlotOf(&IDriveManager::SaveDrive)},
      {"UpdateDriveStatus", SlotOf(&IDriveManager::UpdateDriveStatus)},
      {"Analyze", SlotOf(&IDriveManager::Analyze)},
      {"DefragOnline", SlotOf(&IDriveManager::DefragOnline)},
      {"DefragOnlineInSeries", SlotOf(&IDriveManager::DefragOnlineInSeries)},
      {"DefragFiles", SlotOf(&IDriveManager::DefragFiles)},
      {"CanLockDrive", SlotOf(&IDriveManager::CanLockDrive)},
      {"GetBootTimeDefragStatus", SlotOf(&IDriveManager::GetBootTimeDefragStatus)},
      {"ScheduleDriveForBootTimeDefrag", SlotOf(&IDriveManager::ScheduleDriveForBootTimeDefrag)},
      {"RemoveDriveFromBootTimeDefrag", SlotOf(&IDriveManager::RemoveDriveFromBootTimeDefrag)},
      {"DefragOffline", SlotOf(&IDriveManager::DefragOffline)},
      {"Stop", SlotOf(&IDriveManager::Stop)},
      {"StopAll", SlotOf(&IDriveManager::StopAll)},
      {"EnumFileExtents", SlotOf(&IDriveManager::EnumFileExtents)},
      {"GetFileExtentsCount", SlotOf(&IDriveManager::GetFileExtentsCount)},
      {"GetFileNameFromId", SlotOf(&IDriveManager::GetFileNameFromId)},
      {"Subscribe", SlotOf(&IDriveManager::Subscribe)},
      {"UnSubscribe", SlotOf(&IDriveManager::UnSubscribe)},
      {"GetVolumeBitmap", SlotOf(&IDriveManager::GetVolumeBitmap)},
      {"GetVolumeBitmapAsOf", SlotOf(&IDriveManager::GetVolumeBitmapAsOf)},
      {"GetStatisticsInfo", SlotOf(&IDriveManager::GetStatisticsInfo)},
      {"GetUnmovableFiles", SlotOf(&IDriveManager::GetUnmovableFiles)},
      {"get_BusyStatus", SlotOf(&IDriveManager::get_BusyStatus)},
      {"ShutdownWithUserCredentials", SlotOf(&IDriveManager::ShutdownWithUserCredentials)},
      {"MountVmFileAsDrive", SlotOf(&IDriveManager::MountVmFileAsDrive)},
      {"UnMountVmFileAsDrive", SlotOf(&IDriveManager::UnMountVmFileAsDrive)},
      {"PurgeFileOnReboot", SlotOf(&IDriveManager::PurgeFileOnReboot)},
      {"CheckAccess", SlotOf(&IDriveManager::CheckAccess)},
  };
  // A row's index is the slot it must have, counted from IUnknown's three methods. A method
  // inserted or moved in the interface shifts those after it and fails under their names; one
  // added after CheckAccess is not noticed.
  for (std::size_t i = 0; i < std::size(slots); ++i)
    EXPECT_EQ(slots[i].slot, static_cast<std::ptrdiff_t>(i)) << slots[i].name;
}

}  // namespace
