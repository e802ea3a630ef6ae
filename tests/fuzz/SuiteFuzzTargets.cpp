// The suite's fuzz targets (see SuiteFuzzTargets.h). Readers of files work
// in a private prefix: the input is written where the program looks for
// it, then read as the program reads it.
#include "tests/fuzz/SuiteFuzzTargets.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "agent/data/ConsoleDispatch.h"
#include "autoupdate/common/VersionIni.h"
#include "cleaner/RollbackFile.h"
#include "common/notify/NotificationPayload.h"
#include "common/policy/ConfigIni.h"
#include "common/records/RegCleanerAdvice.h"
#include "common/records/StateToolRecords.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/translation/TranslationTable.h"
#include "engine/drives/Drive.h"
#include "engine/server/LayoutIni.h"
#include "engine/server/StatisticsForm.h"
#include "engine/volume/BootMessages.h"
#include "engine/volume/BootState.h"
#include "gui/clients/EngineStatisticsRecord.h"
#include "gui/clients/FragmentedFileEntry.h"
#include "platform/tools/msiexec/InstallCondition.h"
#include "platform/tools/msiexec/PackageTables.h"
#include "state/space/TempRecycleReports.h"
#include "tests/fuzz/ReplyServer.h"
#include "tests/support/include/TestSupport.h"
#include "utils/MailMessage.h"
#include "utils/Smtp.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// A machine of the fuzz run's own, made on first use and removed at exit.
void EnsurePrefix() {
  static TestPrefix* prefix = [] {
    auto* made = new TestPrefix("suite-fuzz");
    win::registry::InitializeMachine();
    win::fs::InitializeDrives();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    WSADATA wsa{};
    WSAStartup(MAKEWORD(2, 2), &wsa);
    return made;
  }();
  (void)prefix;
}

// Writes the input as a file at a Windows path of the prefix.
void WriteFile(const std::u16string& path, const std::uint8_t* data, std::size_t size) {
  EnsurePrefix();
  std::filesystem::path host;
  if (win::fs::HostPathOf(path, &host) != ERROR_SUCCESS) return;
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A stream over a copy of the input.
win::atl::CComPtr<IStream> StreamOf(const std::uint8_t* data, std::size_t size) {
  EnsurePrefix();
  win::atl::CComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return stream;
  ULONG written = 0;
  if (size) stream->Write(data, static_cast<ULONG>(size), &written);
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::u16string SystemFile(const char16_t* name) {
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return std::u16string(system) + u"\\" + name;
}

}  // namespace

int FuzzStatisticsForm(const std::uint8_t* data, std::size_t size) {
  // An exact copy on the heap: a read past the input is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* position = bytes.data();
  const std::uint8_t* end = bytes.data() + bytes.size();
  VolumeStatisticsRecord record;
  if (ReadStatisticsForm(&position, end, record)) {
    // What was read writes back to a form that reads the same.
    const std::string again = StatisticsFormBytes(record);
    const auto* at = reinterpret_cast<const std::uint8_t*>(again.data());
    VolumeStatisticsRecord copy;
    if (!ReadStatisticsForm(&at, at + again.size(), copy)) __builtin_trap();
  }
  std::vector<NotProcessedEntry> list;
  ReadNotProcessedList(&position, end, list);
  return 0;
}

int FuzzClientStatisticsForm(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  EngineStatisticsRecord statistics;
  statistics.Kind = 42;
  if (!UnpackVolumeStatistics(bytes.data(), bytes.size(), &statistics) && statistics.Kind != 42) __builtin_trap();
  return 0;
}

int FuzzClientUnmovableList(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<UnmovableFileEntry> files(1);
  if (!UnpackUnmovableFiles(bytes.data(), bytes.size(), &files) && files.size() != 1) __builtin_trap();
  return 0;
}

int FuzzClientVolumeMap(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<uint32_t> map;
  const bool read = UnpackVolumeMap(bytes.data(), bytes.size(), 3600, &map);
  if (read != (size >= 3600) || (read && map.size() != 3600)) __builtin_trap();
  return 0;
}

int FuzzClientFragmentedFileList(const std::uint8_t* data, std::size_t size) {
  // An exact copy on the heap: a read past the input is caught.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const BYTE* position = bytes.data();
  const BYTE* end = bytes.data() + bytes.size();
  std::vector<CFragmentedFileEntry> list(1);
  const HRESULT hr = ReadFragmentedFileListAt(list, position, end);
  if (hr == S_OK ? position > end : (hr != E_FAIL || list.size() != 1 || position != bytes.data())) __builtin_trap();
  return 0;
}

int FuzzNotificationPayload(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const NotificationBuffer payload(data + 1, size - 1);
  ReadCursor at(payload);
  // The selector's bits, two at a time, name the fields to read in turn.
  for (unsigned fields = data[0] | 0x100u; fields > 1; fields >>= 2) {
    bool read = false;
    switch (fields & 3u) {
      case 0: {
        uint32_t value = 0;
        read = ReadInt32At(&value, at);
        break;
      }
      case 1: {
        double value = 0;
        read = ReadDoubleAt(&value, at);
        break;
      }
      case 2: {
        std::u16string text;
        read = ReadStringAt(&text, at);
        break;
      }
      default: {
        std::vector<std::u16string> list;
        read = ReadListAt(&list, at, 4, [](std::u16string* item, ReadCursor& c) { return ReadStringAt(item, c); });
        break;
      }
    }
    if (!read) break;
  }
  return 0;
}

int FuzzDriveSettingsStream(const std::uint8_t* data, std::size_t size) {
  win::atl::CComPtr<IStream> stream = StreamOf(data, size);
  if (!stream) return 0;
  win::atl::CComPtr<IPersistStream> drive;
  if (FAILED(win::atl::CComObject<CDrive>::CreateInstance(IID_IPersistStream, reinterpret_cast<void**>(&drive))))
    return 0;
  if (SUCCEEDED(drive->Load(stream))) {
    win::atl::CComPtr<IStream> saved;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &saved))) drive->Save(saved, TRUE);
  }
  return 0;
}

int FuzzConfigIni(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = u"C:\\fuzz\\config.ini";
  WriteFile(path, data, size);
  CConfigIni ini;
  if (ini.Load(path) == 0) {
    bool found = false;
    ini.GetString("Settings", "Language", &found);
    ini.GetNumber("Settings", "Priority", &found);
    ini.GetNumber("", "", &found);
  }
  return 0;
}

int FuzzTranslationFile(const std::uint8_t* data, std::size_t size) {
  TranslationTable table;
  std::vector<std::uint8_t> bytes(data, data + size);
  table.LoadFromBytes(bytes.data(), bytes.size());
  table.Lookup("Moving in %s", "Global");
  table.Lookup("Statistics for Drive %1:", "Nq2Engine");
  return 0;
}

int FuzzBootMessageFile(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  ParseBootMessages(bytes.data(), bytes.size());
  for (int index = 0; index < kBootMessageCount; ++index)
    if (!GetBootMessage(index)) __builtin_trap();
  ResetBootMessages();
  return 0;
}

int FuzzBootStateFile(const std::uint8_t* data, std::size_t size) {
  WriteFile(SystemFile(u"RuDizeState"), data, size);
  HANDLE heap = GetProcessHeap();
  if (BYTE* file = ReadBootStateFile(heap)) HeapFree(heap, 0, file);
  GetBootStateEntryCount(heap);
  IsVolumeInBootState(heap, u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}");
  return 0;
}

int FuzzLayoutFile(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = u"C:\\fuzz\\layout.ini";
  WriteFile(path, data, size);
  win::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return 0;
  CLayoutFileReader reader(file.Get());
  std::u16string line;
  for (int lines = 0; lines < 100000 && reader.ReadLine(line); ++lines) {
  }
  return 0;
}

int FuzzAgentSettingsRecord(const std::uint8_t* data, std::size_t size) {
  win::atl::CComPtr<IStream> stream = StreamOf(data, size);
  if (!stream) return 0;
  AgentSettingsRecord record;
  if (SUCCEEDED(record.ReadFrom(stream))) {
    // The record writes back to a form that reads the same.
    const std::vector<BYTE> form = record.Serialize();
    win::atl::CComPtr<IStream> again = StreamOf(form.data(), form.size());
    AgentSettingsRecord copy;
    if (!again || FAILED(copy.ReadFrom(again)) || copy.Serialize() != form) __builtin_trap();
  }
  return 0;
}

int FuzzRegCleanerAdvice(const std::uint8_t* data, std::size_t size) {
  CRegCleanerAdvice advice;
  advice.lists[0].push_back(RegistryIssue{3, u"kept", u"", {}});
  const CRegCleanerAdvice before = advice;
  if (FAILED(CRegCleanerAdvice::Read(data, size, advice))) {
    // A refused form changes nothing.
    if (!(advice == before)) __builtin_trap();
    return 0;
  }
  // What was accepted writes back to the bytes it was read from.
  std::vector<BYTE> form(advice.ByteSize());
  advice.Write(form.data());
  if (form.size() > size || std::memcmp(form.data(), data, form.size()) != 0) __builtin_trap();
  return 0;
}

int FuzzRollbackFile(const std::uint8_t* data, std::size_t size) {
  RollbackList list;
  list.records.push_back(RollbackRecord{3, u"kept", {}, {}, u""});
  if (!list.Parse(data, data + size)) {
    if (!list.records.empty()) __builtin_trap();  // nothing of a refused body is kept
    return 0;
  }
  // What was accepted writes back to the bytes it was read from.
  std::vector<BYTE> file;
  if (!list.Serialize(file)) __builtin_trap();
  if (file.size() - 8 > size || std::memcmp(file.data() + 8, data, file.size() - 8) != 0) __builtin_trap();
  return 0;
}

int FuzzTempRecycleAdvice(const std::uint8_t* data, std::size_t size) {
  std::list<TempDriveAdvice> advice(1);
  advice.front().drive = u"kept";
  if (FAILED(ParseTempRecycleAdvice(data, size, advice))) {
    // A refused form changes nothing.
    if (advice.size() != 1 || advice.front().drive != u"kept") __builtin_trap();
    return 0;
  }
  // What was accepted writes back to the bytes it was read from, short of
  // at most one byte of padding.
  const std::vector<BYTE> form = WriteTempDriveAdvice(advice);
  if (form.size() > size || size - form.size() > 1 || std::memcmp(form.data(), data, form.size()) != 0)
    __builtin_trap();
  for (const auto& drive : advice)
    for (const auto& file : drive.files)
      if (file.path.size() > kLongestAdvicePath) __builtin_trap();
  return 0;
}

int FuzzSmtpReplies(const std::uint8_t* data, std::size_t size) {
  EnsurePrefix();
  // The server answers every command with the input's bytes.
  CReplyServer server(std::string(reinterpret_cast<const char*>(data), size));
  if (server.Port() == 0) return 0;
  nq2utils::CSmtp smtp;
  smtp.SetReplyTimeout(2);
  smtp.SetCredentials(u"user", u"secret");
  if (smtp.OpenSession(u"127.0.0.1:" + win::FromUtf8(std::to_string(server.Port())))) {
    if (smtp.Greet() == 0) {
      smtp.Authenticate();
      nq2utils::CMailMessage message;
      message.Sender.Address = u"from@example.org";
      message.Recipient.Address = u"to@example.org";
      message.Subject = u"fuzz";
      smtp.Transmit(message);
    }
    smtp.CloseSession();
  }
  return 0;
}

namespace {

// Handlers that answer every request as done and do nothing.
class CIdleConsoleHandlers : public IConsoleHandlers {
 public:
  void HandleApplyConfiguration(const ApplyConfigurationRequest&, StatusResponse&) override {}
  void HandlePutSchedule(const PutScheduleRequest&, StatusResponse&) override {}
  void HandleDeleteSchedule(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleDisableSchedule(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleEnableSchedule(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleRenameSchedule(const RenameScheduleRequest&, StatusResponse&) override {}
  void HandleRunScheduleNow(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleGetComputerReport(const ConsoleRequestHeader&, ComputerReportResponse&) override {}
  void HandleGetDriveStatus(const ConsoleRequestHeader&, DriveStatusResponse&) override {}
  void HandleStartDefragOnline(const DefragOnlineRequest&, StatusResponse&) override {}
  void HandleStopDrive(const DriveNameRequest&, StatusResponse&) override {}
  void HandleStopAllDrives(const ConsoleRequestHeader&, StatusResponse&) override {}
};

}  // namespace

int FuzzConsoleRequest(const std::uint8_t* data, std::size_t size) {
  CIdleConsoleHandlers handlers;
  const std::vector<BYTE> request(data, data + size);
  std::vector<BYTE> reply;
  DispatchConsoleRequest(request, reply, handlers);
  // Every answer is a response header (8 bytes) or, for another code,
  // nothing; a report of nothing is its fixed size.
  if (!reply.empty() && reply.size() != 8 && reply.size() != 12 && reply.size() != 112) __builtin_trap();
  return 0;
}

namespace {

// A client's reader of one tool blob: a refused blob leaves the destination
// as it was; an accepted one writes back to exactly the bytes it was read
// from.
template <typename T>
int FuzzToolBlob(const std::uint8_t* data, std::size_t size, HRESULT (*read)(const BYTE*, size_t, T&),
                 std::vector<BYTE> (*write)(const T&), const T& sentinel) {
  T value = sentinel;
  if (FAILED(read(data, size, value))) {
    if (!(value == sentinel)) __builtin_trap();
    return 0;
  }
  const std::vector<BYTE> form = write(value);
  if (form.size() != size || std::memcmp(form.data(), data, size) != 0) __builtin_trap();
  return 0;
}

}  // namespace

int FuzzDuplicateGroupList(const std::uint8_t* data, std::size_t size) {
  DuplicateGroupList sentinel;
  sentinel.deletions.push_back({u"kept", 1, 2});
  return FuzzToolBlob(data, size, ReadDuplicateGroupList, WriteDuplicateGroupList, sentinel);
}

int FuzzShredResults(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadShredResults, WriteShredResults, std::list<ShredResult>{{u"kept", 1, -1, 0}});
}

int FuzzTempDriveAdvice(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTempDriveAdvice, WriteTempDriveAdvice, std::list<TempDriveAdvice>(1));
}

int FuzzTempDriveResults(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTempDriveResults, WriteTempDriveResults, std::list<TempDriveResult>(1));
}

int FuzzTempStatistics(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTempStatistics, WriteTempStatistics, std::list<TempStatisticsPoint>(1));
}

int FuzzBrowserAdvice(const std::uint8_t* data, std::size_t size) {
  CAllUsersBrowserAdvice sentinel;
  sentinel.browsers = 9;
  return FuzzToolBlob(data, size, ReadBrowserAdvice, WriteBrowserAdvice, sentinel);
}

int FuzzTraceResults(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTraceResults, WriteTraceResults, std::list<TraceResult>(1));
}

int FuzzCookieWhitelist(const std::uint8_t* data, std::size_t size) {
  const std::set<cookie_whitelist> sentinel{{u"kept", u"", 1}};
  std::set<cookie_whitelist> whitelist = sentinel;
  if (FAILED(ReadCookieWhitelistBlob(data, size, whitelist))) {
    if (whitelist != sentinel) __builtin_trap();
    return 0;
  }
  // The set orders and collapses the listed entries: what it writes reads
  // back to the same set.
  const std::vector<BYTE> form = WriteCookieWhitelistBlob(whitelist);
  std::set<cookie_whitelist> again;
  if (FAILED(ReadCookieWhitelistBlob(form.data(), form.size(), again)) || again != whitelist) __builtin_trap();
  return 0;
}

int FuzzTraceStatistics(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTraceStatistics, WriteTraceStatistics, std::list<TraceStatisticsPoint>(1));
}

int FuzzVersionFile(const std::uint8_t* data, std::size_t size) {
  WriteFile(u"C:\\fuzz\\update.ini", data, size);
  CVersionIni version;
  if (version.Load("C:\\fuzz\\update.ini")) {
    CVersionIni::ParseVersion(version.GetDescription());
    (void)version.GetVersion();
    (void)version.GetUpdateFileName();
    (void)version.GetUpdateFileSha256();
  }
  return 0;
}

namespace {

// What the machine's installer answers for the names a condition asks.
std::string ConditionProperty(const std::string& name) {
  if (name == "Installed" || name == "$Main") return "1";
  if (name == "REMOVE") return "ALL";
  if (name == "VersionNT") return "601";
  return {};
}

}  // namespace

int FuzzInstallCondition(const std::uint8_t* data, std::size_t size) {
  const std::string condition(reinterpret_cast<const char*>(data), size);
  // Read twice, the same answer: the reader keeps no state between reads.
  if (EvaluateCondition(condition, ConditionProperty) != EvaluateCondition(condition, ConditionProperty))
    __builtin_trap();
  return 0;
}

int FuzzInstallerPackage(const std::uint8_t* data, std::size_t size) {
  WriteFile(u"C:\\fuzz\\package.msi", data, size);
  std::filesystem::path host, scratch;
  if (win::fs::HostPathOf(u"C:\\fuzz\\package.msi", &host) != ERROR_SUCCESS ||
      win::fs::HostPathOf(u"C:\\fuzz\\scratch", &scratch) != ERROR_SUCCESS)
    return 0;
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  std::filesystem::create_directories(scratch, ec);
  std::string error;
  const auto file = CPackageFile::Read(host, &error);
  const auto package = file ? CPackage::Open(file->Path(), &error) : nullptr;
  if (!package) return 0;
  for (const char* query :
       {"SELECT `Property`, `Value` FROM `Property`",
        "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`",
        "SELECT `Component`, `ComponentId`, `Directory_`, `KeyPath`, `Attributes` FROM `Component`",
        "SELECT `File`, `Component_`, `FileName` FROM `File`",
        "SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`",
        "SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`",
        "SELECT `Component_`, `FileName`, `DirProperty`, `InstallMode` FROM `RemoveFile`",
        "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM `Upgrade`"})
    (void)package->Rows(query);
  for (const auto& row :
       package->Rows("SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence` ORDER BY `Sequence`"))
    if (row.size() != 3 || EvaluateCondition(row[1], ConditionProperty) != EvaluateCondition(row[1], ConditionProperty))
      __builtin_trap();
  for (const auto& row : package->Rows("SELECT `Condition`, `Description` FROM `LaunchCondition`"))
    (void)EvaluateCondition(row.at(0), ConditionProperty);
  for (const auto& row : package->Rows("SELECT `Name` FROM `Binary`"))
    if (!row.empty() && row[0].find_first_of("/\\") == std::string::npos && row[0] != "." && row[0] != "..")
      package->WriteBinary(row[0], scratch / (row[0] + ".dll"));
  for (const auto& row : package->Rows("SELECT `DiskId`, `Cabinet` FROM `Media`"))
    if (row.size() == 2 && !row[1].empty() && row[1][0] == '#')
      package->ExtractCabinet(row[1].substr(1), scratch, &error);
  return 0;
}
