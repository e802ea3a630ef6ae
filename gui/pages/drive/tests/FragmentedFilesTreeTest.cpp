// The fragmented-files tree over a FAT image written in pieces, with the
// real engine's extent counts checked against sleuthkit's view of where
// each file lies: a file of seven runs reads "7 fragments" and can be
// picked, a file of one run is greyed out and hidden until all files are
// shown, only the current drive is listed, and no count is asked twice.
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "DriveSettingsTestMachine.h"
#include "FragDirModel.h"
#include "FragmentedFilesProxy.h"
#include "GuiTestMachine.h"
#include "Nq2EngineInterface.h"
#include "TestSupport.h"

namespace {

constexpr int kWaitMs = 60000;

// The runs of contiguous sectors sleuthkit finds for a file of the root.
int SleuthkitRuns(const std::string& image, const std::string& name) {
  const std::string listing = CommandOutput("fls -f fat " + image);
  const QRegularExpression line(QStringLiteral("r/r (\\d+):\\s+%1\\s*$").arg(QString::fromStdString(name)),
                                QRegularExpression::MultilineOption);
  const QRegularExpressionMatch found = line.match(QString::fromStdString(listing));
  if (!found.hasMatch()) return -1;
  const QString stat =
      QString::fromStdString(CommandOutput("istat -f fat " + image + " " + found.captured(1).toStdString()));
  const QStringList sectors = stat.mid(stat.indexOf(QStringLiteral("Sectors:")) + 8).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
  int runs = 0;
  qlonglong previous = -2;
  for (const QString& sector : sectors) {
    bool number = false;
    const qlonglong value = sector.toLongLong(&number);
    if (!number) break;
    if (value != previous + 1) ++runs;
    previous = value;
  }
  return runs;
}

}  // namespace

class FragmentedFilesTreeTest : public QObject {
  Q_OBJECT

 private:
  CGuiTestMachine m_machine{"fragmented-files"};
  CNq2EngineInterface m_engine;
  std::string m_image;

  QModelIndex Child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex index = model.index(row, 0, parent);
      if (index.data().toString().compare(name, Qt::CaseInsensitive) == 0) return index;
    }
    return {};
  }

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    // Fourteen one-cluster files, every second one deleted, then a file of
    // seven clusters that fills the seven gaps.
    m_image = (m_machine.Prefix() / "images" / "g.img").string();
    const std::filesystem::path source = m_machine.Prefix() / "pieces";
    std::filesystem::create_directories(source / "dir");
    std::filesystem::create_directories(source / "hid");
    std::filesystem::create_directories(source / "empty");
    std::ofstream(source / "cluster.bin") << std::string(4096, 'c');
    std::ofstream(source / "big.bin") << std::string(7 * 4096, 'b');
    std::ofstream(source / "dir" / "inside.txt") << "inside";
    std::ofstream(source / "hid" / "secret.sys") << "secret";
    auto mtools = [&](const char* tool, std::vector<std::string> args) {
      args.insert(args.begin(), {"-i", m_image});
      return RunProgram(std::string("/usr/bin/") + tool, args);
    };
    for (int i = 0; i < 14; ++i)
      QCOMPARE(mtools("mcopy", {(source / "cluster.bin").string(), "::/f" + std::to_string(i) + ".bin"}), 0);
    for (int i = 1; i < 14; i += 2) QCOMPARE(mtools("mdel", {"::/f" + std::to_string(i) + ".bin"}), 0);
    QCOMPARE(mtools("mcopy", {(source / "big.bin").string(), "::/BIG.BIN"}), 0);
    for (const char* folder : {"dir", "hid", "empty"})
      QCOMPARE(mtools("mcopy", {"-s", (source / folder).string(), "::/"}), 0);
    QCOMPARE(mtools("mattrib", {"+h", "+s", "::/hid/secret.sys"}), 0);
    QCOMPARE(SleuthkitRuns(m_image, "BIG.BIN"), 7);
    QCOMPARE(SleuthkitRuns(m_image, "f0.bin"), 1);
    QCOMPARE(m_engine.Init(u"", u"", u"", u""), S_OK);
  }

  void countsComeFromTheEngineAndDecideWhatIsListed() {
    CFragDirModel model({QStringLiteral("C:\\"), QStringLiteral("G:\\")}, EngineFragmentCounter(&m_engine));
    CFragmentedFilesProxy proxy(&model, QStringLiteral("G:\\"));
    QCOMPARE(proxy.rowCount(), 1);
    const QModelIndex drive = proxy.index(0, 0);
    QCOMPARE(drive.data().toString(), QStringLiteral("G:\\"));

    const QModelIndex big = model.IndexOfPath(QStringLiteral("G:\\BIG.BIN"));
    const QModelIndex single = model.IndexOfPath(QStringLiteral("G:\\f0.bin"));
    QVERIFY(big.isValid() && single.isValid());
    // Until the answer comes the cell says so and the file cannot be picked.
    proxy.rowCount(drive);
    QTRY_COMPARE_WITH_TIMEOUT(big.siblingAtColumn(2).data().toString(), QStringLiteral("7 fragments"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(single.siblingAtColumn(2).data().toString(), QStringLiteral("not fragmented"), kWaitMs);
    QCOMPARE(model.flags(big), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(single), Qt::NoItemFlags);
    const QModelIndex dir = model.IndexOfPath(QStringLiteral("G:\\dir"));
    QCOMPARE(dir.siblingAtColumn(2).data().toString(), QStringLiteral(" "));

    // Only fragmented files and every folder, the empty one too; folders
    // first.
    QStringList shown;
    for (int row = 0; row < proxy.rowCount(drive); ++row) shown << proxy.index(row, 0, drive).data().toString().toLower();
    QCOMPARE(shown, QStringList({"dir", "empty", "hid", "big.bin"}));
    // A folder of only hidden and system files has no expand mark.
    QVERIFY(!proxy.hasChildren(Child(proxy, drive, "hid")));
    QVERIFY(proxy.hasChildren(Child(proxy, drive, "dir")));

    // All files: the single-run ones appear, greyed; back: hidden again;
    // nothing is counted twice.
    const int asked = model.CountsAsked();
    proxy.UpdateFileFilter(true);
    QVERIFY(Child(proxy, drive, "f0.bin").isValid());
    QTRY_COMPARE_WITH_TIMEOUT(proxy.rowCount(drive), 3 + 1 + 7, kWaitMs);
    proxy.UpdateFileFilter(false);
    QVERIFY(!Child(proxy, drive, "f0.bin").isValid());
    QCOMPARE(model.CountsAsked(), asked);

    // Forgotten counts are asked again.
    model.Clear();
    const QModelIndex again = model.IndexOfPath(QStringLiteral("G:\\BIG.BIN"));
    QCOMPARE(again.siblingAtColumn(2).data().toString(), QStringLiteral("\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(again.siblingAtColumn(2).data().toString(), QStringLiteral("7 fragments"), kWaitMs);
  }

  void withoutACurrentDriveNothingIsListed() {
    CFragDirModel model({QStringLiteral("G:\\")}, EngineFragmentCounter(&m_engine));
    CFragmentedFilesProxy proxy(&model, QString());
    QCOMPARE(proxy.rowCount(), 0);
  }
};

QTEST_MAIN(FragmentedFilesTreeTest)
#include "FragmentedFilesTreeTest.moc"
