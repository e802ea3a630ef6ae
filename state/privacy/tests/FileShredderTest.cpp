// The file shredder through COM, loaded from Nq2State.dll as the main
// program loads it: the records a run sends, the results, stopping, the
// start rule; files of a folder drive and of an image drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>

#include "Nq2State.h"
#include "common/bytes/ByteReader.h"
#include "common/notify/NotificationRecord.h"
#include "common/notify/NotificationSlot.h"
#include "state/privacy/FileShredder.h"
#include "state/privacy/tests/PrivacyTestMachine.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Drives the shredder the way a client does: the fixture loads the DLL, creates the object through
// its class factory and subscribes a notification slot before a run starts. Fix starts a run whose
// progress arrives as records in that slot; ReadRun collects them up to the closing record, and
// only then does Results fetch the serialized outcome. Expected results are built with Before,
// which has to read a file's time and size while the file still exists. Comparisons are made on
// whole record lists and whole result bytes, so a change in order or layout shows up too.
struct Record {
  uint32_t type = 0;
  int32_t value = 0;
  std::u16string text;
  bool operator==(const Record&) const = default;
};

// Lets GoogleTest print a readable record when a comparison fails, for example 2006/100 "Done ".
std::ostream& operator<<(std::ostream& out, const Record& record) {
  return out << record.type << "/" << record.value << " \"" << win::ToUtf8(record.text) << "\"";
}

class FileShredderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the environment variable the DLL is looked for in the current directory.
    const char* bin = std::getenv("CALVORIX_BIN_DIR");
    const std::filesystem::path dll = std::filesystem::path(bin ? bin : ".") / "Nq2State.dll";
    m_module = LoadLibraryW(win::FromUtf8(dll.lexically_normal().string()).c_str());
    ASSERT_NE(m_module, nullptr);
    // GetProcAddress returns an untyped function pointer, so this signature has to match the DLL's
    // export exactly; the compiler cannot check it.
    auto get_class_object = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    ASSERT_NE(get_class_object, nullptr);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(get_class_object(CLSID_Nq2FileShredder, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_INq2FileShredder, reinterpret_cast<void**>(&m_shredder)), S_OK);
    // The slot must be open before its connection id is handed over, and the subscription must
    // precede Fix, or the first records of a run would be missed.
    ASSERT_TRUE(m_slot.IsOpen());
    ASSERT_EQ(m_shredder->Subscribe(CComBSTR(u""), CComBSTR(m_slot.ConnectionId())), S_OK);
  }
  void TearDown() override {
    m_shredder.Release();
    // The library stays loaded: the platform's loader may keep it anyway.
  }

  // The records of one run, up to its final 2000 record.
  std::vector<Record> ReadRun() {
    std::vector<Record> records;
    NotificationRecord record;
    while (m_slot.Next(&record)) {
      Record r;
      r.type = record.type;
      CByteReader reader(record.payload, record.payload_size);
      // A payload starts with a 32-bit value; in a 2006 record the text follows it, so the reading
      // order matters.
      EXPECT_TRUE(reader.I32(&r.value));
      if (record.type == 2006) {
        EXPECT_TRUE(reader.Text(&r.text));
      }
      records.push_back(r);
      // Type 2000 both opens and closes a run. The value 13 marks the start and must not end the
      // loop; the tests below see 15 after a finished run and 14 after a stopped one.
      if (record.type == 2000 && r.value != 13) break;
    }
    return records;
  }
  std::vector<BYTE> Results() {
    BSTR bytes = nullptr;
    EXPECT_EQ(m_shredder->GetResults(&bytes), S_OK);
    // The BSTR carries raw bytes rather than text, so its size is taken in bytes; SysStringLen
    // would give half of it.
    std::vector<BYTE> out(reinterpret_cast<BYTE*>(bytes), reinterpret_cast<BYTE*>(bytes) + SysStringByteLen(bytes));
    SysFreeString(bytes);
    return out;
  }
  // Builds the expected result entry from the file's present state, so for a file that will be
  // shredded it must be called before Fix.
  ShredResult Before(const std::u16string& path, HRESULT result) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    const FILETIME& written = data.ftLastWriteTime;
    // Each high half is widened before the shift, because shifting a 32-bit value by 32 bits is
    // undefined.
    return {path, (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime,
            (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, result};
  }

  HMODULE m_module = nullptr;
  CComPtr<INq2FileShredder> m_shredder;
  CNotificationSlot m_slot{10000};
};

TEST_F(FileShredderTest, EmptyListsAreRefusedAndThereIsNoAnalysis) {
  BSTR none = nullptr;
  // Before a first run there are no results to give, and the call says so with an error instead of
  // an empty buffer.
  EXPECT_EQ(m_shredder->GetResults(&none), E_INVALIDARG);
  // Separators alone name no file, so such lists are refused just like an empty one.
  for (const char16_t* text : {u"", u"|", u"|||"}) EXPECT_EQ(m_shredder->Fix(CComBSTR(text), 2), E_INVALIDARG);
  EXPECT_EQ(m_shredder->Fix(nullptr, 2), E_INVALIDARG);
  EXPECT_EQ(m_shredder->Analyze(2), E_NOTIMPL);
  EXPECT_EQ(m_shredder->AnalyzeAndFix(2), E_NOTIMPL);
  EXPECT_EQ(m_shredder->GetAdvice(&none), E_NOTIMPL);
  EXPECT_EQ(m_shredder->get_BusyStatus(nullptr), E_INVALIDARG);
  // Empty pieces between, before and after separators are dropped.
  EXPECT_EQ(SplitShredList(u"|a||b|"), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(FileShredderTest, ARunShredsEveryFileAndReportsEachOne) {
  const std::u16string folder = FreshFolder("shred");
  // The %1 in the name would come out changed if the progress text were passed through a message
  // formatter together with the path. The third file is empty, so there is no content to
  // overwrite, yet it must still be deleted and reported.
  const std::u16string a = folder + u"\\a.txt", b = folder + u"\\b%1.bin", c = folder + u"\\c.dat";
  WriteHostFile(a, std::string(2500, 'a'));
  WriteHostFile(b, std::string(100000, 'b'));
  WriteHostFile(c, "");
  const std::list<ShredResult> expected = {Before(a, S_OK), Before(b, S_OK), Before(c, S_OK)};

  // The doubled and the trailing separator must not add entries, or the percentages below would be
  // shares of five instead of three.
  ASSERT_EQ(m_shredder->Fix(CComBSTR(a + u"|" + b + u"||" + c + u"|"), 2), S_OK);
  const std::vector<Record> records = ReadRun();
  // Progress is the share of files done, cut to a whole number: 1 of 3 gives 33, 2 of 3 gives 66
  // and 3 of 3 gives 100.
  const std::vector<Record> wanted = {
      {2000, 13, u""},
      {2006, 0, u"Started"},
      {2006, 33, u"file " + a + u" processed"},
      {2006, 66, u"file " + b + u" processed"},
      {2006, 100, u"file " + c + u" processed"},
      {2006, 100, u"Done "},
      {2000, 15, u""},
  };
  EXPECT_EQ(records, wanted);
  for (const auto& path : {a, b, c}) EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Results(), WriteShredResults(expected));
  DATE last_run = 0;
  EXPECT_EQ(m_shredder->get_LastRun(&last_run), S_OK);
  EXPECT_GT(last_run, 0.0);
}

TEST_F(FileShredderTest, MissingFilesAndFoldersAreListedWithTheirErrors) {
  const std::u16string folder = FreshFolder("errors");
  const std::u16string missing = folder + u"\\gone.txt";
  // The run starts although neither entry can be shredded: errors of single entries go into the
  // results, not into the return value of Fix.
  ASSERT_EQ(m_shredder->Fix(CComBSTR(missing + u"|" + folder), 2), S_OK);
  ReadRun();
  const std::vector<BYTE> results = Results();
  // A file that cannot be found has no time or size to report, so the entry holds 0 and -1. The
  // folder keeps its real time and size, fails with E_FAIL and stays on disk.
  std::list<ShredResult> expected = {{missing, {}, -1, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                                     Before(folder, E_FAIL)};
  EXPECT_EQ(results, WriteShredResults(expected));
  EXPECT_TRUE(Exists(folder));
}

TEST_F(FileShredderTest, AStoppedRunKeepsThePreviousResults) {
  const std::u16string folder = FreshFolder("stop");
  const std::u16string first = folder + u"\\first.txt";
  WriteHostFile(first, "x");
  ASSERT_EQ(m_shredder->Fix(CComBSTR(first), 2), S_OK);
  ReadRun();
  // A finished run leaves a known set of results, against which the stopped run is compared.
  const std::vector<BYTE> previous = Results();

  std::u16string list;
  // 400 files of 65536 bytes make 25 MiB of work, so that the stop request arrives while files are
  // still waiting.
  for (int i = 0; i < 400; ++i) {
    const std::u16string path = folder + u"\\many" + win::FromUtf8(std::to_string(i));
    WriteHostFile(path, std::string(65536, 'm'));
    list += path + u"|";
  }
  ASSERT_EQ(m_shredder->Fix(CComBSTR(list), 1), S_OK);
  NotificationRecord record;
  // Waiting for the start record ensures that the run is under way before the calls that must be
  // refused as busy.
  ASSERT_TRUE(m_slot.Next(&record));  // 2000/13
  EXPECT_EQ(m_shredder->Fix(CComBSTR(first), 1), HRESULT_FROM_WIN32(ERROR_BUSY)) << "equal priority";
  // A stop request below the run's priority of 1 is refused; one of equal priority is accepted.
  // Starting another run at equal priority is not.
  EXPECT_EQ(m_shredder->Stop(0), HRESULT_FROM_WIN32(ERROR_BUSY));
  ASSERT_EQ(m_shredder->Stop(1), S_OK);
  std::vector<Record> rest = ReadRun();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), (Record{2000, 14, u""}));
  // A full run would send at least one record for each of the 400 files, so fewer shows that it
  // ended early.
  EXPECT_LT(rest.size(), 400u);
  EXPECT_EQ(Results(), previous);
  // The worker clears its busy status after its last record.
  LONG busy = -1;
  // Polls for at most 2000 x 5 ms, about ten seconds, so a status that never clears fails the test
  // instead of hanging it.
  for (int i = 0; i < 2000 && busy != 0; ++i) {
    EXPECT_EQ(m_shredder->get_BusyStatus(&busy), S_OK);
    if (busy != 0) Sleep(5);
  }
  EXPECT_EQ(busy, 0);
}

// Files on an image drive are read-only through the file API here: the
// shredder reports that it could not write them and the volume keeps them,
// byte for byte, as the file system's own tools read them.
TEST_F(FileShredderTest, FilesOfAnImageDriveAreKeptWhenTheyCannotBeWritten) {
  const std::filesystem::path image = HostOf(FreshFolder("image")) / "d.img";
  // Builds an 8 MiB FAT16 volume with one file in it using the host's own tools, so the content
  // does not depend on the code under test.
  const std::string make = "truncate -s 8M '" + image.string() + "' && mkfs.fat -F 16 -s 1 '" + image.string() +
                           "' >/dev/null && printf 'secret data' > '" + image.string() + ".src' && " +
                           "MTOOLS_SKIP_CHECK=1 mcopy -i '" + image.string() + "' '" + image.string() +
                           ".src' ::/SECRET.TXT";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(win::fs::AttachDrive('d', image), 0u);
  ASSERT_EQ(m_shredder->Fix(CComBSTR(u"D:\\SECRET.TXT"), 2), S_OK);
  const std::vector<Record> records = ReadRun();
  ASSERT_FALSE(records.empty());
  // The run still ends as finished; the failed write shows only in the file's own result.
  EXPECT_EQ(records.back(), (Record{2000, 15, u""}));
  // The overwrite's first write is refused; nothing is marked for deletion.
  std::list<ShredResult> expected = {Before(u"D:\\SECRET.TXT", HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT))};
  EXPECT_EQ(Results(), WriteShredResults(expected));
  // The file is read back from the image directly: grep -x demands that the whole line match, and
  // fsck.fat -n checks the volume without changing it.
  const std::string read_back = "MTOOLS_SKIP_CHECK=1 mtype -i '" + image.string() +
                                "' ::/SECRET.TXT | grep -qx 'secret data'" + " && fsck.fat -n '" + image.string() +
                                "' >/dev/null";
  EXPECT_EQ(std::system(read_back.c_str()), 0);
  // The drive letter is process-wide state, so it is given back for the tests that follow.
  win::fs::DetachDrive('d');
}

}  // namespace
