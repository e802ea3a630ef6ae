// The engine client against the real engine of a test machine with a FAT
// image as drive G:. Its records come back as signals on the GUI thread;
// the engine's service stopped and started again is reconnected to by the
// next GetDrive. Records of this account written to the client's own
// mailslot check the dispatch's table and its refusal of short records.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/bytes/ByteWriter.h"
#include "common/notify/NotificationSlot.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/MailslotWrite.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Lays a record out as sequence, type, volume text and then the fields of that type as raw bytes.
// Without fields the record ends after the volume, which is enough for types such as 8.
std::vector<BYTE> EngineRecord(uint32_t sequence, uint32_t type, const std::u16string& volume,
                               const std::vector<BYTE>& fields = {}) {
  std::vector<BYTE> message;
  CByteWriter out(message);
  out.U32(sequence);
  out.U32(type);
  out.Text(volume);
  out.Bytes(fields.data(), fields.size());
  return message;
}

DWORD Write(const std::u16string& id, const std::vector<BYTE>& message) {
  return WriteTestMailslotMessage(id, message.data(), static_cast<DWORD>(message.size()));
}

// An upper limit of one minute; the waiting macros return as soon as their condition holds.
constexpr int kWaitMs = 60000;

}  // namespace

// The tests share one connected client and run in the order they are declared. That order matters:
// the statistics tests read what the analysis left behind, and the test that restarts the engine
// comes last.
class EngineClientTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    // Two files put on the image before the engine first opens it.
    const std::filesystem::path image = m_machine.Prefix() / "images" / "g.img";
    const std::filesystem::path big = m_machine.Prefix() / "big.bin", empty = m_machine.Prefix() / "empty.bin";
    // 3 << 20 is 3,145,728 bytes. The temporary stream closes at the end of the statement, so the
    // file is complete before mcopy reads it.
    std::ofstream(big, std::ios::binary) << std::string(3 << 20, 'Z');
    // A file without content owns no clusters, which gives the extents test its empty case.
    std::ofstream(empty, std::ios::binary).flush();
    // Copies both files into the root of the image file itself, without mounting it.
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-i", image.string(), big.string(), empty.string(), "::/"}), 0);
    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
    QVERIFY(m_engine.IsConnected());
    std::list<std::u16string> volumes;
    QCOMPARE(m_engine.GetVolumeGuids(&volumes), S_OK);
    for (const std::u16string& volume : volumes) {
      std::u16string name;
      // rfind with position 0 tests only the start of the name, so this picks the volume shown as
      // G:. A volume whose name cannot be read is passed over.
      if (SUCCEEDED(m_engine.GetDriveDisplayName(volume, &name)) && name.rfind(u"G:", 0) == 0) m_volume = volume;
    }
    QVERIFY2(!m_volume.empty(), "the image drive is among the engine's volumes");
  }

  // This client never had an Init, so its calls must stop at the missing connection. The volume
  // passed in is a real one, which rules out a bad argument as the cause.
  void anOperationOnAClientNotConnectedIsUnexpected() {
    CNq2EngineInterface idle;
    std::list<std::u16string> volumes;
    CComPtr<IDrive> drive;
    DriveEntry entry;
    EngineStatisticsRecord statistics;
    std::set<uint32_t> blocks;
    bool busy = false;
    const HRESULT results[] = {idle.GetVolumeGuids(&volumes),
                               idle.GetDrive(m_volume, &drive),
                               idle.GetDriveInfo(m_volume, &entry, true),
                               idle.Analyze(m_volume),
                               idle.StopAll(),
                               idle.GetBusyStatus(&busy),
                               idle.GetStatisticsInfo(m_volume, &statistics),
                               idle.GetFileExtents(m_volume, u"G:\\a.bin", &blocks)};
    for (HRESULT hr : results) QCOMPARE(hr, E_UNEXPECTED);
    idle.Disconnect();  // does nothing
    QVERIFY(!idle.IsConnected());
  }

  // Writes handmade records to the shared client's own mailslot and counts the signals that come
  // out. The closing record for \"end\" serves as a marker: once its signal has arrived, the
  // records before it have been dealt with.
  void theDispatchTurnsEachRecordIntoOneSignal() {
    QSignalSpy status(&m_engine, &CNq2EngineInterface::StatusChanged);
    QSignalSpy bitmap(&m_engine, &CNq2EngineInterface::BitmapUpdated);
    QSignalSpy message(&m_engine, &CNq2EngineInterface::WorkingMessageChanged);
    QSignalSpy fragmentation(&m_engine, &CNq2EngineInterface::FragmentationChanged);
    QSignalSpy completed(&m_engine, &CNq2EngineInterface::OpCompleted);
    const std::u16string id = m_engine.ConnectionId();
    const std::u16string v = u"\\\\?\\Volume{test}\\";
    // Each record takes the next number, so only the deliberate repeat further down can be dropped
    // as a duplicate.
    uint32_t sequence = 1000;
    // A status record carries a 32-bit status and two doubles. Both 50 and 45000.5 have exact
    // binary forms, so they can be compared for equality after the trip.
    auto status_fields = [](uint32_t value) {
      std::vector<BYTE> fields;
      CByteWriter out(fields);
      out.U32(value);
      out.F64(50);
      out.F64(45000.5);
      return fields;
    };
    // Pairs a raw status with the activity its signal must carry: 1 and 3 give 1, then 2, 4 and 6
    // give 2, while 7, 8 and 12 give 0.
    const struct {
      uint32_t status;
      uint activity;
    } statuses[] = {{1, 1}, {3, 1}, {2, 2}, {4, 2}, {6, 2}, {7, 0}, {8, 0}, {12, 0}};
    for (const auto& row : statuses) QCOMPARE(Write(id, EngineRecord(sequence++, 1, v, status_fields(row.status))), 0u);
    std::vector<BYTE> blocks;
    // Each temporary writer appends to the same vector, so the byte 200 and the numbers 10 and 3
    // follow one another and return as signal arguments 1 to 3.
    CByteWriter(blocks).U8(200);
    CByteWriter(blocks).U32(10);
    CByteWriter(blocks).U32(3);
    QCOMPARE(Write(id, EngineRecord(sequence++, 4, v, blocks)), 0u);
    std::vector<BYTE> progress;
    CByteWriter(progress).F64(12.5);
    // The text is empty on purpose: the record must still produce its signal, with an empty string
    // in it.
    CByteWriter(progress).Text(u"");
    QCOMPARE(Write(id, EngineRecord(sequence++, 3, v, progress)), 0u);
    QCOMPARE(Write(id, EngineRecord(sequence++, 9, v)), 0u);  // unknown types
    QCOMPARE(Write(id, EngineRecord(sequence++, 1000, v)), 0u);
    // Three bytes cannot fill an eight-byte double, so this record must yield no signal at all;
    // the fragmentation count at the end checks that.
    QCOMPARE(Write(id, EngineRecord(sequence++, 2, v, {1, 2, 3})), 0u);  // too short for its double
    // The sequence is not advanced here, so the next write carries the same number, and the marker
    // after it uses the number plus one.
    QCOMPARE(Write(id, EngineRecord(sequence, 8, v)), 0u);
    QCOMPARE(Write(id, EngineRecord(sequence, 8, v)), 0u);  // repeated: dropped
    QCOMPARE(Write(id, EngineRecord(sequence + 1, 8, u"end")), 0u);

    // Two completions are expected from three type 8 records. Had the repeat been let through, the
    // second one would name the test volume instead of \"end\".
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, kWaitMs);
    QCOMPARE(completed.at(0).at(0).value<std::u16string>(), v);
    QCOMPARE(completed.at(1).at(0).value<std::u16string>(), std::u16string(u"end"));
    QCOMPARE(status.count(), int(std::size(statuses)));
    for (size_t i = 0; i < std::size(statuses); ++i) {
      QCOMPARE(status.at(int(i)).at(1).toUInt(), statuses[i].activity);
      QCOMPARE(status.at(int(i)).at(2).toDouble(), 50.0);
      QCOMPARE(status.at(int(i)).at(3).toDouble(), 45000.5);
    }
    QCOMPARE(bitmap.count(), 1);
    QCOMPARE(bitmap.at(0).at(1).toUInt(), 200u);
    QCOMPARE(bitmap.at(0).at(2).toUInt(), 10u);
    QCOMPARE(bitmap.at(0).at(3).toUInt(), 3u);
    QCOMPARE(message.count(), 1);
    QCOMPARE(message.at(0).at(2).value<std::u16string>(), std::u16string());
    QCOMPARE(fragmentation.count(), 0);
  }

  // Runs a real analysis and checks the order, thread and content of the signals, then reads the
  // drive's entry and statistics, which the analysis has filled by then.
  void anAnalysisReportsItsRunAndFillsTheDrive() {
    QSignalSpy started(&m_engine, &CNq2EngineInterface::OpStarted);
    QSignalSpy status(&m_engine, &CNq2EngineInterface::StatusChanged);
    QSignalSpy statistics(&m_engine, &CNq2EngineInterface::StatisticsUpdated);
    QSignalSpy completed(&m_engine, &CNq2EngineInterface::OpCompleted);
    // Receivers of the GUI thread get the reader thread's signals queued,
    // in the order of the records.
    std::vector<int> order;
    bool all_on_gui_thread = true;
    // Stores one number per signal so that their order across different signals can be checked,
    // which separate spies cannot show. It also records whether each call came on this object's
    // thread.
    auto note = [&](int type) {
      all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == thread();
      order.push_back(type);
    };
    using E = CNq2EngineInterface;
    // Naming this object as the context makes the lambdas run on its thread and lets a single
    // disconnect remove them all.
    connect(&m_engine, &E::OpStarted, this, [&] { note(0); });
    connect(&m_engine, &E::StatusChanged, this, [&] { note(1); });
    connect(&m_engine, &E::FragmentationChanged, this, [&] { note(2); });
    connect(&m_engine, &E::WorkingMessageChanged, this, [&] { note(3); });
    connect(&m_engine, &E::BitmapUpdated, this, [&] { note(4); });
    connect(&m_engine, &E::StatisticsUpdated, this, [&] { note(7); });
    connect(&m_engine, &E::OpCompleted, this, [&] { note(8); });
    QCOMPARE(m_engine.Analyze(m_volume), S_OK);
    // Analyze returns before the work is over. The wait keeps the event loop turning, which the
    // queued signals need, until completion is the latest entry.
    QTRY_VERIFY_WITH_TIMEOUT(!order.empty() && order.back() == 8, kWaitMs);
    // The lambdas refer to locals of this function while the client lives on, so they must be gone
    // before it returns; a later signal would otherwise write to dead variables.
    m_engine.disconnect(this);
    QVERIFY(all_on_gui_thread);
    QCOMPARE(order.front(), 0);
    QVERIFY(order.size() >= 5);
    QCOMPARE(order[order.size() - 2], 1);  // done, then finished
    const auto statistics_at = std::find(order.begin(), order.end(), 7);
    // The statistics must come before the closing pair of status and completion. With the order 0,
    // 1, 7, 1, 8 the limit is index 3 and the statistics stand at index 2, so the check passes.
    QVERIFY(statistics_at != order.end() && statistics_at < order.end() - 2);
    // The search ends at the statistics entry, so the closing status cannot satisfy it.
    QVERIFY(std::find(order.begin(), statistics_at, 1) != statistics_at);  // analysing before
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).value<std::u16string>(), m_volume);
    QCOMPARE(started.count(), 1);
    QCOMPARE(statistics.count(), 1);
    QVERIFY(status.count() >= 2);
    QCOMPARE(status.first().at(1).toUInt(), 1u);  // analysing
    QCOMPARE(status.last().at(1).toUInt(), 0u);   // done
    QCOMPARE(status.last().at(2).toDouble(), 100.0);

    DriveEntry entry;
    // The last argument asks for the cluster map; with false, the second call below must leave the
    // map empty.
    QCOMPARE(m_engine.GetDriveInfo(m_volume, &entry, true), S_OK);
    QCOMPARE(entry.volumeGuid, m_volume);
    QVERIFY(entry.Name.rfind(u"G:", 0) == 0);
    QVERIFY(entry.EngineFileSystem.startsWith(QStringLiteral("FAT")));
    QVERIFY(entry.SizeMB > 0);
    QCOMPARE(entry.clusterMap.blocks.size(), size_t(CNq2EngineInterface::kMapBlocks));
    QVERIFY(entry.clusterMap.asOf > 0);
    // A map of the right size could still be nothing but the unread marker, so at least one block
    // must hold something else.
    QVERIFY(std::any_of(entry.clusterMap.blocks.begin(), entry.clusterMap.blocks.end(),
                        [](uint32_t block) { return block != CNq2EngineInterface::kUnreadBlock; }));
    DriveEntry without_map;
    QCOMPARE(m_engine.GetDriveInfo(m_volume, &without_map, false), S_OK);
    QVERIFY(without_map.clusterMap.blocks.empty());

    EngineStatisticsRecord raw;
    QCOMPARE(m_engine.GetStatisticsInfo(m_volume, &raw), S_OK);
    QCOMPARE(raw.Kind, 0);
    QCOMPARE(raw.DriveId, m_volume);
    QVERIFY(raw.TotalClusters > 0);
    QVERIFY(raw.MostFragmentedFiles.empty());  // the fresh image holds no fragmented file
  }

  // Depends on the analysis test having run. The form is fetched straight from the manager because
  // the client hands out only the unpacked record.
  void theStatisticsFormMatchesAnIndependentDecoder() {
    // The bytes the engine wrote after the analysis, decoded by a script of
    // its own, against the client's unpack of the same bytes.
    CComPtr<IDriveManager> manager;
    QCOMPARE(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CComBSTR form;
    QCOMPARE(manager->GetStatisticsInfo(CComBSTR(m_volume), &form), S_OK);
    // The string serves as a container for raw bytes that may include zeros, so its length is
    // taken in bytes and not found by looking for a terminator.
    const QByteArray bytes(reinterpret_cast<const char*>(static_cast<BSTR>(form)), SysStringByteLen(form));
    EngineStatisticsRecord raw;
    QVERIFY(UnpackVolumeStatistics(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &raw));
    const QString decoded = Decode(bytes);
    QVERIFY2(!decoded.isEmpty(), "the decoder ran");
    // Each arg call fills the lowest marker left, so the calls must keep the order of %1 to %9.
    // Seventeen significant digits identify a double exactly, which makes the text comparison
    // strict.
    const QString expected = QStringLiteral(
                                 "kind=%1 clusters=%2 size=%3 files=%4 fragmented=%5 groups=%6 selected=%7 "
                                 "free=%8 volume=%9")
                                 .arg(raw.Kind)
                                 .arg(raw.TotalClusters, 0, 'g', 17)
                                 .arg(raw.BytesPerCluster)
                                 .arg(raw.TotalFiles)
                                 .arg(raw.FragmentedFilesAfter)
                                 .arg(raw.FileTypes.size())
                                 .arg(raw.MostFragmentedFiles.size())
                                 .arg(raw.FreeClusters, 0, 'g', 17)
                                 .arg(QString::fromStdU16String(raw.DriveId));
    QCOMPARE(decoded.trimmed(), expected);

    // A fresh record's form: 480 bytes, and a form cut anywhere is refused.
    EngineStatisticsRecord empty_record;
    std::vector<BYTE> empty_form = FreshForm();
    QCOMPARE(empty_form.size(), size_t(480));
    QVERIFY(UnpackVolumeStatistics(empty_form.data(), empty_form.size(), &empty_record));
    for (size_t cut : {size_t(0), size_t(4), size_t(100), size_t(479)}) {
      EngineStatisticsRecord kept;
      kept.Kind = 42;
      // The minimum keeps the input at least one byte short of the whole form, whatever its size.
      // The 42 set beforehand shows that a refused form leaves the caller's record alone.
      QVERIFY(!UnpackVolumeStatistics(reinterpret_cast<const BYTE*>(bytes.data()),
                                      std::min<size_t>(cut, bytes.size() - 1), &kept));
      QCOMPARE(kept.Kind, 42);
    }
  }

  void drivePropertiesReadAndWriteThroughTheEngine() {
    std::u16string text;
    QCOMPARE(m_engine.GetFileSystem(m_volume, &text), S_OK);
    QVERIFY(text.rfind(u"FAT", 0) == 0);
    uint32_t cluster = 0;
    QCOMPARE(m_engine.GetClusterSize(m_volume, &cluster), S_OK);
    QVERIFY(cluster >= 512);
    double capacity = 0, free_bytes = 0, total = 0;
    QCOMPARE(m_engine.GetCapacity(m_volume, &capacity), S_OK);
    QCOMPARE(m_engine.GetFreeBytes(m_volume, &free_bytes), S_OK);
    QCOMPARE(m_engine.GetNumTotalClusters(m_volume, &total), S_OK);
    // Exact equality is meant here: both sides are whole numbers that a double can hold without
    // rounding.
    QCOMPARE(capacity, total * cluster);
    QVERIFY(free_bytes <= capacity);
    DATE when = -1;
    // No defragmentation has been run on this drive, so the call answers S_FALSE and replaces the
    // -1 with a zero date.
    QCOMPARE(m_engine.GetLastDefragged(m_volume, &when), S_FALSE);
    QCOMPARE(when, 0.0);

    QCOMPARE(m_engine.SetFragmentationThreshold(m_volume, 17), S_OK);
    uint32_t threshold = 0;
    QCOMPARE(m_engine.GetFragmentationThreshold(m_volume, &threshold), S_OK);
    QCOMPARE(threshold, 17u);

    // Packing: 0 on, 1024 off, any other factor leaves the caller's flag.
    const struct {
      ULONG factor;
      bool initial, expected;
    } packings[] = {{0, false, true}, {1024, true, false}, {512, true, true}, {512, false, false}};
    for (const auto& row : packings) {
      CComPtr<IDrive> drive;
      QCOMPARE(m_engine.GetDrive(m_volume, &drive), S_OK);
      // The client's own setter takes only a flag, so a factor such as 512 has to be put on the
      // drive object and saved through the manager.
      QCOMPARE(drive->put_FreeSpacePackingFactor(row.factor), S_OK);
      CComPtr<IDriveManager> manager;
      QCOMPARE(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
      QCOMPARE(manager->SaveDrive(drive), S_OK);
      bool packing = row.initial;
      QCOMPARE(m_engine.GetFreeSpacePackingFactor(m_volume, &packing), S_OK);
      QCOMPARE(packing, row.expected);
    }
    QCOMPARE(m_engine.SetFreeSpacePackingFactor(m_volume, true), S_OK);
    bool packing = false;
    QCOMPARE(m_engine.GetFreeSpacePackingFactor(m_volume, &packing), S_OK);
    QVERIFY(packing);

    for (const std::list<std::u16string>& names :
         {std::list<std::u16string>{u"G:\\keep\\", u"G:\\a|b.txt"}, std::list<std::u16string>{}}) {
      QCOMPARE(m_engine.SetExcludedFilesAndDirs(m_volume, names), S_OK);
      // The stale entry must vanish, which shows that reading replaces the caller's list and does
      // not add to it. A name with | in it must also come back as one entry.
      std::list<std::u16string> read{u"stale"};
      QCOMPARE(m_engine.GetExcludedFilesAndDirs(m_volume, &read), S_OK);
      QCOMPARE(read, names);
    }
  }

  void aFilesExtentsBecomeTheBlocksItCovers() {
    const struct {
      const char16_t* path;
      bool blocks;
    } files[] = {{u"G:\\BIG.BIN", true}, {u"G:\\EMPTY.BIN", false}};
    for (const auto& f : files) {
      // 99999 lies beyond the map, so it shows up if the call adds to the set without clearing it
      // first, even for the empty file.
      std::set<uint32_t> blocks{99999};
      QCOMPARE(m_engine.GetFileExtents(m_volume, f.path, &blocks), S_OK);
      QCOMPARE(!blocks.empty(), f.blocks);
      // The set is ordered, so its last element is the highest block and checking that one covers
      // the rest.
      QVERIFY(blocks.empty() || *blocks.rbegin() < CNq2EngineInterface::kMapBlocks);
      uint32_t count = 0;
      QCOMPARE(m_engine.GetFileExtentsCount(f.path, &count), S_OK);
      QCOMPARE(count > 0, f.blocks);
    }
  }

  void statusTextsAndRefusedInput() {
    QCOMPARE(m_engine.DriveStatusText(Status_DefragOfflineVerifyDrive), std::u16string(u"Verifying"));
    // A status without a text of its own gives an empty string, not an error.
    QCOMPARE(m_engine.DriveStatusText(static_cast<EDriveStatus>(9)), std::u16string());
    QCOMPARE(m_engine.DriveStatusText(Status_Stopped), std::u16string(u"Stopped"));
    // A path with the list separator in it would reach the engine as two.
    QCOMPARE(m_engine.DefragFiles(m_volume, {u"G:\\one.bin", u"G:\\a|b.bin"}), E_INVALIDARG);

    QSignalSpy lost(&m_engine, &CNq2EngineInterface::LostDrive);
    CComPtr<IDrive> drive;
    // A volume the engine cannot open must fail the call, leave the pointer empty and raise one
    // LostDrive signal carrying the volume as it was asked for.
    QVERIFY(FAILED(m_engine.GetDrive(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", &drive)));
    QVERIFY(!drive);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).value<std::u16string>(),
             std::u16string(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\"));
  }

  // Uses up the quota so that a new client fails at its subscription, then frees one place and
  // shows that an ordinary call completes the connection.
  void aFailedSubscriptionIsAFailedConnectAndTheNextCallConnectsAgain() {
    // This account's subscriptions fill the engine's quota.
    CComPtr<IDriveManager> manager;
    QCOMPARE(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA);
    std::vector<std::unique_ptr<CNotificationSlot>> held_slots;
    for (HRESULT hr = S_OK; hr != full;) {
      // Stops the test after 1000 subscriptions if the quota never takes effect, where the loop
      // would otherwise not end.
      QVERIFY(held_slots.size() < 1000);
      held_slots.push_back(std::make_unique<CNotificationSlot>(0));
      hr = manager->Subscribe(CComBSTR(u""), CComBSTR(held_slots.back()->ConnectionId()));
      QVERIFY(hr == S_OK || hr == full);
    }
    // The last slot is the one that was refused. Dropping it leaves only subscribed slots, so the
    // back of the list can be unsubscribed below.
    held_slots.pop_back();

    CNq2EngineInterface client;
    // The quota error must come through Init unchanged, and no half-made connection may remain:
    // not connected, and no connection id.
    QCOMPARE(client.Init(u"", u"", u"", u""), full);
    QVERIFY(!client.IsConnected());
    QVERIFY(client.ConnectionId().empty());
    // Frees exactly one place, which is what the waiting client needs.
    QCOMPARE(manager->UnSubscribe(CComBSTR(u""), CComBSTR(held_slots.back()->ConnectionId())), S_OK);
    held_slots.pop_back();
    std::list<std::u16string> volumes;
    // No second Init is made: this client connects again by itself after its failed attempt,
    // unlike one that never had an Init, whose calls return E_UNEXPECTED.
    QCOMPARE(client.GetVolumeGuids(&volumes), S_OK);
    QVERIFY(client.IsConnected());
    QVERIFY(!volumes.empty());
    // Hands the remaining places back, since the next test's reconnect has to subscribe again.
    for (const auto& slot : held_slots) manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot->ConnectionId()));
  }

  void aRestartedEngineIsReconnectedByTheNextGetDrive() {
    const std::u16string before = m_engine.ConnectionId();
    QVERIFY(ControlTestService(u"Nq2Engine", false));
    QVERIFY(ControlTestService(u"Nq2Engine", true));
    // Not through GetDrive: the old proxy's failure as it is.
    EngineStatisticsRecord raw;
    // This must come before GetDrive, which replaces the dead connection and would hide the
    // failure.
    QCOMPARE(m_engine.GetStatisticsInfo(m_volume, &raw), HRESULT_RPC_SERVER_UNAVAILABLE);
    CComPtr<IDrive> drive;
    QCOMPARE(m_engine.GetDrive(m_volume, &drive), S_OK);
    QVERIFY(m_engine.IsConnected());
    // A changed id shows that a new subscription was made. The analysis that follows then proves
    // that the new engine's records really arrive through it.
    QVERIFY(m_engine.ConnectionId() != before);
    QSignalSpy completed(&m_engine, &CNq2EngineInterface::OpCompleted);
    QCOMPARE(m_engine.Analyze(m_volume), S_OK);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, kWaitMs);
  }

 private:
  // The script's summary of a form.
  static QString Decode(const QByteArray& bytes) {
    // The process id in the name keeps test programs running at the same time from sharing the
    // file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("cvx-statistics-" + std::to_string(QCoreApplication::applicationPid()));
    {
      // The stream's own block closes it, so the bytes are on disk before the script opens the
      // file.
      std::ofstream out(file, std::ios::binary);
      out.write(bytes.data(), bytes.size());
    }
    QProcess script;
    script.start(QStringLiteral("python3"), {QString::fromUtf8(qgetenv("CALVORIX_SOURCE_DIR")) +
                                                 QStringLiteral("/gui/clients/tests/decode_statistics.py"),
                                             QString::fromStdString(file.string())});
    script.waitForFinished(kWaitMs);
    std::filesystem::remove(file);
    // An empty result stands for a script that failed, and the caller checks for it before
    // comparing.
    return script.exitCode() == 0 ? QString::fromUtf8(script.readAllStandardOutput()) : QString();
  }

  // The form of a record with every field empty, as the script writes it.
  static std::vector<BYTE> FreshForm() {
    QProcess script;
    script.start(QStringLiteral("python3"), {QString::fromUtf8(qgetenv("CALVORIX_SOURCE_DIR")) +
                                                 QStringLiteral("/gui/clients/tests/decode_statistics.py"),
                                             QStringLiteral("--fresh")});
    script.waitForFinished(kWaitMs);
    const QByteArray out = script.readAllStandardOutput();
    // The output is taken byte for byte, with no trimming, because it is binary. The caller's
    // check for 480 bytes catches a script that wrote nothing.
    return std::vector<BYTE>(out.begin(), out.end());
  }

  // Members are destroyed in reverse order, so the client declared after the machine goes first,
  // while the machine is still there.
  CGuiTestMachine m_machine{"engine-client"};
  CNq2EngineInterface m_engine;
  std::u16string m_volume;
};

CALVORIX_GUI_TEST_MAIN(EngineClientTest)
#include "EngineClientTest.moc"
