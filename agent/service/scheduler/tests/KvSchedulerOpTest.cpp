// The scheduler object called in this process against a fresh machine:
// replacing, refusing and indexing schedules, once items, the disabled
// state, run history after a rename, next-run steps from a stale stored
// next run, and its refusal to be scripted by untrusted callers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "agent/service/scheduler/KvSchedulerOp.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/Scheduler.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/registry.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Calls the scheduler COM object through its interface and compares its answers with the stored
// schedule list. The fixture gives each test its own prefix and an initialised registry, starts
// COM and creates the object; teardown releases the object before COM is closed and drops the
// prefix last. Stale next runs and recorded runs are written straight into the store with
// CScheduleList::ChangeStore and then read through the object, so both sides have to see the same
// list.
class KvSchedulerOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("scheduler-object");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(CreateSchedulerOp(&m_op), S_OK);
  }
  void TearDown() override {
    m_op.Release();
    CoUninitialize();
    m_prefix.reset();
  }

  // Plants an item with a stored next run of the caller's choice.
  static void PlantItem(const std::u16string& schedule, CScheduleItem item) {
    // The schedule has to exist already, because the result of FindSchedule is used without a
    // check. An item of the same name is overwritten.
    ASSERT_EQ(CScheduleList::ChangeStore([&](CScheduleList& list) {
                list.FindSchedule(schedule)->items[item.name] = item;
                return S_OK;
              }),
              S_OK);
  }

  std::unique_ptr<TestPrefix> m_prefix;
  CComPtr<INQ2SchedulerOp> m_op;
};

// The next run the slow way: add one period at a time while now is later.
double StepByStep(double from, double days, double now) {
  // Repeated addition keeps the rounding of each step, which one multiplication would not, so
  // results can be compared exactly. From 10 with 1.5 days and now 12 it gives 11.5, then 13; a
  // start equal to now is returned unchanged.
  double d = from;
  while (now > d) d += days;
  return d;
}

TEST_F(KvSchedulerOpTest, CreateReplacesAndRefusesReservedAndClashingNames) {
  ASSERT_EQ(m_op->Create(CComBSTR(u"Nightly"), 4, 502, CComBSTR(u"odon=1")), S_OK);
  ASSERT_EQ(m_op->AddItem(CComBSTR(u"Nightly"), CComBSTR(u"Item"), GetLocalNow() + 1, 86400, 0, 0), S_OK);
  ASSERT_EQ(m_op->put_Disabled(CComBSTR(u"Nightly"), VARIANT_TRUE), S_OK);
  ASSERT_EQ(m_op->Create(CComBSTR(u"Nightly"), 1, 401, nullptr), S_OK);  // replaced whole
  LONG count = -1;
  ASSERT_EQ(m_op->get_ItemCount(CComBSTR(u"Nightly"), &count), S_OK);
  EXPECT_EQ(count, 0);
  VARIANT_BOOL disabled = VARIANT_TRUE;
  ASSERT_EQ(m_op->get_Disabled(CComBSTR(u"Nightly"), &disabled), S_OK);
  EXPECT_EQ(disabled, VARIANT_FALSE);
  LONG type = 0;
  ASSERT_EQ(m_op->get_Type(0, &type), S_OK);
  EXPECT_EQ(type, 401);

  for (const char16_t* reserved : {u"Runs", u"RUNS", u"rUnS"})
    EXPECT_EQ(m_op->Create(CComBSTR(reserved), 4, 502, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_op->Rename(CComBSTR(u"Nightly"), CComBSTR(u"runs")), E_INVALIDARG);
  EXPECT_EQ(m_op->Delete(CComBSTR(u"Runs")), E_INVALIDARG);
  // The registry cannot keep two values whose names differ only in case.
  EXPECT_EQ(m_op->Create(CComBSTR(u"NIGHTLY"), 4, 502, nullptr), E_INVALIDARG);

  // Kinds 504 and 505 each allow one schedule. A second name is refused, while creating the same
  // name again counts as a replacement.
  ASSERT_EQ(m_op->Create(CComBSTR(u"Saver"), 4, 504, nullptr), S_OK);
  EXPECT_EQ(m_op->Create(CComBSTR(u"Saver 2"), 4, 504, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_op->Create(CComBSTR(u"Saver"), 4, 504, nullptr), S_OK);
  // A schedule of kind 504 takes no items, even with otherwise valid arguments.
  EXPECT_EQ(m_op->AddItem(CComBSTR(u"Saver"), CComBSTR(u"Item"), GetLocalNow(), 0, 0, 0), E_INVALIDARG);
  ASSERT_EQ(m_op->Create(CComBSTR(u"Quiet"), 4, 505, nullptr), S_OK);
  EXPECT_EQ(m_op->Create(CComBSTR(u"Quiet 2"), 4, 505, nullptr), E_INVALIDARG);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                     u"ProductType", u"ServerNT"),
            0);
  // With the product type set to a server, kind 504 is refused even for a name that exists.
  EXPECT_EQ(m_op->Create(CComBSTR(u"Saver"), 4, 504, nullptr), COMADMIN_E_REQUIRES_DIFFERENT_PLATFORM);

  // The refused calls left no trace: Nightly, Quiet and Saver remain. Names are indexed in sorted
  // order from 0, so Saver is at 2 and the count itself is already out of range.
  ASSERT_EQ(m_op->get_count(&count), S_OK);
  EXPECT_EQ(count, 3);
  CComBSTR name;
  EXPECT_EQ(m_op->get_name(count, &name), E_INVALIDARG);
  EXPECT_EQ(m_op->get_name(-1, &name), E_INVALIDARG);
  ASSERT_EQ(m_op->get_name(2, &name), S_OK);
  EXPECT_EQ(std::u16string(name.str()), u"Saver");
  EXPECT_EQ(m_op->get_count(nullptr), E_POINTER);
}

TEST_F(KvSchedulerOpTest, ItemsTheirStateAndTheirHistory) {
  ASSERT_EQ(m_op->Create(CComBSTR(u"Once"), 4, 501, nullptr), S_OK);
  // A once item whose start has passed keeps its start as next run but
  // is no longer scheduled.
  const double past = std::floor(GetLocalNow()) - 1;
  ASSERT_EQ(m_op->AddItem(CComBSTR(u"Once"), CComBSTR(u"Item"), past, 0, 0, 2), S_OK);
  DATE next = 0;
  ASSERT_EQ(m_op->get_ItemNextRun(CComBSTR(u"Once"), CComBSTR(u"Item"), &next), S_OK);
  EXPECT_EQ(next, past);
  VARIANT_BOOL scheduled = VARIANT_TRUE;
  ASSERT_EQ(m_op->get_IsItemScheduled(CComBSTR(u"Once"), CComBSTR(u"Item"), &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_FALSE);
  ASSERT_EQ(m_op->get_IsScheduled(CComBSTR(u"Once"), &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_FALSE);
  // One item still ahead is enough to make the whole schedule count as scheduled, although the
  // other item has passed.
  ASSERT_EQ(m_op->AddItem(CComBSTR(u"Once"), CComBSTR(u"Later"), GetLocalNow() + 1, 0, 0, 0), S_OK);
  ASSERT_EQ(m_op->get_IsScheduled(CComBSTR(u"Once"), &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_TRUE);
  EXPECT_EQ(m_op->AddItem(CComBSTR(u"Once"), CComBSTR(u"Bad"), past, -60, 0, 0), E_INVALIDARG);
  LONG flags = 0;
  ASSERT_EQ(m_op->get_ItemFlags(CComBSTR(u"Once"), CComBSTR(u"Item"), &flags), S_OK);
  EXPECT_EQ(flags, 2);
  // Item names are matched with case, so "item" does not find "Item".
  EXPECT_EQ(m_op->get_ItemFlags(CComBSTR(u"Once"), CComBSTR(u"item"), &flags), E_INVALIDARG);

  EXPECT_EQ(m_op->put_Disabled(CComBSTR(u"Once"), VARIANT_TRUE), S_OK);
  // S_FALSE reports that the state was already as asked and nothing changed.
  EXPECT_EQ(m_op->put_Disabled(CComBSTR(u"Once"), VARIANT_TRUE), S_FALSE);
  // Later is still ahead, so the answer is false purely because the schedule is disabled.
  ASSERT_EQ(m_op->get_IsScheduled(CComBSTR(u"Once"), &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_FALSE);
  EXPECT_EQ(m_op->put_Disabled(CComBSTR(u"Once"), VARIANT_FALSE), S_OK);

  // The run is recorded directly in the store, so no task has to run. The fraction .25 is exact in
  // a double, which lets the date be compared with plain equality.
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.AddRun(u"Once", u"Item", 46000.25);
              return S_OK;
            }),
            S_OK);
  DATE last = 0;
  ASSERT_EQ(m_op->get_ItemLastRun(CComBSTR(u"Once"), CComBSTR(u"Item"), &last), S_OK);
  EXPECT_EQ(last, 46000.25);
  ASSERT_EQ(m_op->Rename(CComBSTR(u"Once"), CComBSTR(u"Renamed")), S_OK);
  // The item moves with the rename, but no run is found for it under the new name: the call
  // succeeds with S_FALSE and a date of 0.
  EXPECT_EQ(m_op->get_ItemLastRun(CComBSTR(u"Renamed"), CComBSTR(u"Item"), &last), S_FALSE);
  EXPECT_EQ(last, 0);
  ASSERT_EQ(m_op->DeleteItem(CComBSTR(u"Renamed"), CComBSTR(u"Item")), S_OK);
  EXPECT_EQ(m_op->DeleteItem(CComBSTR(u"Renamed"), CComBSTR(u"Item")), E_INVALIDARG);
  ASSERT_EQ(m_op->Delete(CComBSTR(u"Renamed")), S_OK);
  EXPECT_EQ(m_op->Delete(CComBSTR(u"Renamed")), E_INVALIDARG);
}

TEST_F(KvSchedulerOpTest, NextRunStepsWholePeriodsPastNowFromAStaleNextRun) {
  ASSERT_EQ(m_op->Create(CComBSTR(u"Periodic"), 4, 502, nullptr), S_OK);
  // Day N at 00:00 less 1.7 days, so the stored run is between 1.7 and 2.7 days old at any hour. A
  // period of 1.5 days then needs two steps, to N + 1.3, and a week needs one, to N + 5.3.
  const double stale = std::floor(GetLocalNow()) - 2 + 0.3;
  for (DWORD period : {3600u, 129600u, 604800u}) {
    CScheduleItem item;
    // The three periods all end in 0, so each pass uses the name "Every 0" and replaces the item
    // of the pass before.
    item.name = u"Every " + std::u16string(1, char16_t(u'0' + period % 10));
    // Thirty days is no whole number of weeks, so the weekly case shows where stepping begins:
    // from the start it would reach N + 3.3, from the stored next run N + 5.3.
    item.start = stale - 30;
    item.period = period;
    item.nextRun = stale;
    PlantItem(u"Periodic", item);
    DATE next = 0;
    // The object reads the clock somewhere between these two readings, and an occurrence may fall
    // between them, so the result for either one is accepted.
    const double before = GetLocalNow();
    ASSERT_EQ(m_op->get_ItemNextRun(CComBSTR(u"Periodic"), CComBSTR(item.name), &next), S_OK);
    const double after = GetLocalNow();
    // Exactly the step-by-step sum, for "now" at either end of the call.
    EXPECT_TRUE(next == StepByStep(stale, period / 86400.0, before) ||
                next == StepByStep(stale, period / 86400.0, after))
        << period;
    EXPECT_GE(next, before);
    // One period earlier would lie in the past, so the result is the first occurrence and not a
    // later one.
    EXPECT_LT(next - period / 86400.0, after);
  }
}

TEST_F(KvSchedulerOpTest, ClaimsNoSafetyForUntrustedCallersOrData) {
  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(m_op->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // Starting from 1 shows that the 0 in supported was written by the call.
  DWORD supported = 1, enabled = 1;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_INQ2SchedulerOp, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            E_FAIL);
  CComPtr<ISupportErrorInfo> errors;
  ASSERT_EQ(m_op->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_INQ2SchedulerOp), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_INQ2Scheduler), S_FALSE);
}

}  // namespace
