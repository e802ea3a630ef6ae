// The free-space and duplicates drive maps built from the machine's drive
// letters, attached with the prefix tool: which drives are offered, what
// their records hold, and how a refresh follows letters coming and going.
#include <QTest>

#include <cmath>
#include <filesystem>
#include <optional>

#include "common/drives/DriveKinds.h"
#include "gui/core/SpaceDriveMap.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace fs = std::filesystem;

class SpaceDriveMapTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;
  CModelDefrager m_defrager;

  void Attach(const std::string& letter, const fs::path& path, const std::string& type) {
    const std::string out = PrefixTool("drive-attach " + letter + " " + path.string() + " " + type);
    QVERIFY2(GetDriveTypeW((win::FromUtf8(letter) + u"\\").c_str()) != DRIVE_NO_ROOT_DIR, out.c_str());
  }
  fs::path Folder(const std::string& name) {
    const fs::path folder = m_prefix->root() / name;
    fs::create_directories(folder);
    return folder;
  }
  void ListInEngine(const std::u16string& name) {
    DriveEntry entry;
    entry.Name = name;
    m_defrager.drives[u"\\\\?\\Volume{" + name.substr(0, 1) + u"}\\"] = entry;
  }
  auto Offered() {
    return [this](const std::u16string& root) { return IsOptimizerDrive(m_defrager, root); };
  }

 private slots:
  void init() {
    m_prefix.emplace("space-drives", "prefix");
    m_defrager.drives.clear();
    QVERIFY(win::registry::InitializeMachine() == ERROR_SUCCESS);
    m_prefix->MapDriveC();
  }
  void cleanup() { m_prefix.reset(); }

  void onlyFixedAndRemovableDrivesTheEngineListsAreOffered() {
    // C: fixed and listed; A: removable and listed but a floppy; D: an
    // optical drive the engine lists; E: fixed but unknown to the engine;
    // F: removable, listed under a lower-case name; H: an image drive.
    Attach("A:", Folder("a"), "removable");
    Attach("D:", Folder("d"), "cdrom");
    Attach("E:", Folder("e"), "fixed");
    Attach("F:", Folder("f"), "removable");
    const fs::path image = m_prefix->root() / "h.img";
    QCOMPARE(RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "16", "-s", "8", image.string(), "16384"}), 0);
    Attach("H:", image, "fixed");
    for (const char16_t* name : {u"C:\\", u"A:\\", u"D:\\", u"f:\\", u"H:\\"}) ListInEngine(name);

    SpaceDriveMap drives;
    std::list<std::u16string> selected{u"Z:\\"};  // a choice kept from before stays first
    QVERIFY(RefreshSpaceDrives(drives, selected, Offered()));
    QCOMPARE(drives.size(), size_t(3));
    QVERIFY(drives.count(u"C:\\") && drives.count(u"F:\\") && drives.count(u"H:\\"));
    QCOMPARE(std::list<std::u16string>(selected), (std::list<std::u16string>{u"Z:\\", u"C:\\", u"F:\\", u"H:\\"}));

    const FreeSpaceDrive& h = drives[u"H:\\"];
    QCOMPARE(h.Name, std::u16string(u"H:\\"));
    QCOMPARE(h.VolumeFileSystem, QStringLiteral("FAT"));
    QCOMPARE(h.status, 0u);
    // A 16 MB image less its tables; empty, so nearly all of it is free.
    QVERIFY2(h.SizeMB > 15.5 && h.SizeMB <= 16.0, qPrintable(QString::number(h.SizeMB)));
    QVERIFY(h.FreeSpaceMB > 15.0 && h.FreeSpaceMB <= h.SizeMB);
    QCOMPARE(h.FreeSpaceFraction, h.FreeSpaceMB / h.SizeMB);

    // Nothing new, nothing gone: no change but a figure that really moved
    // (C: lies on the host's disk, which other programs write meanwhile).
    const SpaceDriveMap before = drives;
    if (RefreshSpaceDrives(drives, selected, Offered())) {
      bool moved = false;
      for (const auto& [root, drive] : drives)
        moved = moved || std::floor(drive.FreeSpaceMB) != std::floor(before.at(root).FreeSpaceMB) ||
                std::floor(drive.SizeMB) != std::floor(before.at(root).SizeMB);
      QVERIFY2(moved, "a refresh with nothing changed reports a change");
    }
    QCOMPARE(drives.size(), before.size());
    QCOMPARE(selected.size(), size_t(4));
  }

  void aDriveGoneLeavesMapAndSelectionAndANewOneArrivesSelected() {
    Attach("F:", Folder("f"), "removable");
    Attach("G:", Folder("g"), "fixed");
    for (const char16_t* name : {u"C:\\", u"F:\\", u"G:\\", u"J:\\"}) ListInEngine(name);
    SpaceDriveMap drives;
    std::list<std::u16string> selected;
    QVERIFY(RefreshSpaceDrives(drives, selected, Offered()));
    selected.push_back(u"F:\\");  // twice: every occurrence goes
    QCOMPARE(drives.size(), size_t(3));

    PrefixTool("drive-detach F:");
    Attach("J:", Folder("j"), "fixed");
    QVERIFY(RefreshSpaceDrives(drives, selected, Offered()));
    QVERIFY(!drives.count(u"F:\\"));
    QVERIFY(drives.count(u"J:\\"));
    QCOMPARE(std::list<std::u16string>(selected), (std::list<std::u16string>{u"C:\\", u"G:\\", u"J:\\"}));
  }

  void floppyDrivesAreKnownByTheirDevice() {
    Attach("A:", Folder("a"), "removable");
    Attach("B:", Folder("b"), "removable");
    Attach("F:", Folder("f"), "removable");
    QVERIFY(IsFloppyDrive(u'A'));
    QVERIFY(IsFloppyDrive(u'B'));
    QVERIFY(!IsFloppyDrive(u'F'));
    QVERIFY(!IsFloppyDrive(u'C'));
    QVERIFY(!IsFloppyDrive(u'Q'));  // no such drive: the query fails
    FreeSpaceDrive untouched;
    untouched.Name = u"kept";
    QVERIFY(!ReadSpaceDrive(u'A', &untouched));
    QVERIFY(!ReadSpaceDrive(u'Q', &untouched));
    QCOMPARE(untouched.Name, std::u16string(u"kept"));
  }
};

CALVORIX_GUILESS_TEST_MAIN(SpaceDriveMapTest)
#include "SpaceDriveMapTest.moc"
