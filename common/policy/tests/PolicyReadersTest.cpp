// The config.ini reader and the policy watcher base.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/policy/ConfigIni.h"
#include "common/policy/GroupPolicyWatcher.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/registry.h"

namespace {

// Gives each test its own prefix with a fresh registry and drives, so that the files and policy
// values one test writes do not reach the next.
class PolicyReadersTest : public ::testing::Test {
 protected:
  // The prefix comes first, since the registry and the drives are set up inside it.
  void SetUp() override {
    m_prefix.emplace("policy");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  }
  void TearDown() override { m_prefix.reset(); }

  // Writes the bytes unchanged, so tests can hold zero bytes and ANSI characters. Each call
  // replaces the same file, and the handle is closed before the path is returned for loading.
  std::u16string Write(const std::string& bytes) {
    const std::u16string path = u"C:\\config.ini";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
  }

  // Optional, so that it can be created in SetUp and destroyed in TearDown instead of living as
  // long as the fixture object.
  std::optional<TestPrefix> m_prefix;
};

TEST_F(PolicyReadersTest, SectionsKeysAndComments) {
  CConfigIni ini;
  ASSERT_EQ(ini.Load(Write("a=5\r\n[AdvancedSettings]\r\n  CPUPriority =  2  \r\n; comment\r\n"
                           "[AdvancedSettings]\n\tIOThrottling=1\n"
                           "[[Doubled]]\nkey=value\nkey=last\n[Broken\nempty=\nx\n"
                           "[advancedsettings]\nIOThrottling=7\n[]\nlost=1\n")),
            0u);
  bool found = true;
  EXPECT_EQ(ini.GetNumber("AdvancedSettings", "IOThrottling", &found), 1u);
  EXPECT_TRUE(found);
  // A repeated section replaces the earlier one; keys before any section are lost.
  ini.GetString("AdvancedSettings", "CPUPriority", &found);
  EXPECT_FALSE(found);
  // Keys ahead of the first heading are collected under an empty name, which the parser never
  // stores.
  EXPECT_EQ(ini.GetNumber("", "a", &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(ini.GetNumber("advancedsettings", "IOThrottling"), 7u);
  EXPECT_EQ(ini.GetString("Doubled", "key", &found), u"last");
  EXPECT_TRUE(found);
  // "[Broken" is no section: its key lines belong to "Doubled".
  EXPECT_EQ(ini.GetString("Doubled", "empty", &found), u"");
  EXPECT_TRUE(found);
  // The same empty value that GetString reports as found is not found as a number, because no
  // digit was read.
  EXPECT_EQ(ini.GetNumber("Doubled", "empty", &found), 0u);
  EXPECT_FALSE(found);
  ini.GetString("Doubled", "lost", &found);
  EXPECT_FALSE(found);
}

// Covers trailing letters, no digits, both signs, the largest value and one beyond it, and an
// absent key.
TEST_F(PolicyReadersTest, Numbers) {
  CConfigIni ini;
  ASSERT_EQ(ini.Load(Write("[S]\na=12abc\nb=abc\nc=-1\nd=+7\ne=99999999999\nf=4294967295\n")), 0u);
  struct Case {
    const char* key;
    DWORD value;
    bool found;
  };
  for (const Case& c : {Case{"a", 12, true}, Case{"b", 0, false}, Case{"c", 4294967295u, true}, Case{"d", 7, true},
                        Case{"e", 4294967295u, true}, Case{"f", 4294967295u, true}, Case{"none", 0, false}}) {
    SCOPED_TRACE(c.key);
    // Starts as the opposite of what is expected, so the check fails if GetNumber leaves it
    // untouched.
    bool found = !c.found;
    EXPECT_EQ(ini.GetNumber("S", c.key, &found), c.value);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(PolicyReadersTest, FilesThatHoldNothing) {
  CConfigIni ini;
  ASSERT_EQ(ini.Load(Write("[S]\nk=1\n")), 0u);
  // A failed load must also drop the "k" that the load before it stored; the lookup below checks
  // this.
  EXPECT_EQ(ini.Load(u"C:\\missing.ini"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  bool found = true;
  ini.GetString("S", "k", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(ini.Load(Write("")), 0u);
  // UTF-16 text ends at its first zero byte.
  EXPECT_EQ(ini.Load(Write(std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0001\0", 18))), 0u);
  ini.GetString("S", "k", &found);
  EXPECT_FALSE(found);
  // Values come back in the ANSI code page: 0xE9 is e acute.
  ASSERT_EQ(ini.Load(Write("[S]\nname=caf\xE9\n")), 0u);
  EXPECT_EQ(ini.GetString("S", "name"), u"caf\u00E9");
}

// Counts the handler calls. The members are atomic because the first calls come from the test's
// thread and the later ones from the watcher's.
class CCountingWatcher : public CGP {
 public:
  std::atomic<int> machine{0};
  std::atomic<int> user{0};
  std::atomic<bool> slow{false};
  std::atomic<bool> in_handler{false};
  // Policy applied while the first reading at Start runs.
  std::function<void()> during_first;
  // Joins the watcher while the counters and the overridden handlers still exist; the base
  // destructor would be too late.
  ~CCountingWatcher() override { Stop(); }

 protected:
  void OnMachinePolicyChanged(bool) override {
    in_handler = true;
    // Only the first call runs the hook, so an edit made by the hook cannot set off another edit.
    if (++machine == 1 && during_first) during_first();
    // Keeps the handler busy well beyond the 25 ms polling step, so a test can catch it running
    // and edit policy meanwhile.
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    in_handler = false;
  }
  void OnUserPolicyChanged(bool) override { ++user; }
};

// Polls up to 200 times at 25 ms, about five seconds, and returns as soon as the condition holds.
// The last check outside the loop decides the result.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return done();
}

TEST_F(PolicyReadersTest, WatcherCallsHandlersOnPolicyEdits) {
  CCountingWatcher watcher;
  ASSERT_EQ(watcher.Start(false), 0u);
  // Start has called each handler once on this thread, so these counts need no waiting.
  EXPECT_EQ(watcher.machine, 1);
  EXPECT_EQ(watcher.user, 1);
  // Watched from the moment Start returns.
  ASSERT_EQ(win::registry::SetDword(HKEY_CURRENT_USER, u"Software\\Policies\\Test", u"V", 1), ERROR_SUCCESS);
  EXPECT_TRUE(WaitFor([&] { return watcher.user >= 2; }));
  // A change under the user's hive must signal the user event alone.
  EXPECT_EQ(watcher.machine, 1);

  // An edit made while the machine handler runs calls it once more.
  watcher.slow = true;
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Test", u"V", 1), ERROR_SUCCESS);
  // The second edit has to fall inside the handler, after its event was reset; an earlier one
  // could merge with the first into a single signal.
  ASSERT_TRUE(WaitFor([&] { return watcher.in_handler.load(); }));
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Test", u"V", 2), ERROR_SUCCESS);
  // One call from Start, one for the first edit and one for the edit made during the handler make
  // three.
  EXPECT_TRUE(WaitFor([&] { return watcher.machine >= 3; }));
  watcher.Stop();
  watcher.Stop();  // a second stop does nothing
}

TEST_F(PolicyReadersTest, PolicyAppliedWhileTheFirstReadingRunsIsReadAgain) {
  CCountingWatcher watcher;
  watcher.during_first = [] { win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Test", u"Early", 1); };
  ASSERT_EQ(watcher.Start(false), 0u);
  // The first call came from Start. The edit it made left the manual-reset event signalled until
  // the watcher thread began to wait, which gives the second.
  EXPECT_TRUE(WaitFor([&] { return watcher.machine >= 2; })) << "the edit made before the watcher ran was lost";
}

}  // namespace
