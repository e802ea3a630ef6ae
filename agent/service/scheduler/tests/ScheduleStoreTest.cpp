// The schedule list in a fresh machine's registry: its value layout, what
// a load keeps and leaves out, the order of a save's writes and removals,
// the run-history cap, and changes from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "agent/service/scheduler/ScheduleList.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

namespace {

// Each schedule is one binary value of this key, named after the schedule. The run history of all
// schedules shares the key as one further value, "Runs".
const std::u16string kKey = u"Software\\Ostrel\\Calvorix\\2.0\\SchedulerSettings";

class ScheduleStoreTest : public ::testing::Test {
 protected:
  // The prefix comes first, so that the registry set up next is the fresh one of this test. The
  // store key is deliberately not made here: two tests need it missing, and the others call
  // CreateStoreKey themselves.
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("agent-schedules");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
  }
  void TearDown() override { m_prefix.reset(); }

  // ASSERT_EQ returns only from this helper, so a failure here marks the test failed but does not
  // stop its body.
  static void CreateStoreKey() { ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kKey), 0); }

  // An empty result means either a key that cannot be opened or a key without values; tests that
  // must tell the two apart ask KeyExists.
  static std::vector<std::u16string> ValueNames() {
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      // RegEnumValueW takes the buffer's capacity here and overwrites it with the name's length,
      // so it has to be set again for each value. Otherwise a name longer than the one before it
      // would not fit.
      DWORD length = 256;
      if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    RegCloseKey(key);
    // Enumeration promises no order. Sorting by code unit puts capitals first, so expected lists
    // have "Runs" before "daily".
    std::sort(names.begin(), names.end());
    return names;
  }

  // EXPECT_EQ is used because the ASSERT macros cannot stand in a function that returns a value.
  static std::vector<BYTE> Raw(const std::u16string& name, DWORD* type = nullptr) {
    std::vector<BYTE> data;
    DWORD value_type = 0;
    EXPECT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, kKey, name, &value_type, &data), 0) << "value missing";
    if (type) *type = value_type;
    return data;
  }

  std::unique_ptr<TestPrefix> m_prefix;
};

// Low byte first: 503 is 0x1F7 and becomes F7 01 00 00.
void Append32(std::vector<BYTE>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}
// Takes the bit pattern, not the number's value, and writes it low byte first: 1.0 becomes six
// zero bytes, then F0 3F.
void AppendDouble(std::vector<BYTE>& bytes, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<BYTE>(bits >> (8 * i)));
}
// The leading count is in bytes and includes the two-byte terminator: "Weekly" gives 6 * 2 + 2 =
// 14, then twelve bytes of text and two zeros. A surrogate pair counts as two units.
void AppendString(std::vector<BYTE>& bytes, const std::u16string& text) {
  Append32(bytes, static_cast<std::uint32_t>(text.size() * 2 + 2));
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
}

// The owner and the data text are fixed because the layout test spells out the same values as
// bytes; a change here has to be made there too.
CSchedule MakeSchedule(const std::u16string& name, std::int32_t kind) {
  CSchedule schedule;
  schedule.name = name;
  schedule.owner = 2;
  schedule.kind = kind;
  schedule.data = u"eton=0&fson=0&odon=0&rcon=0";
  return schedule;
}

}  // namespace

TEST_F(ScheduleStoreTest, MissingKeyFailsAndEmptyListSavesOneRunsValue) {
  CScheduleList list;
  // This leftover entry shows that Load empties the list even when it fails.
  list.schedules[u"stale"] = MakeSchedule(u"stale", 401);
  // The code is the HRESULT form of ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(list.Load(), static_cast<HRESULT>(0x80070002));
  EXPECT_TRUE(list.schedules.empty());

  CreateStoreKey();
  EXPECT_EQ(list.Load(), S_OK);
  EXPECT_TRUE(list.schedules.empty());
  ASSERT_EQ(list.Save(), S_OK);
  EXPECT_EQ(ValueNames(), std::vector<std::u16string>{u"Runs"});
  DWORD type = 0;
  // The four zero bytes are the history's entry count, written even when there is no entry.
  EXPECT_EQ(Raw(u"Runs", &type), std::vector<BYTE>(4, 0));
  EXPECT_EQ(type, REG_BINARY);
}

TEST_F(ScheduleStoreTest, FirstChangeMakesTheKeyAndNoChangeSavesNothing) {
  // S_FALSE counts as success for SUCCEEDED, yet here it means that nothing changed. ChangeStore
  // hands it back without saving, and so without making the key.
  EXPECT_EQ(CScheduleList::ChangeStore([](CScheduleList&) { return S_FALSE; }), S_FALSE);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.schedules[u"First"] = MakeSchedule(u"First", 401);
              return S_OK;
            }),
            S_OK);
  EXPECT_EQ(ValueNames(), (std::vector<std::u16string>{u"First", u"Runs"}));
  // The callback empties its list before it fails, so the values checked below survive only if
  // that edited list is dropped.
  EXPECT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.schedules.clear();
              return E_INVALIDARG;
            }),
            E_INVALIDARG);
  EXPECT_EQ(ValueNames(), (std::vector<std::u16string>{u"First", u"Runs"})) << "a failed change saves nothing";
}

TEST_F(ScheduleStoreTest, ValuesHaveTheStoredLayoutAndReadBack) {
  CreateStoreKey();
  CScheduleList list;
  CSchedule weekly = MakeSchedule(u"Weekly", 503);
  weekly.disabled = -1;
  CScheduleItem item;
  item.name = u"Own name";  // the item's name field may differ from its key
  // The numbers differ from field to field, so two fields swapped in the layout would show. The
  // period is in seconds: 604800 is 7 * 86400, which matches the seven days between start and
  // nextRun.
  item.start = 46000.5;
  item.period = 604800;
  item.maxDuration = 7200;
  item.flags = 0xFFFFFFFFu;
  item.nextRun = 46007.5;
  weekly.items[u"Monday"] = item;
  list.schedules[u"Weekly"] = weekly;
  // Text outside the basic plane and a surrogate pair read back unchanged.
  CSchedule other = MakeSchedule(u"N\u00e4chste \U0001F600", 505);
  list.schedules[other.name] = other;
  list.runs[{u"Weekly", u"Monday"}] = {46000.5, 46007.25};
  ASSERT_EQ(list.Save(), S_OK);

  // The bytes are built by hand instead of by a second Save. A layout change made alike in Save
  // and Load would still read back, but it fails here and would leave stored schedules unreadable.
  std::vector<BYTE> expected;
  AppendString(expected, u"Weekly");
  Append32(expected, 2);
  Append32(expected, 503);
  AppendString(expected, u"eton=0&fson=0&odon=0&rcon=0");
  Append32(expected, 0xFFFFFFFFu);
  // The number of items comes before them, and each item then begins with its key, followed by its
  // own name field.
  Append32(expected, 1);
  AppendString(expected, u"Monday");
  AppendString(expected, u"Own name");
  AppendDouble(expected, 46000.5);
  Append32(expected, 604800);
  Append32(expected, 7200);
  Append32(expected, 0xFFFFFFFFu);
  AppendDouble(expected, 46007.5);
  EXPECT_EQ(Raw(u"Weekly"), expected);

  // The history is a count of schedule and item pairs; each pair has both names, a count of its
  // times and the times themselves.
  std::vector<BYTE> runs;
  Append32(runs, 1);
  AppendString(runs, u"Weekly");
  AppendString(runs, u"Monday");
  Append32(runs, 2);
  AppendDouble(runs, 46000.5);
  AppendDouble(runs, 46007.25);
  EXPECT_EQ(Raw(u"Runs"), runs);

  CScheduleList loaded;
  ASSERT_EQ(loaded.Load(), S_OK);
  ASSERT_EQ(loaded.schedules.size(), 2u);
  const CScheduleItem* read = loaded.FindItem(u"Weekly", u"Monday");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->name, u"Own name");
  EXPECT_EQ(read->flags, 0xFFFFFFFFu);
  EXPECT_EQ(read->nextRun, 46007.5);
  EXPECT_EQ(loaded.FindSchedule(u"Weekly")->disabled, -1);
  EXPECT_EQ(loaded.FindSchedule(other.name)->name, other.name);
  EXPECT_TRUE(loaded.FindSchedule(other.name)->items.empty());
  EXPECT_EQ(loaded.FindSchedule(u"weekly"), nullptr) << "look-ups are exact";
  EXPECT_EQ(loaded.runs, list.runs);
}

TEST_F(ScheduleStoreTest, UnreadableValueIsKeptThroughLaterSaves) {
  CreateStoreKey();
  // Read low byte first, the count is 0x7FFFFFFF, or 2147483647 bytes, with two bytes following
  // it.
  const BYTE damaged[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2};  // a text count far past the end
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kKey, u"Damaged", damaged, sizeof damaged), 0);
  CScheduleList list;
  // One unreadable schedule is left out without failing the load, so the others stay usable.
  ASSERT_EQ(list.Load(), S_OK);
  EXPECT_TRUE(list.schedules.empty());
  list.schedules[u"New"] = MakeSchedule(u"New", 401);
  ASSERT_EQ(list.Save(), S_OK);
  // Absence from the list is not reason enough for a save to remove a value: this one never got
  // into the list, and its bytes must stay as they were.
  EXPECT_EQ(Raw(u"Damaged"), std::vector<BYTE>(std::begin(damaged), std::end(damaged)));
  EXPECT_EQ(ValueNames(), (std::vector<std::u16string>{u"Damaged", u"New", u"Runs"}));
}

TEST_F(ScheduleStoreTest, DamagedRunsFailsTheLoad) {
  CreateStoreKey();
  std::vector<BYTE> runs;
  Append32(runs, 1);
  AppendString(runs, u"A");
  AppendString(runs, u"I");
  Append32(runs, 0xFFFFFFFFu);  // far more dates than follow
  AppendDouble(runs, 1.0);
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kKey, u"Runs", runs.data(), runs.size()), 0);
  CScheduleList list;
  // Damage in the history is treated more strictly than damage in a schedule: the whole load
  // fails.
  EXPECT_EQ(list.Load(), E_FAIL);
}

TEST_F(ScheduleStoreTest, SaveRemovesOnlyWhatLeftTheList) {
  CreateStoreKey();
  CScheduleList list;
  list.schedules[u"Daily"] = MakeSchedule(u"Daily", 502);
  list.schedules[u"Gone"] = MakeSchedule(u"Gone", 401);
  ASSERT_EQ(list.Save(), S_OK);

  ASSERT_EQ(list.Load(), S_OK);
  list.schedules.erase(u"Gone");
  // A rename in letter case only: the registry matches names without case.
  CSchedule renamed = list.schedules.at(u"Daily");
  list.schedules.erase(u"Daily");
  renamed.name = u"daily";
  list.schedules[u"daily"] = renamed;
  // To the registry "Daily" and "daily" are one value, so this save must not remove the old name
  // after writing the new one: that would delete the renamed schedule.
  ASSERT_EQ(list.Save(), S_OK);
  EXPECT_EQ(ValueNames(), (std::vector<std::u16string>{u"Runs", u"daily"}));

  CScheduleList loaded;
  ASSERT_EQ(loaded.Load(), S_OK);
  ASSERT_NE(loaded.FindSchedule(u"daily"), nullptr);
  EXPECT_EQ(loaded.FindSchedule(u"daily")->kind, 502);
}

TEST_F(ScheduleStoreTest, RunHistoryKeepsTheNewestRunsOfEachItem) {
  CreateStoreKey();
  const std::size_t cap = CScheduleList::MaxRunsPerItem();
  CScheduleList list;
  // The schedule has no items, yet runs are added for "I" and "J" below: the history is kept by
  // name and survives a save and load without a matching item.
  list.schedules[u"A"] = MakeSchedule(u"A", 401);
  // The times are one day apart, from 46000 up. The oldest 40, 46000 to 46039, must drop out,
  // which leaves 46040 at the front.
  for (std::size_t i = 0; i < cap + 40; ++i) list.AddRun(u"A", u"I", 46000.0 + static_cast<double>(i));
  // A single old run of another item shows that the cap applies to each item and not to the
  // history as a whole.
  list.AddRun(u"A", u"J", 1.0);
  ASSERT_EQ(list.Save(), S_OK);

  CScheduleList loaded;
  ASSERT_EQ(loaded.Load(), S_OK);
  const std::vector<double>& times = loaded.runs.at({u"A", u"I"});
  ASSERT_EQ(times.size(), cap);
  EXPECT_EQ(times.front(), 46040.0);
  EXPECT_EQ(times.back(), 46000.0 + static_cast<double>(cap + 39)) << "the latest run stays last";
  EXPECT_EQ(loaded.runs.at({u"A", u"J"}), std::vector<double>{1.0});
}

// Eight threads change schedules at once, each load-change-save under the
// store's lock: after every round the registry holds every change.
TEST_F(ScheduleStoreTest, ConcurrentChangesLoseNothing) {
  CreateStoreKey();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized while they run, so the
  // results need no lock.
  std::vector<HRESULT> failures(kThreads, S_OK);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the results can
    // be captured by reference because the threads are joined before they go out of scope.
    threads.emplace_back([t, &failures] {
      const std::u16string schedule = u"Thread " + std::u16string(1, static_cast<char16_t>(u'A' + t));
      // Stopping at the first failure keeps its code in the slot, where a later round would
      // overwrite it.
      for (int round = 0; round < kRounds && SUCCEEDED(failures[t]); ++round) {
        failures[t] = CScheduleList::ChangeStore([&](CScheduleList& list) {
          CSchedule& s = list.schedules[schedule];
          s.name = schedule;
          s.kind = 401;
          // The count continues from what the registry held, so a round that worked on an outdated
          // list would leave it below 20.
          s.owner += 1;  // counts this thread's rounds
          CScheduleItem item;
          // The rounds give the names "Item a" to "Item t", so each one adds an item and a history
          // entry of its own.
          item.name = u"Item " + std::u16string(1, static_cast<char16_t>(u'a' + round));
          item.period = 3600;
          s.items[item.name] = item;
          list.AddRun(schedule, item.name, 46000.0 + round);
          return S_OK;
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (HRESULT hr : failures) EXPECT_EQ(hr, S_OK);

  CScheduleList loaded;
  ASSERT_EQ(loaded.Load(), S_OK);
  ASSERT_EQ(loaded.schedules.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [name, schedule] : loaded.schedules) {
    EXPECT_EQ(schedule.owner, kRounds) << "a lost round of " << std::string(name.begin(), name.end());
    EXPECT_EQ(schedule.items.size(), static_cast<std::size_t>(kRounds));
  }
  // Eight threads with 20 items each make 160 entries, one for each pair of schedule and item.
  EXPECT_EQ(loaded.runs.size(), static_cast<std::size_t>(kThreads * kRounds));
}

// These edits work on the list in memory alone, so the test needs neither the fixture nor a
// registry.
TEST(ScheduleListEdits, ReservedNameDeleteAndRename) {
  // The registry ignores case in value names, so a schedule called "runs" would share the
  // history's value. The match covers the whole name, so "Runs " and "Runss" remain usable.
  for (const char16_t* name : {u"Runs", u"runs", u"RUNS", u"rUnS"}) EXPECT_TRUE(CScheduleList::IsReservedName(name));
  for (const char16_t* name : {u"Runs ", u"Run", u"", u"Runss"}) EXPECT_FALSE(CScheduleList::IsReservedName(name));

  CScheduleList list;
  // The names differ only in case or share a beginning, so a deletion that matched loosely would
  // take a neighbour's history too.
  for (const char16_t* name : {u"Daily", u"daily", u"Daily2", u"Weekly"}) {
    list.schedules[name] = MakeSchedule(name, 502);
    list.schedules[name].items[u"Item"] = CScheduleItem();
    list.AddRun(name, u"Item", 46000.0);
  }
  list.schedules[u"Daily"].items[u"Other"] = CScheduleItem();
  list.AddRun(u"Daily", u"Other", 46001.0);

  EXPECT_EQ(list.DeleteSchedule(u"DAILY"), E_INVALIDARG) << "look-ups are exact";
  ASSERT_EQ(list.DeleteSchedule(u"Daily"), S_OK);
  EXPECT_EQ(list.runs.count({u"Daily", u"Item"}) + list.runs.count({u"Daily", u"Other"}), 0u);
  EXPECT_EQ(list.runs.count({u"daily", u"Item"}), 1u) << "another schedule's history differing in case stays";
  EXPECT_EQ(list.runs.count({u"Daily2", u"Item"}), 1u);

  EXPECT_EQ(list.DeleteItem(u"daily", u"ITEM"), E_INVALIDARG);
  ASSERT_EQ(list.DeleteItem(u"daily", u"Item"), S_OK);
  EXPECT_EQ(list.runs.count({u"daily", u"Item"}), 0u);
  EXPECT_EQ(list.runs.count({u"Daily2", u"Item"}), 1u);

  struct Case {
    const char16_t* from;
    const char16_t* to;
    HRESULT result;
  };
  // This item marks the content of "Daily2", so it can be recognised after the renames below.
  list.schedules[u"Daily2"].items[u"Only2"] = CScheduleItem();
  list.AddRun(u"weekly", u"Item", 46002.0);
  // The order matters, as each case starts from the result of the one before: "Weekly" becomes
  // "weekly", "Daily2" becomes "Nightly", and "Nightly" then replaces "weekly". An exact match
  // with another schedule's name replaces it, while a match in case alone is refused.
  for (const Case& c : {
           Case{u"Daily2", u"WEEKLY",
                E_INVALIDARG},  // another's name in another case: the registry could not keep both
           Case{u"Daily2", u"runs", E_INVALIDARG}, Case{u"Missing", u"New", E_INVALIDARG},
           Case{u"Weekly", u"weekly", S_OK},  // its own name in another case
           Case{u"Daily2", u"Nightly", S_OK}, Case{u"Nightly", u"Nightly", S_OK},
           Case{u"Nightly", u"weekly", S_OK},  // onto an existing schedule: replaces it
       }) {
    EXPECT_EQ(list.RenameSchedule(c.from, c.to), c.result)
        << std::string(c.from, c.from + std::char_traits<char16_t>::length(c.from));
  }
  ASSERT_NE(list.FindSchedule(u"weekly"), nullptr);
  EXPECT_EQ(list.FindSchedule(u"weekly")->name, u"weekly");
  EXPECT_TRUE(list.FindSchedule(u"weekly")->items.contains(u"Only2")) << "the renamed schedule replaced it";
  EXPECT_EQ(list.runs.count({u"weekly", u"Item"}), 0u) << "the replaced schedule's history went with it";
  EXPECT_EQ(list.runs.count({u"Daily2", u"Item"}), 1u) << "the renamed one's stays under its old name";
  EXPECT_EQ(list.FindSchedule(u"Daily2"), nullptr);
  EXPECT_EQ(list.FindSchedule(u"Nightly"), nullptr);
  // What is left is "daily", which lost its only item above, and "weekly".
  EXPECT_EQ(list.schedules.size(), 2u);
}
