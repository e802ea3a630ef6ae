// The duplicate finder through COM, from the Nq2State.dll of the build: one
// object per process, what a subscriber hears of a scan, the start rule, the
// stored advice and results, and a Fix that deletes only the copies the
// advice offered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "Nq2State.h"
#include "common/notify/NotificationSlot.h"
#include "common/records/StateToolRecords.h"
#include "state/base/PathUtilities.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

using win::atl::CComPtr;

namespace {

// Falls back to the current directory when CALVORIX_BIN_DIR is unset. The path is normalised as
// text alone, so "./Nq2State.dll" becomes "Nq2State.dll".
std::filesystem::path BuildFile(const std::string& relative) {
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  return (std::filesystem::path(bin ? bin : ".") / relative).lexically_normal();
}

// One decoded record. Only a 2001 record fills text and percent; other records of four bytes or
// more fill value, and whatever a record does not carry stays zero or empty.
struct Heard {
  DWORD type = 0;
  LONG value = 0;
  std::u16string text;
  double percent = 0;
};

// Everything the slot gets until a record of `last_type`/`last_value` or a
// pause of the slot's time-out.
std::vector<Heard> Listen(CNotificationSlot& slot, DWORD last_type, LONG last_value) {
  std::vector<Heard> heard;
  NotificationRecord record;
  while (slot.Next(&record)) {
    Heard h;
    h.type = record.type;
    // A 2001 payload is a four-byte count of UTF-16 units, the text without a terminator, then an
    // eight-byte double. "Done " has 5 units, so its record is 4 + 10 + 8 = 22 bytes.
    if (record.type == 2001 && record.payload_size >= 4) {
      DWORD units = 0;
      std::memcpy(&units, record.payload, 4);
      if (record.payload_size != 4 + 2 * units + 8) ADD_FAILURE() << "2001 of " << record.payload_size << " bytes";
      h.text.assign(reinterpret_cast<const char16_t*>(record.payload + 4), units);
      // Copied rather than read through a pointer because the double need not be aligned: after
      // "Done " it starts at offset 14.
      std::memcpy(&h.percent, record.payload + 4 + 2 * units, 8);
    } else if (record.payload_size >= 4) {
      std::memcpy(&h.value, record.payload, 4);
    }
    heard.push_back(h);
    // The closing record is stored before the loop ends, so callers check heard.back() to tell a
    // real end from a time-out.
    if (h.type == last_type && h.value == last_value) break;
  }
  return heard;
}

// The caller owns the string and frees it with SysFreeString. Empty text gives a zero-length BSTR,
// not a null one.
BSTR Bstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// The finder's advice or results blob, read.
bool ReadReport(BSTR bstr, DuplicateGroupList& report) {
  // The BSTR carries binary data, so its length is taken in bytes; SysStringLen would give half of
  // it.
  return SUCCEEDED(ReadDuplicateGroupList(reinterpret_cast<const BYTE*>(bstr), SysStringByteLen(bstr), report));
}

// Changes the last-write time alone; the null arguments leave the creation and access times as
// they are. The 64-bit time is split into the low and high halves of a FILETIME.
void SetBrowsedWriteTime(const std::u16string& path, ULONGLONG time) {
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  SetFileTime(file.Get(), nullptr, nullptr, &written);
}

// Polls up to 1000 times with 10 ms between, so it gives up after about ten seconds. Busy is reset
// to -1 each round so that a call which writes nothing does not pass for idle.
bool WaitIdle(INq2MD5Browser* finder) {
  for (int i = 0; i < 1000; ++i) {
    LONG busy = -1;
    finder->get_BusyStatus(&busy);
    if (busy == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// The steps depend on their order: the refusals need a finder with nothing stored, the Fix needs
// the advice of the scan, and the results need the Fix.
TEST(MD5BrowserTest, ScanAdviceFixAndResultsThroughCom) {
  HMODULE server = LoadLibraryW(win::FromUtf8(BuildFile("Nq2State.dll").string()).c_str());
  ASSERT_NE(server, nullptr);
  auto register_server =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")));
  // Registration has to come before CoCreateInstance, which finds the library through the
  // registered class.
  ASSERT_EQ(register_server(), S_OK);

  const std::u16string top = FreshFolder(u"Com");
  // A fixed seed gives the same 3000 bytes in every run. The three files written from them are
  // equal, while d.txt differs already by its size of 40.
  std::mt19937 random(9);
  std::string copy(3000, '\0');
  for (auto& c : copy) c = static_cast<char>(random());
  for (const char16_t* name : {u"\\b.txt", u"\\a.txt", u"\\Sub Folder\\c.txt"}) MakeFile(top + name, copy);
  MakeFile(top + u"\\d.txt", 40);
  // This is 12.5 billion seconds after 1601, early in 1997, so a.txt is far older than the copies
  // just made. The advice is expected to name it as the group's file and the others as its
  // duplicates.
  SetBrowsedWriteTime(top + u"\\a.txt", 125000000000000000ull);

  CComPtr<INq2MD5Browser> finder, again;
  ASSERT_EQ(CoCreateInstance(CLSID_Nq2MD5Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INq2MD5Browser,
                             reinterpret_cast<void**>(&finder)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Nq2MD5Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INq2MD5Browser,
                             reinterpret_cast<void**>(&again)),
            S_OK);
  EXPECT_EQ(finder.get(), again.get()) << "one duplicate finder per process";

  BSTR none = nullptr;
  // Asked before any scan, while there is neither advice nor results to hand out.
  EXPECT_EQ(finder->GetAdvice(&none), E_UNEXPECTED);
  EXPECT_EQ(finder->GetResults(&none), E_UNEXPECTED);
  EXPECT_EQ(finder->AnalyzeAndFix(2), E_NOTIMPL);
  LONG options = 0;
  EXPECT_EQ(finder->get_RecyclerOptions(&options), S_OK);
  EXPECT_EQ(options, 0x38);

  // Split at the bars this is four parts, three of them empty. Only the folder is kept, so reading
  // the list back, through the other pointer, gives the bare path.
  BSTR folders = Bstr(u"||" + top + u"|");
  ASSERT_EQ(finder->put_SearchDirectories(folders), S_OK);
  SysFreeString(folders);
  BSTR joined = nullptr;
  ASSERT_EQ(again->get_SearchDirectories(&joined), S_OK);
  EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), top);
  SysFreeString(joined);

  CNotificationSlot slot(5000);
  ASSERT_TRUE(slot.IsOpen());
  BSTR computer = Bstr(u""), id = Bstr(slot.ConnectionId());
  // The subscription needs the open slot's id, and it must stand before Analyze or the opening
  // record of phase 1 could be missed.
  ASSERT_EQ(finder->Subscribe(computer, id), S_OK);

  // Analyze returns while the scan goes on, so the next two calls meet a run of priority 2.
  ASSERT_EQ(finder->Analyze(2), S_OK);
  EXPECT_EQ(finder->Analyze(2), HRESULT_FROM_WIN32(ERROR_BUSY)) << "a start at equal priority is refused";
  EXPECT_EQ(finder->Stop(1), HRESULT_FROM_WIN32(ERROR_BUSY)) << "a weaker stop is refused";
  const auto heard = Listen(slot, 2000, 3);
  // The shortest full run is the start, one "Scanning" step, "Done " and the end. Fewer records
  // would make the indexing below meaningless, so the test stops here.
  ASSERT_GE(heard.size(), 4u);
  EXPECT_EQ(heard.front().type, 2000u);
  EXPECT_EQ(heard.front().value, 1);
  EXPECT_EQ(heard[1].type, 2001u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(heard[1].text.rfind(u"Scanning ", 0), 0u) << win::ToUtf8(heard[1].text);
  // A folder with a short name is shown by its long path.
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [&](const Heard& h) { return h.text == u"Scanning " + top + u"\\Sub Folder"; }));
  EXPECT_EQ(heard[heard.size() - 2].text, u"Done ");
  EXPECT_EQ(heard[heard.size() - 2].percent, 100.0);
  EXPECT_EQ(heard.back().type, 2000u);
  EXPECT_EQ(heard.back().value, 3);
  // The end record alone is not taken as proof that the run is over; the stored advice is read
  // once the status is idle.
  ASSERT_TRUE(WaitIdle(finder));
  DATE last_run = 0;
  EXPECT_EQ(finder->get_LastRun(&last_run), S_OK);
  // A DATE counts days from 30 December 1899, and day 40000 falls in July 2009, so an unset zero
  // fails.
  EXPECT_GT(last_run, 40000.0);

  BSTR advice = nullptr;
  ASSERT_EQ(again->GetAdvice(&advice), S_OK);
  DuplicateGroupList report;
  ASSERT_TRUE(ReadReport(advice, report));
  SysFreeString(advice);
  EXPECT_TRUE(report.deletions.empty());
  ASSERT_EQ(report.groups.size(), 1u);
  const Md5FileDuplicateEntry& group = report.groups.front();
  // Turned into the long form first, so the comparison does not hang on which form of the path the
  // report holds.
  EXPECT_EQ(LongPathIfExists(group.file), top + u"\\a.txt");
  // Of three equal files one is the group's file and two are duplicates. The size is that of a
  // single copy, 3000, not the 9000 of all three.
  ASSERT_EQ(group.duplicates.size(), 2u);
  EXPECT_EQ(group.size, 3000u);

  // The copy b.txt, asked for twice among a kept file, a file of no group
  // and a path the advice never named: only the copy goes.
  const std::u16string chosen = LongPathIfExists(group.duplicates.front());
  EXPECT_EQ(chosen, top + u"\\b.txt");
  // Four parts are not empty: b.txt, a.txt, d.txt and the system folder. The empty ones leave no
  // record, which is why the results below hold four deletions.
  BSTR fix = Bstr(chosen + u"||" + top + u"\\a.txt|" + top + u"\\d.txt|C:\\Windows\\system32\\|");
  ASSERT_EQ(finder->Fix(fix, 2), S_OK);
  SysFreeString(fix);
  const auto deleting = Listen(slot, 2000, 3);
  ASSERT_TRUE(WaitIdle(finder));
  ASSERT_GE(deleting.size(), 4u);
  EXPECT_EQ(deleting[1].text, u"Deleting " + chosen);
  EXPECT_FALSE(Exists(top + u"\\b.txt"));
  for (const char16_t* stays : {u"\\a.txt", u"\\d.txt", u"\\Sub Folder\\c.txt"}) EXPECT_TRUE(Exists(top + stays));

  BSTR results = nullptr;
  ASSERT_EQ(finder->GetResults(&results), S_OK);
  ASSERT_TRUE(ReadReport(results, report));
  SysFreeString(results);
  // The list still held the advice's group before this read, so an empty one also shows that
  // reading replaces the old content.
  EXPECT_TRUE(report.groups.empty());
  ASSERT_EQ(report.deletions.size(), 4u);
  const DeletedFileRecord& deleted = report.deletions.front();
  EXPECT_EQ(deleted.path, chosen);
  EXPECT_EQ(deleted.error, 0u);
  EXPECT_EQ(deleted.size, 3000u);
  // The three refused paths are reported too, each with access denied and a size of all one bits
  // in place of a byte count.
  for (auto refused = std::next(report.deletions.begin()); refused != report.deletions.end(); ++refused) {
    EXPECT_EQ(refused->error, DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(refused->size, ~0ull);
  }
  EXPECT_EQ(finder->GetAdvice(&none), E_UNEXPECTED) << "storing the results lets the advice go";

  EXPECT_EQ(finder->UnSubscribe(computer, id), S_OK);
  // The first call removed this pair, so a second finds nothing to remove.
  EXPECT_EQ(finder->UnSubscribe(computer, id), E_FAIL);
  SysFreeString(computer);
  SysFreeString(id);
  // With nothing running, even the lowest priority used here may call Stop.
  EXPECT_EQ(finder->Stop(0), S_OK);
  finder.Release();
  again.Release();
}

TEST(MD5BrowserTest, AStoppedOrPreemptedScanKeepsTheStoredReport) {
  HMODULE server = LoadLibraryW(win::FromUtf8(BuildFile("Nq2State.dll").string()).c_str());
  ASSERT_NE(server, nullptr);
  auto register_server =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")));
  ASSERT_EQ(register_server(), S_OK);
  const std::u16string top = FreshFolder(u"Many");
  // Enough files that a scan is still collecting when the next call comes.
  for (int i = 0; i < 5000; ++i)
    MakeFile(
        top + u"\\D" + win::FromUtf8(std::to_string(i / 100)) + u"\\F" + win::FromUtf8(std::to_string(i)) + u".TXT",
        10 + i % 7);

  CComPtr<INq2MD5Browser> finder;
  ASSERT_EQ(CoCreateInstance(CLSID_Nq2MD5Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INq2MD5Browser,
                             reinterpret_cast<void**>(&finder)),
            S_OK);
  BSTR folders = Bstr(top);
  ASSERT_EQ(finder->put_SearchDirectories(folders), S_OK);
  SysFreeString(folders);
  CNotificationSlot slot(5000);
  BSTR computer = Bstr(u"."), id = Bstr(slot.ConnectionId());
  ASSERT_EQ(finder->Subscribe(computer, id), S_OK);
  BSTR before = nullptr;
  // The finder is shared by the whole process, so an earlier test may have left advice in it. The
  // answer is remembered, not assumed, and must be the same after the stopped scan.
  const HRESULT stored_before = finder->GetAdvice(&before);
  if (before) SysFreeString(before);

  // Stopped at once: phase 2, no advice stored.
  ASSERT_EQ(finder->Analyze(1), S_OK);
  // A stop of equal priority is accepted, unlike a start of equal priority.
  EXPECT_EQ(finder->Stop(1), S_OK);
  auto heard = Listen(slot, 2000, 2);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().value, 1);
  EXPECT_EQ(heard.back().type, 2000u);
  EXPECT_EQ(heard.back().value, 2);
  ASSERT_TRUE(WaitIdle(finder));
  BSTR after = nullptr;
  EXPECT_EQ(finder->GetAdvice(&after), stored_before);
  if (after) SysFreeString(after);

  // A stronger start stops the running scan and then runs to its end.
  ASSERT_EQ(finder->Analyze(1), S_OK);
  ASSERT_EQ(finder->Analyze(2), S_OK);
  // Listens for phase 3, because the phase 2 of the displaced scan arrives midway and would end
  // the listening too early.
  heard = Listen(slot, 2000, 3);
  std::vector<LONG> phases;
  for (const auto& h : heard)
    if (h.type == 2000) phases.push_back(h.value);
  // Start and stop of the weaker scan, then start and end of the stronger one; the two runs do not
  // interleave.
  EXPECT_EQ(phases, (std::vector<LONG>{1, 2, 1, 3}));
  ASSERT_TRUE(WaitIdle(finder));
  BSTR advice = nullptr;
  ASSERT_EQ(finder->GetAdvice(&advice), S_OK);
  DuplicateGroupList report;
  ASSERT_TRUE(ReadReport(advice, report));
  SysFreeString(advice);
  // Sizes run from 10 + 0 to 10 + 6: files 0 and 7 both have 10 bytes and share a group, file 6
  // has 16.
  EXPECT_EQ(report.groups.size(), 7u);  // one group per size
  finder->UnSubscribe(computer, id);
  SysFreeString(computer);
  SysFreeString(id);
}

// A FIFO another account put among the files, in a folder reached through
// a junction (its files opened by their paths), beside an empty file of its
// size: the scan ends as ever, with the group of the plain copies, and the
// log names the FIFO as a file left because it is no plain file.
TEST(MD5BrowserTest, AFifoAmongTheFilesIsLeftAndLogged) {
  for (const char* library : {"Nq2Utils.dll", "Nq2State.dll"}) {
    HMODULE module = LoadLibraryW(win::FromUtf8(BuildFile(library).string()).c_str());
    ASSERT_NE(module, nullptr) << library;
    auto register_server =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_EQ(register_server(), S_OK) << library;
  }
  // The log writes once the installer's product key is there.
  HKEY product = nullptr;
  // An existing key is simply opened, so a repeated run passes. Only the key's presence matters,
  // hence the handle is closed at once.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &product, nullptr),
            0);
  RegCloseKey(product);
  const std::u16string top = FreshFolder(u"ComPipes");
  const std::u16string outside = FreshFolder(u"ComPipesOutside");
  std::mt19937 random(13);
  std::string copy(2000, '\0');
  for (auto& c : copy) c = static_cast<char>(random());
  for (const char16_t* name : {u"\\a.txt", u"\\b.txt"}) MakeFile(outside + name, copy);
  MakeFile(outside + u"\\empty.txt", "");
  MakeJunction(top + u"\\joined", outside);
  std::filesystem::path fifo;
  // mkfifo is a call of the host system and needs the host's path, not the Windows one.
  ASSERT_EQ(win::fs::HostPathOf(outside, &fifo), 0u);
  fifo /= "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);

  CComPtr<INq2MD5Browser> finder;
  ASSERT_EQ(CoCreateInstance(CLSID_Nq2MD5Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INq2MD5Browser,
                             reinterpret_cast<void**>(&finder)),
            S_OK);
  BSTR folders = Bstr(top);
  ASSERT_EQ(finder->put_SearchDirectories(folders), S_OK);
  SysFreeString(folders);
  CNotificationSlot slot(5000);
  BSTR computer = Bstr(u"."), id = Bstr(slot.ConnectionId());
  ASSERT_EQ(finder->Subscribe(computer, id), S_OK);
  {
    // Opening a FIFO for reading can block until a writer comes, so the rescue is in place before
    // the scan starts.
    CFifoRescue rescue({fifo});
    ASSERT_EQ(finder->Analyze(2), S_OK);
    Listen(slot, 2000, 3);
    // A failure here must not leave the test, so that rescue.Finish() is still reached.
    EXPECT_TRUE(WaitIdle(finder)) << "the scan does not end: it waits on the FIFO";
    EXPECT_TRUE(rescue.Finish()) << "the scan waited on a FIFO";
  }
  BSTR advice = nullptr;
  ASSERT_EQ(finder->GetAdvice(&advice), S_OK);
  DuplicateGroupList report;
  ASSERT_TRUE(ReadReport(advice, report));
  SysFreeString(advice);
  // Only a.txt and b.txt form a group, one as its file and one as its duplicate; the empty file
  // belongs to none.
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(report.groups.front().duplicates.size(), 1u);

  std::vector<std::u16string> logged;
  for (const auto& entry : win::eventlog::ReadLog(u"Application"))
    if (entry.source == u"Nq2State" && entry.event_id == 0x400000C8 && !entry.strings.empty())
      logged.push_back(entry.strings[0]);
  // Comparing the whole list demands exactly one such entry, so a skipped plain or empty file
  // would fail as well. The path runs through the junction, as the scan reached it, not through
  // the outside folder.
  EXPECT_EQ(logged, (std::vector<std::u16string>{u"Skipped " + top +
                                                 u"\\joined\\pipe.txt because it is a pipe, a socket or a device, "
                                                 u"not a file."}));
  finder->UnSubscribe(computer, id);
  SysFreeString(computer);
  SysFreeString(id);
}
