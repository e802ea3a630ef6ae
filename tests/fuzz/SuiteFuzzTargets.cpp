// The suite's fuzz targets (see SuiteFuzzTargets.h). Readers of files work
// in a private prefix: the input is written where the program looks for
// it, then read as the program reads it.
#include "tests/fuzz/SuiteFuzzTargets.h"

#include <QRegularExpression>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "agent/data/ConsoleDispatch.h"
#include "autoupdate/common/VersionIni.h"
#include "cleaner/FileReference.h"
#include "cleaner/RegistryAnalyzer.h"
#include "cleaner/RollbackFile.h"
#include "common/notify/NotificationPayload.h"
#include "common/policy/ConfigIni.h"
#include "common/records/RegCleanerAdvice.h"
#include "common/records/StateToolRecords.h"
#include "common/rpc/AgentS1Protocol.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/translation/TranslationTable.h"
#include "engine/bootpass/FatAccess.h"
#include "engine/drives/Drive.h"
#include "engine/server/LayoutIni.h"
#include "engine/server/StatisticsForm.h"
#include "engine/volume/BootMessages.h"
#include "engine/volume/BootState.h"
#include "gui/clients/EngineStatisticsRecord.h"
#include "gui/clients/FragmentedFileEntry.h"
#include "gui/foundation/SupportReportValues.h"
#include "platform/tools/msiexec/InstallCondition.h"
#include "platform/tools/msiexec/PackageTables.h"
#include "state/space/TempRecycleReports.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/support/include/ReplyServer.h"
#include "tests/support/include/TestSupport.h"
#include "utils/MailMessage.h"
#include "utils/NullSessionShares.h"
#include "utils/Smtp.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// A stream over a copy of the input.
win::atl::CComPtr<IStream> StreamOf(const std::uint8_t* data, std::size_t size) {
  // The prefix has to exist before the first COM call, since it is what makes COM ready. It is
  // made once, so later calls cost little.
  EnsurePrefix();
  win::atl::CComPtr<IStream> stream;
  // On failure the pointer is returned as it is. The callers test it for null and leave before
  // they read.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return stream;
  ULONG written = 0;
  if (size) stream->Write(data, static_cast<ULONG>(size), &written);
  LARGE_INTEGER start{};
  // Writing moved the position to the end. A reader given the stream without this seek would find
  // it empty.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Builds the Windows path of a file in the system folder by asking for the folder, so it is not
// fixed here. The buffer starts zeroed and is therefore a terminated string even if the call
// writes nothing.
std::u16string SystemFile(const char16_t* name) {
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return std::u16string(system) + u"\\" + name;
}

}  // namespace

int FuzzStatisticsForm(const std::uint8_t* data, std::size_t size) {
  // An exact copy on the heap: a read past the input is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  // Both readers share this position: the statistics form moves it forward and the list is read
  // from where it stopped. The end pointer is one past the last byte and stays fixed.
  const std::uint8_t* position = bytes.data();
  const std::uint8_t* end = bytes.data() + bytes.size();
  VolumeStatisticsRecord record;
  if (ReadStatisticsForm(&position, end, record)) {
    // What was read writes back to a form that reads the same.
    const std::string again = StatisticsFormBytes(record);
    // The second read gets a position and a record of its own, so it cannot disturb the position
    // the list below continues from. The trap fires when the program's writer makes a form its own
    // reader refuses.
    const auto* at = reinterpret_cast<const std::uint8_t*>(again.data());
    VolumeStatisticsRecord copy;
    if (!ReadStatisticsForm(&at, at + again.size(), copy)) __builtin_trap();
  }
  // The list is read even if the form was refused, so its reader also meets positions in the
  // middle of damaged data. Its result does not matter here; what counts is that it stays inside
  // the buffer.
  std::vector<NotProcessedEntry> list;
  ReadNotProcessedList(&position, end, list);
  return 0;
}

int FuzzClientStatisticsForm(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  EngineStatisticsRecord statistics;
  // The 42 is a marker: a form that is refused must leave it in place. An unpacker that filled the
  // record before it had checked the input would be caught by the trap.
  statistics.Kind = 42;
  if (!UnpackVolumeStatistics(bytes.data(), bytes.size(), &statistics) && statistics.Kind != 42) __builtin_trap();
  return 0;
}

int FuzzClientUnmovableList(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  // The list starts with one default entry as a marker. A refused input must leave exactly one, so
  // neither clearing the list early nor keeping a partly read one passes.
  std::vector<UnmovableFileEntry> files(1);
  if (!UnpackUnmovableFiles(bytes.data(), bytes.size(), &files) && files.size() != 1) __builtin_trap();
  return 0;
}

int FuzzClientVolumeMap(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<uint32_t> map;
  const bool read = UnpackVolumeMap(bytes.data(), bytes.size(), 3600, &map);
  // The length alone decides: 3599 bytes must be refused, while 3600 or more must be read and give
  // exactly 3600 cells. Bytes past the last cell are allowed.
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
  // On S_OK the position may reach the end but not pass it. Otherwise the code must be E_FAIL, the
  // marker entry must still be alone and the position must not have moved. Another success code
  // such as S_FALSE would trap as well.
  if (hr == S_OK ? position > end : (hr != E_FAIL || list.size() != 1 || position != bytes.data())) __builtin_trap();
  return 0;
}

int FuzzNotificationPayload(const std::uint8_t* data, std::size_t size) {
  // The first byte is the selector, so an empty input has nothing to choose fields with, and size
  // - 1 below would wrap around.
  if (size == 0) return 0;
  const NotificationBuffer payload(data + 1, size - 1);
  // One cursor serves all the reads, so each field starts where the one before it ended. The
  // selector byte is not part of what it reads.
  ReadCursor at(payload);
  // The selector's bits, two at a time, name the fields to read in turn.
  for (unsigned fields = data[0] | 0x100u; fields > 1; fields >>= 2) {
    // The 0x100 bit marks the end, so pairs of zeros still count and there are always four. For
    // 0x98 the value goes 0x198, 0x66, 0x19, 0x6 and then 1, which stops the loop: the pairs are
    // 0, 2, 1 and 2.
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
        // The list's reader is generic and gets the reading of one item as a function. Here that
        // is ReadStringAt on the same cursor, so an item cut short makes the item's reader fail in
        // the middle of the list.
        read = ReadListAt(&list, at, 4, [](std::u16string* item, ReadCursor& c) { return ReadStringAt(item, c); });
        break;
      }
    }
    // A failed read ends the input, because the next field has no defined place to start from.
    if (!read) break;
  }
  return 0;
}

int FuzzDriveSettingsStream(const std::uint8_t* data, std::size_t size) {
  win::atl::CComPtr<IStream> stream = StreamOf(data, size);
  if (!stream) return 0;
  win::atl::CComPtr<IPersistStream> drive;
  // The new object is asked for IPersistStream at once, since loading and saving are all this
  // target needs of it.
  if (FAILED(win::atl::CComObject<CDrive>::CreateInstance(IID_IPersistStream, reinterpret_cast<void**>(&drive))))
    return 0;
  // A stream that loads is saved again, so values taken from damaged input pass through the writer
  // too. The two streams are not compared.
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
    // The lookups run after a load that returned 0. They cover a text, a number and empty section
    // and key names, and the found flag is there because the calls want it.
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
  // The result of the load is not looked at. The lookups run on whatever the table then holds, so
  // a refused file must still leave a table that can be searched.
  table.LoadFromBytes(bytes.data(), bytes.size());
  table.Lookup("Moving in %s", "Global");
  table.Lookup("Statistics for Drive %1:", "Nq2Engine");
  return 0;
}

int FuzzBootMessageFile(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  // The parsed messages are not returned but kept where GetBootMessage finds them, so this state
  // outlives the call. Whatever the file held, each index below kBootMessageCount must then give a
  // message.
  ParseBootMessages(bytes.data(), bytes.size());
  for (int index = 0; index < kBootMessageCount; ++index)
    if (!GetBootMessage(index)) __builtin_trap();
  // Puts the shared messages back, so that the next input does not start with this one's texts and
  // a failure can be repeated from its input alone.
  ResetBootMessages();
  return 0;
}

int FuzzBootStateFile(const std::uint8_t* data, std::size_t size) {
  // ReadBootStateFile takes a heap and no path, so the input has to lie in the system folder under
  // the name the program itself uses.
  WriteFile(SystemFile(u"RuDizeState"), data, size);
  HANDLE heap = GetProcessHeap();
  // The buffer is allocated on the heap passed in and belongs to the caller, who must free it on
  // that same heap. A null pointer means there is nothing to free.
  if (BYTE* file = ReadBootStateFile(heap)) HeapFree(heap, 0, file);
  // These two get the heap and not the buffer read above, so they have to find the state for
  // themselves. They run whether or not the read succeeded.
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
  // The limit ends the loop even for a reader that kept returning true without moving on, which
  // would otherwise hang the run.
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
    // The tests depend on their order: the stream must exist before it is read, and the copy is
    // serialized once its read has succeeded. Comparing the two byte forms covers each field that
    // gets written, without naming any.
    if (!again || FAILED(copy.ReadFrom(again)) || copy.Serialize() != form) __builtin_trap();
  }
  return 0;
}

int FuzzRegCleanerAdvice(const std::uint8_t* data, std::size_t size) {
  CRegCleanerAdvice advice;
  // The issue "kept" is a marker with two uses. A refused form must leave it there, and an
  // accepted one must replace it, or the bytes written below would not match the input.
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
  // The form may be shorter than the input, so trailing bytes are accepted. The size is compared
  // first, which keeps memcmp from reading past the input.
  if (form.size() > size || std::memcmp(form.data(), data, form.size()) != 0) __builtin_trap();
  return 0;
}

int FuzzRollbackFile(const std::uint8_t* data, std::size_t size) {
  RollbackList list;
  // The rule here differs from the one for the advice: a refused body must leave the list empty,
  // so even this record from before has to go.
  list.records.push_back(RollbackRecord{3, u"kept", {}, {}, u""});
  if (!list.Parse(data, data + size)) {
    if (!list.records.empty()) __builtin_trap();  // nothing of a refused body is kept
    return 0;
  }
  // What was accepted writes back to the bytes it was read from.
  std::vector<BYTE> file;
  // A list that Parse accepted must also be one Serialize can write, so a failure here is a
  // disagreement between the two.
  if (!list.Serialize(file)) __builtin_trap();
  // The first 8 bytes of the file are added by Serialize and have no counterpart in the input, so
  // the comparison starts behind them. Here too, bytes left over at the end of the input are
  // allowed.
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
  // The order guards the subtraction: with a form longer than the input, size - form.size() would
  // wrap around. An input of 29 bytes may give a form of 29 or of 28 bytes, and nothing shorter.
  if (form.size() > size || size - form.size() > 1 || std::memcmp(form.data(), data, form.size()) != 0)
    __builtin_trap();
  // A path may have kLongestAdvicePath units but not one more. The limit is checked on the parsed
  // list, so it holds for whatever the reader accepts.
  for (const auto& drive : advice)
    for (const auto& file : drive.files)
      if (file.path.size() > kLongestAdvicePath) __builtin_trap();
  return 0;
}

int FuzzSmtpReplies(const std::uint8_t* data, std::size_t size) {
  EnsurePrefix();
  // The server answers every command with the input's bytes.
  CReplyServer server(std::string(reinterpret_cast<const char*>(data), size));
  // A port of 0 means the server is not listening, so there is nothing to connect to and the input
  // is passed over.
  if (server.Port() == 0) return 0;
  nq2utils::CSmtp smtp;
  // Replies that never become complete would leave the client waiting. The timeout bounds each of
  // those waits and so the time one input can take.
  smtp.SetReplyTimeout(2);
  smtp.SetCredentials(u"user", u"secret");
  if (smtp.OpenSession(u"127.0.0.1:" + win::FromUtf8(std::to_string(server.Port())))) {
    // Greet returns 0 when it succeeded. The result of Authenticate is ignored on purpose of
    // reach: the message is sent after a refused login too, so the replies to the later commands
    // are read as well.
    if (smtp.Greet() == 0) {
      smtp.Authenticate();
      nq2utils::CMailMessage message;
      message.Sender.Address = u"from@example.org";
      message.Recipient.Address = u"to@example.org";
      message.Subject = u"fuzz";
      smtp.Transmit(message);
    }
    // A session that was opened is closed whether or not the greeting worked, so the reading of
    // the last reply is covered on both paths.
    smtp.CloseSession();
  }
  return 0;
}

namespace {

// Handlers that answer every request as done and do nothing.
class CIdleConsoleHandlers : public IConsoleHandlers {
 public:
  // The empty bodies leave the response as the dispatcher made it. What gets tested is thus the
  // decoding of the request and the encoding of the answer, without any schedule or drive being
  // touched.
  void HandleApplyConfiguration(const ApplyConfigurationRequest&, StatusResponse&) override {}
  void HandlePutSchedule(const PutScheduleRequest&, StatusResponse&) override {}
  void HandleDeleteSchedule(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleDisableSchedule(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleEnableSchedule(const ScheduleNameRequest&, StatusResponse&) override {}
  void HandleRenameSchedule(const RenameScheduleRequest&, StatusResponse&) override {}
  void HandleRunScheduleNow(const ScheduleNameRequest&, StatusResponse&) override {}
  // This request and the next have response types of their own in place of StatusResponse. Left
  // unfilled, they account for answers longer than the plain 8-byte header in FuzzConsoleRequest.
  void HandleGetComputerReport(const ConsoleRequestHeader&, ComputerReportResponse&) override {}
  void HandleGetDriveStatus(const ConsoleRequestHeader&, DriveStatusResponse&) override {}
  void HandleStartDefragOnline(const DefragOnlineRequest&, StatusResponse&) override {}
  void HandleStopDrive(const DriveNameRequest&, StatusResponse&) override {}
  void HandleStopAllDrives(const ConsoleRequestHeader&, StatusResponse&) override {}
};

}  // namespace

int FuzzConsoleRequest(const std::uint8_t* data, std::size_t size) {
  CIdleConsoleHandlers handlers;
  // The request is an exact copy on the heap, so the address checker sees a decoder that reads
  // past its last byte.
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
  // The value starts as a copy of the sentinel, so one comparison covers the whole object if the
  // blob is refused. The type therefore needs an operator==, and the sentinel should differ from
  // an empty value.
  T value = sentinel;
  if (FAILED(read(data, size, value))) {
    if (!(value == sentinel)) __builtin_trap();
    return 0;
  }
  const std::vector<BYTE> form = write(value);
  // This is stricter than the checks on the cleaner's advice: the sizes must be equal, so trailing
  // bytes are not accepted. The size test comes first and keeps memcmp within both buffers.
  if (form.size() != size || std::memcmp(form.data(), data, size) != 0) __builtin_trap();
  return 0;
}

}  // namespace

int FuzzDuplicateGroupList(const std::uint8_t* data, std::size_t size) {
  DuplicateGroupList sentinel;
  // One entry makes the sentinel differ from an empty list, so a reader that clears its
  // destination before refusing is noticed.
  sentinel.deletions.push_back({u"kept", 1, 2});
  return FuzzToolBlob(data, size, ReadDuplicateGroupList, WriteDuplicateGroupList, sentinel);
}

int FuzzShredResults(const std::uint8_t* data, std::size_t size) {
  // The list type is written out because the template also deduces T from the sentinel, which a
  // bare braced list would not allow.
  return FuzzToolBlob(data, size, ReadShredResults, WriteShredResults, std::list<ShredResult>{{u"kept", 1, -1, 0}});
}

int FuzzTempDriveAdvice(const std::uint8_t* data, std::size_t size) {
  // One default entry is enough as a marker, since a list that was cleared or added to no longer
  // compares equal. The targets below for results and statistics do the same.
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
  // The advice is an object and not a list, so the marker is a field with a value set here.
  sentinel.browsers = 9;
  return FuzzToolBlob(data, size, ReadBrowserAdvice, WriteBrowserAdvice, sentinel);
}

int FuzzTraceResults(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTraceResults, WriteTraceResults, std::list<TraceResult>(1));
}

// FuzzToolBlob does not fit here, since entries listed as b, a, a come back as the set a, b and
// the bytes differ from the input. The comparison is therefore between two sets, and the sentinel
// check is repeated by hand.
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
  // The second read starts from an empty set, so an entry lost in writing cannot be hidden by one
  // that was already there.
  if (FAILED(ReadCookieWhitelistBlob(form.data(), form.size(), again)) || again != whitelist) __builtin_trap();
  return 0;
}

int FuzzTraceStatistics(const std::uint8_t* data, std::size_t size) {
  return FuzzToolBlob(data, size, ReadTraceStatistics, WriteTraceStatistics, std::list<TraceStatisticsPoint>(1));
}

int FuzzVersionFile(const std::uint8_t* data, std::size_t size) {
  // The file is written through a UTF-16 path and loaded through the same path as a narrow string,
  // which is the form Load takes.
  WriteFile(u"C:\\fuzz\\update.ini", data, size);
  CVersionIni version;
  if (version.Load("C:\\fuzz\\update.ini")) {
    // ParseVersion normally sees a version text. Here it gets the description, which can be any
    // text the file held.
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
  // The answers decide the seeds' conditions: VersionNT >= 600 holds with 601, while the package's
  // "NOT Installed AND (...)" fails at once because Installed is "1".
  if (name == "Installed" || name == "$Main") return "1";
  if (name == "REMOVE") return "ALL";
  if (name == "VersionNT") return "601";
  // An unknown name gives an empty text, so a condition may ask for any property without making
  // this function fail.
  return {};
}

}  // namespace

int FuzzInstallCondition(const std::uint8_t* data, std::size_t size) {
  // Built with an explicit length, so a NUL in the input stays part of the condition and does not
  // cut it short.
  const std::string condition(reinterpret_cast<const char*>(data), size);
  // Read twice, the same answer: the reader keeps no state between reads.
  if (EvaluateCondition(condition, ConditionProperty) != EvaluateCondition(condition, ConditionProperty))
    __builtin_trap();
  return 0;
}

int FuzzInstallerPackage(const std::uint8_t* data, std::size_t size) {
  WriteFile(u"C:\\fuzz\\package.msi", data, size);
  std::filesystem::path host, scratch;
  // The package reader works on host files, so both Windows paths are translated first. Without
  // either of them there is nothing to open or no place to extract to.
  if (win::fs::HostPathOf(u"C:\\fuzz\\package.msi", &host) != ERROR_SUCCESS ||
      win::fs::HostPathOf(u"C:\\fuzz\\scratch", &scratch) != ERROR_SUCCESS)
    return 0;
  std::error_code ec;
  // The scratch folder is emptied for each input, so files extracted from an earlier package
  // cannot influence this one. Errors go into ec and do not throw.
  std::filesystem::remove_all(scratch, ec);
  std::filesystem::create_directories(scratch, ec);
  std::string error;
  const auto file = CPackageFile::Read(host, &error);
  // The package is opened through the path of the file object and not the original one, and a file
  // that could not be read is not opened at all.
  const auto package = file ? CPackage::Open(file->Path(), &error) : nullptr;
  if (!package) return 0;
  // The rows are dropped, since damaged packages may lack a table or hold odd values. What counts
  // is that each query and the reading of its columns come back.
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
  // The row's size is tested before its columns, so row[1] is not touched in a row of another
  // width. Each condition is evaluated twice and must agree with itself.
  for (const auto& row :
       package->Rows("SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence` ORDER BY `Sequence`"))
    if (row.size() != 3 || EvaluateCondition(row[1], ConditionProperty) != EvaluateCondition(row[1], ConditionProperty))
      __builtin_trap();
  for (const auto& row : package->Rows("SELECT `Condition`, `Description` FROM `LaunchCondition`"))
    (void)EvaluateCondition(row.at(0), ConditionProperty);
  // The names come from the package and become file names. Those with a slash or backslash are
  // passed over, as are "." and "..", so that the joined path stays in the scratch folder.
  for (const auto& row : package->Rows("SELECT `Name` FROM `Binary`"))
    if (!row.empty() && row[0].find_first_of("/\\") == std::string::npos && row[0] != "." && row[0] != "..")
      package->WriteBinary(row[0], scratch / (row[0] + ".dll"));
  // A cabinet name that starts with '#' means a stream inside the package: "#seed.cab" is
  // extracted as "seed.cab". Media with an outside cabinet or none are skipped.
  for (const auto& row : package->Rows("SELECT `DiskId`, `Cabinet` FROM `Media`"))
    if (row.size() == 2 && !row[1].empty() && row[1][0] == '#')
      package->ExtractCabinet(row[1].substr(1), scratch, &error);
  return 0;
}

namespace {

// The bytes as UTF-16 units (an odd last byte left out).
std::u16string UnitsOf(const std::uint8_t* data, std::size_t size) {
  // Five bytes give two units, and the fifth is dropped. The bytes are copied and not cast,
  // because the input need not be aligned for 16-bit reads.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  return units;
}

}  // namespace

namespace {

// Files a judged value may name: a program, a library and a folder.
void EnsureReferencedFiles() {
  // The static makes the files once per process, at the first call, and they stay for later
  // inputs. The folder C:\Program Files\Seed comes into being because WriteFile makes the folders
  // of a path.
  static const bool made = [] {
    for (const char16_t* file : {u"C:\\Program Files\\Seed\\seed.exe", u"C:\\Windows\\System32\\seedlib.dll"})
      WriteFile(file, reinterpret_cast<const std::uint8_t*>("MZ"), 2);
    return true;
  }();
  (void)made;
}

}  // namespace

int FuzzFileReference(const std::uint8_t* data, std::size_t size) {
  EnsureReferencedFiles();
  // A registry string ends at its first NUL.
  std::u16string text = UnitsOf(data, size);
  // Without a NUL, find returns npos and min keeps the full size. With "ab", NUL, "cd" the text is
  // cut to two units.
  text.resize(std::min(text.size(), text.find(u'\0')));
  // These are the bare file names passed along as known, so a value such as "seed /s" can be
  // judged without a full path.
  const FileNameSet names = {u"seed.exe", u"notepad.exe", u"shell32.dll"};
  // This answer is taken before the pass below exists, so it cannot come from anything remembered.
  // The target accepts two results, 0 and 3.
  const DWORD alone = IsInvalidFileReference(text, names);
  if (alone != 0 && alone != 3) __builtin_trap();
  // A pass remembers what it learnt: asked twice within one, the same
  // answer as without it.
  const CFileReferencePass pass;
  // The first call within the pass can store its answer and the second can use it. Both must match
  // the one from before, so neither storing nor recalling may change a judgement.
  if (IsInvalidFileReference(text, names) != alone || IsInvalidFileReference(text, names) != alone) __builtin_trap();
  return 0;
}

namespace {

// Where the categories' scanners look for values that name files, and the
// value each line of the input becomes.
struct AnalysedValue {
  // The path is relative to HKEY_LOCAL_MACHINE, where FuzzRegistryAnalysis writes the value.
  const char16_t* key;
  // An empty name stands for the key's default value.
  const char16_t* name;
};
// The order belongs to the input's format: the fourth line, for instance, becomes DisplayIcon.
// Inserting an entry shifts the meaning of the lines after it, and the shared DLL's name is taken
// from what follows the last entry, so the seed must change too.
constexpr AnalysedValue kAnalysedValues[] = {
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Fuzz"},
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\fuzz.exe", u""},
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\fuzz.exe", u"Path"},
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fuzz", u"DisplayIcon"},
    {u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", u"Fuzz (TrueType)"},
    {u"SOFTWARE\\Classes\\fuzzfile\\DefaultIcon", u""},
    {u"SOFTWARE\\Classes\\fuzzfile\\shell\\open\\command", u""},
    {u"SOFTWARE\\Classes\\CLSID\\{0F0F0F0F-1111-2222-3333-444455556666}\\InprocServer32", u""},
    {u"SOFTWARE\\Microsoft\\Windows\\Help", u"fuzz.hlp"},
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", u"MRUList"},
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", u"a"},
    {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", u"b"},
};

}  // namespace

int FuzzRegistryAnalysis(const std::uint8_t* data, std::size_t size) {
  EnsureReferencedFiles();
  // Ties the extension .fuzz to the class fuzzfile, whose icon and open command are among the
  // values written below. This link does not depend on the input, so once per process is enough.
  static const bool classes = [] {
    win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.fuzz", u"", u"fuzzfile");
    return true;
  }();
  (void)classes;
  // Line i of the input is the data of value i; missing lines are empty.
  const std::u16string text = UnitsOf(data, size);
  std::size_t start = 0;
  for (const AnalysedValue& value : kAnalysedValues) {
    std::u16string line;
    // After the last line start is one past the text's size, which tells "no line left" from "an
    // empty last line". With "a\nb" (size 3) start goes 0, 2, 4, and the remaining values become
    // empty.
    if (start <= text.size()) {
      const std::size_t end = std::min(text.find(u'\n', start), text.size());
      line = text.substr(start, end - start);
      start = end + 1;
    }
    // Each value is written for each input, if need be with an empty text, so nothing of the
    // previous input stays in the registry.
    win::registry::SetString(HKEY_LOCAL_MACHINE, value.key, value.name, line);
  }
  // The shared DLLs' value names are the paths: the last line names one.
  const std::u16string shared = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  win::registry::CreateKey(HKEY_LOCAL_MACHINE, shared);
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, shared.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    // The one of the run before goes first.
    for (;;) {
      // The index stays 0 because each deletion moves the next value to the front. The loop ends
      // when no value is left, or when one cannot be deleted, which would otherwise repeat
      // forever.
      WCHAR name[256] = {};
      DWORD length = 256;
      if (RegEnumValueW(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (RegDeleteValueW(key.Get(), name) != ERROR_SUCCESS) break;
    }
    if (start <= text.size()) {
      // Takes all that remains, line breaks included, but at most 255 units. With its terminator
      // that just fits the 256-unit buffer above, so the next run can list the name and delete it.
      const std::u16string name = text.substr(start, std::min<std::size_t>(text.size() - start, 255));
      const DWORD one = 1;
      RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
  }
  CRegistryAnalyzer analyzer(nullptr, nullptr);
  CRegCleanerAdvice advice;
  // All categories run in one analysis, so one input exercises each scanner that reads the values
  // written above.
  analyzer.Analyze(kAnalysisCategoryBits, advice);
  // The advice a client receives reads back to what was found.
  std::vector<BYTE> form(advice.ByteSize());
  advice.Write(form.data());
  CRegCleanerAdvice again;
  // The comparison is between two advice objects and starts from real findings, where
  // FuzzRegCleanerAdvice starts from bytes. It shows that what the analyzer produces fits what the
  // reader accepts.
  if (FAILED(CRegCleanerAdvice::Read(form.data(), form.size(), again)) || !(again == advice)) __builtin_trap();
  return 0;
}

int FuzzNullSessionShares(const std::uint8_t* data, std::size_t size) {
  nq2utils::NullSessionShareStore store;
  if (FAILED(store.Parse(std::vector<BYTE>(data, data + size)))) return 0;
  // What was read writes a record that reads the same.
  const std::vector<BYTE> record = store.Serialize();
  nq2utils::NullSessionShareStore again;
  // The rewritten record must be accepted, hold the same computers and serialize to the same
  // bytes. It is not compared with the input itself, so an accepted record need not already be in
  // the form the store writes.
  if (FAILED(again.Parse(record)) || again.Computers() != store.Computers() || again.Serialize() != record)
    __builtin_trap();
  return 0;
}

int FuzzAgentS1Message(const std::uint8_t* data, std::size_t size) {
  // An exact copy on the heap: a read past the message is caught.
  const SerialBuffer message(data, data + size);
  // True if the message begins with the given bytes, so data behind a complete message is allowed.
  // The size test has to come first, because std::equal is not told where the message ends.
  auto starts = [&](const SerialBuffer& form) {
    return form.size() <= message.size() && std::equal(form.begin(), form.end(), message.begin());
  };
  DWORD code = 0;
  // Reading the code must succeed exactly when there are four bytes for it: three are refused,
  // four are enough.
  if (AgentS1Request::ReadCode(message, &code) != (size >= 4)) __builtin_trap();
  RunCommandRequest run;
  // Each decoder gets the same bytes, whatever code they begin with. If it accepts them, encoding
  // must give back the message's beginning, and a refusal is fine.
  if (run.Decode(message) && !starts(run.Encode())) __builtin_trap();
  ShutdownRequest shutdown;
  if (shutdown.Decode(message) && !starts(shutdown.Encode())) __builtin_trap();
  for (bool byte_form : {false, true}) {
    AgentS1Reply reply;
    // The reply is new for each form, so fields from the first decoding cannot reach the second.
    // The bytes are compared when the result is 0; a reply that carries another result just has to
    // decode without harm.
    if (reply.Decode(message, byte_form) && reply.result == 0 && !starts(reply.Encode(byte_form))) __builtin_trap();
  }
  return 0;
}

int FuzzSupportReportValue(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  EnsurePrefix();
  const std::vector<unsigned char> bytes(data + 1, data + size);
  if (data[0] == 0xFF) {
    // A volume's boot.ini: its first 1024 bytes, each one character.
    WriteFile(u"C:\\boot.ini", bytes.data(), bytes.size());
    QString text;
    // Each byte counts as one character, so 1500 bytes must give 1024 characters and 10 bytes must
    // give 10. An empty file must still be read, as an empty text.
    if (!ReadBootIniText(u"C:\\boot.ini", &text) || text.size() != std::min<qsizetype>(bytes.size(), 1024))
      __builtin_trap();
    return 0;
  }
  // The value as the report's registry dump reads it.
  const std::u16string path = u"SOFTWARE\\Fuzz\\Report";
  // The remainder keeps the type between 0 and 7, that is from REG_NONE to REG_MULTI_SZ, so most
  // inputs reach a type the registry knows.
  const DWORD type = data[0] % 8;
  // The bytes are stored raw under the chosen type. A string value can thus have an odd length or
  // no terminator, which the readers below have to cope with.
  win::registry::SetBinary(HKEY_LOCAL_MACHINE, path, u"Value", bytes.data(), bytes.size(), type);
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ) != ERROR_SUCCESS) return 0;
  std::vector<QString> texts;
  std::u16string text;
  std::vector<std::u16string> strings;
  // Both readers are tried on the same value, and those that accept it add their texts to one
  // list. A value neither accepts leaves the list empty, and the masking loop does nothing.
  if (win::registry::ReadString(key.Get(), u"Value", text) == ERROR_SUCCESS)
    texts.push_back(QString::fromStdU16String(text));
  if (win::registry::ReadMultiString(key.Get(), u"Value", strings) == ERROR_SUCCESS)
    for (const std::u16string& item : strings) texts.push_back(QString::fromStdU16String(item));
  // What the report shows of a text holds no more secrets to mask: masked
  // again, it loses at most blanks before a field's end.
  auto without_blanks = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
  for (const QString& shown : texts) {
    const QString masked = MaskSecretsInText(shown);
    // Masking a text a second time must change nothing but blanks. A difference would mean the
    // first pass left something it recognises as a secret, or that its own mask looks like one.
    if (without_blanks(MaskSecretsInText(masked)) != without_blanks(masked)) __builtin_trap();
  }
  // These two take the raw bytes whatever the type was, and their results are not used. They are
  // run for the memory checks alone.
  HoldsSecretText(bytes);
  BinaryDataLine(bytes);
  HKEY root = nullptr;
  std::u16string sub_key;
  ParseRegistryPath(UnitsOf(bytes.data(), bytes.size()), root, sub_key);
  // Any text, even one that names no known root, must give a root key, so callers can use the
  // result without a test for null.
  if (!root) __builtin_trap();
  return 0;
}

namespace {

// The image the boot-time pass's FAT reader opens: the input, then zeros up
// to a FAT16 volume's size (a sparse file).
constexpr std::uintmax_t kFatImageBytes = 8u << 20;
constexpr char16_t kFatImage[] = u"C:\\fuzz\\fat.img";
// Without a trailing backslash this has 48 units: 11 up to the brace, 36 for the GUID and the
// closing brace. FuzzBootPassFat adds the backslash.
constexpr char16_t kFatRoot[] = u"\\\\?\\Volume{00000000-0000-0000-0000-00000000fa70}";

}  // namespace

int FuzzBootPassFat(const std::uint8_t* data, std::size_t size) {
  // The image is written anew for each input, because the moves at the end change it on disk.
  WriteFile(kFatImage, data, size);
  std::filesystem::path host;
  if (win::fs::HostPathOf(kFatImage, &host) != ERROR_SUCCESS) return 0;
  std::error_code ec;
  // The file is made longer but never cut here, and the added part reads as zeros. Clusters the
  // boot sector promises beyond the input thus exist and are empty.
  if (size < kFatImageBytes) std::filesystem::resize_file(host, kFatImageBytes, ec);
  win::UniqueHandle image(
      CreateFileW(kFatImage, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Both values that can stand for a failed open are tested, since the image is used through the
  // raw handle from here on.
  if (image.Get() == INVALID_HANDLE_VALUE || !image.Get()) return 0;
  // The reader's allocations go to a heap of their own, which is destroyed at the end, so nothing
  // is carried over to the next input.
  HANDLE heap = HeapCreate(0, 0, 0);
  auto volume = std::make_unique<OfflineVolume>();
  volume->Volume = image.Get();
  volume->BytesPerSector = 512;
  std::u16string root(kFatRoot);
  root += u'\\';
  // With the backslash the root has 49 units. The reader's constant must agree, or the paths built
  // below would be split at the wrong place.
  if (root.size() != kVolumeRootUnits) __builtin_trap();
  // One unit more than the length is copied to bring the terminator along: 50 units, or 100 bytes.
  std::memcpy(volume->Path, root.c_str(), (root.size() + 1) * sizeof(WCHAR));
  if (ReadFatGeometry(heap, volume.get())) {
    const FatGeometry& g = volume->Fat;
    // Clusters are numbered from 2, so a table needs two entries more than there are clusters: 100
    // clusters take entries up to number 101. A smaller table would let a valid cluster number
    // index past its end.
    if (g.ClusterCount + 2 > g.EntryCount || g.BytesPerCluster == 0) __builtin_trap();
    std::vector<BYTE> reply(4096);
    // The paths cover the root itself, a folder, a file with a long name, the same name in lower
    // case, a file in the root and one that does not exist.
    for (const char16_t* below :
         {u"", u"DIR", u"DIR\\LONG-NAMED-FILE.TXT", u"dir\\long-named-file.txt", u"A.BIN", u"MISSING\\X"}) {
      const std::u16string path = root + below;
      FirstClusterOfPath(volume.get(), path.c_str());
      DWORD used = 0;
      FatExtents(volume.get(), path.c_str(), 0, static_cast<DWORD>(reply.size()), reply.data(), &used);
      // The count of bytes used must stay within the 4096 offered, however long the chain in the
      // damaged table claims to be.
      if (used > reply.size()) __builtin_trap();
    }
    DWORD used = 0;
    // The bitmap gets the same reply buffer and must respect the same limit. It starts from 0 and
    // depends on the table alone, not on one of the paths.
    FatBitmap(volume.get(), 0, static_cast<DWORD>(reply.size()), reply.data(), &used);
    if (used > reply.size()) __builtin_trap();
    // A move writes the image: its tables, its folders and the data.
    const std::u16string moved = root + u"DIR\\LONG-NAMED-FILE.TXT";
    // The target cluster lies halfway through the volume: with 100 clusters it is number 52. The
    // second move, of the folder, aims six clusters further on, so the two do not ask for the same
    // place.
    MoveFatClusters(volume.get(), moved.c_str(), 0, g.ClusterCount / 2 + 2, 1, false);
    MoveFatClusters(volume.get(), (root + u"DIR").c_str(), 0, g.ClusterCount / 2 + 8, 1, true);
    // The flush comes after both moves, while the geometry and the image handle are still there to
    // write the table with.
    FlushFatTable(volume.get());
  }
  // This runs for a refused volume too, so anything the geometry reader allocated before it gave
  // up is released. It must come before HeapDestroy, as it frees on that heap.
  FreeFatGeometry(heap, volume.get());
  HeapDestroy(heap);
  return 0;
}
