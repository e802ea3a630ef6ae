// The migration of the 1.0 release's settings: the option parsers and the
// conversion text, and a 1.0 key seeded by hand (schedule values written
// byte by byte in the documented layout) migrated into the product key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/schedule/ScheduleOptions.h"
#include "install/actions/InstallerActions.h"
#include "install/actions/SettingsMigration.h"
#include "install/actions/tests/InstallerTestMachine.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

using win::atl::CComPtr;

// Checks the migration in two layers: the option parsers and converters on plain strings, then
// whole runs against HKEY_LOCAL_MACHINE. A registry test clears the keys, seeds the old one, and
// calls Migrate1To2, which writes to the intermediate key DunmarraNq2. CopyRegistryKey then
// carries that to the product key Calvorix\2.0 and the intermediate key is gone, so the order of
// the two calls matters. The tests share these machine-wide keys and must not run at the same
// time.
constexpr const char16_t* kOldSchedules = u"Software\\Ostrel\\DunmarraNq\\1.0\\SchedulerSettings";

// One schedule value of the 1.0 release, as its bytes lie in the registry.
struct OldItem {
  std::u16string name;
  // In seconds: 86400 for a daily item, 604800 for a weekly one, and 0 for an item that does not
  // repeat.
  DWORD period;
  double next_run;
};

class CBytes {
 public:
  // Low byte first: 86400 is 0x00015180 and becomes 80 51 01 00.
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void Double(double v) {
    std::uint64_t bits;
    // Copies the bit pattern; a cast would convert the number and lose its fraction.
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<BYTE>(bits >> (8 * i)));
  }
  void Text(const std::u16string& text) {
    // The length prefix counts bytes, not characters, and includes the two-byte terminator: "C:"
    // gives (2 + 1) * 2 = 6, followed by 43 00 3A 00 00 00.
    U32(static_cast<std::uint32_t>((text.size() + 1) * 2));
    for (char16_t c : text) {
      m_bytes.push_back(static_cast<BYTE>(c));
      m_bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    m_bytes.push_back(0);
    m_bytes.push_back(0);
  }
  const std::vector<BYTE>& bytes() const { return m_bytes; }

 private:
  std::vector<BYTE> m_bytes;
};

// Builds one record with no padding or field tags, so a reader finds each field by position alone.
// Adding, dropping or reordering a write here shifts all that follows it.
std::vector<BYTE> OldSchedule(const std::u16string& name, std::uint32_t kind, const std::u16string& data,
                              std::vector<OldItem> items) {
  CBytes b;
  b.Text(name);
  b.U32(7);  // owner
  b.U32(kind);
  b.Text(data);
  b.U32(0);  // enabled
  b.U32(static_cast<std::uint32_t>(items.size()));
  // Puts the items in name order whatever order the caller listed them in; the vector is taken by
  // value, so the caller's copy keeps its order.
  std::sort(items.begin(), items.end(), [](const OldItem& a, const OldItem& z) { return a.name < z.name; });
  for (const OldItem& item : items) {
    b.Text(item.name);
    // The name is written twice in a row by design of the layout; with one copy, the start time
    // would be read as text.
    b.Text(item.name);
    b.Double(44000.25);  // start
    b.U32(item.period);
    b.U32(3600);  // maximum duration
    b.U32(0);     // flags
    b.Double(item.next_run);
  }
  return b.bytes();
}

// Creates the key if needed and stores the bytes under the given type unchecked, so a test can
// seed odd types. A failed ASSERT leaves this helper but not the calling test.
void SetRaw(const std::u16string& key, const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  win::UniqueKey k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr),
            0);
  ASSERT_EQ(RegSetValueExW(k.Get(), name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), 0);
}

void SetSchedule(const char16_t* value, std::uint32_t kind, const std::u16string& data, std::vector<OldItem> items) {
  // The name inside the record is a fixed text that differs from the registry value's name, so the
  // tests can tell the two apart.
  SetRaw(kOldSchedules, value, REG_BINARY, OldSchedule(u"old name", kind, data, std::move(items)));
}

// Returns false if the value is absent or does not parse. A wrong registry type is reported with
// EXPECT, because ASSERT cannot be used in a function that returns a value.
bool ReadMigratedSchedule(const std::u16string& key, CSchedule& schedule) {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (win::registry::GetRaw(HKEY_LOCAL_MACHINE, key + u"\\SchedulerSettings", u"nq-helmsway", &type, &bytes) != 0)
    return false;
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  CComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  // Writing left the position at the end of the stream; without the rewind ReadFrom would find no
  // data.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return SUCCEEDED(schedule.ReadFrom(stream));
}

// Removes the old, intermediate and product keys with their subkeys. Results are ignored, since a
// key may well not exist. Tests call it first as well as last, because a failed ASSERT skips the
// final call.
void ClearKeys() {
  for (const char16_t* key :
       {u"Software\\Ostrel\\DunmarraNq", u"Software\\Ostrel\\DunmarraNq2", u"Software\\Ostrel\\Calvorix\\2.0"})
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, key);
}

TEST(OldScheduleTextTest, ParsersStopAtTheFirstInvalidKeyAndConversionWritesTheTaskSet) {
  OldScheduleOptions options;
  ASSERT_EQ(ParseOldScheduleText(u"volumes=ALLDRIVES&method=defrag", options), S_OK);
  EXPECT_EQ(ConvertedData(501, options), u"eton=0&fson=0&odmethod=defrag&odon=1&odvolumes=ALLDRIVES&rcon=0");

  struct Case {
    HRESULT (*parse)(const std::u16string&, OldScheduleOptions&);
    std::u16string text;
    HRESULT result;
    // A fresh options object starts at 4, so a 4 after "method=defrag", whose bit is 2, shows the
    // parser stopped before reading the method. An unknown word such as "none" leaves 0. "offline"
    // is 1 and "cfs" is 8, so the two together give 9; %3b in the volumes is an escaped semicolon.
    DWORD method;  // the bits as the parse left them
  } cases[] = {
      {&ParseOldScheduleText, u"method=defrag", E_INVALIDARG, 4},  // no volumes: nothing read
      {&ParseOldScheduleText, u"volumes=&method=defrag", E_INVALIDARG, 4},
      {&ParseOldScheduleText, u"volumes=C:&method=none", E_INVALIDARG, 0},
      {&ParseOldScheduleText, u"volumes=C:%3bD:&method=offline&method=cfs", S_OK, 9},
      {&ParseOldScreenSaverText, u"volumes=C:&method=sp&interval=0", E_INVALIDARG, 4},
      {&ParseOldScreenSaverText, u"volumes=C:&method=sp&interval=abc", E_INVALIDARG, 4},
      {&ParseOldFullAutoText, u"volumes=C:&method=sp&interval=3&timeout=2&processes=", E_INVALIDARG, 4},
      {&ParseOldFullAutoText, u"volumes=C:&method=sp&interval=3", E_INVALIDARG, 4},
  };
  for (const Case& c : cases) {
    OldScheduleOptions o;
    EXPECT_EQ(c.parse(c.text, o), c.result) << win::ToUtf8(c.text);
    EXPECT_EQ(o.method, c.method) << win::ToUtf8(c.text);
  }

  // Every 1.0 method is carried; none at all is an analysis.
  const std::pair<DWORD, DWORD> methods[] = {{0, 1}, {1, 2}, {2, 4}, {4, 8}, {8, 16}, {3, 6}, {15, 30}};
  for (auto [old_bits, new_bits] : methods) EXPECT_EQ(MapOldMethod(old_bits), new_bits) << old_bits;

  // Round trip: the old text is parsed, converted and read back by the current task class. "sp" is
  // old bit 4, hence 8 at the end, and the comma-separated process names come back as two entries.
  OldScheduleOptions automatic;
  ASSERT_EQ(ParseOldFullAutoText(u"volumes=C:&method=sp&interval=3&timeout=2&processes=a.exe,b.exe", automatic), S_OK);
  CNqFullAutoScheduleBase tasks;
  ASSERT_EQ(tasks.FromDataText(ConvertedData(505, automatic)), S_OK);
  EXPECT_EQ(tasks.interval, 3);
  EXPECT_EQ(tasks.timeout, 2);
  EXPECT_EQ(tasks.processNames, (std::vector<std::u16string>{u"a.exe", u"b.exe"}));
  EXPECT_EQ(tasks.optimize.method, 8u);
}

TEST(MigrationTest, DriveSchedulesMergeIntoOneAndTheSettingsReachTheProductKey) {
  ClearKeys();
  const std::u16string old_key = u"Software\\Ostrel\\DunmarraNq\\1.0";
  // Not a schedule record, although it lies among them; its bytes are expected to arrive
  // unchanged.
  SetRaw(kOldSchedules, u"Runs", REG_BINARY, {1, 2, 3});
  SetSchedule(u"C drive", 502, u"volumes=C:&method=defrag", {{u"Daily 1", 86400, 45000.5}});
  SetSchedule(u"D drive", 503, u"volumes=D:&option=auto&method=sp", {{u"weekly run", 604800, 45001}});
  // Has valid drives but no repeat and no next run. E: must not appear in the merged drives, and
  // the single log line expected below shows this record is dropped without a message.
  SetSchedule(u"Spent", 501, u"volumes=E:&method=defrag", {{u"Once", 0, 0}});
  // Without volumes the parser returns E_INVALIDARG, whose low word is the error code 87 in the
  // log line checked below.
  SetSchedule(u"Broken", 501, u"method=defrag", {{u"Daily", 86400, 45003}});
  // Repeats drive C: in lower case, to show that drives are matched without regard to case. Its
  // item "Later" must not reach the merged schedule.
  SetSchedule(u"C again", 501, u"volumes=c:&method=cfs", {{u"Later", 0, 45002}});
  // Seeded as text but expected as REG_BINARY: the bytes are kept and the type changes.
  SetRaw(old_key + u"\\DriveSettings", u"C:", REG_SZ, {'x', 0, 0, 0});
  SetRaw(old_key, u"Security", REG_BINARY, {9, 8, 7});
  SetRaw(old_key, u"KvLogSettings", REG_BINARY, {5, 5});
  win::registry::SetDword(HKEY_LOCAL_MACHINE, old_key, u"AllowRemovableStorage", 1);
  win::registry::SetDword(HKEY_LOCAL_MACHINE, old_key, u"ProcessPriority", 2);
  // A string where the engine settings are numbers, so it must be left behind.
  win::registry::SetString(HKEY_LOCAL_MACHINE, old_key, u"IoThrottling", u"1");
  win::registry::SetString(HKEY_LOCAL_MACHINE, old_key, u"FileGroupMask0", u"*.tmp;*.bak");
  win::registry::SetString(HKEY_LOCAL_MACHINE, old_key, u"FileGroupName3", u"Backups");

  CTestInstallSession session;
  // The result is 0 even though one record is rejected; a bad schedule does not fail the
  // installation.
  EXPECT_EQ(Migrate1To2(session.handle()), 0u);
  // The record without drives is left behind, and said so.
  EXPECT_TRUE(
      session.Logged(u"Function MigrateSchedules : not migrated, invalid data in Broken failed with errorcode 87"));
  EXPECT_EQ(CopyRegistryKey(session.handle()), 0u);
  // Read after both calls, so the one line allowed is the one about "Broken", and CopyRegistryKey
  // must add none.
  const auto log = session.Log();
  EXPECT_EQ(log.size(), 1u) << win::ToUtf8(log.back());

  const std::u16string product = u"Software\\Ostrel\\Calvorix\\2.0";
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\DunmarraNq2"));
  CSchedule merged;
  ASSERT_TRUE(ReadMigratedSchedule(product, merged));
  EXPECT_EQ(merged.name, u"nq-helmsway");
  EXPECT_EQ(merged.kind, 503) << "the larger kind";
  EXPECT_EQ(merged.owner, 7);
  ASSERT_EQ(merged.items.size(), 1u) << "the first schedule's items only";
  EXPECT_EQ(merged.items.begin()->second.name, u"Daily 1");
  CNqScheduleBase tasks;
  ASSERT_EQ(tasks.FromDataText(merged.data), S_OK) << win::ToUtf8(merged.data);
  std::u16string drives;
  tasks.optimize.volumes.ToText(drives);
  EXPECT_EQ(drives, u"C:;D:") << "a drive named twice is kept once";
  // The methods are not combined: defrag, sp and cfs are old bits 2, 4 and 8, which together would
  // map to 28, not 8.
  EXPECT_EQ(tasks.optimize.method, 8u) << "a merged \"sp\" schedule makes the method \"sp\"";
  EXPECT_EQ(tasks.optimize.on, 1);
  EXPECT_EQ(tasks.regCleaner.on + tasks.freeSpace.on + tasks.eraseTraces.on, 0);

  // The expected raw contents. Two names change on the way: KvLogSettings becomes LogSettings and
  // AllowRemovableStorage becomes AllowExternalHardDrives. Numbers are low byte first and strings
  // include their terminator.
  struct Value {
    std::u16string key;
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } values[] = {
      {product + u"\\SchedulerSettings", u"Runs", REG_BINARY, {1, 2, 3}},
      {product + u"\\DriveSettings", u"C:", REG_BINARY, {'x', 0, 0, 0}},
      {product, u"Security", REG_BINARY, {9, 8, 7}},
      {product, u"LogSettings", REG_BINARY, {5, 5}},
      {product, u"AllowExternalHardDrives", REG_DWORD, {1, 0, 0, 0}},
      {product, u"ProcessPriority", REG_DWORD, {2, 0, 0, 0}},
      {product, u"FileGroupMask0", REG_SZ, {'*', 0, '.', 0, 't', 0, 'm', 0, 'p', 0, ';', 0,
                                            '*', 0, '.', 0, 'b', 0, 'a', 0, 'k', 0, 0,   0}},
      {product, u"FileGroupName3", REG_SZ, {'B', 0, 'a', 0, 'c', 0, 'k', 0, 'u', 0, 'p', 0, 's', 0, 0, 0}},
  };
  for (const Value& v : values) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, v.key, v.name, &type, &bytes), 0) << win::ToUtf8(v.name);
    EXPECT_EQ(type, v.type) << win::ToUtf8(v.name);
    EXPECT_EQ(bytes, v.bytes) << win::ToUtf8(v.name);
  }
  DWORD type = 0;
  std::vector<BYTE> bytes;
  EXPECT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, product, u"IoThrottling", &type, &bytes), ERROR_FILE_NOT_FOUND)
      << "a text value is not an engine setting";
  ClearKeys();
}

// A schedule of kind 505 replaces the others instead of merging with them, and each one dropped is
// logged with 183, ERROR_ALREADY_EXISTS. The full-auto record has no items and is still kept,
// unlike a drive schedule whose run is spent.
TEST(MigrationTest, TheAutomaticScheduleWinsAndEveryScheduleLeftBehindIsLogged) {
  ClearKeys();
  SetSchedule(u"Screen Saver Schedule", 504, u"volumes=ALLDRIVES&method=defrag&interval=4", {});
  SetSchedule(u"C drive", 502, u"volumes=C:&method=defrag", {{u"Daily 1", 86400, 45000.5}});
  SetSchedule(u"Full Auto Schedule", 505,
              u"volumes=ALLDRIVES&method=offline&method=defrag&interval=7&timeout=10&processes=a.exe;b.exe", {});
  CTestInstallSession session;
  EXPECT_EQ(Migrate1To2(session.handle()), 0u);
  for (const char16_t* dropped : {u"Screen Saver Schedule", u"C drive"})
    EXPECT_TRUE(session.Logged(u"Function MigrateSchedules : not migrated, replaced by Full Auto Schedule: " +
                               std::u16string(dropped) + u" failed with errorcode 183"))
        << win::ToUtf8(dropped);
  CSchedule converted;
  // CopyRegistryKey has not run here, so the result is still under the intermediate key.
  ASSERT_TRUE(ReadMigratedSchedule(u"Software\\Ostrel\\DunmarraNq2\\2.0", converted));
  EXPECT_EQ(converted.kind, 505);
  CNqFullAutoScheduleBase tasks;
  ASSERT_EQ(tasks.FromDataText(converted.data), S_OK);
  // Old bits 1 and 2 make 3, which maps to 6.
  EXPECT_EQ(tasks.optimize.method, 6u) << "offline and defrag both carried";
  EXPECT_EQ(tasks.optimize.volumes.mode, CVolumeSelection::kAllDrives);
  EXPECT_EQ(tasks.interval, 7);
  EXPECT_EQ(tasks.timeout, 10);
  ClearKeys();
}

// With no old key each step logs code 2, ERROR_FILE_NOT_FOUND, and the next one still runs.
// Migrate1To2 returns 0 all the same, and the copy must still leave both subkeys under the product
// key.
TEST(MigrationTest, WithoutARelease10EveryStepLogsAndTheEmptyKeysArriveAnyway) {
  ClearKeys();
  CTestInstallSession session;
  EXPECT_EQ(Migrate1To2(session.handle()), 0u);
  for (const char16_t* step : {u"MigrateSchedules", u"MigrateDriveSettings", u"MigrateNetworkSettings",
                               u"MigrateLogSettings", u"MigrateEngineConfigSettings", u"MigrateFileTypes"})
    EXPECT_TRUE(session.Logged(u"Function " + std::u16string(step) + u" failed with errorcode 2")) << win::ToUtf8(step);
  EXPECT_EQ(CopyRegistryKey(session.handle()), 0u);
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0\\SchedulerSettings"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0\\DriveSettings"));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\DunmarraNq2"));
  ClearKeys();
}

}  // namespace
