// The space scanner over a test machine's drives: a folder drive holding a
// generated tree (hidden files, empty and unreadable folders, a link loop),
// a FAT image drive filled with mtools and an NTFS image drive filled
// through libntfs-3g. Per-folder sizes are compared with GNU find's sums of
// the same host tree, and on NTFS with the image's own listing by
// sleuthkit's fls; the unreadable folder is scanned as an ordinary account
// by a staged probe. Progress, stop and restart are checked through the
// builder's signals, with the worker held at a chosen point by a direct
// connection instead of by timing.
#include <unistd.h>
#include <QTest>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "gui/pages/space/DirInfo.h"
#include "gui/pages/space/DirInfoTreeBuilder.h"
#include "gui/pages/space/tests/ScanSums.h"
#include "gui/testsupport/TestMain.h"
#include "platform/io/tests/VolumeImage.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace fs = std::filesystem;

namespace {

std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// Bytes of the plain files directly in each folder below root, by GNU find;
// every folder (not followed through links) is listed, empty ones with 0.
std::map<std::string, double> FindSums(const fs::path& root) {
  std::map<std::string, double> sums;
  std::istringstream dirs(Capture("cd " + Q(root) + " && find . -type d"));
  for (std::string line; std::getline(dirs, line);) sums[line] = 0;
  std::istringstream files(Capture("cd " + Q(root) + " && find . -type f -printf '%h\\t%s\\n'"));
  for (std::string line; std::getline(files, line);) {
    const auto tab = line.find('\t');
    sums[line.substr(0, tab)] += std::stod(line.substr(tab + 1));
  }
  return sums;
}

// The same sums from an NTFS image's own listing (sleuthkit's fls): the
// folders and the unnamed data of plain files, leaving out deleted entries,
// named streams and the file system's own "$" files and folders.
std::map<std::string, double> FlsSums(const fs::path& image) {
  std::map<std::string, double> sums{{".", 0}};
  std::istringstream listing(Capture("fls -f ntfs -r -p -l " + Q(image)));
  for (std::string line; std::getline(listing, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 7 || fields[0].find(" * ") != std::string::npos) continue;
    const std::string& path = fields[1];
    if (path.find(':') != std::string::npos || path.front() == '$' || path.find("/$") != std::string::npos) continue;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : "./" + path.substr(0, slash);
    if (fields[0].rfind("d/d", 0) == 0)
      sums.emplace("./" + path, 0);
    else if (fields[0].rfind("r/r", 0) == 0)
      sums[folder] += std::stod(fields[6]);
  }
  return sums;
}

// The probe's lines "key<TAB>bytes" as sums; "failed ..." gives none.
std::map<std::string, double> ProbeSums(const std::string& output) {
  std::map<std::string, double> sums;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) sums[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
  }
  return sums;
}

void WriteFile(const fs::path& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// A generated tree: sizes that are not multiples of clusters, nested and
// empty folders, a file in the root, a folder holding only empty folders.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "Data" / "Deep" / "Deeper");
  fs::create_directories(root / "Empty");
  fs::create_directories(root / "Hollow" / "A" / "B");
  fs::create_directories(root / "Media");
  WriteFile(root / "top.txt", 1234);
  WriteFile(root / "Data" / "a.bin", 70001);
  WriteFile(root / "Data" / "b.bin", 1);
  WriteFile(root / "Data" / "Deep" / "c.bin", 4096);
  WriteFile(root / "Data" / "Deep" / "Deeper" / "d.bin", 333333);
  WriteFile(root / "Data" / "Deep" / "Deeper" / "zero.bin", 0);
  WriteFile(root / "Media" / "clip.mov", 250000);
  WriteFile(root / "Media" / "hidden.dat", 777);
}

// Folders only, n in all with the root: the scan then enters exactly n.
void MakeFolders(const fs::path& root, int n) {
  fs::create_directories(root);
  for (int i = 1; i < n; ++i) fs::create_directory(root / ("f" + std::to_string(i)));
}

// On the worker thread, held by a direct connection: waits for the stop
// itself, with a generous bound.
void WaitForStop(const CDirInfoTreeBuilder& builder) {
  for (int waited = 0; waited < 60000 && !builder.StopRequested(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds the builder's first scan at its first progress report until the
// stop is asked (by Stop or by the next Start).
void HoldFirstScan(CDirInfoTreeBuilder& builder, std::atomic<int>& scans) {
  QObject::connect(
      &builder, &CDirInfoTreeBuilder::Progress, &builder,
      [&builder, &scans](int value) {
        if (value == 0 && scans++ == 0) WaitForStop(builder);
      },
      Qt::DirectConnection);
}

}  // namespace

class DirInfoTreeBuilderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void joinPath_data();
  void joinPath();
  void treeOwnsAndResetsNodes();
  void folderDriveSizesEqualFindSums();
  void imageDriveSizesEqualFindSums();
  void ntfsImageSizesEqualItsListing();
  void unreadableFolderAsOrdinaryAccount();
  void driveRootPathsHaveOneSeparator();
  void progressFollowsFolderCount_data();
  void progressFollowsFolderCount();
  void stopEndsWithoutCompleted();
  void startDuringScanRestartsWithoutStopped();
  void listFilesGivesPlainFilesOnly();
  void cleanupTestCase();

 private:
  // Runs one scan to its end; the signals seen, in order.
  QStringList ScanToEnd(CDirInfoTree* tree, const QString& path, QList<int>* progress = nullptr);

  std::optional<TestPrefix> m_prefix;
  fs::path m_folderDrive;  // D:
  fs::path m_imageSource;  // what was copied onto G: and N:
  fs::path m_ntfsImage;    // N:
};

void DirInfoTreeBuilderTest::initTestCase() {
  m_prefix.emplace("space-scan");
  m_folderDrive = m_prefix->root() / "d-drive";
  MakeTree(m_folderDrive / "Tree");
  // A link to an ancestor: entering it would loop.
  fs::create_directory_symlink("..", m_folderDrive / "Tree" / "Data" / "Loop");
  QCOMPARE(win::fs::AttachDrive('D', m_folderDrive), DWORD(0));
  QVERIFY(SetFileAttributesW(u"D:\\Tree\\Media\\hidden.dat", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // Open to its owner only when that is root (who may list it anyway).
  fs::create_directories(m_folderDrive / "Tree" / "Locked");
  WriteFile(m_folderDrive / "Tree" / "Locked" / "secret", 99);
  fs::permissions(m_folderDrive / "Tree" / "Locked", fs::perms::none);

  MakeFolders(m_folderDrive / "P2", 2);

  m_imageSource = m_prefix->root() / "g-source";
  MakeTree(m_imageSource);
  const fs::path image = m_prefix->root() / "g.img";
  QCOMPARE(RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", image.string(), "40000"}), 0);
  QCOMPARE(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Q(image) + " " + Q(m_imageSource) + "/* ::/ && " +
                        "MTOOLS_SKIP_CHECK=1 mattrib -i " + Q(image) + " +h +s ::/Media/hidden.dat")
                           .c_str()),
           0);
  QCOMPARE(win::fs::AttachDrive('G', image), DWORD(0));

  m_ntfsImage = m_prefix->root() / "n.img";
  QCOMPARE(RunProgram("/usr/bin/truncate", {"-s", "16M", m_ntfsImage.string()}), 0);
  QCOMPARE(RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", "-q", m_ntfsImage.string()}), 0);
  iotest::CopyTreeToNtfs(m_ntfsImage, m_imageSource);
  QCOMPARE(win::fs::AttachDrive('N', m_ntfsImage), DWORD(0));
}

void DirInfoTreeBuilderTest::cleanupTestCase() {
  // The locked folder opened again, so that the prefix can be removed by
  // any account.
  fs::permissions(m_folderDrive / "Tree" / "Locked", fs::perms::owner_all);
  m_prefix.reset();
}

void DirInfoTreeBuilderTest::joinPath_data() {
  QTest::addColumn<QString>("dir");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("joined");
  QTest::newRow("empty dir") << ""
                             << "a"
                             << "a";
  QTest::newRow("drive root") << "C:\\"
                              << "Windows"
                              << "C:\\Windows";
  QTest::newRow("folder") << "C:\\Data"
                          << "x.txt"
                          << "C:\\Data\\x.txt";
  QTest::newRow("pattern") << "G:"
                           << "*.*"
                           << "G:\\*.*";
}

void DirInfoTreeBuilderTest::joinPath() {
  QFETCH(QString, dir);
  QFETCH(QString, name);
  QFETCH(QString, joined);
  QCOMPARE(QString::fromStdU16String(JoinPath(dir.toStdU16String(), name.toStdU16String())), joined);
}

void DirInfoTreeBuilderTest::treeOwnsAndResetsNodes() {
  CDirInfoTree tree;
  tree.Reset(u"C:\\");
  CDirInfo* a = tree.AddChild(u"a", tree.Root(), 10);
  CDirInfo* b = tree.AddChild(u"b", a, 0);
  tree.AddChild(u"c", b, 0);
  tree.AddSize(a, 5);
  tree.AddSize(tree.Root(), 1);
  QCOMPARE(tree.Root()->TotalSize(), 16.0);
  QCOMPARE(b->TotalSize(), 0.0);
  QCOMPARE(QString::fromStdU16String(tree.NodePath(b->Children()[0])), QString("C:\\a\\b\\c"));
  QCOMPARE(QString::fromStdU16String(tree.NodePath(tree.Root())), QString("C:\\"));
  tree.Reset(u"D:\\x");
  QVERIFY(tree.Root()->Children().empty());
  QCOMPARE(tree.Root()->TotalSize(), 0.0);
  QCOMPARE(QString::fromStdU16String(tree.Root()->Name()), QString("D:\\x"));
}

QStringList DirInfoTreeBuilderTest::ScanToEnd(CDirInfoTree* tree, const QString& path, QList<int>* progress) {
  // What the slots write outlives the builder, whose destructor reports.
  QStringList seen;
  CDirInfoTreeBuilder builder;
  connect(&builder, &CDirInfoTreeBuilder::Started, this, [&] { seen << "Started"; });
  connect(&builder, &CDirInfoTreeBuilder::Completed, this, [&] { seen << "Completed"; });
  connect(&builder, &CDirInfoTreeBuilder::Stopped, this, [&] { seen << "Stopped"; });
  connect(&builder, &CDirInfoTreeBuilder::Progress, this, [&](int value) {
    if (progress) progress->append(value);
  });
  if (builder.Start(tree, path) != 0) return {"failed"};
  // Signals from the worker arrive queued; the last is Completed.
  if (!QTest::qWaitFor([&] { return seen.contains("Completed"); }, 60000)) seen << "timeout";
  return seen;
}

void DirInfoTreeBuilderTest::folderDriveSizesEqualFindSums() {
  CDirInfoTree tree;
  QCOMPARE(ScanToEnd(&tree, "D:\\Tree"), QStringList({"Started", "Completed"}));
  std::map<std::string, double> scanned;
  TreeSums(tree.Root(), ".", &scanned);
  std::map<std::string, double> expected = FindSums(m_folderDrive / "Tree");
  // The link is listed as an empty folder and not entered; find lists it
  // as no folder at all.
  QVERIFY(scanned.count("./Data/Loop"));
  QCOMPARE(scanned["./Data/Loop"], 0.0);
  QVERIFY(tree.Root()->Children().size() >= 4);
  expected["./Data/Loop"] = 0;
  if (geteuid() != 0) expected["./Locked"] = 0;  // cannot be listed: empty
  QCOMPARE(scanned, expected);
  const double locked = geteuid() == 0 ? 99 : 0;  // root lists the locked folder
  QCOMPARE(tree.Root()->TotalSize(), 1234.0 + 70001 + 1 + 4096 + 333333 + 250000 + 777 + locked);
}

void DirInfoTreeBuilderTest::imageDriveSizesEqualFindSums() {
  CDirInfoTree tree;
  QCOMPARE(ScanToEnd(&tree, "G:\\"), QStringList({"Started", "Completed"}));
  std::map<std::string, double> scanned;
  TreeSums(tree.Root(), ".", &scanned);
  QCOMPARE(scanned, FindSums(m_imageSource));
}

void DirInfoTreeBuilderTest::ntfsImageSizesEqualItsListing() {
  CDirInfoTree tree;
  QCOMPARE(ScanToEnd(&tree, "N:\\"), QStringList({"Started", "Completed"}));
  std::map<std::string, double> scanned;
  TreeSums(tree.Root(), ".", &scanned);
  const std::map<std::string, double> listed = FlsSums(m_ntfsImage);
  QCOMPARE(scanned, listed);
  // The listing is of the same tree the other drives hold.
  QCOMPARE(listed, FindSums(m_imageSource));
}

void DirInfoTreeBuilderTest::unreadableFolderAsOrdinaryAccount() {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) QSKIP("needs an account \"nobody\" to play an ordinary user");
  // The account may pass through the prefix to the drive's folder; the
  // locked folder stays closed to it.
  for (fs::path at = m_folderDrive / "Tree"; at != m_prefix->root().parent_path(); at = at.parent_path())
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  StagedProgram probe(fs::read_symlink("/proc/self/exe").parent_path() / "space_scan_probe");
  const std::map<std::string, double> scanned = ProbeSums(StagedOutputAs(*nobody, probe, {"D:\\Tree"}));
  // What find sees as root, with the locked folder listed empty: the scan
  // goes on past it.
  std::map<std::string, double> expected = FindSums(m_folderDrive / "Tree");
  QVERIFY(expected["./Locked"] > 0);
  expected["./Locked"] = 0;
  expected["./Data/Loop"] = 0;
  QCOMPARE(scanned, expected);
}

void DirInfoTreeBuilderTest::driveRootPathsHaveOneSeparator() {
  CDirInfoTree tree;
  QCOMPARE(ScanToEnd(&tree, "G:\\"), QStringList({"Started", "Completed"}));
  QCOMPARE(QString::fromStdU16String(tree.Root()->Name()), QString("G:\\"));
  const CDirInfo* data = nullptr;
  for (const CDirInfo* child : tree.Root()->Children())
    if (child->Name() == u"Data") data = child;
  QVERIFY(data != nullptr);
  QCOMPARE(QString::fromStdU16String(tree.NodePath(data)), QString("G:\\Data"));
  QCOMPARE(QString::fromStdU16String(tree.NodePath(data->Children()[0])), QString("G:\\Data\\Deep"));
}

void DirInfoTreeBuilderTest::progressFollowsFolderCount_data() {
  QTest::addColumn<int>("folders");
  QTest::addColumn<int>("lastBeforeEnd");
  QTest::newRow("1") << 1 << 1;
  QTest::newRow("2") << 2 << 1;
  QTest::newRow("68") << 68 << 49;
  QTest::newRow("69") << 69 << 50;
  QTest::newRow("229") << 229 << 89;
  QTest::newRow("230") << 230 << 90;
  QTest::newRow("458") << 458 << 98;
  QTest::newRow("459") << 459 << 99;
}

void DirInfoTreeBuilderTest::progressFollowsFolderCount() {
  QFETCH(int, folders);
  QFETCH(int, lastBeforeEnd);
  const std::string name = "P" + std::to_string(folders);
  MakeFolders(m_folderDrive / name, folders);
  CDirInfoTree tree;
  QList<int> progress;
  QCOMPARE(ScanToEnd(&tree, QString::fromStdString("D:\\" + name), &progress), QStringList({"Started", "Completed"}));
  QCOMPARE(int(tree.Root()->Children().size()), folders - 1);
  // 0 first, then each new integer part once, rising by one, then 100.
  QList<int> expected{0};
  for (int value = 1; value <= lastBeforeEnd; ++value) expected << value;
  expected << 100;
  QCOMPARE(progress, expected);
}

void DirInfoTreeBuilderTest::stopEndsWithoutCompleted() {
  QStringList seen;
  QList<int> progress;
  std::atomic<int> scans{0};
  CDirInfoTree tree;
  CDirInfoTreeBuilder builder;
  HoldFirstScan(builder, scans);
  connect(&builder, &CDirInfoTreeBuilder::Progress, this, [&](int value) { progress << value; });
  connect(&builder, &CDirInfoTreeBuilder::Completed, this, [&] { seen << "Completed"; });
  connect(&builder, &CDirInfoTreeBuilder::Stopped, this, [&] { seen << "Stopped"; });
  QCOMPARE(builder.Start(&tree, "D:\\Tree"), 0);
  builder.Stop();
  QCOMPARE(seen, QStringList({"Stopped"}));
  QVERIFY(QTest::qWaitFor([&] { return progress.contains(100); }, 60000));
  QCoreApplication::processEvents();
  QCOMPARE(progress, QList<int>({0, 100}));
  QCOMPARE(seen, QStringList({"Stopped"}));
  QVERIFY(tree.Root()->Children().empty());
  // Stop when idle does nothing; after a completed scan it reports Stopped.
  builder.Stop();
  QCOMPARE(seen, QStringList({"Stopped"}));
  QCOMPARE(builder.Start(&tree, "D:\\P2"), 0);
  QVERIFY(QTest::qWaitFor([&] { return seen.contains("Completed"); }, 60000));
  builder.Stop();
  QCOMPARE(seen, QStringList({"Stopped", "Completed", "Stopped"}));
}

void DirInfoTreeBuilderTest::startDuringScanRestartsWithoutStopped() {
  QStringList seen;
  std::atomic<int> scans{0};
  CDirInfoTree tree;
  CDirInfoTreeBuilder builder;
  HoldFirstScan(builder, scans);
  connect(&builder, &CDirInfoTreeBuilder::Completed, this, [&] { seen << "Completed"; });
  connect(&builder, &CDirInfoTreeBuilder::Stopped, this, [&] { seen << "Stopped"; });
  QCOMPARE(builder.Start(&tree, "D:\\Tree"), 0);
  QCOMPARE(builder.Start(&tree, "D:\\P2"), 0);
  QVERIFY(QTest::qWaitFor([&] { return seen.contains("Completed"); }, 60000));
  QCoreApplication::processEvents();
  QCOMPARE(seen, QStringList({"Completed"}));
  QCOMPARE(QString::fromStdU16String(tree.Root()->Name()), QString("D:\\P2"));
  QCOMPARE(int(tree.Root()->Children().size()), 1);
}

void DirInfoTreeBuilderTest::listFilesGivesPlainFilesOnly() {
  std::vector<CFileEntry> files;
  ListFiles(u"G:\\Data", files);
  std::map<std::u16string, double> got;
  for (const CFileEntry& file : files) got[file.name] = file.size;
  QCOMPARE(got, (std::map<std::u16string, double>{{u"a.bin", 70001}, {u"b.bin", 1}}));
  files.clear();
  ListFiles(u"G:\\NoSuchFolder", files);
  QVERIFY(files.empty());
}

CALVORIX_GUI_TEST_MAIN(DirInfoTreeBuilderTest)
#include "DirInfoTreeBuilderTest.moc"
