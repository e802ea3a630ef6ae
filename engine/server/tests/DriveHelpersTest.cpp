// The drive manager's helpers and the layout list against a real prefix:
// the agent settings record and the power check, the free-letter search,
// text lists in VARIANTs, the hidden program runner with real processes,
// and the layout file read in 32 KB chunks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/settings/AgentSettingsRecord.h"
#include "common/settings/RegistryStream.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineSettings.h"
#include "engine/server/LayoutIni.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

namespace {

namespace stdfs = std::filesystem;

// Checks the drive manager's helpers and the layout list by seeding registry values, drives and
// files under a test prefix and then calling the real functions. Both fixtures build on
// EngineTest: this one adds writers for the settings value and the power state, the later one
// writes layout files. Within a test the steps build on each other, as records, variants and
// drives set up early are used again further down, so their order matters.
class DriveHelpersTest : public EngineTest {
 protected:
  // An ASSERT in a helper leaves only the helper; the calling test goes on and fails later at its
  // own checks.
  static void SetSecurity(const std::string& bytes) {
    ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"Security", bytes.data(), bytes.size()), 0);
  }
  static std::string Uint32s(std::initializer_list<std::uint32_t> values) {
    std::string bytes;
    // Appends the four bytes as they lie in memory, so the numbers are in the machine's own byte
    // order.
    for (std::uint32_t value : values) bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
  }
  static std::string Text(const std::u16string& text) {
    // The count is in bytes and includes the terminator: "ab" gives 6, followed by 6 bytes of
    // text. c_str() supplies that terminator.
    std::string bytes = Uint32s({static_cast<std::uint32_t>(2 * text.size() + 2)});
    bytes.append(reinterpret_cast<const char*>(text.c_str()), 2 * text.size() + 2);
    return bytes;
  }
  // The power state is driven through the registry: 0 stands for battery and 1 for mains.
  static void OnBattery(bool battery) {
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Status",
                                      u"ACLineStatus", battery ? 0 : 1),
              0);
  }
};

TEST_F(DriveHelpersTest, SecurityRecordReadsShortAndFullValues) {
  AgentSettingsRecord record;
  // S_FALSE is a success code too, so the test compares the exact value to tell defaults from a
  // value that was read.
  EXPECT_EQ(record.Load(), S_FALSE) << "no value: the defaults";
  EXPECT_EQ(record.GetPowerManagementFlag(), 3u);

  // The second, third and fourth numbers are the non-admin, schedules and power flags. What the
  // short value lacks must read as 0 or empty, not make Load fail.
  SetSecurity(Uint32s({1, 0, 7, 1}));  // four fields only
  ASSERT_EQ(record.Load(), S_OK);
  EXPECT_EQ(record.GetNonAdminUsersFlag(), 0u);
  EXPECT_EQ(record.GetSchedulesFlag(), 7u);
  EXPECT_EQ(record.GetPowerManagementFlag(), 1u);
  EXPECT_EQ(record.GetEmailNotificationsFlag(), 0u);
  EXPECT_EQ(record.GetSmtpServer(), u"");

  // A full value has five numbers, then the texts. The last text is there for the layout only and
  // is not checked.
  SetSecurity(Uint32s({1, 1, 0, 2, 5}) + Text(u"ab") + Text(u"from@x") + Text(u"to@y") + Text(u"r"));
  ASSERT_EQ(record.Load(), S_OK);
  EXPECT_EQ(record.GetEmailNotificationsFlag(), 5u);
  EXPECT_EQ(record.GetSmtpServer(), u"ab");
  EXPECT_EQ(record.GetEmailFrom(), u"from@x");
  EXPECT_EQ(record.GetEmailTo(), u"to@y");

  // A text whose count runs past the data is empty; so is one with a count
  // beyond any sensible text.
  SetSecurity(Uint32s({1, 1, 0, 2, 5, 400}) + "abcd");
  ASSERT_EQ(record.Load(), S_OK);
  // The same record held "ab" before, so an empty text also shows that a bad length does not leave
  // the old one behind.
  EXPECT_EQ(record.GetSmtpServer(), u"");
  // A count this close to 2^32 would wrap if it were added to a 32-bit offset, so it covers a
  // different case from the 400 above.
  SetSecurity(Uint32s({1, 1, 0, 2, 5, 0xFFFFFFF0u}));
  ASSERT_EQ(record.Load(), S_OK);
  EXPECT_EQ(record.GetSmtpServer(), u"");
}

TEST_F(DriveHelpersTest, OnBatteryTheFlagDecidesWhetherARunStarts) {
  // Checked before OnBattery writes the status value, so this is the state of a fresh prefix.
  EXPECT_TRUE(IsOnAcPower());
  EXPECT_EQ(CheckAcPower(), S_OK);
  OnBattery(true);
  EXPECT_FALSE(IsOnAcPower());
  // No settings value exists yet, so the default flag applies.
  EXPECT_EQ(CheckAcPower(), HRESULT_FROM_WIN32(ERROR_NOT_READY)) << "default flag 3";
  // Bit 2 decides: flag 1 lets the run start on battery, while 2 and 3 refuse it.
  for (std::uint32_t flag : {1u, 2u, 3u}) {
    SetSecurity(Uint32s({1, 1, 0, flag, 0}));
    EXPECT_EQ(CheckAcPower(), flag & 2 ? HRESULT_FROM_WIN32(ERROR_NOT_READY) : S_OK) << flag;
  }
}

TEST_F(DriveHelpersTest, FreeDriveLetterSearch) {
  const stdfs::path folder = m_prefix->path() / "drives";
  stdfs::create_directories(folder);
  // Takes every letter from E to Z but K, all on the same folder, so that only one answer is right
  // for a search from E.
  for (char letter = 'E'; letter <= 'Z'; ++letter) {
    if (letter != 'K') {
      ASSERT_EQ(win::fs::AttachDrive(letter, folder), 0u);
    }
  }
  // The argument is the index of the first letter to try: 4 starts at E, 0 at A.
  EXPECT_EQ(FindFreeDriveLetter(4), u"K:");
  EXPECT_EQ(FindFreeDriveLetter(0), u"A:");
  // With K taken too, the search must end with an empty string and not wrap round to the free
  // letter A.
  ASSERT_EQ(win::fs::AttachDrive('K', folder), 0u);
  EXPECT_EQ(FindFreeDriveLetter(4), u"") << "every letter from E: in use";
}

TEST_F(DriveHelpersTest, StringListsInAndOutOfVariants) {
  VARIANT variant;
  // The empty string in the middle must survive both conversions; a list that used it as an end
  // mark would lose the second volume.
  ASSERT_EQ(StringListToVariant({u"\\\\?\\Volume{1}", u"", u"\\\\?\\Volume{2}"}, &variant), S_OK);
  std::vector<std::u16string> list;
  ASSERT_TRUE(VariantToStringList(variant, list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"\\\\?\\Volume{1}", u"", u"\\\\?\\Volume{2}"}));
  // The empty entry shows as two separators side by side.
  EXPECT_EQ(JoinStrings(list, u"|"), u"\\\\?\\Volume{1}||\\\\?\\Volume{2}");
  VariantClear(&variant);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_FALSE(VariantToStringList(number, list));
  // The list still held three names from above, so this proves that a refused variant also empties
  // it.
  EXPECT_TRUE(list.empty());
}

TEST_F(DriveHelpersTest, HiddenProgramsEndOrAreEnded) {
  stdfs::path tools;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\tools", &tools), 0u);
  stdfs::create_directories(tools);
  // A link to the host's shell gives the runner a real program at a Windows path, with an exit
  // code the test can choose.
  stdfs::create_symlink("/bin/sh", tools / "sh.exe");
  EXPECT_EQ(RunHiddenProcessAndWait(u"C:\\tools\\sh.exe -c \"exit 0\"", 10000), S_OK);
  // The exit code comes back wrapped as a Win32 error: 3 becomes 0x80070003, while 0 becomes S_OK.
  EXPECT_EQ(RunHiddenProcessAndWait(u"C:\\tools\\sh.exe -c \"exit 3\"", 10000), static_cast<HRESULT>(0x80070003));
  EXPECT_EQ(RunHiddenProcessAndWait(u"C:\\tools\\nosuch.exe", 1000), E_FAIL);

  // A line too long to pass whole starts nothing.
  const stdfs::path marker = m_prefix->path() / "marker";
  const std::u16string marker_text = marker.u16string();
  const std::u16string touch = u"C:\\tools\\sh.exe -c \"touch '" + marker_text + u"'\"";
  // The command in front is a working one, so a line that was cut short and still run would leave
  // the marker. Its absence proves that nothing started.
  EXPECT_EQ(RunHiddenProcessAndWait(touch + u" " + std::u16string(1100, u'x'), 10000), E_INVALIDARG);
  EXPECT_FALSE(stdfs::exists(marker));

  // At the time-out the program is ended, not left running: the shell
  // (which says its pid, when it got that far) is gone long before it would
  // have made the marker.
  const stdfs::path pid_file = m_prefix->path() / "pid";
  // The shell writes its process number before it sleeps, so the test can look for it even though
  // the runner returns no handle.
  const std::u16string late =
      u"C:\\tools\\sh.exe -c \"echo $$ > '" + pid_file.u16string() + u"'; sleep 60; touch '" + marker_text + u"'\"";
  // 200 ms against a sleep of 60 s makes the time-out certain.
  EXPECT_EQ(RunHiddenProcessAndWait(late, 200), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  pid_t shell = 0;
  // If the file was never written, the number stays 0, which the check below takes as ended.
  std::ifstream(pid_file) >> shell;
  const auto gone = [shell] {
    if (shell <= 0) return true;  // ended before it could say
    // The first three fields are the process number, the name and the state. A missing file means
    // the process is gone, and Z means it has ended but has not been reaped by its parent.
    std::ifstream stat("/proc/" + std::to_string(shell) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  // Ending is not instant, so the test polls. The limit of 30 s is below the 60 s sleep, so a
  // shell that vanishes in time was ended and did not simply finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << "the program was left running";
  EXPECT_FALSE(stdfs::exists(marker));
}

TEST_F(DriveHelpersTest, RegistryValuesAsStreamsAndStrings) {
  win::UniqueKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE), 0);
  IStream* stream = nullptr;
  // TRUE hands the memory to the stream, so the last Release frees it.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // The zero in the middle shows that the length comes from the stream and not from a terminator.
  const char bytes[] = {1, 2, 3, 0, 5};
  ULONG written = 0;
  ASSERT_EQ(stream->Write(bytes, sizeof bytes, &written), S_OK);
  ASSERT_EQ(WriteStreamToRegistryValue(key.Get(), u"\\\\?\\Volume{77}", stream), S_OK);
  stream->Release();
  // The export doubles each backslash, and the C++ literal doubles them again. In that format
  // "hex:" marks REG_BINARY.
  EXPECT_NE(ExportMachineKey("Software\\Ostrel\\Calvorix\\2.0").find("\"\\\\\\\\?\\\\Volume{77}\"=hex:01,02,03,00,05"),
            std::string::npos)
      << "exactly the stream's bytes, as REG_BINARY";

  stream = nullptr;
  ASSERT_EQ(ReadRegistryValueAsStream(key.Get(), u"\\\\?\\Volume{77}", &stream), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, sizeof bytes);
  // The buffer is larger than the value, so a count of exactly five shows that the stream ends
  // where the data does.
  char read_back[8] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(read_back, sizeof read_back, &read), S_OK);
  EXPECT_EQ(read, sizeof bytes);
  EXPECT_EQ(std::memcmp(read_back, bytes, sizeof bytes), 0);
  stream->Release();
  // The plain Win32 code comes back as it is, not wrapped by HRESULT_FROM_WIN32. It is positive,
  // so callers must compare with S_OK, as SUCCEEDED would accept it.
  EXPECT_EQ(ReadRegistryValueAsStream(key.Get(), u"missing", &stream), static_cast<HRESULT>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DriveHelpersTest, VolumeListFollowsFileSystemAndDriveType) {
  const stdfs::path folder = m_prefix->path() / "cd";
  stdfs::create_directories(folder);
  // The drive has a real folder behind it, so it is the drive type that sets it apart from C:.
  ASSERT_EQ(win::fs::AttachDrive('E', folder, DRIVE_CDROM), 0u);
  WCHAR c_volume[64] = {}, e_volume[64] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", c_volume, 64));
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"E:\\", e_volume, 64));
  EXPECT_TRUE(IsSupportedFileSystem(u"C:\\"));
  EXPECT_TRUE(IsVolumeAllowed(c_volume, false, false));
  // Both flags are set here, while C: is allowed with neither, so no flag opens the way for this
  // drive type.
  EXPECT_FALSE(IsVolumeAllowed(e_volume, true, true)) << "a CD-ROM is never optimised";

  VARIANT supported, not_supported;
  VariantInit(&supported);
  VariantInit(&not_supported);
  EnumerateVolumes(true, true, &supported, &not_supported);
  std::vector<std::u16string> allowed, refused;
  ASSERT_TRUE(VariantToStringList(supported, allowed));
  ASSERT_TRUE(VariantToStringList(not_supported, refused));
  std::u16string c_trimmed(c_volume), e_trimmed(e_volume);
  // The system returns volume names with a trailing backslash, but the lists hold them without it.
  c_trimmed.pop_back();
  e_trimmed.pop_back();
  // Searches the list and does not compare it whole, so further volumes in the prefix do no harm.
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), c_trimmed), allowed.end());
  EXPECT_NE(std::find(refused.begin(), refused.end(), e_trimmed), refused.end());
  VariantClear(&supported);
  VariantClear(&not_supported);
}

class LayoutIniTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, before this fixture writes to the registry and resolves a path
    // on C:.
    EngineTest::SetUp();
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kOptimalLayoutKey, u"LayoutFilePath",
                                       u"C:\\Windows\\Prefetch\\Layout.ini"),
              0);
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\Windows\\Prefetch\\Layout.ini", &m_layout), 0u);
    // Creates only the folder; each test writes the file itself or does without it.
    stdfs::create_directories(m_layout.parent_path());
  }
  // Writes the layout file as Windows does: UTF-16LE, CR LF after each line.
  void WriteLayout(const std::vector<std::u16string>& lines, bool byte_order_mark = false) {
    std::u16string text = byte_order_mark ? u"\xFEFF" : u"";
    text += u"[OptimalLayoutFile]\r\nVersion=1\r\n";
    for (const auto& line : lines) text += line + u"\r\n";
    // Truncation lets a test call this again and get only the new lines.
    std::ofstream out(m_layout, std::ios::binary | std::ios::trunc);
    // The size counts 16-bit units, so it is doubled to get bytes.
    out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(2 * text.size()));
  }
  stdfs::path m_layout;
};

TEST_F(LayoutIniTest, LongLayoutFileYieldsEveryLineOnce) {
  std::vector<std::u16string> lines;
  // These four boot files are expected ahead of the file's own lines when the volume is C:.
  std::vector<std::u16string> expected = {u"c:\\boot.ini", u"c:\\ntldr", u"c:\\ntdetect.com", u"c:\\ntbootdd.sys"};
  for (int i = 0; i < 900; ++i) {
    // Lines of varying length, so the chunk borders fall anywhere.
    std::string digits = std::to_string(i);
    // Zero to twelve extra letters vary the length, so a name cut in two or read twice at a border
    // shows up in the comparison.
    std::u16string line = u"C:\\Windows\\System32\\Module" + std::u16string(digits.begin(), digits.end()) +
                          std::u16string(static_cast<std::size_t>(i % 13), u'x') + u".DLL";
    if (i % 100 == 0) lines.push_back(u"");  // empty lines are skipped
    lines.push_back(line);
    std::u16string lower = line;
    // Names are expected in lower case; folding ASCII is enough for the names made here.
    for (auto& c : lower)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    expected.push_back(lower);
  }
  WriteLayout(lines, true);
  // Guards the test itself: with more than two chunks of 32768 bytes, at least two borders are
  // crossed.
  ASSERT_GT(stdfs::file_size(m_layout), 2u * 32768u);
  CLayoutIni layout;
  ASSERT_EQ(layout.Load(u"C:\\", 1), 1);
  EXPECT_EQ(layout.Names(), expected);
  // 899 leaves 2 when divided by 13, hence the two letters x. The changed case shows that the
  // lookup ignores it.
  EXPECT_TRUE(layout.ContainsName(u"C:\\WINDOWS\\system32\\module899xx.dll"));
}

TEST_F(LayoutIniTest, ModesChooseTheLines) {
  WriteLayout(
      {u"C:\\pagefile.sys", u"C:\\Windows\\explorer.exe", u"C:\\Program Files\\app\\app.exe", u"D:\\Data\\tool.exe"});
  CLayoutIni system_files;
  // Mode 3 keeps the page file and the file under Windows, but drops the one under Program Files
  // and the one on D:.
  ASSERT_EQ(system_files.Load(u"C:\\", 3), 1);
  EXPECT_EQ(system_files.Names(),
            (std::vector<std::u16string>{u"c:\\boot.ini", u"c:\\ntldr", u"c:\\ntdetect.com", u"c:\\ntbootdd.sys",
                                         u"c:\\pagefile.sys", u"c:\\windows\\explorer.exe"}));

  const stdfs::path data = m_prefix->path() / "data-drive";
  stdfs::create_directories(data);
  ASSERT_EQ(win::fs::AttachDrive('D', data), 0u);
  CLayoutIni data_volume;
  // The same file read for D: gives only the line on that drive.
  ASSERT_EQ(data_volume.Load(u"D:\\", 1), 1);
  EXPECT_EQ(data_volume.Names(), (std::vector<std::u16string>{u"d:\\data\\tool.exe"})) << "no boot files on D:";

  WriteLayout({});
  // Replaces the file with single-byte text that also lacks the version line, so the header cannot
  // match and Load gives 0.
  std::ofstream(m_layout, std::ios::binary | std::ios::trunc) << "[OptimalLayoutFile]\r\n";
  CLayoutIni bad_header;
  EXPECT_EQ(bad_header.Load(u"C:\\", 1), 0);

  // Server editions use the built-in list, which a data volume leaves empty.
  SetWindows(6, 1, 3);
  CLayoutIni built_in;
  // An empty list is still a success; only an unusable file gives 0.
  EXPECT_EQ(built_in.Load(u"D:\\", 1), 1);
  EXPECT_TRUE(built_in.Names().empty());
  CLayoutIni system_built_in;
  EXPECT_EQ(system_built_in.Load(u"C:\\", 3), 1);
  // Stops the test before the index below could run past the end.
  ASSERT_GE(system_built_in.Names().size(), 5u);
  EXPECT_EQ(system_built_in.Names()[4], u"c:\\windows\\system32\\drivers\\diskdump.sys");
}

// On NTFS the volume model asks by record number: each listed file that
// exists is known by its file index, and only the listed ones.
TEST_F(LayoutIniTest, ListedFilesAreKnownByTheirFileNumberOnNtfs) {
  const stdfs::path data = m_prefix->path() / "ntfs-drive";
  stdfs::create_directories(data / "Data");
  // Only these two files exist; gone.exe is listed further down but never created.
  for (const char* name : {"tool.exe", "other.exe"}) std::ofstream(data / "Data" / name) << name;
  ASSERT_EQ(win::fs::AttachDrive('D', data), 0u);
  WCHAR file_system[32] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, 32));
  // Lookup by file number is for NTFS, so a prefix that reports another file system should fail
  // here and not at the checks below.
  ASSERT_EQ(std::u16string(file_system), u"NTFS");
  const auto file_number = [](const std::u16string& path) {
    // An access of 0 is enough to query a file's information, and full sharing avoids clashes with
    // other handles.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(file, &info));
    CloseHandle(file);
    // The low half is enough to identify the file here; on NTFS the top bits of the high half hold
    // a sequence number.
    return std::uint64_t{info.nFileIndexLow};
  };
  // The case differs from the file on disk, so the number is found only if the lookup ignores
  // case.
  WriteLayout({u"D:\\Data\\TOOL.exe", u"D:\\Data\\gone.exe"});
  CLayoutIni layout;
  ASSERT_EQ(layout.Load(u"D:\\", 1), 1);
  EXPECT_TRUE(layout.ContainsFileId(file_number(u"D:\\Data\\tool.exe")));
  EXPECT_FALSE(layout.ContainsFileId(file_number(u"D:\\Data\\other.exe")));
  // A listed file that does not exist has no number but stays known by name.
  EXPECT_TRUE(layout.ContainsName(u"d:\\data\\gone.exe"));
  EXPECT_FALSE(layout.ContainsName(u"D:\\Data\\other.exe"));
}

TEST_F(LayoutIniTest, BuiltInListNamesBootAndFileSystemDrivers) {
  if (!win::CurrentUser().is_administrator) GTEST_SKIP() << "installing drivers needs the administrator";
  SetWindows(5, 0, 1);  // Windows 2000: the built-in list
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // Each driver tests one rule: boot start, file-system type, and neither. The third has a usable
  // path, so only its type and start can keep it out. The placeholder path is there for
  // CreateServiceW and is deleted again below.
  const struct {
    const char16_t* name;
    DWORD type, start;
    const char16_t* path;
  } drivers[] = {
      {u"CvxBoot", SERVICE_KERNEL_DRIVER, SERVICE_BOOT_START, u"\\SystemRoot\\System32\\drivers\\cvxboot.sys"},
      {u"CvxFs", SERVICE_FILE_SYSTEM_DRIVER, SERVICE_DEMAND_START, u"placeholder.sys"},
      {u"CvxLate", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, u"system32\\drivers\\cvxlate.sys"},
  };
  for (const auto& d : drivers) {
    SC_HANDLE service = CreateServiceW(manager, d.name, d.name, SERVICE_ALL_ACCESS, d.type, d.start,
                                       SERVICE_ERROR_NORMAL, d.path, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  // A driver without a configured path lives under its own name.
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\CvxFs", u"ImagePath"),
            0);
  CLayoutIni layout;
  ASSERT_EQ(layout.Load(u"C:\\", 3), 1);
  const auto& names = layout.Names();
  auto listed = [&](const std::u16string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  EXPECT_TRUE(listed(u"c:\\windows\\system32\\drivers\\cvxboot.sys"));
  EXPECT_TRUE(listed(u"c:\\windows\\system32\\drivers\\cvxfs.sys")) << "a file-system driver without a path";
  EXPECT_FALSE(listed(u"c:\\windows\\system32\\drivers\\cvxlate.sys")) << "neither boot start nor file system";
}

}  // namespace
