// The code digest against the RFC's vectors and against an independent
// reading of a real program (objcopy's .text and md5sum), the engine's
// folder and digest from its registration, and the update command line in
// its two forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/digest/CodeDigest.h"
#include "common/digest/Md5Digest.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Checks the digest code from the bottom up: Md5Digest on known vectors, FileCodeDigest and the
// registry lookups on real files, and the command line on fixed texts. The fixture gives each of
// its tests drives mapped to host folders and a way to register a path as the engine's, so the
// functions run on Windows-style paths. Shell runs the host tools that supply an independent
// answer; it returns what they print on standard output, and an empty text when the pipe cannot be
// opened.
std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// Pieces of 7 bytes never line up with the 64-byte block. In the 80-digit text nine pieces make 63
// bytes, and the tenth fills the block with one byte and carries six into the next, which
// exercises the split inside Update. The empty text makes no Update call here, so its digest comes
// from the padding alone.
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
    for (std::size_t at = 0; at < c.text.size(); at += 7)
      md5.Update(c.text.data() + at, std::min<std::size_t>(7, c.text.size() - at));
    md5.Final();
    std::u16string hex;
    md5.ToHex(hex);
    EXPECT_EQ(hex, c.digest) << c.text;
  }
}

class CodeDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made first, since drive S is attached to its root below.
    m_prefix = std::make_unique<TestPrefix>("code-digest");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_EQ(win::fs::AttachDrive('B', "/bin"), 0u);
    ASSERT_EQ(win::fs::AttachDrive('S', m_prefix->root().string()), 0u);
  }
  // An ASSERT in a helper ends only the helper: the test calling it is marked as failed but runs
  // on.
  void Register(const std::u16string& value) {
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kEngineServerKey, u"", value), 0);
  }

  std::unique_ptr<TestPrefix> m_prefix;
};

TEST_F(CodeDigestTest, TheEnginesCodeDigestIsTheMd5OfItsTextSection) {
  // This test's own program stands for the engine: a real program of the
  // build, on a drive of its own.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_EQ(win::fs::AttachDrive('U', self.parent_path().string()), 0u);
  const std::string engine = self.string();
  const std::u16string name = win::FromUtf8(self.filename().string());
  const std::string text = m_prefix->root() / "text.bin";
  // objcopy writes the bare bytes of the section named .text, with no headers, so md5sum over that
  // file should match the digest FileCodeDigest makes from the section's offset and size.
  Shell("objcopy -O binary --only-section=.text '" + engine + "' '" + text + "'");
  // md5sum prints the 32 digits first and the file name after them.
  const std::string independent = Shell("md5sum '" + text + "'").substr(0, 32);
  // Stops here when a tool is missing or failed: md5sum then prints nothing on standard output,
  // and the comparisons below would only mislead.
  ASSERT_EQ(independent.size(), 32u);

  // Starts with a text in it to show that a failed lookup clears the digest and does not keep an
  // old value.
  std::u16string digest = u"stale";
  ComputeEngineDigest(kEngineServerKey, digest);
  EXPECT_EQ(digest, u"") << "no engine registered";
  EXPECT_EQ(GetEngineInstallFolder(kEngineServerKey), u"");
  // Quotation marks, blanks at both ends, and a blank after the closing mark: all three must be
  // trimmed to the same path, and so give the same digest and folder.
  for (const std::u16string& value : {u"\"U:\\" + name + u"\"", u" U:\\" + name + u" ", u"\"U:\\" + name + u"\" "}) {
    Register(value);
    ComputeEngineDigest(kEngineServerKey, digest);
    EXPECT_EQ(win::ToUtf8(digest), independent) << win::ToUtf8(value);
    EXPECT_EQ(GetEngineInstallFolder(kEngineServerKey), u"U:\\") << win::ToUtf8(value);
  }
}

TEST_F(CodeDigestTest, WhatIsNoProgramGivesNoDigest) {
  // The two files hold 17 and 4 bytes, less than the 64-byte header, so FileCodeDigest gives up at
  // its first read. The path on drive B fails earlier, when the file is opened.
  std::ofstream(m_prefix->root() / "script.exe") << "#!/bin/sh\nexit 0\n";
  std::ofstream(m_prefix->root() / "short.exe") << "\x7f"
                                                   "ELF";
  struct Case {
    const char16_t* path;
    bool exists;
  } cases[] = {{u"B:\\no-such-program", false}, {u"S:\\script.exe", true}, {u"S:\\short.exe", true}};
  for (const Case& c : cases) {
    std::u16string digest = u"stale";
    EXPECT_FALSE(FileCodeDigest(c.path, digest)) << win::ToUtf8(c.path);
    EXPECT_EQ(digest, u"");
    // The same path now goes through the registry, where the failure shows only as an empty
    // digest, as ComputeEngineDigest returns nothing.
    Register(c.path);
    ComputeEngineDigest(kEngineServerKey, digest);
    EXPECT_EQ(digest, u"") << win::ToUtf8(c.path);
    // The folder is taken from the registration alone.
    EXPECT_EQ(GetEngineInstallFolder(kEngineServerKey), std::u16string(c.path).substr(0, 3));
  }
}

// The expected lines are written out in full, so a blank or quotation mark that moves shows up as
// a failure. Across the four cases each input takes both its forms: a program path with and
// without a blank, a digest present and empty, a scheduled and an unscheduled run.
TEST(UpdateCommandLine, BothFormsSplitAlikeAndKeepTheKeysBlanks) {
  // A placeholder of the right length; UpdateCommandLine copies the digest as given and does not
  // check it.
  constexpr char16_t kDigest[] = u"0123456789abcdef0123456789abcdef";
  struct Case {
    const char16_t* program;
    const char16_t* digest;
    bool scheduled;
    const char16_t* line;
  } cases[] = {
      {u"T:\\Nq2AutoUpdGui.exe", u"", true,
       u"T:\\Nq2AutoUpdGui.exe \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" /scheduledrun"},
      {u"C:\\Program Files\\Nq2AutoUpdGui.exe", kDigest, true,
       u"\"C:\\Program Files\\Nq2AutoUpdGui.exe\" \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" "
       u"/scheduledrun /s:0123456789abcdef0123456789abcdef"},
      // Asked for by the user: the digest switch after two blanks.
      {u"T:\\Nq2AutoUpdGui.exe", kDigest, false,
       u"T:\\Nq2AutoUpdGui.exe \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \"  "
       u"/s:0123456789abcdef0123456789abcdef"},
      {u"C:\\Program Files\\Nq2AutoUpdGui.exe", u"", false,
       u"\"C:\\Program Files\\Nq2AutoUpdGui.exe\" \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpdateCommandLine(c.program, c.digest, c.scheduled), c.line) << win::ToUtf8(c.program);
}

}  // namespace
