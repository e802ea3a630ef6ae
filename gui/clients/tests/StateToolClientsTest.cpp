// The state-tool clients against the real tools of a test machine: the
// duplicate finder and the file shredder in this process, the
// temporary-file cleaner in the agent; records written with the suite's
// own subscriber set for the listener's decoding rules.
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/bytes/ByteWriter.h"
#include "common/notify/SubscriberSet.h"
#include "common/notify/ToolNotification.h"
#include "gui/clients/Nq2DuplicateScannerInterface.h"
#include "gui/clients/Nq2FileShredderInterface.h"
#include "gui/clients/Nq2TempRecycleCleanInterface.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

// What a client signalled, in order, received in the GUI thread.
class CSignalLog : public QObject {
 public:
  // Queued connections run the lambdas from the event loop of the log's own thread, so the lines
  // need no lock. They only fill while that loop runs, which the QTRY macros see to as they wait.
  explicit CSignalLog(CNqStateBaseInterface* client) {
    connect(
        client, &CNqStateBaseInterface::Started, this, [this] { lines << "Started"; }, Qt::QueuedConnection);
    connect(
        client, &CNqStateBaseInterface::Stopped, this, [this] { lines << "Stopped"; }, Qt::QueuedConnection);
    connect(
        client, &CNqStateBaseInterface::Finished, this, [this] { lines << "Finished"; }, Qt::QueuedConnection);
    // The result is written as a signed decimal: 0x80070005 becomes "Failed -2147024891".
    connect(
        client, &CNqStateBaseInterface::Failed, this, [this](HRESULT hr) { lines << QString("Failed %1").arg(hr); },
        Qt::QueuedConnection);
    connect(
        client, &CNqStateBaseInterface::Progress, this,
        [this](QString text, int percent) { lines << QString("Progress %1 %2").arg(percent).arg(text); },
        Qt::QueuedConnection);
  }
  bool Has(const QString& line) const { return lines.contains(line); }
  QStringList lines;
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, all on the one machine that
// initTestCase starts. The tests share its disk, so each works in folders of its own.
class StateToolClientsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  // Records of other tools' codes, and the finder's text with its percent
  // truncated: the suite's own writer sends them to the client's slot.
  void theListenerDecodesEachClientsOwnRecords() {
    CNq2DuplicateScannerInterface finder;
    CNq2FileShredderInterface shredder;
    QCOMPARE(finder.Init(), S_OK);
    QCOMPARE(shredder.Init(), S_OK);
    CSignalLog finder_log(&finder), shredder_log(&shredder);
    // One writer is subscribed to both clients, so each broadcast reaches both. What a log lacks
    // is then a record its client passed over.
    CSubscriberSet writer;
    QCOMPARE(writer.Subscribe(u"", finder.ConnectionId(), ::geteuid()), S_OK);
    QCOMPARE(writer.Subscribe(u"", shredder.ConnectionId(), ::geteuid()), S_OK);
    std::vector<BYTE> text_record;
    CByteWriter out(text_record);
    // The finder's record carries the text before the percent, and the percent is a double; 99.9
    // has to arrive as 99, not rounded up to 100.
    out.U32(kDuplicateTextNumber);
    out.Text(u"Scanning D:\\a");
    out.F64(99.9);
    std::vector<BYTE> cut = text_record;
    cut.resize(cut.size() - 1);  // its percent cut short: nothing
    std::vector<BYTE> shred_text;
    CByteWriter shred(shred_text);
    // The shredder's record has the other order: an integer percent first, then the text.
    shred.U32(kShredProgress);
    shred.U32(40);
    shred.Text(u"file x processed");
    // The two phase records each belong to one tool and must show in that client's log alone,
    // while the state value is common and appears in both as Failed.
    for (const auto& record : {SerializeToolNotification(kStatePhase, kShredStarted), cut, text_record, shred_text,
                               SerializeToolNotification(kStateValue, static_cast<int32_t>(0x80070005)),
                               SerializeToolNotification(kStatePhase, kDuplicatesFinished)})
      writer.Broadcast(record);
    // Waits for the last line expected in each log, so that the exact comparisons below do not run
    // on a half-filled one.
    QTRY_VERIFY_WITH_TIMEOUT(finder_log.Has("Finished") && shredder_log.Has("Failed -2147024891"), 30000);
    QCOMPARE(finder_log.lines, (QStringList{"Progress 99 Scanning D:\\a", "Failed -2147024891", "Finished"}));
    QCOMPARE(shredder_log.lines, (QStringList{"Started", "Progress 40 file x processed", "Failed -2147024891"}));
  }

  // A scan's busy drives, its groups, and a deletion of the copies the
  // scan offered: sent in group order, then gone from the disk.
  void duplicatesAreScannedAndTheirCopiesDeleted() {
    CNq2DuplicateScannerInterface finder;
    QCOMPARE(finder.Init(), S_OK);
    CSignalLog log(&finder);
    MakeFile(u"C:\\Dup\\keep1.txt", "same one");
    MakeFile(u"C:\\Dup\\a.txt", "same one");
    MakeFile(u"C:\\Dup\\Sub\\b.txt", "same one");
    MakeFile(u"C:\\Dup2\\keep2.txt", "same two!");
    MakeFile(u"C:\\Dup2\\c.txt", "same two!");
    // Drive D: is named twice and first, yet the busy drives come out as "C:|D:": each drive once,
    // and not in the order given.
    QCOMPARE(finder.SetSearchDirectories({u"D:\\Nowhere", u"C:\\Dup", u"D:\\Other"}), S_OK);
    QCOMPARE(finder.PrepareScanBusyDrives(), S_OK);
    win::atl::CComPtr<INQ2Tool> tool;
    QCOMPARE(finder.GetToolInterface(&tool), S_OK);
    // Asks the tool itself for the property, to see the joined string that the client stored
    // there.
    win::atl::CComQIPtr<INq2MD5Browser> raw(tool);
    win::atl::CComBSTR busy;
    QCOMPARE(raw->get_BusyDrives(&busy), S_OK);
    QCOMPARE(QString::fromStdU16String(busy.str()), QString("C:|D:"));
    bool is_busy = false;
    QCOMPARE(finder.IsDriveBusy(u"D:", &is_busy), S_OK);
    QVERIFY(is_busy);

    QCOMPARE(finder.SetSearchDirectories({u"C:\\Dup", u"C:\\Dup2"}), S_OK);
    QCOMPARE(finder.SetCategoryExtensions({u".txt"}, 0), S_OK);
    QCOMPARE(finder.SetCategoryValue(true, 0), S_OK);
    // The bar is refused inside an extension, and a category index of 5 gives E_FAIL. The getter
    // that fails must leave the caller's list untouched, hence the "x" put in beforehand.
    QCOMPARE(finder.SetCategoryExtensions({u"a|b"}, 0), E_INVALIDARG);
    QCOMPARE(finder.SetCategoryValue(true, 5), E_FAIL);
    std::list<std::u16string> none{u"x"};
    QCOMPARE(finder.GetCategoryExtensions(&none, 5), E_FAIL);
    QCOMPARE(none, std::list<std::u16string>{u"x"});
    QCOMPARE(finder.Analyze(2), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.Has("Finished"), 60000);
    DuplicateGroupList advice;
    QCOMPARE(finder.GetAdvice(&advice), S_OK);
    QCOMPARE(advice.groups.size(), size_t{2});
    std::list<std::u16string> offered;
    // Each group names one file to keep and lists the others as duplicates: three files of "same
    // one" offer two, two of "same two!" offer one, together three.
    for (const auto& group : advice.groups)
      offered.insert(offered.end(), group.duplicates.begin(), group.duplicates.end());
    QCOMPARE(offered.size(), size_t{3});

    // The finder's pass ends a moment after it reports the end.
    QTRY_VERIFY_WITH_TIMEOUT(Idle(finder), 60000);
    // Without this the "Finished" of the scan would end the next wait at once, before the deletion
    // is done.
    log.lines.clear();
    QCOMPARE(finder.DeleteDuplicates(advice), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.Has("Finished"), 60000);
    DuplicateGroupList results;
    QCOMPARE(finder.GetResults(&results), S_OK);
    std::list<std::u16string> deleted;
    for (const auto& entry : results.deletions) {
      QCOMPARE(entry.error, 0u);
      deleted.push_back(entry.path);
      QVERIFY(!fs::exists(Host(entry.path)));
    }
    QCOMPARE(deleted, offered);
    // The file each group is built around must outlive the deletion of its copies.
    for (const auto& group : advice.groups) QVERIFY(fs::exists(Host(group.file)));
    // A disconnected client answers further calls with E_UNEXPECTED.
    finder.Disconnect();
    QCOMPARE(finder.SetSearchDirectories({}), E_UNEXPECTED);
  }

  // Two files of a folder drive, and one that vanished. (The test
  // machine's image drive is the engine's: write-protected here.)
  void shreddingReportsEachFile() {
    CNq2FileShredderInterface shredder;
    // Before Init there is no tool to stop, which this client reports as E_POINTER.
    QCOMPARE(shredder.Stop(2), E_POINTER);
    QCOMPARE(shredder.Init(), S_OK);
    CSignalLog log(&shredder);
    const std::u16string image = u"C:\\Shred\\secret.doc";
    MakeFile(image, "top secret");
    MakeFile(u"C:\\Shred\\letter.doc", "dear");
    // One path holding a bar is enough to have the call refused.
    QCOMPARE(shredder.ShredFiles({u"C:\\Shred\\a|b.doc"}), E_INVALIDARG);
    // The third file is never created. Its failure must stay in its own result, with the run still
    // reaching Finished and the other two files shredded.
    QCOMPARE(shredder.ShredFiles({image, u"C:\\Shred\\letter.doc", u"C:\\Shred\\vanished.doc"}), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.Has("Finished"), 60000);
    std::list<ShredResult> results;
    QCOMPARE(shredder.GetResults(&results), S_OK);
    QCOMPARE(results.size(), size_t{3});
    // The results are read in the order the files were passed. The first has the 10 bytes of "top
    // secret"; the missing file has size -1 and a failed result.
    auto at = results.begin();
    QCOMPARE(at->size, int64_t{10});
    QCOMPARE(at->result, S_OK);
    QCOMPARE(GetFileAttributesW(image.c_str()), INVALID_FILE_ATTRIBUTES);
    ++at;
    QCOMPARE(at->result, S_OK);
    QVERIFY(!fs::exists(Host(u"C:\\Shred\\letter.doc")));
    ++at;
    QCOMPARE(at->size, int64_t{-1});
    QVERIFY(FAILED(at->result));
    QCOMPARE(log.lines.front(), QString("Started"));
  }

  // The agent's cleaner: options, an analysis of a temporary folder, the advice sent back, and the results.
  void temporaryFilesAreAnalysedAndCleaned() {
    CNq2TempRecycleCleanInterface cleaner;
    bool on = false;
    // The cleaner answers a call before Init with E_UNEXPECTED.
    QCOMPARE(cleaner.IsCleanTempFiles(&on), E_UNEXPECTED);
    QCOMPARE(cleaner.Init(), S_OK);
    CSignalLog log(&cleaner);
    const std::u16string drive = u"C:\\";
    MakeFile(drive + u"Temp\\a.tmp", "12345");
    MakeFile(drive + u"Temp\\b.tmp", "12345");
    QCOMPARE(cleaner.SetTempDirectories({drive + u"Temp"}), S_OK);
    QCOMPARE(cleaner.SetDrives({drive}), S_OK);
    // The refused list must not replace the drives set just before, as GetDrives then shows.
    QCOMPARE(cleaner.SetDrives({drive + u"|C:\\"}), E_INVALIDARG);
    std::list<std::u16string> drives;
    QCOMPARE(cleaner.GetDrives(&drives), S_OK);
    QCOMPARE(drives, std::list<std::u16string>{drive});
    // 3 sets both options. Taking the recycle bin's bit 1 away leaves 2, so temporary files must
    // still read as on.
    QCOMPARE(cleaner.SetOptionBits(3), S_OK);
    QCOMPARE(cleaner.SetCleanRecycleBin(false), S_OK);
    QCOMPARE(cleaner.IsCleanRecycleBin(&on), S_OK);
    QVERIFY(!on);
    QCOMPARE(cleaner.IsCleanTempFiles(&on), S_OK);
    QVERIFY(on);
    QCOMPARE(cleaner.Analyze(2), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.Has("Finished"), 60000);
    QCOMPARE(log.lines.front(), QString("Started"));
    std::list<TempDriveAdvice> advice;
    QCOMPARE(cleaner.GetAdvice(&advice), S_OK);
    QCOMPARE(advice.size(), size_t{1});
    QCOMPARE(advice.front().files.size(), size_t{2});
    QCOMPARE(advice.front().recycleBinFound, BYTE{0});

    // The clean goes by the advice it is handed, not by what the analysis found: of two files one
    // is left in the list, and one deletion is reported.
    advice.front().files.pop_back();  // the user keeps one
    QTRY_VERIFY_WITH_TIMEOUT(Idle(cleaner), 60000);
    // Drops the analysis's "Finished", which would otherwise satisfy the wait after Fix.
    log.lines.clear();
    QCOMPARE(cleaner.Fix(advice), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.Has("Finished"), 60000);
    std::list<TempDriveResult> results;
    QCOMPARE(cleaner.GetResults(&results), S_OK);
    QCOMPARE(results.size(), size_t{1});
    QCOMPARE(results.front().deletedFiles.size(), size_t{1});
    QCOMPARE(results.front().deletedFiles.front().error, 0u);
    QCOMPARE(results.front().recycleBinHandled, BYTE{0});
    // With the bin not handled its result still reads E_FAIL, so the handled flag has to be looked
    // at first.
    QCOMPARE(results.front().recycleBinResult, E_FAIL);
    QCOMPARE(GetFileAttributesW(advice.front().files.front().path.c_str()), INVALID_FILE_ATTRIBUTES);
    cleaner.Disconnect();
  }

  // Bit 1 stands for the recycle bin and bit 2 for temporary files. The setters change their own
  // bit only, and the getters return 0 or 1 rather than the masked bit: TempFiles(2) is 1, not 2.
  void optionMasksOfTheModels() {
    unsigned mask = 3;
    TempRecycleOptions::SetRecycleBin(mask, false);
    QCOMPARE(mask, 2u);
    mask = 0;
    TempRecycleOptions::SetTempFiles(mask, true);
    QCOMPARE(mask, 2u);
    QCOMPARE(TempRecycleOptions::TempFiles(2), 1u);
    QCOMPARE(TempRecycleOptions::TempFiles(1), 0u);
    QCOMPARE(TempRecycleOptions::RecycleBin(3), 1u);
  }

 private:
  CGuiTestMachine m_machine{"state-tool-clients"};
};

// The .moc included below holds the meta-object code for the Q_OBJECT class; as that class is
// declared in a .cpp file, the include has to come after it.
CALVORIX_GUI_TEST_MAIN(StateToolClientsTest)
#include "StateToolClientsTest.moc"
