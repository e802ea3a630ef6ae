// The auto-update task: the update program's start with its exit code, in
// the user's session or by the agent itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "agent/service/scheduler/AutoUpdateTask.h"
#include "agent/service/scheduler/Scheduler.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

class AutoUpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("auto-update");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    const char* bin = std::getenv("CALVORIX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    m_bin = bin;
    ASSERT_EQ(win::fs::AttachDrive('T', m_bin), 0u);
    ASSERT_EQ(win::fs::AttachDrive('B', "/bin"), 0u);
  }
  void TearDown() override { m_prefix.reset(); }

  std::unique_ptr<TestPrefix> m_prefix;
  std::string m_bin;
};

TEST_F(AutoUpdateTaskTest, TheUpdateProgramsExitCodeIsTheRunsResult) {
  EXPECT_EQ(UpdateRunResult(RunUpdateProgram(u"B:\\sh", u"sh -c \"exit 1\"", 30000)), static_cast<HRESULT>(0x80070001));
  EXPECT_EQ(UpdateRunResult(RunUpdateProgram(u"B:\\sh", u"sh -c \"exit 0\"", 30000)), S_OK);
  EXPECT_EQ(UpdateRunResult(RunUpdateProgram(u"B:\\no-such-program", u"x", 30000)),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A program that outlasts the bounded wait leaves the run with success.
  EXPECT_EQ(RunUpdateProgram(u"B:\\sleep", u"sleep 5", 1500), 0u);
}

TEST_F(AutoUpdateTaskTest, TheUpdateProgramStartsInTheUsersSessionWhenThatAgentAnswers) {
  CScheduler scheduler;
  std::u16string sent;
  DWORD status = 0;
  scheduler.SetSessionCommand([&](const std::u16string& command_line, DWORD& reply) {
    sent = command_line;
    reply = 5;  // the per-session agent's own start failed
    return status;
  });
  EXPECT_EQ(RunAutoUpdateGui(nullptr), 5u) << "the per-session agent's reply is the result";
  const std::u16string tail =
      u"Nq2AutoUpdGui.exe \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" /scheduledrun";
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);

  // No per-session agent: the agent starts the program itself; beside this
  // test program there is none to start.
  status = ERROR_PIPE_NOT_CONNECTED;
  sent.clear();
  EXPECT_EQ(RunAutoUpdateGui(nullptr), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(sent.empty()) << "the per-session agent is asked first";
}

}  // namespace
