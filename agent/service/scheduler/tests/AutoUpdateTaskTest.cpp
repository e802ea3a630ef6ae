// The auto-update task: MD5 against the RFC's vectors, the engine's code
// digest against an independent reading (objcopy's .text and md5sum), the
// command line, and the update program's start with its exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "AutoUpdateTask.h"
#include "Md5Digest.h"
#include "Scheduler.h"
#include "TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

TEST(Md5Digest, TheRfcVectorsFedInPieces) {
  struct Case {
    std::string text;
    const char16_t* digest;
  } cases[] = {{"", u"d41d8cd98f00b204e9800998ecf8427e"},
               {"abc", u"900150983cd24fb0d6963f7d28e17f72"},
               {"message digest", u"f96b697d7cb7938d525a2f31aaf161d0"},
               {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                u"57edf4a22be3c955ac49da2e2107b67a"}};
  for (const Case& c : cases) {
    Md5Digest md5;
    for (std::size_t at = 0; at < c.text.size(); at += 7) md5.Update(c.text.data() + at, std::min<std::size_t>(7, c.text.size() - at));
    md5.Final();
    std::u16string hex;
    md5.ToHex(hex);
    EXPECT_EQ(hex, c.digest) << c.text;
  }
}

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

TEST_F(AutoUpdateTaskTest, TheEnginesCodeDigestIsTheMd5OfItsTextSection) {
  const std::string engine = m_bin + "/Nq2Engine.exe";
  const std::string text = m_prefix->root() / "text.bin";
  Shell("objcopy -O binary --only-section=.text '" + engine + "' '" + text + "'");
  const std::string independent = Shell("md5sum '" + text + "'").substr(0, 32);
  ASSERT_EQ(independent.size(), 32u);

  std::u16string digest;
  EngineCodeDigest(digest);
  EXPECT_EQ(digest, u"") << "no engine registered";
  const std::u16string key = u"SOFTWARE\\Classes\\CLSID\\{420EF7C6-E981-41D0-80BA-CA0BF3C1A2DE}\\LocalServer32";
  for (const char16_t* value : {u"\"T:\\Nq2Engine.exe\"", u" T:\\Nq2Engine.exe "}) {
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"", value), 0);
    EngineCodeDigest(digest);
    EXPECT_EQ(win::ToUtf8(digest), independent) << win::ToUtf8(value);
  }
  EXPECT_FALSE(FileCodeDigest(u"B:\\no-such-program", digest));
  EXPECT_EQ(digest, u"");

  EXPECT_EQ(UpdateCommandLine(u"T:\\Nq2AutoUpdGui.exe", digest),
            u"T:\\Nq2AutoUpdGui.exe \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" /scheduledrun");
  EXPECT_EQ(UpdateCommandLine(u"C:\\Program Files\\Nq2AutoUpdGui.exe", u"0123456789abcdef0123456789abcdef"),
            u"\"C:\\Program Files\\Nq2AutoUpdGui.exe\" \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" "
            u"/scheduledrun /s:0123456789abcdef0123456789abcdef");
}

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
  const std::u16string tail = u"Nq2AutoUpdGui.exe \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" /scheduledrun";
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
