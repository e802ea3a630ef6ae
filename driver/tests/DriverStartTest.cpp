// Driver start: the Start and Parameters values with their limits, the
// boot-mount window, the boot configuration checks, and the control device
// that a successful start leaves behind.
#include "driver/tests/DriverFixture.h"
#include "win/text.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// Writes registry values, starts the driver and compares DriverState and the log with what those
// values should give. Tests of boot-only values call ArmBootMount first and then spoil one value,
// so a difference can come from that value alone. The table tests end each round with StopDriver,
// which the next start needs. The constant is 5 * 365 * 86400 seconds, without leap days.
constexpr ULONG kFiveYears = 157680000;

TEST_F(DriverTest, AutomaticStartCreatesTheControlDeviceAndReadsOnlyMaxIoSize) {
  // All three values would be accepted on a boot start, so the zeros expected below show that an
  // automatic start does not take them over.
  SetDword(kParametersKey, u"BootMountTimestamp", NowSince1980());
  SetMultiString(kParametersKey, u"BlockedFileList", MultiSz({u"a.exe"}));
  SetQword(kParametersKey, u"BootLogFileId", 0x0005000000000020ull);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_EQ(DriverState.DriverStateFlags.load() & (BootStart | BootMountArmed), 0u);
  EXPECT_EQ(DriverState.BootMountTimestamp, 0u);
  EXPECT_EQ(DriverState.BlockedFileCount, 0u);
  EXPECT_EQ(DriverState.BootLogFileId, 0u);
  EXPECT_EQ(DriverState.MaxIoSize, kDefaultMaxIoSize);
  EXPECT_EQ(DriverState.MftZoneReservation, 1u);
  const std::string log = LogText();
  // rfind with position 0 matches only at the very start of the log, so this must be the first
  // line. The numbers are in hex: 0x1db1 is build 7601.
  EXPECT_EQ(log.rfind("Trevfs: build21.  NT Version: Major=0x6, Minor=0x1, Build=0x1db1, CSD=", 0), 0u) << log;
  EXPECT_NE(log.find("Trevfs: AUTOMATIC start. Date: "), std::string::npos) << log;
  EXPECT_NE(log.find(" GMT.\r\n"), std::string::npos);
  EXPECT_EQ(DriverState.ControlDevice->DeviceType, FILE_DEVICE_DISK_FILE_SYSTEM);
  EXPECT_TRUE(DriverState.ControlDevice->Flags & DO_DIRECT_IO);
  EXPECT_NE(OpenControl(), INVALID_HANDLE_VALUE);
}

TEST_F(DriverTest, MaxIoSizeAcceptsPowersOfTwoWithinItsLimits) {
  // Both limits, 2^16 and 2^24, are accepted. 98304 lies between them but is 65536 + 32768, two
  // bits, and 2^25 and 2^15 are one step outside. A refused value gives the default, not the
  // nearest limit.
  const struct {
    DWORD value;
    ULONG expected;
  } cases[] = {{65536, 65536},
               {16777216, 16777216},
               {0, kDefaultMaxIoSize},
               {98304, kDefaultMaxIoSize},
               {33554432, kDefaultMaxIoSize},
               {32768, kDefaultMaxIoSize}};
  for (const auto& c : cases) {
    SetDword(kParametersKey, u"MaxIoSize", c.value);
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    EXPECT_EQ(DriverState.MaxIoSize, c.expected) << c.value;
    StopDriver();
  }
}

TEST_F(DriverTest, BootMountWindowIsFiveYearsEachWay) {
  // The window runs from the timestamp minus five years to the timestamp plus five years. In the
  // second case its low end equals this moment, so the later start is inside. In the fourth the
  // low end is 60 seconds ahead, so the start must come within that minute for the case to hold.
  const ULONG now = NowSince1980();
  const struct {
    bool present;
    ULONG timestamp;
    bool armed;
  } cases[] = {
      {true, now, true},
      {true, now + kFiveYears, true},        // the window's low end is now
      {true, now - kFiveYears - 60, false},  // its high end has passed
      {true, now + kFiveYears + 60, false},  // its low end lies ahead
      {true, 0, false},
      {false, 0, false},
  };
  for (const auto& c : cases) {
    ArmBootMount();
    if (c.present)
      SetDword(kParametersKey, u"BootMountTimestamp", c.timestamp);
    else {
      // ArmBootMount has just written the value, so the absent case must delete it.
      HKEY key;
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_ALL_ACCESS, &key);
      RegDeleteValueW(key, u"BootMountTimestamp");
      RegCloseKey(key);
    }
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    // The boot start itself succeeds in every case; only the boot mount depends on the window.
    EXPECT_TRUE(StateFlagsSet(BootStart));
    EXPECT_EQ(StateFlagsSet(BootMountArmed), c.armed) << c.timestamp;
    EXPECT_NE(LogText().find("Trevfs: BOOT start."), std::string::npos);
    if (c.armed) {
      EXPECT_NE(DriverState.ImageNameOffset, 0u);
    }
    StopDriver();
  }
}

TEST_F(DriverTest, BootExecuteDecidesTheBootMount) {
  // Without RUDIZE.EXE: no boot mount and no line.
  ArmBootMount();
  // Autochk is recognised whatever its case and even without the boot program, but this entry
  // names no drive to check.
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"AUTOCHECK AUTOCHK *"}));
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_FALSE(StateFlagsSet(BootMountArmed));
  EXPECT_TRUE(StateFlagsSet(AutochkInBootExecute));
  EXPECT_FALSE(StateFlagsSet(AutochkCheckEntry));
  EXPECT_EQ(LogText().find("Skipping"), std::string::npos);
  StopDriver();

  // The check entry counts for the system drive only.
  ArmBootMount();
  // The root is stored without drive and outer backslashes, as "winnt", and the letter keeps its
  // case. The check entry's "D:" must still match the "d" here.
  SetString(kParametersKey, u"SystemRoot", u"d:\\winnt\\");
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk /p \\??\\D:", u"rudize.exe"}));
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_TRUE(StateFlagsSet(BootMountArmed));
  EXPECT_TRUE(StateFlagsSet(AutochkCheckEntry));
  EXPECT_TRUE(StateFlagsSet(BootProgramInBootExecute));
  EXPECT_EQ(DriverState.SystemDriveLetter, u'd');
  EXPECT_EQ(std::u16string(DriverState.SystemRootPath.Buffer, DriverState.SystemRootPath.Length / 2), u"winnt");
  StopDriver();

  ArmBootMount();
  SetString(kParametersKey, u"SystemRoot", u"C:\\WINDOWS\\");
  // The same entry as before, but the system drive is now C, so it counts as autochk and not as
  // the check entry.
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk /p \\??\\D:", u"RUDIZE.EXE"}));
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_FALSE(StateFlagsSet(AutochkCheckEntry));
  EXPECT_TRUE(StateFlagsSet(AutochkInBootExecute));
  EXPECT_EQ(std::u16string(DriverState.SystemRootPath.Buffer, DriverState.SystemRootPath.Length / 2), u"WINDOWS");
}

TEST_F(DriverTest, AnInvalidSystemRootCostsTheBootMount) {
  // The empty string stands for a missing value. The others lack the backslash after the colon,
  // have a digit as drive, or end at the colon.
  for (const std::u16string root : {u"", u"C:WINDOWS", u"1:\\WINDOWS", u"C:"}) {
    ArmBootMount();
    if (root.empty()) {
      HKEY key;
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_ALL_ACCESS, &key);
      RegDeleteValueW(key, u"SystemRoot");
      RegCloseKey(key);
    } else {
      SetString(kParametersKey, u"SystemRoot", root);
    }
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    EXPECT_FALSE(StateFlagsSet(BootMountArmed));
    // RUDIZE.EXE is in the list, yet its flag stays clear: a bad SystemRoot settles the matter
    // before BootExecute counts.
    EXPECT_FALSE(StateFlagsSet(BootProgramInBootExecute));
    const std::string log = LogText();
    const auto missing = log.find("Trevfs: Could not find reg value TrevFS\\Parameters\\SystemRoot.\r\n");
    const auto skipping = log.find("Trevfs: Skipping boot mount.\r\n");
    EXPECT_NE(skipping, std::string::npos);
    if (root.empty()) {
      // find returns npos, the largest value, when the line is absent, so this proves both that
      // the line is there and that it comes first.
      EXPECT_LT(missing, skipping);
    } else {
      EXPECT_EQ(missing, std::string::npos);
    }
    StopDriver();
  }
}

TEST_F(DriverTest, BootLogFileIdRefusesSmallRecordsAndMiddleBits) {
  // The low 32 bits must be at least 0x10, so 0x0F is refused. Bits 32 to 47 must be zero: the
  // third case sets bit 32, the fourth bit 47. The top 16 bits may hold anything, as the last case
  // shows. A refused value is stored as 0.
  const struct {
    ULONGLONG value;
    ULONGLONG expected;
  } cases[] = {{0x0005000000000010ull, 0x0005000000000010ull},
               {0x000500000000000Full, 0},
               {0x0005000100000020ull, 0},
               {0x0000800000000020ull, 0},
               {0xFFFF0000FFFFFFFFull, 0xFFFF0000FFFFFFFFull}};
  for (const auto& c : cases) {
    ArmBootMount();
    SetQword(kParametersKey, u"BootLogFileId", c.value);
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    EXPECT_EQ(DriverState.BootLogFileId, c.expected) << std::hex << c.value;
    StopDriver();
  }
  ArmBootMount();
  // 0x20 would pass as a number, so only the type can refuse it. The write also replaces the
  // REG_QWORD that the last round left, which ArmBootMount does not touch.
  SetDword(kParametersKey, u"BootLogFileId", 0x20);  // not a REG_QWORD
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  EXPECT_EQ(DriverState.BootLogFileId, 0u);
}

TEST_F(DriverTest, BlockedFilesAreUpperCasedUpToTheEmptyString) {
  // In the second case the first zero is an empty entry and the second zero ends the list, which
  // gives one entry. The third has 12 characters, two strings with their zeros, and nothing to end
  // the list, so both entries are dropped.
  const struct {
    std::u16string data;
    std::vector<std::u16string> expected;
  } cases[] = {
      {MultiSz({u"pagefile.sys", u"Hiberfil.Sys"}), {u"PAGEFILE.SYS", u"HIBERFIL.SYS"}},
      {std::u16string(u"\0\0", 2), {u""}},
      {std::u16string(u"a.exe\0b.exe\0", 12), {}},  // no terminating empty string
  };
  for (const auto& c : cases) {
    ArmBootMount();
    SetMultiString(kParametersKey, u"BlockedFileList", c.data);
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    // Must hold before the loop, which indexes BlockedFiles up to the expected count.
    ASSERT_EQ(DriverState.BlockedFileCount, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const UNICODE_STRING& entry = DriverState.BlockedFiles[i];
      EXPECT_EQ(std::u16string(entry.Buffer, entry.Length / 2), c.expected[i]);
      // The buffer has room for a terminating zero that Length leaves out: PAGEFILE.SYS has 12
      // characters, so 24 and 26.
      EXPECT_EQ(entry.MaximumLength, entry.Length + 2);
    }
    StopDriver();
  }
}

TEST_F(DriverTest, EncryptionOptionIsFoundAnywhereInTheStartOptions) {
  // The option needs neither a leading space nor a value after it, but the lower-case spelling
  // does not count. SetUp's automatic start is enough here, so this flag is not limited to boot
  // starts.
  const struct {
    std::u16string options;
    bool seen;
  } cases[] = {{u" NOEXECUTE=OPTIN  /FVEBOOT=2", true},
               {u" NOEXECUTE=OPTIN  /FVEBOOT", true},  // at the very end
               {u"/FVEBOOT", true},
               {u" /fveboot=1", false},
               {u" NOEXECUTE=OPTIN", false}};
  for (const auto& c : cases) {
    SetString(kControlKey, u"SystemStartOptions", c.options);
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    EXPECT_EQ(StateFlagsSet(EncryptionSeen), c.seen) << win::ToUtf8(c.options);
    StopDriver();
  }
}

TEST_F(DriverTest, SafeModeRefusesOnlyABootStart) {
  InitSafeBootMode = 1;
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);  // an automatic start
  StopDriver();
  // Set again because StopDriver has cleared it.
  InitSafeBootMode = 1;
  ArmBootMount();
  EXPECT_EQ(StartDriver(), STATUS_UNSUCCESSFUL);
  // The log can still be read after the refusal, since the buffer outlives the failed DriverEntry.
  EXPECT_NE(LogText().find("Trevfs: SafeMode boot, aborting driver load.\r\n"), std::string::npos);
  EXPECT_EQ(DriverState.ControlDevice, nullptr);
}

TEST_F(DriverTest, StartFailsWithoutAStartValue) {
  HKEY key;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_ALL_ACCESS, &key);
  RegDeleteValueW(key, u"Start");
  RegCloseKey(key);
  EXPECT_EQ(StartDriver(), STATUS_OBJECT_NAME_NOT_FOUND);
  // A string "0" is treated like a missing value, with the same status, because the type is wrong.
  SetString(kServiceKey, u"Start", u"0");
  StopDriver();
  EXPECT_EQ(StartDriver(), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriverTest, ReinitializationAndThePageFileGuardOfABootStart) {
  ArmBootMount();
  // Set before the start, so that the boot start finds the volumes not yet safe and keeps its
  // guard up.
  win::kernel::SetVolumesSafeForWrite(false);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  // Before the event: a kernel-mode query of ExistingPageFiles fails, others pass.
  SetMultiString(kSessionManagerKey, u"ExistingPageFiles", MultiSz({u"\\??\\C:\\pagefile.sys"}));
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Session Manager");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
  UNICODE_STRING value;
  // Spelled in lower case to show that the guard ignores case. The value exists, so the failure
  // below comes from the guard.
  RtlInitUnicodeString(&value, u"existingpagefiles");
  std::uint8_t buffer[512];
  ULONG needed = 0;
  EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValueFullInformation, buffer, sizeof buffer, &needed), STATUS_UNSUCCESSFUL);
  UNICODE_STRING other;
  RtlInitUnicodeString(&other, u"BootExecute");
  // The same key and buffer work for another value, so the guard goes by the value name and not by
  // the key.
  EXPECT_EQ(ZwQueryValueKey(key, &other, KeyValueFullInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
  win::kernel::SetVolumesSafeForWrite(true);
  // The query passes as soon as the event is set, before any request has dropped the guard.
  EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValueFullInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
  ZwClose(key);
  // The first request after the event drops the guard.
  DWORD returned = 0;
  DriverVersionReply reply{};
  ASSERT_EQ(Control(IOCTL_TREVFS_QUERY_VERSION, nullptr, 0, &reply, sizeof reply, &returned), 0u);
  EXPECT_EQ(DriverState.SafeWriteEvent.load(), nullptr);

  // The 4 lands in SystemDeviceSignature, the last field, which is checked below.
  BOOTDISK_INFORMATION disk{1, 2, 3, 4};
  win::kernel::SetBootDiskInformation(&disk);
  // Reinitialization does not follow from DriverEntry by itself here; the test has to run it.
  win::kernel::RunReinitializationRoutines();
  EXPECT_TRUE(StateFlagsSet(ReinitDone));
  EXPECT_TRUE(StateFlagsSet(BootDiskInfoValid));
  EXPECT_EQ(DriverState.BootDiskInformation.SystemDeviceSignature, 4u);
  // StopDriver does not reset this setting, so the test does.
  win::kernel::SetBootDiskInformation(nullptr);
}

}  // namespace
}  // namespace trevfstest
