// The boot state file's bytes and operations, and the boot-time texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/volume/BootMessages.h"
#include "engine/volume/BootState.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/strings.h"

namespace {

const std::u16string kTrevFSKey = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";

// Gives each test its own prefix, registry values and system directory. The BIOS flag and the boot
// messages are reset as well, since one test turns the flag on and several replace messages.
class BootStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix.emplace("bootstate");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    WCHAR system[512] = {};
    const UINT length = GetSystemDirectoryW(system, 512);
    ASSERT_GT(length, 3u);
    m_system.assign(system, length);
    // Creates each folder on the way down to the system directory. The search begins at 3, behind
    // the drive's root, so C:\WINDOWS\system32 gives C:\WINDOWS and then, with npos, the whole
    // path. The break must follow at once, because npos + 1 would start the search again at 0.
    for (std::size_t at = m_system.find(u'\\', 3);; at = m_system.find(u'\\', at + 1)) {
      CreateDirectoryW(m_system.substr(0, at).c_str(), nullptr);
      if (at == std::u16string::npos) break;
    }
    // A known build number for the header.
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                       u"CurrentBuildNumber", u"2600"),
              ERROR_SUCCESS);
    SetBootStateBiosBeyond8GB(false);
    ResetBootMessages();
  }
  void TearDown() override {
    ResetBootMessages();
    m_prefix.reset();
  }

  std::u16string StatePath() const { return m_system + u"\\RuDizeState"; }

  // A file that cannot be opened gives the same empty result as a file of no bytes. Tests that
  // must tell them apart ask for the file's attributes.
  std::vector<BYTE> ReadRaw(const std::u16string& path) const {
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    BYTE chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    CloseHandle(file);
    return bytes;
  }

  void WriteRaw(const std::u16string& path, const std::vector<BYTE>& bytes) const {
    // CREATE_ALWAYS cuts an existing file first, so nothing of a longer one stays behind the new
    // bytes.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }

  // Writing a value under the key makes the key too. The value is 0, the state of a driver that is
  // not armed, so a later nonzero value must come from the code under test.
  void CreateTrevFSKey() {
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kTrevFSKey + u"\\Parameters", u"BootMountTimestamp", 0),
              ERROR_SUCCESS);
  }
  DWORD BootMountTimestamp() {
    // Set first so that a value the read leaves untouched is not taken for the disarmed 0.
    DWORD value = 0xDEAD;
    win::registry::GetDword(HKEY_LOCAL_MACHINE, kTrevFSKey + u"\\Parameters", u"BootMountTimestamp", &value);
    return value;
  }

  HANDLE m_heap = GetProcessHeap();
  std::optional<TestPrefix> m_prefix;
  std::u16string m_system;
};

// Hex text ("00 07 AD FE") to bytes; "*N" adds N zero bytes.
std::vector<BYTE> Dump(const std::string& text) {
  std::vector<BYTE> bytes;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == ' ' || text[at] == '\n') {
      ++at;
    } else if (text[at] == '*') {
      std::size_t end = at + 1;
      // stoul reports in end how many characters it read, counted from behind the star. For *106
      // that is 3, and at moves on by 4.
      const unsigned long zeros = std::stoul(text.substr(at + 1), &end);
      bytes.insert(bytes.end(), zeros, 0);
      at += 1 + end;
    } else {
      bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(at, 2), nullptr, 16)));
      at += 2;
    }
  }
  return bytes;
}

TEST_F(BootStateTest, TwoVolumeScheduleGivesTheDocumentedBytes) {
  SetBootStateBiosBeyond8GB(true);
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"\\\\?\\Vol{a}\\", u"D:\\", PassDirectories | PassSystemFiles), 0u);
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"\\\\?\\Vol{b}\\", u"E:\\", PassPagefile), 0u);
  ASSERT_EQ(m_system[0], u'C');
  // Each entry comes to 260 bytes: 11 characters in 22 bytes and 106 zeros make 128, 3 characters
  // in 6 bytes and 122 zeros make another 128, and the flags take 4.
  const std::vector<BYTE> expected = Dump(
      // Signature, EntryCount 2, 'C', reserved, build 2600 (0x0A28), beyond 8 GB.
      "00 07 AD FE  02 00 00 00  43 00 00 00  28 0A 00 00  01 00 00 00\n"
      // "\\?\Vol{a}\" in 128 bytes, "D:\" in 128 bytes, flags 5.
      "5C 00 5C 00 3F 00 5C 00 56 00 6F 00 6C 00 7B 00 61 00 7D 00 5C 00 *106\n"
      "44 00 3A 00 5C 00 *122  05 00 00 00\n"
      // "\\?\Vol{b}\", "E:\", flags 2.
      "5C 00 5C 00 3F 00 5C 00 56 00 6F 00 6C 00 7B 00 62 00 7D 00 5C 00 *106\n"
      "45 00 3A 00 5C 00 *122  02 00 00 00\n");
  // Checks the hand-written dump itself before it is compared: 540 bytes in all.
  ASSERT_EQ(expected.size(), 20u + 2 * 260u);
  EXPECT_EQ(ReadRaw(StatePath()), expected);
  EXPECT_EQ(GetBootStateEntryCount(m_heap), 2u);
}

TEST_F(BootStateTest, RescheduleRemoveAndQuery) {
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"\\\\?\\Vol{a}\\", u"D:\\", PassDirectories), 0u);
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"\\\\?\\Vol{b}\\", u"E:\\", PassDirectories), 0u);
  // Same key in other case: replaced in place, mount point and flags new.
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"\\\\?\\VOL{A}\\", u"F:\\", PassPagefile), 0u);
  // The block belongs to the caller and goes back to the same heap. Pointers to its header and
  // entries die with it, which is why entries is set again after the second read.
  BYTE* block = ReadBootStateFile(m_heap);
  ASSERT_NE(block, nullptr);
  auto* header = reinterpret_cast<BootStateHeader*>(block);
  auto* entries = reinterpret_cast<BootStateEntry*>(block + kBootStateHeaderSize);
  EXPECT_EQ(header->EntryCount, 2u);
  EXPECT_EQ(std::u16string(entries[0].VolumeGuid), u"\\\\?\\VOL{A}\\");
  EXPECT_EQ(std::u16string(entries[0].MountPoint), u"F:\\");
  EXPECT_EQ(entries[0].PassFlags, PassPagefile);
  EXPECT_EQ(std::u16string(entries[1].MountPoint), u"E:\\");
  HeapFree(m_heap, 0, block);
  // Found although the stored key is spelled with a capital V: keys are compared without regard to
  // case.
  EXPECT_EQ(IsVolumeInBootState(m_heap, u"\\\\?\\vol{b}\\"), 1u);
  EXPECT_EQ(IsVolumeInBootState(m_heap, u"\\\\?\\Vol{c}\\"), 0u);

  // Remove then schedule moves the volume to the end.
  RemoveVolumeFromBootState(m_heap, u"\\\\?\\Vol{a}\\", u"F:\\");
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"\\\\?\\Vol{a}\\", u"F:\\", PassPagefile), 0u);
  block = ReadBootStateFile(m_heap);
  ASSERT_NE(block, nullptr);
  entries = reinterpret_cast<BootStateEntry*>(block + kBootStateHeaderSize);
  EXPECT_EQ(std::u16string(entries[0].VolumeGuid), u"\\\\?\\Vol{b}\\");
  EXPECT_EQ(std::u16string(entries[1].VolumeGuid), u"\\\\?\\Vol{a}\\");
  HeapFree(m_heap, 0, block);

  // Removing every entry leaves the bare header, read as no file.
  RemoveVolumeFromBootState(m_heap, u"\\\\?\\Vol{a}\\", u"F:\\");
  RemoveVolumeFromBootState(m_heap, u"\\\\?\\Vol{b}\\", u"E:\\");
  EXPECT_EQ(ReadRaw(StatePath()).size(), kBootStateHeaderSize);
  EXPECT_EQ(ReadBootStateFile(m_heap), nullptr);
  EXPECT_EQ(GetBootStateEntryCount(m_heap), 0u);
  EXPECT_EQ(IsVolumeInBootState(m_heap, u"\\\\?\\Vol{b}\\"), 0u);
}

TEST_F(BootStateTest, KeyAndMountPointLimits) {
  const std::u16string longest(63, u'k');
  const std::u16string too_long(64, u'k');
  EXPECT_EQ(ScheduleVolumeInBootState(m_heap, too_long.c_str(), u"D:\\", PassDirectories), 0u);
  EXPECT_TRUE(ReadRaw(StatePath()).empty());
  const std::u16string mount = u"D:\\" + std::u16string(80, u'm');
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, longest.c_str(), mount.c_str(), PassDirectories), 0u);
  BYTE* block = ReadBootStateFile(m_heap);
  ASSERT_NE(block, nullptr);
  auto* entry = reinterpret_cast<BootStateEntry*>(block + kBootStateHeaderSize);
  EXPECT_EQ(std::u16string(entry->VolumeGuid), longest);
  EXPECT_EQ(std::u16string(entry->MountPoint), mount.substr(0, 63));
  HeapFree(m_heap, 0, block);
  // A longer key never matches a stored one that it begins with.
  EXPECT_EQ(IsVolumeInBootState(m_heap, too_long.c_str()), 0u);
}

TEST_F(BootStateTest, ManyEntriesAreReadWhole) {
  for (int i = 0; i < 59; ++i) {
    const std::u16string key = u"vol" + win::FormatW(u"%d", i);
    ASSERT_NE(ScheduleVolumeInBootState(m_heap, key.c_str(), u"D:\\", PassDirectories), 0u);
  }
  // 20 bytes of header and 59 entries of 260 give 15360, with no padding behind the last entry.
  EXPECT_EQ(ReadRaw(StatePath()).size(), 15360u);
  EXPECT_EQ(GetBootStateEntryCount(m_heap), 59u);
  EXPECT_EQ(IsVolumeInBootState(m_heap, u"vol58"), 1u);
}

// Damaged files are not read and a removal leaves them as they are; a
// schedule writes the file anew with its entry alone, so a damaged file
// never keeps a pass from being scheduled.
TEST_F(BootStateTest, DamagedFilesAreNotReadAndASchedulingRewritesThemWhole) {
  struct Case {
    const char* name;
    std::string dump;
  };
  // The wrong signature stands over 280 bytes, the right size for its one entry; a count of 3
  // stands over 540 bytes, enough for two; the last case has 12 of the header's 20 bytes. The bare
  // header is what removing the last volume leaves, and is read like the damaged ones.
  const Case cases[] = {
      {"empty", ""},
      {"too small", "00 07 AD"},
      {"zero head", "*40"},
      {"bare header", "00 07 AD FE 00 00 00 00 *12"},
      {"wrong signature", "00 07 AD FF 01 00 00 00 *272"},
      {"count beyond the file", "00 07 AD FE 03 00 00 00 *532"},
      {"huge count", "00 07 AD FE FF FF FF FF *12"},
      {"header cut short", "00 07 AD FE 01 00 00 00 *4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> bytes = Dump(c.dump);
    WriteRaw(StatePath(), bytes);
    EXPECT_EQ(ReadBootStateFile(m_heap), nullptr);
    EXPECT_EQ(GetBootStateEntryCount(m_heap), 0u);
    RemoveVolumeFromBootState(m_heap, u"vol", u"D:\\");
    EXPECT_EQ(ReadRaw(StatePath()), bytes);
    EXPECT_NE(ScheduleVolumeInBootState(m_heap, u"vol", u"D:\\", PassDirectories), 0u);
    // One header and one entry, 280 bytes, even where the file had 540 before: it is replaced, not
    // added to.
    EXPECT_EQ(ReadRaw(StatePath()).size(), kBootStateHeaderSize + kBootStateEntrySize);
    EXPECT_EQ(GetBootStateEntryCount(m_heap), 1u);
    EXPECT_EQ(IsVolumeInBootState(m_heap, u"vol"), 1u);
    RemoveVolumeFromBootState(m_heap, u"vol", u"D:\\");
    EXPECT_EQ(ReadRaw(StatePath()).size(), kBootStateHeaderSize);
  }
}

// At the end of a pass on a normally mounted system volume the file is
// deleted, damaged or not, and the result is 0 all the same; without the
// file there is nothing to clear and nothing is printed.
TEST_F(BootStateTest, ClearingOnANormallyMountedVolumeDeletesTheFile) {
  // The first round schedules a volume and so has a valid file; the second writes one with a wrong
  // signature.
  for (const std::string& dump : {std::string(), std::string("00 07 AD FF 01 00 00 00 *272")}) {
    if (dump.empty()) {
      ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"vol", u"D:\\", PassDirectories), 0u);
    } else {
      WriteRaw(StatePath(), Dump(dump));
    }
    // Makes sure there is a file, or its absence after the call would prove nothing.
    ASSERT_NE(GetFileAttributesW(StatePath().c_str()), INVALID_FILE_ATTRIBUTES);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ClearBootStateFile(u'c'), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(GetFileAttributesW(StatePath().c_str()), INVALID_FILE_ATTRIBUTES) << dump;
    EXPECT_EQ(GetBootStateEntryCount(m_heap), 0u);
  }
  EXPECT_EQ(ClearBootStateFile(u'C'), 0u);
  EXPECT_EQ(GetFileAttributesW(StatePath().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(BootStateTest, SystemVolumeArmsAndDisarmsTheDriver) {
  const std::u16string mount = m_system.substr(0, 3);  // "C:\"
  // Without the driver's key the file is written but the schedule failed.
  EXPECT_EQ(ScheduleVolumeInBootState(m_heap, u"sys", mount.c_str(), PassSystemFiles), 0u);
  CreateTrevFSKey();
  // The failed call had already written its entry, so this one replaces it; that is why a single
  // removal of sys at the end leaves a count of 0.
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"sys", mount.c_str(), PassSystemFiles), 0u);
  EXPECT_NE(BootMountTimestamp(), 0u);
  // A mount point that only begins like the system directory's is not it.
  ASSERT_NE(ScheduleVolumeInBootState(m_heap, u"other", u"C:\\Other\\", PassDirectories), 0u);
  RemoveVolumeFromBootState(m_heap, u"other", u"C:\\Other\\");
  // Removing another volume must leave the driver armed while the system volume is still
  // scheduled.
  EXPECT_NE(BootMountTimestamp(), 0u);
  RemoveVolumeFromBootState(m_heap, u"sys", mount.c_str());
  EXPECT_EQ(BootMountTimestamp(), 0u);
  EXPECT_EQ(GetBootStateEntryCount(m_heap), 0u);
}

std::vector<BYTE> MessageFile(const std::u16string& text) {
  // The mark goes in front as U+FEFF, and the units are copied as they lie in memory, so the file
  // starts FF FE on a little-endian machine. No closing zero is written; the parser has to go by
  // the size.
  std::u16string with_mark = u"\xFEFF" + text;
  std::vector<BYTE> bytes(with_mark.size() * 2);
  std::memcpy(bytes.data(), with_mark.data(), bytes.size());
  return bytes;
}

TEST_F(BootStateTest, MessageFileSyntax) {
  const std::u16string long_line(1030, u'x');
  const std::vector<BYTE> data = MessageFile(
      u"   First\\nline\r\n"         // leading blanks lost, \n a line feed
      u"\r\n\r\n\\ \\ Two blanks\n"  // empty lines skipped, escaped blanks kept
      u"Hit now.  Restarting in %d.\n"
      u"back\\\\slash \\q\n" +  // \\ a backslash, \q a q
      long_line +
      u"\n" +               // 1023 units, the rest is the next message
      u"Not a format %s\n"  // slot 6 has no conversion: default stays
      u"trailing\\");
  // Eight slots are used up, the one that keeps its default included: the result counts messages
  // taken from the text, not those accepted. The long line counts twice, as 1023 and 7 units.
  EXPECT_EQ(ParseBootMessages(data.data(), data.size()), 8);
  EXPECT_EQ(std::u16string(GetBootMessage(0)), u"First\nline");
  EXPECT_EQ(std::u16string(GetBootMessage(1)), u"  Two blanks");
  EXPECT_EQ(std::u16string(GetBootMessage(2)), u"Hit now.  Restarting in %d.");
  EXPECT_EQ(std::u16string(GetBootMessage(3)), u"back\\slash q");
  EXPECT_EQ(std::u16string(GetBootMessage(4)), std::u16string(1023, u'x'));
  EXPECT_EQ(std::u16string(GetBootMessage(5)), std::u16string(7, u'x'));
  EXPECT_EQ(std::u16string(GetBootMessage(6)), GetDefaultBootMessage(6));
  // A backslash with nothing behind it is dropped.
  EXPECT_EQ(std::u16string(GetBootMessage(7)), u"trailing");
  EXPECT_EQ(std::u16string(GetBootMessage(8)), GetDefaultBootMessage(8));
}

TEST_F(BootStateTest, MessageFormatsMustKeepTheirConversions) {
  struct Case {
    int index;
    std::u16string text;
    bool used;
  };
  // Message 19 accepts one %s but not two, nor %d or %n in its place, and message 39 wants %X. In
  // message 17 a lone percent sign is refused, while %% is accepted and stored as two characters.
  const Case cases[] = {
      {19, u"Hinein %s", true},     {19, u"%s and %s", false},         {19, u"Moving in %d", false},
      {19, u"Moving in %n", false}, {39, u"Wrong signature %X", true}, {39, u"Wrong signature %s", false},
      {17, u"Halted 100%", false},  {17, u"Halted 100%%", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // Without this, the text accepted in the first case would still be in slot 19 when the next
    // case expects the default.
    ResetBootMessages();
    EXPECT_EQ(SetBootMessage(c.index, c.text), c.used);
    EXPECT_EQ(std::u16string(GetBootMessage(c.index)), c.used ? c.text : GetDefaultBootMessage(c.index));
  }
}

TEST_F(BootStateTest, LoadBootMessagesNeedsAllLines) {
  WCHAR path[512] = {};
  // The size is given in bytes here, not in characters.
  GetBootMessageFilePath(path, sizeof path);
  EXPECT_EQ(std::u16string(path), m_system + u"\\RuDize.msg");
  EXPECT_EQ(LoadBootMessages(m_heap), 0u);
  std::u16string all;
  for (int i = 0; i < kBootMessageCount; ++i) all += u"m" + win::FormatW(u"%d", i) + u"\n";
  WriteRaw(path, MessageFile(u"Start\n"));
  // A file with too few lines gives 0, yet the lines it has are in use: message 0 is changed and
  // message 1 keeps its default.
  EXPECT_EQ(LoadBootMessages(m_heap), 0u);
  EXPECT_EQ(std::u16string(GetBootMessage(0)), u"Start");
  EXPECT_EQ(std::u16string(GetBootMessage(1)), GetDefaultBootMessage(1));
  WriteRaw(path, MessageFile(all));
  EXPECT_EQ(LoadBootMessages(m_heap), 1u);
  EXPECT_EQ(std::u16string(GetBootMessage(67)), u"m67");
}

TEST_F(BootStateTest, MoveLogLines) {
  // The first field picks what the log shows: the number 37 when true, the path when false.
  const BootLogName ntfs{true, 37, {}};
  const BootLogName fat{false, 0, u"\\DIR\\FILE.TXT"};
  EXPECT_EQ(BootLogSkipLine(ntfs, 1200), u"Skipping file 37, LCN=1200\n");
  EXPECT_EQ(BootLogMoveInLine(true, fat, 0, 8, 4096, 0),
            u"Moved  \\DIR\\FILE.TXT VCN=0 Size=8 to LCN 4096 (LastError=0).\n");
  EXPECT_EQ(BootLogMoveOutLine(false, ntfs, 16, 4, 300, 9000, 112),
            u"Failed to move extent out  37 VCN=16 Size=4 from LCN=300 to LCN 9000 (LastError=112).\n");
  EXPECT_EQ(BootLogPassLine(BootLogPass::Mft), u"****************** Defragmenting MFT *************************\n");
  EXPECT_EQ(BootProgressText(kBootMessageMovingOut, fat), u"Moving out \\DIR\\FILE.TXT");
  const BootLogName long_name{false, 0, std::u16string(2000, u'n')};
  // The limit of 1023 units holds for the whole line, not for the name alone.
  EXPECT_EQ(BootLogSkipLine(long_name, 1).size(), 1023u);
}

}  // namespace
