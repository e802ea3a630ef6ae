// Look-ups of existing schedules, read through a scheduler that answers the
// scheduler interface's accessors from the schedule list stored in a fresh
// machine's registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/service/scheduler/ScheduleList.h"
#include "common/schedule/ScheduleLookups.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

namespace {

// The accessors the look-ups call, answered from the stored list as the
// scheduler object answers them; `failing` names one accessor that fails,
// and `calls` records the order of the calls.
class StoredScheduler {
 public:
  // The list is read once, here, so a scheduler must be constructed after the store has been
  // changed to see the change. EXPECT is used because the fatal ASSERT macros cannot be used in a
  // constructor.
  StoredScheduler() { EXPECT_EQ(m_list.Load(), S_OK); }

  // Must match an accessor's name exactly as that accessor passes it to Fails; every call to that
  // accessor then fails, not just the first.
  std::u16string failing;
  std::vector<std::u16string> calls;

  HRESULT get_count(LONG* count) {
    if (Fails(u"get_count")) return E_ACCESSDENIED;
    *count = static_cast<LONG>(m_list.schedules.size());
    return S_OK;
  }
  // The set failure is tested before the missing schedule, so E_ACCESSDENIED wins over
  // E_INVALIDARG. On success the caller owns the returned string and must free it.
  HRESULT get_name(LONG index, BSTR* name) {
    const CSchedule* schedule = At(index);
    if (Fails(u"get_name")) return E_ACCESSDENIED;
    if (!schedule) return E_INVALIDARG;
    *name = SysAllocString(schedule->name.c_str());
    return S_OK;
  }
  HRESULT get_owner(LONG index, LONG* owner) { return ByIndex(u"get_owner", index, owner, &CSchedule::owner); }
  HRESULT get_Type(LONG index, LONG* kind) { return ByIndex(u"get_Type", index, kind, &CSchedule::kind); }
  HRESULT get_data(BSTR name, BSTR* data) {
    CSchedule* schedule = m_list.FindSchedule(name);
    if (Fails(u"get_data")) return E_ACCESSDENIED;
    if (!schedule) return E_INVALIDARG;
    *data = SysAllocString(schedule->data.c_str());
    return S_OK;
  }
  // Any nonzero stored value counts as disabled, so the -1 stored for "GP Schedule 2" answers
  // VARIANT_TRUE.
  HRESULT get_Disabled(BSTR name, VARIANT_BOOL* disabled) {
    CSchedule* schedule = m_list.FindSchedule(name);
    if (Fails(u"get_Disabled")) return E_ACCESSDENIED;
    if (!schedule) return E_INVALIDARG;
    *disabled = schedule->disabled != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_ItemPeriod(BSTR name, BSTR item, LONG* value) {
    return ByItem(u"get_ItemPeriod", name, item, value, &CScheduleItem::period);
  }
  HRESULT get_ItemMaxDuration(BSTR name, BSTR item, LONG* value) {
    return ByItem(u"get_ItemMaxDuration", name, item, value, &CScheduleItem::maxDuration);
  }
  HRESULT get_ItemFlags(BSTR name, BSTR item, LONG* value) {
    return ByItem(u"get_ItemFlags", name, item, value, &CScheduleItem::flags);
  }
  // Written out instead of going through ByItem because start is a date, while ByItem takes only
  // DWORD fields.
  HRESULT get_ItemStart(BSTR name, BSTR item, DATE* start) {
    CScheduleItem* found = m_list.FindItem(name, item);
    if (Fails(u"get_ItemStart")) return E_ACCESSDENIED;
    if (!found) return E_INVALIDARG;
    *start = found->start;
    return S_OK;
  }

 private:
  // Records the call before comparing, so a failing accessor is also the last entry in calls. Each
  // accessor must call this exactly once, or the recorded order no longer matches the calls made.
  bool Fails(const std::u16string& accessor) {
    calls.push_back(accessor);
    return accessor == failing;
  }
  // Counts through the stored schedules in their iteration order, so an index is a position and
  // not a stored number. A negative index or one past the end matches no position and gives null.
  // The pointer stays valid because this class does not change the list after loading it.
  const CSchedule* At(LONG index) const {
    LONG position = 0;
    for (const auto& [name, schedule] : m_list.schedules)
      if (position++ == index) return &schedule;
    return nullptr;
  }
  // The member pointer selects the field to answer, so get_owner and get_Type share one order of
  // checks.
  HRESULT ByIndex(const std::u16string& accessor, LONG index, LONG* value, std::int32_t CSchedule::*field) {
    const CSchedule* schedule = At(index);
    if (Fails(accessor)) return E_ACCESSDENIED;
    if (!schedule) return E_INVALIDARG;
    *value = schedule->*field;
    return S_OK;
  }
  // Like ByIndex, but finds the item by schedule and item name; an unknown schedule and an unknown
  // item both answer E_INVALIDARG.
  HRESULT ByItem(const std::u16string& accessor, BSTR name, BSTR item, LONG* value, DWORD CScheduleItem::*field) {
    CScheduleItem* found = m_list.FindItem(name, item);
    if (Fails(accessor)) return E_ACCESSDENIED;
    if (!found) return E_INVALIDARG;
    *value = static_cast<LONG>(found->*field);
    return S_OK;
  }

  CScheduleList m_list;
};

// Creates the schedule and its item when missing and overwrites their fields when present. The
// name is written both as the key and into the record, and the two must agree, since get_name
// answers from the record.
void Store(CScheduleList& list, const std::u16string& name, std::int32_t owner, std::int32_t kind,
           const std::u16string& data, std::int32_t disabled, const std::u16string& item, double start, DWORD period,
           DWORD max_duration, DWORD flags) {
  CSchedule& schedule = list.schedules[name];
  schedule.name = name;
  schedule.owner = owner;
  schedule.kind = kind;
  schedule.data = data;
  schedule.disabled = disabled;
  CScheduleItem& entry = schedule.items[item];
  entry.name = item;
  entry.start = start;
  entry.period = period;
  entry.maxDuration = max_duration;
  entry.flags = flags;
}

class ScheduleLookupsTest : public ::testing::Test {
 protected:
  // The order matters: the prefix provides the fresh machine, its registry must be initialised
  // before anything is stored, and the schedules must be stored before a test constructs its
  // StoredScheduler. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("agent-lookups");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
                Store(list, u"AutoUpdate", 2, ScheduleKind_AutoUpdate, u"", 0, u"AutoUpdate", 40177.5, 604800, 0, 0);
                Store(list, u"GP Schedule 1", 2, ScheduleKind_OptimizeOnce, u"odon=1&odvolumes=ALLDRIVES", 0, u"Once",
                      40178.25, 0, 3600, 1);
                Store(list, u"GP Schedule 2", 2, ScheduleKind_OptimizeWeeks, u"odon=1&odvolumes=C%3a%5c", -1, u"Sunday",
                      40174.75, 604800, 7200, 4);
                return S_OK;
              }),
              S_OK);
  }
  void TearDown() override { m_prefix.reset(); }

  std::unique_ptr<TestPrefix> m_prefix;
};

TEST_F(ScheduleLookupsTest, FindsSchedulesByTheirExactName) {
  StoredScheduler scheduler;
  LONG index = -1;
  ASSERT_EQ(FindScheduleIndex(&scheduler, u"GP Schedule 2", index), S_OK);
  // AutoUpdate takes position 0 and "GP Schedule 1" position 1. The two look-ups that follow show
  // that neither a difference in case nor a mere prefix counts as a match.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(FindScheduleIndex(&scheduler, u"gp schedule 2", index), E_INVALIDARG);
  EXPECT_EQ(FindScheduleIndex(&scheduler, u"GP Schedule", index), E_INVALIDARG);
}

TEST_F(ScheduleLookupsTest, ReadsAnExistingScheduleAndItsItem) {
  StoredScheduler scheduler;
  ExistingSchedule weekly;
  ASSERT_EQ(ReadExistingSchedule(&scheduler, u"GP Schedule 2", u"Sunday", weekly), S_OK);
  EXPECT_EQ(weekly.data, u"odon=1&odvolumes=C%3a%5c");
  EXPECT_EQ(weekly.period, 604800);
  EXPECT_EQ(weekly.maxDuration, 7200);
  EXPECT_EQ(weekly.start, 40174.75);
  EXPECT_TRUE(weekly.disabled);

  ScheduleState state;
  ASSERT_EQ(ReadScheduleState(&scheduler, u"GP Schedule 1", state), S_OK);
  EXPECT_EQ(state.kind, ScheduleKind_OptimizeOnce);
  EXPECT_EQ(state.owner, 2);
  EXPECT_FALSE(state.disabled);
  ItemState item;
  ASSERT_EQ(ReadItemState(&scheduler, u"GP Schedule 1", u"Once", item), S_OK);
  EXPECT_EQ(item.flags, 1);

  // The first look-up has a known schedule without such an item, the second an unknown schedule;
  // both give the same error.
  EXPECT_EQ(ReadExistingSchedule(&scheduler, u"GP Schedule 2", u"Monday", weekly), E_INVALIDARG);
  EXPECT_EQ(ReadExistingSchedule(&scheduler, u"GP Schedule 3", u"Once", weekly), E_INVALIDARG);

  ExistingAutoUpdate update;
  ASSERT_EQ(ReadExistingAutoUpdate(&scheduler, update), S_OK);
  EXPECT_EQ(update.period, 604800);
  EXPECT_EQ(update.start, 40177.5);
  EXPECT_FALSE(update.disabled);
}

TEST_F(ScheduleLookupsTest, TheFirstFailureEndsTheLookup) {
  // get_name appears twice because position 0 holds AutoUpdate and position 1 the wanted schedule,
  // after which the search stops without reading the third name. The item's values are read last.
  // Reordering the calls in the look-up requires changing this list.
  const std::vector<std::u16string> order = {u"get_count",     u"get_name",       u"get_name",
                                             u"get_owner",     u"get_Disabled",   u"get_data",
                                             u"get_Type",      u"get_ItemPeriod", u"get_ItemMaxDuration",
                                             u"get_ItemFlags", u"get_ItemStart"};
  {
    StoredScheduler scheduler;
    ExistingSchedule existing;
    ASSERT_EQ(ReadExistingSchedule(&scheduler, u"GP Schedule 1", u"Once", existing), S_OK);
    EXPECT_EQ(scheduler.calls, order);
  }
  // Both get_name entries make the very first name call fail, so these two rounds end at the same
  // point. In each round the last recorded call must be the failing one, which proves that nothing
  // is called after a failure.
  for (size_t failing = 0; failing < order.size(); ++failing) {
    StoredScheduler scheduler;
    scheduler.failing = order[failing];
    ExistingSchedule existing;
    EXPECT_EQ(ReadExistingSchedule(&scheduler, u"GP Schedule 1", u"Once", existing), E_ACCESSDENIED);
    EXPECT_EQ(scheduler.calls.back(), order[failing]);
  }

  // Deletes from the store before the next scheduler is constructed, since one made earlier would
  // still hold the deleted schedule.
  CScheduleList::ChangeStore([](CScheduleList& list) { return list.DeleteSchedule(u"AutoUpdate"); });
  StoredScheduler scheduler;
  ExistingAutoUpdate update;
  EXPECT_EQ(ReadExistingAutoUpdate(&scheduler, update), E_INVALIDARG);
}

}  // namespace
