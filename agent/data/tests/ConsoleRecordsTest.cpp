// The remote console's records and dispatch: the byte examples of the
// record format, every response byte for byte, unknown codes, and records
// cut short or carrying a U+0000 refused before any handler runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/data/AgentRows.h"
#include "agent/data/ConsoleDispatch.h"
#include "common/bytes/ByteWriter.h"
#include "win/errors.h"

namespace {

using Bytes = std::vector<BYTE>;

// Handlers that note what reached them and answer fixed results.
class CRecordingHandlers : public IConsoleHandlers {
 public:
  // The request is copied, so the test can still look at it after the dispatch has returned.
  void HandleApplyConfiguration(const ApplyConfigurationRequest& q, StatusResponse& r) override {
    applied = q;
    Note("apply", r);
  }
  void HandlePutSchedule(const PutScheduleRequest& q, StatusResponse& r) override {
    put = q;
    Note("put", r);
  }
  // Several handlers write to name, so a test must check it before it sends the next request.
  void HandleDeleteSchedule(const ScheduleNameRequest& q, StatusResponse& r) override {
    name = q.ScheduleName;
    console = q.ConsoleName;
    Note("delete", r);
  }
  void HandleDisableSchedule(const ScheduleNameRequest&, StatusResponse& r) override { Note("disable", r); }
  void HandleEnableSchedule(const ScheduleNameRequest&, StatusResponse& r) override { Note("enable", r); }
  void HandleRenameSchedule(const RenameScheduleRequest& q, StatusResponse& r) override {
    name = q.OldName + u">" + q.NewName;
    Note("rename", r);
  }
  void HandleRunScheduleNow(const ScheduleNameRequest&, StatusResponse& r) override { Note("run", r); }
  void HandleGetComputerReport(const ConsoleRequestHeader&, ComputerReportResponse& r) override {
    r.Computer.ComputerName = u"PC";
    r.VolumeRows.resize(1);
    // Emptied so that the expected bytes do not depend on what a new row holds here.
    r.VolumeRows[0].computerId.clear();
    r.VolumeRows[0].volumeName = u"C:\\";
    Note("report", r);
  }
  void HandleGetDriveStatus(const ConsoleRequestHeader&, DriveStatusResponse& r) override {
    r.Drives = {{u"C:\\", 2}, {u"D:\\", 0}};
    Note("status", r);
  }
  void HandleStartDefragOnline(const DefragOnlineRequest& q, StatusResponse& r) override {
    // The strategy is shown as one digit, which is readable for 0 to 9; drive "e:" with strategy 1
    // gives "e:/1".
    name = q.DriveName + u"/" + std::u16string(1, static_cast<char16_t>(u'0' + q.Strategy));
    Note("defrag", r);
  }
  void HandleStopDrive(const DriveNameRequest& q, StatusResponse& r) override {
    name = q.DriveName;
    Note("stop", r);
  }
  void HandleStopAllDrives(const ConsoleRequestHeader&, StatusResponse& r) override { Note("stopall", r); }

  // Takes the common header, so every handler can pass its own response type. The chosen result
  // goes into the reply, and an empty calls list proves that no handler ran.
  void Note(const std::string& what, ConsoleResponseHeader& r) {
    calls.push_back(what);
    r.Result = result;
  }
  std::vector<std::string> calls;
  std::u16string name, console;
  ApplyConfigurationRequest applied;
  PutScheduleRequest put;
  HRESULT result = S_OK;
};

// Reads two digits and moves on by three characters, so exactly one character must separate the
// bytes; the blank at the end is optional.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 3)
    bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A request built field by field.
class CRequest {
 public:
  CRequest(ConsoleRequestCode code, const std::u16string& console)
      : CRequest(static_cast<std::uint32_t>(code), console) {}
  // A code no request has.
  CRequest(std::uint32_t raw_code, const std::u16string& console) { U32(raw_code).Text(console); }
  // Like the other writers it returns the request itself, so the fields can be chained in the
  // order of the record.
  CRequest& U32(std::uint32_t v) {
    return Put(kStreamU32Size, [&](BYTE* at) { return SerializeInt32(at, v); });
  }
  CRequest& U8(BYTE v) {
    return Put(kStreamU8Size, [&](BYTE* at) { return SerializeByte(at, v); });
  }
  CRequest& F64(double v) {
    return Put(kStreamF64Size, [&](BYTE* at) { return SerializeDouble(at, v); });
  }
  CRequest& Text(const std::u16string& v) {
    return Put(StreamTextSize(v), [&](BYTE* at) { return SerializeString(at, v); });
  }
  Bytes bytes;

 private:
  template <class Writer>
  CRequest& Put(size_t size, Writer write) {
    // The buffer grows first, and the address is taken only afterwards, because resize may move
    // the bytes. The given size must be exactly what the writer fills, or the next field would
    // start at the wrong place.
    const size_t at = bytes.size();
    bytes.resize(at + size);
    write(bytes.data() + at);
    return *this;
  }
};

// Every optional field of the configuration request without a value,
// except those the test sets (flag 0).
Bytes ApplyConfiguration() {
  // An optional field is a flag byte followed by its value, and the value is sent even when the
  // flag says there is none. Leaving it out would shift every field behind it.
  CRequest r(ConsoleRequestCode::ApplyConfiguration, u"console");
  r.U8(0).U32(1);                              // BootFilesOptimization 1
  for (int i = 0; i < 3; ++i) r.U8(1).U32(7);  // LogFilter, LogDestination, AutoUpdateInstallFlag: none
  r.U8(1).U32(0);                              // AutoUpdatePeriod
  r.U8(0).F64(45000.5);                        // AutoUpdateStart
  r.U8(2).Text(u"ftp://x/");                   // AutoUpdateUrl: flag 2 is no value too
  r.U8(0).Text(u"proxy").U8(1).Text(u"").U8(1).Text(u"");
  r.U8(1).U32(0).U8(1).U32(0);  // SchedulesFlag, PowerManagementFlag
  r.U8(0).U8(2);                // IoThrottling: a byte of 2 is true
  r.U8(1).U32(0).U8(0).U32(3);  // VSSMode none, PriorityClass 3
  for (int i = 0; i < 2; ++i) r.U8(1).U32(0);
  r.U8(1).U8(0).U8(0).U32(9).U8(1).U32(0).U8(1).U8(0);  // FragmentationThreshold 9
  // A list is its count followed by that many texts.
  r.U8(0).U32(2).Text(u"C:\\tmp").Text(u"D:\\x");       // ExcludedFilesReplace
  r.U8(1).U32(0);                                       // ExcludedFilesAdd: an empty list
  return r.bytes;
}

TEST(ConsoleRecordsTest, TheRecordFormatsExamplesAndEveryResponseByteForByte) {
  CRecordingHandlers handlers;
  Bytes reply;
  // 14 27 00 00 is 10004, lowest byte first. Then come two texts, each with its length in UTF-16
  // units rather than bytes: 2 for "PC" and 3 for "abc".
  const Bytes remove = Hex("14 27 00 00 02 00 00 00 50 00 43 00 03 00 00 00 61 00 62 00 63 00 ");
  DispatchConsoleRequest(remove, reply, handlers);
  EXPECT_EQ(handlers.name, u"abc");
  EXPECT_EQ(handlers.console, u"PC");
  // 24 4e 00 00 is 20004, the request's 10004 plus 10000, and the four zero bytes are S_OK.
  EXPECT_EQ(reply, Hex("24 4e 00 00 00 00 00 00 "));
  handlers.result = E_INVALIDARG;
  DispatchConsoleRequest(remove, reply, handlers);
  // E_INVALIDARG is 0x80070057, lowest byte first. The reply buffer is used again, so the bytes of
  // the previous answer must be gone.
  EXPECT_EQ(reply, Hex("24 4e 00 00 57 00 07 80 "));
  handlers.result = S_OK;

  DispatchConsoleRequest(CRequest(ConsoleRequestCode::StopAllDrives, u"c").bytes, reply, handlers);
  EXPECT_EQ(reply, Hex("2d 4e 00 00 00 00 00 00 "));
  DispatchConsoleRequest(CRequest(ConsoleRequestCode::RenameSchedule, u"").Text(u"a").Text(u"b").bytes, reply,
                         handlers);
  EXPECT_EQ(handlers.name, u"a>b");
  DispatchConsoleRequest(CRequest(ConsoleRequestCode::StartDefragOnline, u"").Text(u"e:").U32(1).bytes, reply,
                         handlers);
  EXPECT_EQ(handlers.name, u"e:/1");

  DispatchConsoleRequest(CRequest(ConsoleRequestCode::GetDriveStatus, u"").bytes, reply, handlers);
  EXPECT_EQ(reply, Hex("2a 4e 00 00 00 00 00 00 02 00 00 00 03 00 00 00 43 00 3a 00 5c 00 02 00 00 00 "
                       "03 00 00 00 44 00 3a 00 5c 00 00 00 00 00 "));

  // A report: every list present, the empty ones as a count of 0.
  DispatchConsoleRequest(CRequest(ConsoleRequestCode::GetComputerReport, u"").bytes, reply, handlers);
  Bytes expected = Hex("29 4e 00 00 00 00 00 00 ");
  const Bytes computer = Hex("00 00 00 00 02 00 00 00 50 00 43 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  expected.insert(expected.end(), computer.begin(), computer.end());
  expected.insert(expected.end(), 32, 0);  // four dates of 0
  const Bytes volume =
      Hex("01 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 43 00 3a 00 5c 00 00 00 00 00 00 00 00 00 ");
  expected.insert(expected.end(), volume.begin(), volume.end());
  expected.insert(expected.end(), 32, 0);  // its four numbers
  expected.insert(expected.end(), 12, 0);  // three empty statistics lists
  // Two empty texts and three 32-bit numbers take 4 bytes each, which makes 20.
  expected.insert(expected.end(), 20, 0);  // the config row: two texts, three numbers
  expected.insert(expected.end(), 12, 0);  // three empty schedule lists
  EXPECT_EQ(reply, expected);
}

TEST(ConsoleRecordsTest, OptionalFieldsAndListsReadAsTheConsoleMeansThem) {
  CRecordingHandlers handlers;
  Bytes reply;
  DispatchConsoleRequest(ApplyConfiguration(), reply, handlers);
  // An ASSERT, because applied holds nothing of the request unless the handler was reached.
  ASSERT_EQ(handlers.calls, std::vector<std::string>{"apply"});
  const ApplyConfigurationRequest& a = handlers.applied;
  EXPECT_EQ(a.BootFilesOptimization, 1);
  EXPECT_FALSE(a.LogFilter.has_value());
  EXPECT_EQ(a.AutoUpdateStart, 45000.5);
  EXPECT_FALSE(a.AutoUpdateUrl.has_value());
  EXPECT_EQ(a.ProxyServerName, u"proxy");
  EXPECT_EQ(a.IoThrottling, true);
  EXPECT_EQ(a.PriorityClass, 3);
  EXPECT_EQ(a.FragmentationThreshold, 9u);
  EXPECT_EQ(a.ExcludedFilesReplace, (std::vector<std::u16string>{u"C:\\tmp", u"D:\\x"}));
  // Flag 1 settles it before the count of 0 matters: the field is absent, which is not the same as
  // an empty list.
  EXPECT_FALSE(a.ExcludedFilesAdd.has_value());

  CRequest put(ConsoleRequestCode::PutSchedule, u"");
  // The U32(1) after the data text is the item count, so it must match the items written behind
  // it: here one, with name, start, period and two more numbers.
  put.Text(u"Nightly").U8(1).U32(502).Text(u"odon=0").U32(1).Text(u"Item").F64(45000).U32(86400).U32(0).U32(0);
  DispatchConsoleRequest(put.bytes, reply, handlers);
  ASSERT_EQ(handlers.put.Items.size(), 1u);
  EXPECT_EQ(handlers.put.Items[0].Period, 86400);
  EXPECT_TRUE(handlers.put.Disabled);
}

TEST(ConsoleRecordsTest, UnknownCodesShortRecordsAndZeroUnitsNeverReachAHandler) {
  CRecordingHandlers handlers;
  Bytes reply;
  // 20002 is the code of a response, the one that answers ApplyConfiguration, and so no request.
  // With an unknown code there is no matching response code, and the reply stays empty.
  for (std::uint32_t code : {10001u, 10014u, 20002u}) {
    DispatchConsoleRequest(CRequest(code, u"").bytes, reply, handlers);
    EXPECT_TRUE(reply.empty()) << code;
  }
  // Half of a four-byte code: the request cannot be told, so it gets no answer either.
  DispatchConsoleRequest(Bytes{0x12, 0x27}, reply, handlers);
  EXPECT_TRUE(reply.empty());

  // Every cut of a complete request, down to its code alone, is refused
  // with E_INVALIDARG in its own response.
  const Bytes whole = ApplyConfiguration();
  // Starts at 4, the size of the code, since from there on the refusal can carry the matching
  // response code. It stops one byte short of the whole record, which would be accepted.
  for (size_t size = 4; size < whole.size(); ++size) {
    DispatchConsoleRequest(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), reply, handlers);
    ASSERT_EQ(reply, Hex("22 4e 00 00 57 00 07 80 ")) << size;
  }
  // Counts beyond what was received.
  DispatchConsoleRequest(CRequest(ConsoleRequestCode::DeleteSchedule, u"").U32(0x7FFFFFFF).bytes, reply, handlers);
  // The request announced 0x7FFFFFFF units and sent none of them.
  EXPECT_EQ(reply, Hex("24 4e 00 00 57 00 07 80 "));
  CRequest items(ConsoleRequestCode::PutSchedule, u"");
  // The last field announces 0xFFFFFFFF items with none behind it; taking the count at its word
  // would mean making room for some four billion of them.
  items.Text(u"n").U8(0).U32(502).Text(u"").U32(0xFFFFFFFF);
  DispatchConsoleRequest(items.bytes, reply, handlers);
  EXPECT_EQ(reply, Hex("23 4e 00 00 57 00 07 80 "));
  // A name holding U+0000 would cut the statements it reaches.
  DispatchConsoleRequest(CRequest(ConsoleRequestCode::DeleteSchedule, u"").Text(std::u16string(u"a\0b", 3)).bytes,
                         reply, handlers);
  // The explicit length of 3 is what keeps the zero unit in the text; built from the literal alone
  // it would end after "a".
  EXPECT_EQ(reply, Hex("24 4e 00 00 57 00 07 80 "));
  // Covers every request above at once, as calls is not cleared anywhere in this test.
  EXPECT_TRUE(handlers.calls.empty());

  // Bytes after a complete record are ignored.
  Bytes padded = CRequest(ConsoleRequestCode::StopDrive, u"").Text(u"C").bytes;
  // Comes after the check for no calls, because this request does reach a handler.
  padded.insert(padded.end(), {1, 2, 3});
  DispatchConsoleRequest(padded, reply, handlers);
  EXPECT_EQ(handlers.name, u"C");
}

}  // namespace

// A const object without an initialiser compiles only if its type gives its plain members a
// starting value or has a constructor of its own, so the declarations are part of the test.
TEST(AgentRows, NewRowsAreEmpty) {
  const ConsoleScheduleRuns runs;
  EXPECT_TRUE(runs.RunTimes.empty());
  const ConsoleScheduleItem item;
  EXPECT_EQ(item.Start, 0);
  EXPECT_EQ(item.Period, 0u);
}
