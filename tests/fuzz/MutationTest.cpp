// Bounded random mutation of real inputs through every suite fuzz target,
// under the address and undefined-behaviour checkers: whatever the bytes,
// no crash, no read out of bounds, no undefined behaviour. The seeds are
// well-formed inputs, most of them written by the suite's own writers, so
// that mutations reach deep into each reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cleaner/RollbackFile.h"
#include "common/records/RegCleanerAdvice.h"
#include "common/rpc/AgentS1Protocol.h"
#include "common/settings/AgentSettingsRecord.h"
#include "engine/drives/Drive.h"
#include "engine/server/StatisticsForm.h"
#include "engine/volume/BootState.h"
#include "state/space/TempRecycleReports.h"
#include "tests/fuzz/SuiteFuzzTargets.h"
#include "tests/support/include/MutationRounds.h"
#include "tests/support/include/TestSupport.h"
#include "tests/support/include/ToolBlobGolden.h"
#include "utils/NullSessionShares.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/registry.h"

namespace {

using mutation::Bytes;
using mutation::RunMutations;

// Each char becomes one byte with no conversion. The range goes by the string's length, so NULs
// inside a text are kept and no terminator is added.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// UTF-16LE with its byte-order mark.
Bytes Utf16File(const std::u16string& text) {
  // The mark U+FEFF comes first, low byte before high byte, so FF FE also tells a reader the byte
  // order of all that follows.
  Bytes bytes = {0xFF, 0xFE};
  for (char16_t unit : text) {
    // Low byte first, whatever the host's own order: u'C' (0x0043) becomes 43 00. Units are
    // written as they stand, so surrogates are neither joined nor checked.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Copies a whole stream out, whatever its current position: the length comes from Stat, then the
// position goes back to the start for one read. STATFLAG_NONAME spares the caller a name it would
// have to free.
Bytes StreamBytes(IStream* stream) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  Bytes bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  // A stream that was just written stands at its end. Without this seek the read below would get
  // nothing and the seed would stay all zeros.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// The seed is a statistics form with an unmovable list right behind it, because FuzzStatisticsForm
// reads both from one moving position. Damage in the form therefore also shifts where the list's
// reader begins.
TEST(SuiteFuzzMutationTest, StatisticsFormsAndTheUnmovableList) {
  VolumeStatisticsRecord record;
  std::string form = StatisticsFormBytes(record);
  // The list has to follow the form with no gap, since its reader starts at the byte where the
  // form's reader stopped.
  form += NotProcessedListBytes({{u"C:\\pagefile.sys", 3, 5, 2}, {u"C:\\$Mft", 1, 0, 7}});
  RunMutations(
      {BytesOf(form)}, 3000, [](const Bytes& b) { return FuzzStatisticsForm(b.data(), b.size()); },
      "suite_statistics_form_fuzzer");
}

// These targets take one form each, unlike FuzzStatisticsForm, so the statistics and the unmovable
// list become separate seeds here. The fragmented list, volume map and notification payload are
// spelled out as bytes.
TEST(SuiteFuzzMutationTest, TheMainProgramsReadersOfTheEnginesForms) {
  VolumeStatisticsRecord record;
  // The second entry has an empty name, so the seed also holds a text of length zero between
  // fields that are not empty.
  record.mostFragmented = {{u"C:\\big.bin", 300, 12, 3}, {u"", 2, 2, 0}};
  const Bytes fresh = BytesOf(StatisticsFormBytes(record));
  const Bytes unmovable = BytesOf(NotProcessedListBytes({{u"C:\\pagefile.sys", 3, 5, 2}, {u"C:\\$Mft", 1, 0, 7}}));
  RunMutations(
      {fresh}, 2000, [](const Bytes& b) { return FuzzClientStatisticsForm(b.data(), b.size()); },
      "suite_client_statistics_form_fuzzer");
  // The list stands alone here, so its reader starts at the first byte and not behind a statistics
  // form.
  RunMutations(
      {unmovable}, 2000, [](const Bytes& b) { return FuzzClientUnmovableList(b.data(), b.size()); },
      "suite_client_unmovable_list_fuzzer");
  // Two entries: names of 4 and 0 units.
  const Bytes fragmented = {2, 0, 0, 0, 4,    0,    0, 0,    'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0,
                            0, 0, 0, 0, 0x08, 0x40, 5, 0,    0,   0, 1,   0, 0,   0, 0,   0, 0, 0,
                            0, 0, 0, 0, 0,    0,    0, 0x40, 2,   0, 0,   0, 0,   0, 0,   0};
  // Numbers in these bytes are little-endian: the list opens with 2, 0, 0, 0 for its two entries,
  // and 4, 0, 0, 0 announces the four units "abcd".
  RunMutations(
      {fragmented}, 2000, [](const Bytes& b) { return FuzzClientFragmentedFileList(b.data(), b.size()); },
      "suite_client_fragmented_file_list_fuzzer");
  // The two seeds lie on either side of the length the target insists on: 3600 bytes must be read
  // as a map and 3599 must be refused. One byte added or lost moves a seed across that limit.
  RunMutations(
      {Bytes(3600, 7), Bytes(3599, 1)}, 500, [](const Bytes& b) { return FuzzClientVolumeMap(b.data(), b.size()); },
      "suite_client_volume_map_fuzzer");
  // Selector 0b10'01'10'00: a u32, a text, a double, a text.
  const Bytes payload = {0x98, 1, 0, 0, 0, 2, 0, 0, 0, 'C', 0, ':', 0, 0, 0, 0, 0, 0, 0, 0x49, 0x40, 0, 0, 0, 0};
  // After the selector, the first payload holds the number 1, the text "C:", the double 50.0 (six
  // zeros, then 0x49, 0x40) and an empty text. The second seed's selector is 0xFF: all four bit
  // pairs are 3, so it asks for a list each time.
  RunMutations(
      {payload, {0xFF, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0}}, 3000,
      [](const Bytes& b) { return FuzzNotificationPayload(b.data(), b.size()); }, "suite_notification_payload_fuzzer");
}

// The seed comes from a real drive object that saves itself, so it follows the stream format of
// CDrive without this test having to know it. If that format changes, the seed changes with it.
TEST(SuiteFuzzMutationTest, DriveSettingsStreams) {
  win::atl::CComPtr<IDrive> drive;
  ASSERT_EQ(win::atl::CComObject<CDrive>::CreateInstance(IID_IDrive, reinterpret_cast<void**>(&drive)), S_OK);
  // The properties are set before the save, so that the stream carries two texts and a number
  // chosen here and not just a new object's defaults.
  drive->put_MountPoint(win::atl::CComBSTR(u"D:\\"));
  drive->put_VolumeGuid(win::atl::CComBSTR(u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f6}"));
  drive->put_FragmentationThreshold(7);
  win::atl::CComPtr<IStream> stream;
  // TRUE hands the memory block to the stream, which frees it on its last release, so nothing here
  // has to.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // This asks the same object for its persistence interface. The pointer is null if the object
  // does not offer one, which the next assertion catches before Save is called through it.
  win::atl::CComQIPtr<IPersistStream> persist(drive);
  ASSERT_TRUE(persist);
  // Save leaves the stream's position behind the last byte written. StreamBytes rewinds before it
  // reads, so the seed starts at the first byte.
  ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
  RunMutations(
      {StreamBytes(stream)}, 1500, [](const Bytes& b) { return FuzzDriveSettingsStream(b.data(), b.size()); },
      "suite_drive_settings_stream_fuzzer");
}

// The file holds the two entries FuzzConfigIni looks up, Language and Priority in [Settings]. It
// also mixes a comment line, a blank line, a negative number and equals signs with and without
// blanks.
TEST(SuiteFuzzMutationTest, ConfigIniFiles) {
  const std::string ini =
      "; delivered with the installation\r\n[Settings]\r\nLanguage = de\r\nPriority=-1\r\n\r\n[Engine]\r\n"
      "VSSMode = 2\r\nFileGroup1 = *.tmp;*.bak\r\n";
  RunMutations(
      {BytesOf(ini)}, 400, [](const Bytes& b) { return FuzzConfigIni(b.data(), b.size()); }, "suite_config_ini_fuzzer");
}

// Both source texts, with their third columns "Global" and "Nq2Engine", are the pairs
// FuzzTranslationFile looks up. Change them together, or the lookups no longer find the seed's
// entries.
TEST(SuiteFuzzMutationTest, TranslationFiles) {
  const Bytes file = Utf16File(
      u"#KVHOME_TRANSLATION_FILE\r\n"
      u"\"Moving in %s\"\t\"Verschiebe %s\"\t\"Global\"\r\n"
      u"\"Statistics for Drive %1:\"\t\"Statistiques du lecteur %1 :\\n\"\t\"Nq2Engine\"\r\n");
  RunMutations(
      {file}, 3000, [](const Bytes& b) { return FuzzTranslationFile(b.data(), b.size()); },
      "suite_translation_file_fuzzer");
}

// The \\n in these texts is a backslash and an n in the file, while \r\n ends the line. The last
// line is a lone backslash, an escape with nothing after it.
TEST(SuiteFuzzMutationTest, BootMessageFiles) {
  const Bytes file = Utf16File(u"Starting the boot-time pass\\n\r\nMoving in %s\r\nPagefile Id = %d\\n\r\n\\\r\n");
  RunMutations(
      {file}, 1500, [](const Bytes& b) { return FuzzBootMessageFile(b.data(), b.size()); },
      "suite_boot_message_file_fuzzer");
}

TEST(SuiteFuzzMutationTest, BootStateFiles) {
  // The buffer is sized from the layout constants and filled with zeros, so bytes the two
  // structures do not cover have a fixed value and the seed is the same in each run.
  Bytes file(kBootStateHeaderSize + 2 * kBootStateEntrySize, 0);
  // The 2 agrees with the two entries the loop below writes and with the buffer's size. The three
  // have to change together for the seed to stay well formed.
  BootStateHeader header{kBootStateSignature, 2, 'C', {}, 7601, 1};
  std::memcpy(file.data(), &header, sizeof header);
  // The entries differ in the last digit of the GUID and in the drive letter: entry 0 ends in 0
  // and has C:, entry 1 ends in 1 and has D:.
  for (int i = 0; i < 2; ++i) {
    BootStateEntry entry{};
    const std::u16string guid =
        u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f" + std::u16string(1, u'0' + i) + u"}";
    // The copy brings no terminator. What follows the text in the array is the zeros that entry{}
    // put there, and the same holds for the two units of the mount point.
    std::copy(guid.begin(), guid.end(), entry.VolumeGuid);
    entry.MountPoint[0] = static_cast<WCHAR>(u'C' + i);
    entry.MountPoint[1] = u':';
    entry.PassFlags = PassDirectories | PassSystemFiles;
    // Entry i starts behind the header and i whole entries. Copying with memcpy needs no
    // alignment, which a byte buffer does not promise for a structure placed at that offset.
    std::memcpy(file.data() + kBootStateHeaderSize + i * kBootStateEntrySize, &entry, sizeof entry);
  }
  RunMutations(
      {file}, 400, [](const Bytes& b) { return FuzzBootStateFile(b.data(), b.size()); },
      "suite_boot_state_file_fuzzer");
}

// The blank line in the middle gives the reader a line of length zero that is not the end of the
// file, so an empty line and the end must be told apart.
TEST(SuiteFuzzMutationTest, LayoutFiles) {
  const Bytes file = Utf16File(
      u"C:\\Windows\\System32\\ntdll.dll\r\nC:\\Windows\\System32\\kernel32.dll\r\n\r\nC:\\Program Files\\x.exe\r\n");
  RunMutations(
      {file}, 400, [](const Bytes& b) { return FuzzLayoutFile(b.data(), b.size()); }, "suite_layout_file_fuzzer");
}

// The seed is a default record with one flag set, in the form the record's own Serialize gives.
// FuzzAgentSettingsRecord reads that form back through a stream.
TEST(SuiteFuzzMutationTest, AgentSettingsRecords) {
  AgentSettingsRecord record;
  record.SetPowerManagementFlag(kPowerStopOnBattery);
  const std::vector<BYTE> form = record.Serialize();
  RunMutations(
      {Bytes(form.begin(), form.end())}, 2000,
      [](const Bytes& b) { return FuzzAgentSettingsRecord(b.data(), b.size()); }, "suite_agent_settings_record_fuzzer");
}

TEST(SuiteFuzzMutationTest, ConsoleRequests) {
  // A configuration request with two excluded names, a schedule with one
  // item, and a name request, as a console sends them.
  auto u32 = [](Bytes& b, std::uint32_t v) {
    // Lowest byte first: 10002 is 0x2712 and becomes 12 27 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  // The length in front counts UTF-16 units and not bytes: "PC" becomes 02 00 00 00 50 00 43 00.
  // An empty text is just four zero bytes.
  auto text = [&](Bytes& b, const std::u16string& t) {
    u32(b, static_cast<std::uint32_t>(t.size()));
    for (char16_t c : t) b.insert(b.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
  };
  Bytes apply;
  // The request code comes first and tells the dispatcher how to read the rest. The three seeds
  // start with 10002, 10003 and 10004, so mutations begin from three different request layouts.
  u32(apply, 10002);
  text(apply, u"console");
  // Writes 21 pairs of a flag byte and a number, 105 bytes in all. The flag is i % 2, so it starts
  // at 0, alternates, and is set in 10 of the 21 pairs.
  for (int i = 0; i < 21; ++i) {
    apply.push_back(i % 2);
    u32(apply, 7);
  }
  apply.push_back(0);
  // The count must match the two texts that follow. If a name is added without raising it, the new
  // bytes are no longer part of the list.
  u32(apply, 2);
  text(apply, u"C:\\tmp");
  text(apply, u"D:\\x");
  Bytes put;
  u32(put, 10003);
  text(put, u"");
  text(put, u"Nightly");
  put.push_back(1);
  u32(put, 502);
  text(put, u"odon=0");
  // This is the number of items. One item follows, beginning with its name "Item", so the count
  // and the items have to be changed together.
  u32(put, 1);
  text(put, u"Item");
  put.insert(put.end(), 8, 0);
  u32(put, 86400);
  u32(put, 0);
  u32(put, 0);
  Bytes name;
  u32(name, 10004);
  text(name, u"PC");
  text(name, u"abc");
  RunMutations(
      {apply, put, name}, 4000, [](const Bytes& b) { return FuzzConsoleRequest(b.data(), b.size()); },
      "suite_console_request_fuzzer");
}

// The first list and the one at index 8 get an issue each while those between stay empty, so the
// seed holds both filled and empty lists. The shared actions include an empty subkey name.
TEST(SuiteFuzzMutationTest, RegCleanerAdvices) {
  CRegCleanerAdvice advice;
  IssueActions actions;
  actions.flags = 0xE;
  actions.subkey_names = {u"InprocServer32", u""};
  actions.value_names = {u"v"};
  actions.new_values = {{u"n", u"C:\\x.exe"}};
  advice.lists[0].push_back(RegistryIssue{3, u"SOFTWARE\\Classes\\CLSID\\{x}", u"", actions});
  advice.lists[8].push_back(RegistryIssue{4, u"S-1-5-18\\Software", u"NT AUTHORITY\\SYSTEM", actions});
  // Write gets a bare pointer and no length, so the buffer must already have the size ByteSize
  // gives. Adding an issue between these two lines would make Write run past the end.
  Bytes form(advice.ByteSize());
  advice.Write(form.data());
  RunMutations(
      {form, Bytes(36, 0)}, 4000, [](const Bytes& b) { return FuzzRegCleanerAdvice(b.data(), b.size()); },
      "suite_reg_cleaner_advice_fuzzer");
}

TEST(SuiteFuzzMutationTest, RollbackFiles) {
  RollbackList list;
  // The first record fills each of its fields and includes an empty name in both lists. Its REG_SZ
  // data is "x" with its terminator as four bytes, and its binary value has no data at all.
  list.records.push_back(RollbackRecord{4,
                                        u"S-1-5-18\\Software\\x",
                                        {u"a", u""},
                                        {{u"", REG_SZ, {'x', 0, 0, 0}}, {u"bin", REG_BINARY, {}}},
                                        u"O:BAG:SYD:(A;;GA;;;BA)"});
  // A record with nothing set follows the full one, so the reader also meets empty texts and empty
  // lists behind real data.
  list.records.push_back(RollbackRecord{});
  Bytes file;
  list.Serialize(file);
  // Serialize puts 8 bytes in front of the body, and FuzzRollbackFile hands its input straight to
  // Parse as the body. They are cut off here, just as the target skips them when it compares.
  RunMutations(
      {Bytes(file.begin() + 8, file.end()), Bytes(4, 0)}, 4000,
      [](const Bytes& b) { return FuzzRollbackFile(b.data(), b.size()); }, "suite_rollback_file_fuzzer");
}

// Drive c has files, one of them of size 0, and a recycle bin, while drive d has just its name.
// The advice for no drives at all is a seed as well, as the writer's shortest form.
TEST(SuiteFuzzMutationTest, TempRecycleAdvices) {
  TempDriveAdvice c;
  c.drive = u"c:\\";
  c.files = {{u"C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp", 1000}, {u"C:\\Windows\\Temp\\b.log", 0}};
  c.recycleBinFound = 1;
  c.recycleBinRoot = u"c:\\";
  c.recycleBinBytes = 5000;
  c.recycleBinFiles = 2;
  TempDriveAdvice d;
  d.drive = u"d:\\";
  RunMutations(
      {WriteTempDriveAdvice({c, d}), WriteTempDriveAdvice({}), Bytes(29, 0)}, 4000,
      [](const Bytes& b) { return FuzzTempRecycleAdvice(b.data(), b.size()); }, "suite_temp_recycle_advice_fuzzer");
}

// The main program's readers of the state tools' blobs, from the golden
// samples of the independent codec.
TEST(SuiteFuzzMutationTest, StateToolBlobs) {
  const auto golden = GoldenToolBlobs();
  // Without this check a machine where the codec does not run would have no seeds for these
  // readers. The message names the program that is needed.
  ASSERT_FALSE(golden.empty()) << "the golden codec did not run (python3)";
  using Target = int (*)(const std::uint8_t*, std::size_t);
  // Each reader is paired with the start of its samples' names. The dot belongs to the prefix, so
  // that a longer name with the same beginning is not taken for a match.
  const std::vector<std::pair<std::string, Target>> readers = {
      {"duplicates.", FuzzDuplicateGroupList},   {"shred.", FuzzShredResults},
      {"temp_advice.", FuzzTempDriveAdvice},     {"temp_results.", FuzzTempDriveResults},
      {"temp_statistics.", FuzzTempStatistics},  {"browser_advice.", FuzzBrowserAdvice},
      {"trace_results.", FuzzTraceResults},      {"whitelist.", FuzzCookieWhitelist},
      {"trace_statistics.", FuzzTraceStatistics}};
  for (const auto& [prefix, target] : readers) {
    // All readers go through the same lines below, so a failure there would not say whose it is.
    // The trace adds the prefix to the message.
    SCOPED_TRACE(prefix);
    std::vector<Bytes> seeds;
    // rfind limited to position 0 can match nowhere but at the start, so this is a test for
    // "begins with" that does not search the whole name.
    for (const auto& [name, bytes] : golden)
      if (name.rfind(prefix, 0) == 0) seeds.push_back(bytes);
    // A prefix that matches no sample fails the test, so a sample renamed in the golden set cannot
    // silently leave its reader untested.
    ASSERT_FALSE(seeds.empty());
    // A copy to capture: clang before 16 captures no structured binding.
    const Target reader = target;
    RunMutations(seeds, 1500, [reader](const Bytes& b) { return reader(b.data(), b.size()); });
  }
}

// The replies follow the session FuzzSmtpReplies drives: greeting, capabilities, login, sender,
// recipient, message and goodbye. A dash after the code, as in "250-SIZE", says that more lines of
// the same reply follow, and a blank marks the last one.
TEST(SuiteFuzzMutationTest, MailServerReplies) {
  const std::string replies =
      "220 mail.example.org ready\r\n250-mail.example.org\r\n250-SIZE 1000000\r\n250 AUTH LOGIN\r\n"
      "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 ok\r\n250 sender ok\r\n250 recipient ok\r\n354 go on\r\n"
      "250 queued\r\n221 bye\r\n";
  RunMutations(
      {BytesOf(replies)}, 150, [](const Bytes& b) { return FuzzSmtpReplies(b.data(), b.size()); },
      "suite_smtp_replies_fuzzer");
}

// The first seed uses CRLF, a comment line and a 64-digit hash behind a name that starts with '#'.
// The second uses bare LF and has two fields, so the file name and the hash are absent.
TEST(SuiteFuzzMutationTest, UpdateVersionFiles) {
  const std::string file =
      "# the update site's version file\r\nVersion=101\r\nDescription=Calvorix 2.1\r\nUpdateFileNameIntel=pkg.exe\r\n"
      "#UpdateFileSha256=" +
      std::string(64, 'a') + "\r\n";
  RunMutations(
      {BytesOf(file), BytesOf("Version=7\nDescription=d\n")}, 1500,
      [](const Bytes& b) { return FuzzVersionFile(b.data(), b.size()); }, "suite_version_file_fuzzer");
}

TEST(SuiteFuzzMutationTest, InstallerConditions) {
  // Installed, REMOVE and VersionNT are names ConditionProperty has answers for, and the others
  // come back empty. The last condition nests 150 parentheses around one name, to take the
  // evaluator deep.
  RunMutations(
      {BytesOf("NOT Installed AND NOT WIX_UPGRADE_DETECTED"),
       BytesOf("(REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE AND $Agent=2) OR REINSTALL OR WIX_UPGRADE_DETECTED"),
       BytesOf("VersionNT >= 600 AND (Installed OR NOT (VersionNT < \"501\"))"),
       BytesOf(std::string(150, '(') + "Installed" + std::string(150, ')'))},
      3000, [](const Bytes& b) { return FuzzInstallCondition(b.data(), b.size()); }, "suite_install_condition_fuzzer");
}

// A small package of the machine installer's kind, made with wixl: a file
// in an embedded cabinet, a registry value, a library in the Binary table,
// conditions on its sequence and a launch condition. Read here as it is
// only: damaged copies reach the package library's own reading of the
// compound file and its column table, which crashes on some of them
// inside that library; the libFuzzer program (scripts/fuzz) starts from
// this seed.
TEST(SuiteFuzzMutationTest, InstallerPackages) {
  // The test is skipped, not failed, on a machine without the tool. This comes first, so a skipped
  // run leaves no folder behind.
  if (!std::filesystem::exists("/usr/bin/wixl")) GTEST_SKIP() << "wixl (scripts/setup installs it) makes the seed";
  std::string made = (std::filesystem::temp_directory_path() / "cvx-fuzz-package-XXXXXX").string();
  // mkdtemp replaces the six X in place with the name it made, so it needs a writable string, and
  // the path is taken from it afterwards.
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path root = made;
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before wixl reads them.
  std::ofstream(root / "alpha.txt") << "alpha";
  std::ofstream(root / "actions.dll") << "a library";
  std::ofstream(root / "seed.wxs") << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="1A2B3C4D-5E6F-4A0B-9C8D-7E6F5A4B3C20" Name="Seed" Manufacturer="Tests" Version="1.0.0.0"
           Language="1033" UpgradeCode="0B6A4E2C-1D3F-4A5B-8C7D-9E0F1A2B3C40">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="seed.cab" EmbedCab="yes"/>
    <Condition Message="Too old">VersionNT >= 600</Condition>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Seed">
          <Component Id="Main" Guid="1A2B3C4D-5E6F-4A0B-9C8D-7E6F5A4B3C21" Win64="yes">
            <File Id="alpha.txt" Name="alpha.txt" Source="alpha.txt" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Seed" Name="Dir" Type="string" Value="[INSTALLDIR]"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
    <Binary Id="Actions" SourceFile="actions.dll"/>
    <CustomAction Id="Act" BinaryKey="Actions" DllEntry="Act" Execute="deferred" Return="check"/>
    <InstallExecuteSequence>
      <Custom Action="Act" Sequence="4010">NOT Installed AND ($$Main=3 OR REMOVE~="ALL")</Custom>
    </InstallExecuteSequence>
  </Product>
</Wix>
)";
  ASSERT_EQ(
      RunProgram("/usr/bin/wixl", {"-a", "x64", "-o", (root / "seed.msi").string(), (root / "seed.wxs").string()}), 0);
  // The stream iterators copy each byte, where formatted reading would drop white space. The extra
  // parentheses on the next line keep it from being parsed as a function declaration.
  std::ifstream in(root / "seed.msi", std::ios::binary);
  const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  // The folder goes before the seed is checked, so an empty package does not leave it behind. With
  // the error code, a failed removal does not throw.
  std::filesystem::remove_all(root, ec);
  ASSERT_FALSE(seed.empty());
  RunMutations(
      {seed}, 0, [](const Bytes& b) { return FuzzInstallerPackage(b.data(), b.size()); },
      "suite_installer_package_fuzzer");
}

// UTF-16LE without a byte-order mark, as registry strings hold text.
Bytes Utf16Bytes(const std::u16string& text) {
  Bytes bytes;
  // The loop goes by the string's length and not by a terminator, so NUL units within the text are
  // written too. The multi-string seed of the support report depends on that.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Values as programs, icons and libraries are registered: quoted with
// arguments, with an icon index, expanded, a bare name, a missing file, a
// network path and a shell placeholder.
TEST(SuiteFuzzMutationTest, FileReferencesInRegistryValues) {
  // The seed.exe and seedlib.dll paths name files that EnsureReferencedFiles creates, while
  // nothing there makes C:\Gone. The bare "seed /s" can be matched through seed.exe in the
  // target's set of known names.
  std::vector<Bytes> seeds;
  for (const char16_t* text :
       {u"\"C:\\Program Files\\Seed\\seed.exe\" /run --quiet", u"%SystemRoot%\\System32\\seedlib.dll,-101",
        u"rundll32.exe shell32.dll,Control_RunDLL", u"C:\\Gone\\missing", u"\\\\server\\share\\x.exe", u"\"%1\"",
        u"seed /s", u"Q:\\elsewhere.exe"})
    seeds.push_back(Utf16Bytes(text));
  RunMutations(
      seeds, 3000, [](const Bytes& b) { return FuzzFileReference(b.data(), b.size()); }, "suite_file_reference_fuzzer");
}

TEST(SuiteFuzzMutationTest, RegistryValuesTheCleanerAnalyses) {
  // The order matters: line i becomes the data of entry i in kAnalysedValues. The first 12 lines
  // fill its 12 entries, so the tenth, "ba", lands in MRUList beside the values a and b, and the
  // thirteenth becomes the name of a shared DLL.
  const std::u16string lines =
      u"\"C:\\Program Files\\Seed\\seed.exe\" -tray\nC:\\Gone\\gone.exe\nC:\\Program Files\\Seed\n"
      u"C:\\Gone\\app.ico,0\nmissing.ttf\n%SystemRoot%\\System32\\seedlib.dll,3\n"
      u"\"C:\\Gone\\viewer.exe\" \"%1\"\nC:\\Windows\\System32\\seedlib.dll\nC:\\Gone\\fuzz.hlp\nba\n"
      u"notepad\\1\nC:\\Gone\\x.exe\\1\nC:\\Gone\\shared.dll";
  RunMutations(
      {Utf16Bytes(lines)}, 60, [](const Bytes& b) { return FuzzRegistryAnalysis(b.data(), b.size()); },
      "suite_registry_analysis_fuzzer");
}

TEST(SuiteFuzzMutationTest, NullSessionShareRecords) {
  // The store covers three shapes: a computer with two shares, one whose name and single share are
  // both empty, and one with no shares. The last still gets an entry, because operator[] creates
  // it.
  nq2utils::NullSessionShareStore store;
  store.Computers()[u"FILESERVER"] = {u"PUBLIC", u"SCANS"};
  store.Computers()[u""] = {u""};
  store.Computers()[u"PC2"] = {};
  const std::vector<BYTE> record = store.Serialize();
  RunMutations(
      {Bytes(record.begin(), record.end()), Bytes(4, 0)}, 3000,
      [](const Bytes& b) { return FuzzNullSessionShares(b.data(), b.size()); }, "suite_null_session_shares_fuzzer");
}

TEST(SuiteFuzzMutationTest, SessionPipeMessages) {
  RunCommandRequest run;
  run.commandLine = u"\"C:\\Program Files\\Calvorix\\Calvorix.exe\" /tray";
  ShutdownRequest shutdown;
  shutdown.reboot = 1;
  AgentS1Request quit;
  quit.code = AgentS1Quit;
  AgentS1Reply reply;
  reply.value = 0x01020304;
  // The reply is added in both of its forms, since the target decodes each message once with
  // either setting and both should start from a well-formed seed.
  std::vector<Bytes> seeds;
  for (const SerialBuffer& form :
       {run.Encode(), shutdown.Encode(), quit.Encode(), reply.Encode(false), reply.Encode(true)})
    seeds.emplace_back(form.begin(), form.end());
  RunMutations(
      seeds, 3000, [](const Bytes& b) { return FuzzAgentS1Message(b.data(), b.size()); },
      "suite_agent_s1message_fuzzer");
}

// The first byte is the value's type (0xFF: a boot.ini).
TEST(SuiteFuzzMutationTest, SupportReportValues) {
  using namespace std::string_literals;
  // Puts the type in front of the data, as FuzzSupportReportValue expects: it takes the first byte
  // off, and unless that is 0xFF uses its remainder by 8 as the registry type. The types used here
  // are below 8 and so arrive unchanged.
  auto value = [](std::uint8_t type, const Bytes& data) {
    Bytes bytes{type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
  };
  const Bytes boot = BytesOf(
      "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n[operating systems]\r\n"
      "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Windows XP\" /fastdetect\r\n");
  // The single texts get their NUL added, since registry strings are stored with it. The
  // multi-string needs the s suffix, or it would end at its first NUL. Of its two closing NULs one
  // ends the last string and the other the list.
  const std::vector<Bytes> seeds = {
      value(REG_SZ, Utf16Bytes(std::u16string(u"Server=db;User Id=sa;Password=\"a;\"\"b\";Pwd='x'") + u'\0')),
      value(REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\x\\\\y") + u'\0')),
      value(REG_MULTI_SZ, Utf16Bytes(u"\\??\\C:\\pagefile.sys\0http://u:p@w@proxy:8080/x\0"
                                     u"ftp://h:21 mail:secret@smtp\0\0"s)),
      value(REG_BINARY, BytesOf("db;pwd=hunter2;")), value(0xFF, boot)};
  RunMutations(
      seeds, 1500, [](const Bytes& b) { return FuzzSupportReportValue(b.data(), b.size()); },
      "suite_support_report_value_fuzzer");
}

// A FAT16 volume made by mkfs.fat with a folder and a file in it: its
// first 64 KiB (boot sector, both tables, the root folder and the first
// data clusters), the rest zeros as the target pads it. Boot sectors whose
// sizes would overflow the entry count are refused, not read.
TEST(SuiteFuzzMutationTest, BootPassFatVolumes) {
  std::string made = (std::filesystem::temp_directory_path() / "cvx-fuzz-fat-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path root = made;
  const std::string image = (root / "fat16.img").string();
  std::ofstream(root / "file.txt") << std::string(3000, 'f');
  // One 512-byte sector per cluster makes 2400 KiB into 4800 sectors, enough to stay above the
  // 4085 clusters below which a volume counts as FAT12. The 3000-byte file takes six clusters, so
  // its chain has several links.
  const std::string command = "mkfs.fat -F 16 -s 1 -C '" + image + "' 2400 >/dev/null 2>&1 && mmd -i '" + image +
                              "' ::/DIR >/dev/null 2>&1 && mcopy -i '" + image + "' '" + (root / "file.txt").string() +
                              "' ::/DIR/LONG-NAMED-FILE.TXT >/dev/null 2>&1 && mcopy -i '" + image + "' '" +
                              (root / "file.txt").string() + "' ::/A.BIN >/dev/null 2>&1";
  // The commands are joined with &&, so the status is zero when all of them worked. A missing tool
  // and a failed copy both lead to the skip below.
  const bool ready = std::system(command.c_str()) == 0;
  Bytes seed(64 * 1024);
  if (ready) std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64 * 1024);
  std::error_code ec;
  // The folder is removed before the skip is decided, so it goes on either path. By now the seed
  // is held in memory.
  std::filesystem::remove_all(root, ec);
  if (!ready) GTEST_SKIP() << "mkfs.fat and mtools are needed for the FAT seed";
  // Sizes past what a table can number: refused before anything is read.
  auto boot_with = [&](std::size_t at, std::uint32_t value, int bytes) {
    // Each call changes a fresh copy, so the damages do not add up. The value is written low byte
    // first: boot_with(11, 513, 2) puts 01 at offset 11 and 02 at offset 12.
    Bytes changed = seed;
    for (int i = 0; i < bytes; ++i)
      changed[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return changed;
  };
  // In a FAT boot sector offset 22 holds the sectors per table, 11 the bytes per sector and 19 the
  // 16-bit sector count. The cases are a table of 65535 sectors, a sector size that is no power of
  // two, and a count of zero.
  for (const Bytes& damaged : {boot_with(22, 0xFFFF, 2), boot_with(11, 513, 2), boot_with(19, 0, 2)})
    EXPECT_EQ(FuzzBootPassFat(damaged.data(), damaged.size()), 0);
  RunMutations(
      {seed}, 300, [](const Bytes& b) { return FuzzBootPassFat(b.data(), b.size()); }, "suite_boot_pass_fat_fuzzer");
}

}  // namespace
