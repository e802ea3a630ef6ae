// The drive settings dialog and its pages against the real engine of a test
// machine with a FAT16 (G:), a FAT32 (H:) and an NTFS (I:) image drive:
// what the pages show is what the engine holds, what Apply writes is read
// back from the engine (after a restart too), and the drive facts agree
// with the file systems' own tools.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/pages/drive/AdvancedDriveProperties.h"
#include "gui/pages/drive/ApplyToAllDrivesCheckBox.h"
#include "gui/pages/drive/DriveInfoProperties.h"
#include "gui/pages/drive/DrivePropertiesLauncher.h"
#include "gui/pages/drive/ExcludedFilesProperties.h"
#include "gui/pages/drive/OfflineDefragmentationProperties.h"
#include "gui/pages/drive/OnlineDefragmentationProperties.h"
#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

namespace {

// Checks the drive settings pages by writing values straight to the engine, working the pages as a
// user would, and reading the engine again. Most tests build a new dialog or page from the same
// engine client and drive model, so settings stay on the drives from one test to the next and each
// test first sets the values it depends on. Warnings are caught in a list instead of being shown.
// Expected drive facts come from the file system tools run on the images. This key is a
// well-formed volume name that the engine does not know, used to make its calls fail.
const std::u16string kUnknownVolume = u"\\\\?\\Volume{00000000-0000-0000-0000-00000000dead}\\";
// Each value under this key names a file that the engine must treat as unmovable; one test adds
// such a value and removes it again.
constexpr char16_t kUnmovableKey[] = u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";

// The order matters, since the tests fill this by position: {30, 40, 10, true} is a threshold of
// 30, a rare age of 40, a recent age of 10 and packing on. SetOnline and ReadOnline map "rare" to
// the engine's warehouse age and "recent" to its volatile age.
struct OnlineValues {
  uint32_t fragmentation, rare, recent;
  bool packing;
};

// A source object with the application's signal.
class CSignalSource : public QObject {
  Q_OBJECT
 signals:
  void ApplyAllDrives(bool apply);
};

}  // namespace

class DriveSettingsTest : public QObject {
  Q_OBJECT

 private:
  CDriveSettingsTestMachine m_machine;
  // Each entry is "title|text" as a page passed it to the warning handler. It is emptied before
  // every test, so a size check counts only that test's warnings.
  QStringList m_warnings;

  DriveSettingsSources Sources() { return {&m_machine.Engine(), &m_machine.Model()}; }
  CNq2EngineInterface& Engine() { return m_machine.Engine(); }
  std::u16string Key(char letter) { return m_machine.Key(letter); }

  // A failed QCOMPARE returns from this helper only. The test is marked as failed, but the caller
  // goes on with its next line.
  void SetOnline(char letter, const OnlineValues& values) {
    const std::u16string key = Key(letter);
    QCOMPARE(Engine().SetFragmentationThreshold(key, values.fragmentation), S_OK);
    QCOMPARE(Engine().SetWarehouseModifiedAge(key, values.rare), S_OK);
    QCOMPARE(Engine().SetVolatileModifiedAge(key, values.recent), S_OK);
    QCOMPARE(Engine().SetFreeSpacePackingFactor(key, values.packing), S_OK);
  }
  OnlineValues ReadOnline(char letter) {
    const std::u16string key = Key(letter);
    OnlineValues values{};
    // QCOMPARE contains a plain return, which does not compile in a function with a result, so the
    // reads sit in a lambda without one. If a read fails, the later values stay zero.
    [&] {
      QCOMPARE(Engine().GetFragmentationThreshold(key, &values.fragmentation), S_OK);
      QCOMPARE(Engine().GetWarehouseModifiedAge(key, &values.rare), S_OK);
      QCOMPARE(Engine().GetVolatileModifiedAge(key, &values.recent), S_OK);
      QCOMPARE(Engine().GetFreeSpacePackingFactor(key, &values.packing), S_OK);
    }();
    return values;
  }
  uint32_t ReadOffline(char letter) {
    // Starts with all bits set, so a failed read is not taken for a drive without flags.
    uint32_t flags = 0xFFFFFFFF;
    [&] { QCOMPARE(Engine().GetOfflineDefragFlags(Key(letter), &flags), S_OK); }();
    return flags;
  }
  TStringList Keys(std::initializer_list<char> letters) {
    TStringList keys;
    for (char letter : letters) keys.push_back(Key(letter));
    return keys;
  }
  static void Edit(QSpinBox* box, int value) {
    // As the user types it.
    box->setFocus();
    // The typed digits have to replace the old value: with 30 in the box, typing 7 must give 7 and
    // not join the old digits.
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
  }

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    // The handler is set for the page class and not for one dialog, so it serves the pages of all
    // later tests. It has to be in place before a test provokes a refusal.
    CAdvancedDrivePage::SetWarningHandler(
        [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; });
    // Folders and files of G:, put there with the FAT tools.
    const std::filesystem::path image = m_machine.Image('G'), source = m_machine.Machine().Prefix() / "tree";
    // The names mix upper and lower case, and folders with files, so that the excluded tree's
    // sorting and its lookup without regard to case have something to prove.
    std::filesystem::create_directories(source / "alpha" / "deep");
    std::filesystem::create_directories(source / "Beta");
    for (const char* file :
         {"A.txt", "b.TXT", "Zeta.dat", "alpha/one.bin", "alpha/two.bin", "alpha/deep/x.sys", "Beta/in.txt"})
      std::ofstream(source / file) << file;
    // With -s mcopy takes a folder with all it holds, so naming the five top entries copies the
    // whole tree.
    for (const char* entry : {"alpha", "Beta", "A.txt", "b.TXT", "Zeta.dat"})
      QCOMPARE(RunProgram("/usr/bin/mcopy", {"-s", "-i", image.string(), (source / entry).string(), "::/"}), 0);
    // Copied on its own because it then gets the hidden and system attributes; the tree test
    // expects it to be listed all the same.
    std::ofstream(source / "hidden.txt") << "h";
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-i", image.string(), (source / "hidden.txt").string(), "::/"}), 0);
    QCOMPARE(RunProgram("/usr/bin/mattrib", {"-i", image.string(), "+h", "+s", "::/hidden.txt"}), 0);
  }

  void init() { m_warnings.clear(); }

  void sizesHaveOneDecimalAndTheLargestUnitExceeded() {
    // A unit is used only when the size is more than one of it: 1048576 bytes is still 1024.0 KB,
    // and one byte more is 1.0 MB. Rounding is to one decimal: -5000 / 1024 is -4.88 and shows as
    // -4.9, and 500000000000 bytes is 465.66 GB and shows as 465.7.
    const struct {
      int64_t bytes;
      const char16_t* text;
    } rows[] = {{0, u"0.0 KB"},
                {-5000, u"-4.9 KB"},
                {1048576, u"1024.0 KB"},
                {1048577, u"1.0 MB"},
                {1073741824, u"1024.0 MB"},
                {1073741825, u"1.0 GB"},
                {int64_t(1) << 40, u"1024.0 GB"},
                {(int64_t(1) << 40) + 1, u"1.0 TB"},
                {500000000000, u"465.7 GB"},
                {26214400LL * 4096, u"100.0 GB"}};
    for (const auto& row : rows) QCOMPARE(FormatSizeOneDecimal(row.bytes), std::u16string(row.text));
  }

  void serialNumbersAndClusterCountsShowInFull() {
    QCOMPARE(FormatVolumeSerial(0x1234ABCD), QStringLiteral("1234-ABCD"));
    QCOMPARE(FormatVolumeSerial(1), QStringLiteral("0000-0001"));
    QCOMPARE(FormatVolumeSerial(0xABCD), QStringLiteral("0000-ABCD"));
    // Cluster counts are passed as doubles. 3000000000 is beyond a signed 32-bit number and must
    // appear in full, without an exponent.
    QCOMPARE(FormatClusterCount(3000000000.0), QStringLiteral("3000000000"));
    QCOMPARE(FormatClusterCount(26214400.0), QStringLiteral("26214400"));
    QCOMPARE(FormatClusterCount(0), QStringLiteral("0"));
    CDriveInfoProperties page(Sources());
    // A drive root loses its backslash and goes in brackets after the label, if there is one. A
    // deeper mount path is shown whole, and a volume with no path at all counts as unmounted.
    const struct {
      const char16_t *label, *name, *shown;
    } names[] = {{u"System", u"C:\\", u"System (C:)"},
                 {u"", u"C:\\", u"(C:)"},
                 {u"", u"C:\\mnt\\data\\", u"Volume Mounted at C:\\mnt\\data\\"},
                 {u"", u"", u"Unmounted Volume"}};
    for (const auto& row : names) QCOMPARE(MakeVolumeDisplayName(page, row.label, row.name), std::u16string(row.shown));
  }

  void oneDriveShowsFourPagesSeveralShowTwo() {
    const struct {
      std::initializer_list<char> letters;
      QStringList tabs;
      QString title;
    } rows[] = {
        {{'G'},
         {"Online Defragmentation", "Offline Defragmentation", "Excluded Files", "Drive Info"},
         "Advanced settings of drive G:\\"},
        {{'G', 'H', 'I'},
         {"Online Defragmentation", "Offline Defragmentation"},
         "Advanced settings of drive G:\\,H:\\,I:\\"},
    };
    // The window title joins the drive names in the order of the keys, and the number of keys
    // decides which tabs exist.
    for (const auto& row : rows) {
      CAdvancedDriveProperties dialog(Sources());
      TStringList keys = Keys(row.letters);
      dialog.LoadDrives(keys);
      QStringList tabs;
      for (int i = 0; i < dialog.Tabs()->count(); ++i) tabs << dialog.Tabs()->tabText(i);
      QCOMPARE(tabs, row.tabs);
      QCOMPARE(dialog.windowTitle(), row.title);
    }
    // A key the model no longer knows adds an empty name.
    CAdvancedDriveProperties dialog(Sources());
    TStringList keys = {Key('G'), kUnknownVolume, Key('H')};
    dialog.LoadDrives(keys);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Advanced settings of drive G:\\,,H:\\"));
  }

  void onlineBoxesShowOnlyValuesAllDrivesHoldAndApplyWritesOnlyEdits() {
    // Only the fragmentation threshold and the packing differ between the drives; both ages agree.
    // One load therefore shows blank, filled and partly checked boxes side by side.
    SetOnline('G', {30, 40, 10, true});
    SetOnline('H', {10, 40, 10, false});
    SetOnline('I', {20, 40, 10, true});
    {
      CAdvancedDriveProperties dialog(Sources());
      TStringList keys = Keys({'G', 'H', 'I'});
      dialog.LoadDrives(keys);
      COnlineDefragmentationProperties* page = dialog.OnlinePage();
      QVERIFY(page->FragmentationBox()->text().isEmpty());  // 30/10/20: the mean 20 is no drive's agreement
      QCOMPARE(page->RareBox()->text(), QStringLiteral("40"));
      QCOMPARE(page->RecentBox()->text(), QStringLiteral("10"));
      QCOMPARE(page->ConsolidationBox()->checkState(), Qt::PartiallyChecked);
      // Applied without an edit. The blank box and the partly checked box must not be written, so
      // the three drives keep 30, 10 and 20 and H: keeps its packing off.
      dialog.SaveChanges();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(ReadOnline('G').fragmentation, 30u);
    QCOMPARE(ReadOnline('H').fragmentation, 10u);
    QCOMPARE(ReadOnline('I').fragmentation, 20u);
    QCOMPARE(ReadOnline('H').packing, false);
    {
      CAdvancedDriveProperties dialog(Sources());
      TStringList keys = Keys({'G', 'H', 'I'});
      dialog.LoadDrives(keys);
      // An edited box goes to every drive, so all three end at 7 whatever they held. The rare age
      // was not touched and stays at 40.
      Edit(dialog.OnlinePage()->FragmentationBox(), 7);
      dialog.OnlinePage()->ConsolidationBox()->setCheckState(Qt::Checked);
      dialog.SaveChanges();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    for (char letter : {'G', 'H', 'I'}) {
      const OnlineValues values = ReadOnline(letter);
      QCOMPARE(values.fragmentation, 7u);
      QCOMPARE(values.rare, 40u);
      QCOMPARE(values.packing, true);
    }
    QVERIFY(m_warnings.isEmpty());
  }

  void theAgeCheckComparesEachDrivesOwnValuesBeforeAnyWrite() {
    // The rare age must be strictly greater: 30 against 30 is refused and 31 against 30 passes. In
    // the third row the rare box is blank, as 20 and 40 differ, so only a check of each drive's
    // own values can pass it. In the last row G: is fine with 20 against 10, and H: is refused
    // with 20 against 25.
    const struct {
      const char* name;
      std::vector<std::pair<char, OnlineValues>> drives;
      bool refused;
      const char* named;
    } rows[] = {
        {"one drive 30/30", {{'G', {11, 30, 30, true}}}, true, "G:\\"},
        {"one drive 31/30", {{'G', {11, 31, 30, true}}}, false, nullptr},
        {"blank rare box, each drive fine", {{'G', {11, 20, 10, true}}, {'H', {11, 40, 10, true}}}, false, nullptr},
        {"the second drive refuses", {{'G', {11, 20, 10, true}}, {'H', {11, 20, 25, true}}}, true, "H:\\"},
    };
    for (const auto& row : rows) {
      m_warnings.clear();
      TStringList keys;
      for (const auto& [letter, values] : row.drives) {
        SetOnline(letter, values);
        keys.push_back(Key(letter));
      }
      CAdvancedDriveProperties dialog(Sources());
      dialog.LoadDrives(keys);
      // This edit gives Apply something to write. After a refusal each drive must still hold 11,
      // and after a success 55.
      Edit(dialog.OnlinePage()->FragmentationBox(), 55);
      dialog.SaveChanges();
      QVERIFY2((dialog.result() == QDialog::Accepted) == !row.refused, row.name);
      QCOMPARE(m_warnings.size(), row.refused ? 1 : 0);
      if (row.refused) {
        QVERIFY2(m_warnings[0].startsWith(
                     "Calvorix|The Rarely Modified Age has to be greater than the Recently Modified Age."),
                 qPrintable(m_warnings[0]));
        // The warning ends with the drive that failed, so the fourth row shows that H: is named
        // and not the first drive in the list.
        QVERIFY2(m_warnings[0].endsWith(QString::fromLatin1(row.named)), qPrintable(m_warnings[0]));
      }
      // A refusal writes nothing to any drive.
      for (const auto& [letter, values] : row.drives)
        QCOMPARE(ReadOnline(letter).fragmentation, row.refused ? 11u : 55u);
    }
  }

  void aFailedLoadBlanksThePageAndSavesNothing() {
    SetOnline('G', {33, 20, 10, false});
    COnlineDefragmentationProperties page(Sources());
    // One unknown drive among the keys fails the load for the whole page, although G: alone could
    // be read.
    QVERIFY(FAILED(page.Load(TStringList{Key('G'), kUnknownVolume})));
    QVERIFY(!page.isEnabled());
    for (QSpinBox* box : {page.FragmentationBox(), page.RareBox(), page.RecentBox()}) QVERIFY(box->text().isEmpty());
    // Saving a page whose load failed reports success but writes nothing; the values set at the
    // start must come back unchanged.
    QCOMPARE(page.Save(TStringList{Key('G')}), S_OK);
    const OnlineValues values = ReadOnline('G');
    QCOMPARE(values.fragmentation, 33u);
    QCOMPARE(values.rare, 20u);
    QCOMPARE(values.packing, false);
    QCOMPARE(page.Load(TStringList{}), E_INVALIDARG);
  }

  void offlineBoxesFollowTheFileSystemsAndKeepTheOtherBits() {
    // NTFS alone: no directories box.
    {
      // The directories box depends on the file system: it is hidden for NTFS and shown for the
      // FAT32 drive further down.
      COfflineDefragmentationProperties page(Sources());
      QCOMPARE(page.Load(TStringList{Key('I')}), S_OK);
      QVERIFY(page.DirectoriesBox()->isHidden());
      QVERIFY(!page.SystemFilesBox()->isHidden());
    }
    SetOnline('H', {10, 40, 10, true});
    // exFAT alone: neither box, and Apply changes nothing.
    {
      const uint32_t before = ReadOffline('J');
      COfflineDefragmentationProperties page(Sources());
      QCOMPARE(page.Load(TStringList{Key('J')}), S_OK);
      QVERIFY(page.DirectoriesBox()->isHidden() && page.SystemFilesBox()->isHidden());
      // The box is hidden on this drive, so its state must count for nothing: no flag changes and
      // there is no warning about an empty selection.
      page.SystemFilesBox()->setCheckState(Qt::Unchecked);
      QCOMPARE(page.Save(TStringList{Key('J')}), S_OK);
      QCOMPARE(ReadOffline('J'), before);
      QVERIFY(m_warnings.isEmpty());
    }
    // Flags that neither of the two boxes stands for. A save has to carry them over from what the
    // engine holds, or the user would lose settings the page never showed.
    const uint32_t kept = Pagefile | OfflineDefragOnEveryBoot | UseDriveDefault;
    QCOMPARE(Engine().SetOfflineDefragFlags(Key('H'), kept | Directories), S_OK);
    {
      CAdvancedDriveProperties dialog(Sources());
      TStringList keys = {Key('H')};
      dialog.LoadDrives(keys);
      COfflineDefragmentationProperties* page = dialog.OfflinePage();
      QVERIFY(!page->DirectoriesBox()->isHidden());
      QCOMPARE(page->DirectoriesBox()->checkState(), Qt::Checked);
      QCOMPARE(page->SystemFilesBox()->checkState(), Qt::Unchecked);
      page->DirectoriesBox()->setCheckState(Qt::Unchecked);
      // An edit on another page, made together with the invalid offline choice. If the dialog
      // wrote page by page while checking, 44 would reach the engine before the refusal.
      Edit(dialog.OnlinePage()->FragmentationBox(), 44);
      dialog.SaveChanges();
      QVERIFY(dialog.result() != QDialog::Accepted);
      QCOMPARE(m_warnings.size(), 1);
      QVERIFY(m_warnings[0].startsWith(
          "Offline defragmentation settings|Please select file types for offline defragmentation"));
      QCOMPARE(ReadOffline('H'), kept | Directories);
      QVERIFY(ReadOnline('H').fragmentation != 44u);  // no page wrote
      // A refusal leaves the dialog usable: with one box checked, the same dialog is applied again
      // and now accepted.
      page->SystemFilesBox()->setCheckState(Qt::Checked);
      dialog.SaveChanges();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(ReadOffline('H'), kept | SystemFiles);
    // Two drives that differ: the box partly checked leaves each drive's bit.
    QCOMPARE(Engine().SetOfflineDefragFlags(Key('I'), SystemFiles | Directories), S_OK);
    // G: now has neither of the two flags and I: has both, so the system files box is partly
    // checked for the pair.
    QCOMPARE(Engine().SetOfflineDefragFlags(Key('G'), kept), S_OK);
    {
      COfflineDefragmentationProperties page(Sources());
      QCOMPARE(page.Load(Keys({'G', 'I'})), S_OK);
      QCOMPARE(page.SystemFilesBox()->checkState(), Qt::PartiallyChecked);
      // Checking directories for both drives adds the flag on G:, which is FAT, and removes it
      // from I:, which is not. The untouched system files box leaves that flag set on I: and clear
      // on G:.
      page.DirectoriesBox()->setCheckState(Qt::Checked);
      QCOMPARE(page.Save(Keys({'G', 'I'})), S_OK);
    }
    QCOMPARE(ReadOffline('G'), kept | Directories);
    QCOMPARE(ReadOffline('I'), uint32_t(SystemFiles));  // not FAT: directories cleared
  }

  void anOfflineFlagsReadFailureWritesNothing() {
    CModelDefrager& model = m_machine.Model();
    // An entry the model knows and the engine does not. The FAT32 file system gives the page a
    // drive with offline settings, so it is the engine's flag read that fails.
    DriveEntry gone;
    gone.Name = u"Q:\\";
    gone.EngineFileSystem = QStringLiteral("FAT32");
    gone.volumeGuid = kUnknownVolume;
    model.drives[kUnknownVolume] = gone;
    COfflineDefragmentationProperties page(Sources());
    page.Load(TStringList{kUnknownVolume});
    page.SystemFilesBox()->setCheckState(Qt::Checked);
    QVERIFY(FAILED(page.Save(kUnknownVolume)));
    // The model is shared with the other tests, so the extra drive is taken out again.
    model.drives.erase(kUnknownVolume);
  }

  void driveInfoAgreesWithTheFileSystemsTools() {
    CDriveInfoProperties page(Sources());
    // The page describes a single drive, so a list of two is refused.
    QCOMPARE(page.Load(TStringList{Key('G'), Key('H')}), E_FAIL);
    QCOMPARE(page.Load(TStringList{Key('H')}), S_OK);
    auto field = [&](CDriveInfoProperties::EField which) { return page.Field(which)->text(); };
    const std::string image = m_machine.Image('H').string();
    // For a FAT volume blkid reports the serial number as the UUID, in the same "1234-ABCD" form
    // as the page.
    const QString uuid = QString::fromStdString(CommandOutput("/usr/sbin/blkid -s UUID -o value " + image)).trimmed();
    QCOMPARE(uuid, QStringLiteral("1234-ABCD"));
    QCOMPARE(field(CDriveInfoProperties::FieldSerial), uuid);
    QCOMPARE(field(CDriveInfoProperties::FieldFileSystem), QStringLiteral("FAT32"));
    QCOMPARE(field(CDriveInfoProperties::FieldDrive), QStringLiteral("(H:)"));
    QCOMPARE(field(CDriveInfoProperties::FieldGuid), QString::fromStdU16String(Key('H')));
    // fsck.fat -v: "<n> bytes per cluster" and "<used>/<total> clusters".
    const QString fsck = QString::fromStdString(CommandOutput("/usr/sbin/fsck.fat -n -v " + image + " 2>&1"));
    // Cluster size and count are read from the tool's output, and the total size is then worked
    // out from these two numbers, so the page is not compared with its own arithmetic.
    const QRegularExpressionMatch cluster = QRegularExpression("(\\d+) bytes per cluster").match(fsck);
    const QRegularExpressionMatch counts = QRegularExpression("(\\d+)/(\\d+) clusters").match(fsck);
    QVERIFY2(cluster.hasMatch() && counts.hasMatch(), qPrintable(fsck));
    QCOMPARE(field(CDriveInfoProperties::FieldClusterSize), cluster.captured(1));
    QCOMPARE(field(CDriveInfoProperties::FieldTotalCount), counts.captured(2));
    const qulonglong total = counts.captured(2).toULongLong(), size = cluster.captured(1).toULongLong();
    QCOMPARE(field(CDriveInfoProperties::FieldTotalSize),
             QString::fromStdU16String(FormatSizeOneDecimal(int64_t(total * size))));
    // The split into free and used clusters is not compared with the tool; it only has to add up
    // to the total.
    QCOMPARE(field(CDriveInfoProperties::FieldFreeCount).toULongLong() +
                 field(CDriveInfoProperties::FieldUsedCount).toULongLong(),
             total);

    // NTFS against ntfsinfo -m.
    QCOMPARE(page.Load(TStringList{Key('I')}), S_OK);
    const QString info =
        QString::fromStdString(CommandOutput("/usr/bin/ntfsinfo -m -f " + m_machine.Image('I').string() + " 2>&1"));
    // ntfsinfo words its figures differently from fsck.fat, so the NTFS drive needs patterns of
    // its own.
    const QRegularExpressionMatch ntfs_cluster = QRegularExpression("Cluster Size:\\s*(\\d+)").match(info);
    const QRegularExpressionMatch ntfs_total = QRegularExpression("Volume Size in Clusters:\\s*(\\d+)").match(info);
    QVERIFY2(ntfs_cluster.hasMatch() && ntfs_total.hasMatch(), qPrintable(info));
    QCOMPARE(field(CDriveInfoProperties::FieldFileSystem), QStringLiteral("NTFS"));
    QCOMPARE(field(CDriveInfoProperties::FieldClusterSize), ntfs_cluster.captured(1));
    QCOMPARE(field(CDriveInfoProperties::FieldTotalCount), ntfs_total.captured(1));

    // A drive the engine does not know: the numbers stay empty.
    QCOMPARE(page.Load(kUnknownVolume), S_OK);
    for (auto which : {CDriveInfoProperties::FieldSerial, CDriveInfoProperties::FieldClusterSize,
                       CDriveInfoProperties::FieldTotalCount, CDriveInfoProperties::FieldTotalSize})
      QVERIFY(field(which).isEmpty());
    QCOMPARE(field(CDriveInfoProperties::FieldDrive), QStringLiteral("Unmounted Volume"));
  }

  void theExcludedTreeListsTheDriveLazilyFoldersFirst() {
    // Clears the drive's exclusions first, because the checks below count on a tree where nothing
    // is checked yet.
    QCOMPARE(Engine().SetExcludedFilesAndDirs(Key('G'), {}), S_OK);
    CExcludedFilesProperties page(Sources());
    QCOMPARE(page.Load(Keys({'G', 'H'})), E_FAIL);
    QCOMPARE(page.Load(TStringList{Key('G')}), S_OK);
    QTreeWidgetItem* root = page.Tree()->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("G:\\"));
    // An unopened folder holds one placeholder child, which lets the tree offer to expand it
    // before the folder has been read. It cannot be checked, so it can never be taken for a path.
    QCOMPARE(root->childCount(), 1);
    QVERIFY(CExcludedFilesProperties::IsPlaceholder(root->child(0)));
    QVERIFY(!(root->child(0)->flags() & Qt::ItemIsUserCheckable));
    // Expanding is what makes the page read the folder and put the real entries in place of the
    // placeholder.
    root->setExpanded(true);
    QStringList names;
    for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
    // Folders first, then files, each by lower-cased name; hidden and
    // system files listed too.
    QStringList lowered;
    // Compared in lower case because the FAT copy may give a name back in another case than it was
    // written with.
    for (const QString& name : names) lowered << name.toLower();
    QCOMPARE(lowered, QStringList({"alpha", "beta", "a.txt", "b.txt", "hidden.txt", "zeta.dat"}));
    QTreeWidgetItem* alpha = root->child(0);
    QTreeWidgetItem* beta = root->child(1);
    QVERIFY(CExcludedFilesProperties::IsPlaceholder(alpha->child(0)));

    // A checked folder never opened is saved as its own path.
    beta->setCheckState(0, Qt::Checked);
    // Checking the folder did not read it: the placeholder is still there, and the folder's own
    // path stands for all it holds.
    QVERIFY(CExcludedFilesProperties::IsPlaceholder(beta->child(0)));
    QCOMPARE(page.CheckedPaths(), TStringList({u"G:\\" + beta->text(0).toStdU16String()}));
    QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
    // Checking a folder, then opening it: all its children checked; one
    // unchecked makes the folder and the root partly checked.
    alpha->setCheckState(0, Qt::Checked);
    alpha->setExpanded(true);
    QCOMPARE(alpha->childCount(), 3);
    for (int i = 0; i < alpha->childCount(); ++i) QCOMPARE(alpha->child(i)->checkState(0), Qt::Checked);
    QTreeWidgetItem* deep = alpha->child(0);
    QCOMPARE(deep->text(0).toLower(), QStringLiteral("deep"));
    // Child 1 is one.bin, since the folder "deep" sorts before the two files.
    alpha->child(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(alpha->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
    // Clicking the partly checked folder checks it whole.
    alpha->setCheckState(0, Qt::Checked);
    QCOMPARE(alpha->checkState(0), Qt::Checked);
    QCOMPARE(alpha->child(1)->checkState(0), Qt::Checked);
    // With two.bin unchecked, alpha is no longer excluded as a whole.
    alpha->child(2)->setCheckState(0, Qt::Unchecked);
    const QString a = alpha->text(0), d = deep->text(0), one = alpha->child(1)->text(0);
    const auto path = [](const QString& text) { return (QStringLiteral("G:\\") + text).toStdU16String(); };
    // alpha is only partly checked, so its checked children deep and one.bin are saved one by one,
    // while beta is saved as a folder. Paths come in tree order, and the names are taken from the
    // items because their case may differ.
    QCOMPARE(page.CheckedPaths(),
             TStringList({path(a + QLatin1Char('\\') + d), path(a + QLatin1Char('\\') + one), path(beta->text(0))}));
    QCOMPARE(page.Save(Key('G')), S_OK);
    TStringList stored;
    QCOMPARE(Engine().GetExcludedFilesAndDirs(Key('G'), &stored), S_OK);
    QCOMPARE(stored, page.CheckedPaths());
  }

  void storedPathsAreFoundWithoutRegardToCaseAndFixedOnesAreNeverSaved() {
    // The engine's unmovable file, handed out with a leading "?".
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, kUnmovableKey, u"kept", u"G:\\ALPHA\\DEEP\\X.SYS"), 0);
    // The first path differs from the file in case and has a doubled backslash, and must still
    // find one.bin. The second names nothing on the drive and must disappear when the page saves.
    QCOMPARE(Engine().SetExcludedFilesAndDirs(Key('G'), {u"g:\\alpha\\\\one.BIN", u"G:\\missing\\file"}), S_OK);
    TStringList handed;
    QCOMPARE(Engine().GetExcludedFilesAndDirs(Key('G'), &handed), S_OK);
    QVERIFY(std::find(handed.begin(), handed.end(), u"?G:\\ALPHA\\DEEP\\X.SYS") != handed.end());

    CExcludedFilesProperties page(Sources());
    QCOMPARE(page.Load(Key('G')), S_OK);
    // The test expands nothing here, so the items can be found only if the page itself has opened
    // the folders on the way to them.
    QTreeWidgetItem* one = page.FindItemByPath(QStringLiteral("G:\\Alpha\\One.bin"));
    QTreeWidgetItem* fixed = page.FindItemByPath(QStringLiteral("g:\\alpha\\deep\\x.sys"));
    QVERIFY(one && fixed);
    QCOMPARE(one->checkState(0), Qt::Checked);
    QCOMPARE(fixed->checkState(0), Qt::Checked);
    QVERIFY(CExcludedFilesProperties::IsFixed(fixed));
    QVERIFY(!(fixed->flags() & Qt::ItemIsEnabled) && !(fixed->flags() & Qt::ItemIsSelectable));
    // Its folder holds only the fixed file: partly checked, not saved.
    QCOMPARE(fixed->parent()->checkState(0), Qt::PartiallyChecked);
    // Unchecking the folder leaves the fixed file checked.
    fixed->parent()->setCheckState(0, Qt::Unchecked);
    QCOMPARE(fixed->checkState(0), Qt::Checked);
    const TStringList paths = page.CheckedPaths();
    // Only one.bin is left: the fixed file is checked but not the user's choice, and the missing
    // path has no item in the tree.
    QCOMPARE(paths, TStringList({(page.GetItemPath(one)).toStdU16String()}));
    QCOMPARE(page.Save(Key('G')), S_OK);
    TStringList stored;
    QCOMPARE(Engine().GetExcludedFilesAndDirs(Key('G'), &stored), S_OK);
    QCOMPARE(stored.front(), paths.front());
    // The engine may still hand out its own entry with the leading "?". What must not exist is the
    // same file without it, which would mean the page had saved it as an ordinary exclusion.
    QCOMPARE(std::count_if(stored.begin(), stored.end(),
                           [](const auto& s) { return s.find(u"X.SYS") != std::u16string::npos && s[0] != u'?'; }),
             0);
    // The root's own path checks the whole drive and is saved alone.
    QCOMPARE(Engine().SetExcludedFilesAndDirs(Key('G'), {u"G:\\"}), S_OK);
    QCOMPARE(page.Load(Key('G')), S_OK);
    QCOMPARE(page.CheckedPaths(), TStringList({u"G:\\"}));
    // Removes the unmovable file again, so that later tests do not find a fixed entry on G:.
    QCOMPARE(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kUnmovableKey, u"kept"), 0);
  }

  void appliedSettingsPersistAcrossAnEngineRestart() {
    // Every value edited below starts out different, so a match after the restart can only come
    // from Apply. The rare age of 50 is not edited and must survive as it is.
    SetOnline('H', {12, 50, 20, false});
    QCOMPARE(Engine().SetOfflineDefragFlags(Key('H'), Pagefile | Directories), S_OK);
    QCOMPARE(Engine().SetExcludedFilesAndDirs(Key('H'), {}), S_OK);
    {
      CAdvancedDriveProperties dialog(Sources());
      TStringList keys = {Key('H')};
      dialog.LoadDrives(keys);
      Edit(dialog.OnlinePage()->FragmentationBox(), 21);
      // 25 stays below the rare age of 50; otherwise the age check would refuse the whole dialog.
      Edit(dialog.OnlinePage()->RecentBox(), 25);
      dialog.OnlinePage()->ConsolidationBox()->setCheckState(Qt::Checked);
      dialog.OfflinePage()->SystemFilesBox()->setCheckState(Qt::Checked);
      QTreeWidgetItem* root = dialog.ExcludedPage()->Tree()->topLevelItem(0);
      root->setCheckState(0, Qt::Checked);
      dialog.SaveChanges();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // After the restart the engine has to take the settings from where it stored them, so the
    // reads below prove more than that the running engine remembers them.
    const std::string restarted = m_machine.RestartEngine();
    QVERIFY2(restarted.empty(), restarted.c_str());
    const OnlineValues values = ReadOnline('H');
    QCOMPARE(values.fragmentation, 21u);
    QCOMPARE(values.rare, 50u);
    QCOMPARE(values.recent, 25u);
    QCOMPARE(values.packing, true);
    // Directories was already set and its box left alone, and Pagefile is not one of the page's
    // two boxes. Both must still be there next to the new SystemFiles.
    QCOMPARE(ReadOffline('H'), uint32_t(Pagefile | Directories | SystemFiles));
    TStringList stored;
    QCOMPARE(Engine().GetExcludedFilesAndDirs(Key('H'), &stored), S_OK);
    QCOMPARE(stored, TStringList({u"H:\\"}));
  }

  void aJapaneseUserGetsWiderDescriptionsAndTheSiblingProductIsDetected() {
    constexpr char16_t kInternational[] = u"Control Panel\\International";
    // Builds new pages on each call, because the locale has its effect on the labels while a page
    // is being made. A label that is not found leaves -1, which would fail the Japanese
    // comparison.
    auto description_width = [this] {
      COnlineDefragmentationProperties online(Sources());
      CDriveInfoProperties info(Sources());
      int widths[2] = {-1, -1};
      for (CAccLabel* label : online.findChildren<CAccLabel*>())
        if (label->text().startsWith("Set the maximum")) widths[0] = label->maximumWidth();
      for (CAccLabel* label : info.findChildren<CAccLabel*>())
        if (label->text().contains("technical support")) widths[1] = label->minimumWidth();
      return std::pair{widths[0], widths[1]};
    };
    QCOMPARE(win::registry::SetString(HKEY_CURRENT_USER, kInternational, u"Locale", u"00000411"), 0);
    const auto japanese = description_width();
    // Setting English second gives the comparison and also leaves the machine in English for the
    // tests that follow.
    QCOMPARE(win::registry::SetString(HKEY_CURRENT_USER, kInternational, u"Locale", u"00000409"), 0);
    const auto english = description_width();
    QCOMPARE(japanese.first, 500);
    QCOMPARE(japanese.second, 400);
    QVERIFY(english.first != 500 && english.second != 400);

    constexpr char16_t kSibling[] = u"SOFTWARE\\Ostrel\\Dunmarra\\9.0";
    const QString absent = COfflineDefragmentationProperties(Sources()).Notice()->text();
    // The notice is read from a new page before and after this value exists, so the two texts
    // differ only through the detection. The key is deleted before the checks, so a failed check
    // cannot leave it behind.
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, kSibling, u"Version", u"9.0"), 0);
    const QString present = COfflineDefragmentationProperties(Sources()).Notice()->text();
    QCOMPARE(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kSibling), 0);
    QVERIFY2(present.startsWith("<b>Dunmarra Professional</b> has been detected on your computer."),
             qPrintable(present));
    QVERIFY2(absent.contains("is available in <b>Dunmarra Professional</b>"), qPrintable(absent));
  }

  void theControllerOpensTheDialogForTheSelectedDrivesOnly() {
    CModelDefrager& model = m_machine.Model();
    model.selectedDrives.clear();
    // With nothing selected the function returns -1 and makes no dialog; the callback is there
    // only to fail the test if it is run.
    QCOMPARE(ShowDrivePropertiesDialog(nullptr, Sources(), [](QDialog&) { QFAIL("no dialog without a selection"); }),
             -1);
    // I: is put before G: on purpose: the title has to keep the order of the selection and not
    // sort it.
    model.selectedDrives = {Key('I'), Key('G')};
    QString title;
    const int result = ShowDrivePropertiesDialog(nullptr, Sources(), [&](QDialog& dialog) {
      title = dialog.windowTitle();
      // Queued, so that Cancel runs from the dialog's event loop and not inside this callback.
      // Without it the dialog would wait for a user.
      QMetaObject::invokeMethod(&dialog, "Cancel", Qt::QueuedConnection);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(title, QStringLiteral("Advanced settings of drive I:\\,G:\\"));
    model.selectedDrives.clear();
  }

  void theApplyToAllBoxNamesEveryDriveAndFollowsTheApplication() {
    CModelDefrager model;
    // The keys are out of order with the names, so the expected text C:, D:, then the volume path
    // shows that the list is sorted by name and not by key.
    for (const auto& [key, name] :
         {std::pair{u"k1", u"D:\\"}, std::pair{u"k2", u"\\\\?\\Volume{7}\\"}, std::pair{u"k3", u"C:\\"}}) {
      DriveEntry entry;
      entry.Name = name;
      model.drives[key] = entry;
    }
    CSignalSource application;
    QWidget window;
    auto* box_owned = new CApplyToAllDrivesCheckBox(model, &application);
    // The window becomes the owner and deletes the box, so the test must not delete it itself.
    box_owned->setParent(&window);
    CApplyToAllDrivesCheckBox& box = *box_owned;
    QCOMPARE(box.text(), QStringLiteral("Apply to all drives(C:\\,D:\\,\\\\?\\Volume{7}\\)"));
    QVERIFY(!box.isHidden());
    CModelDefrager one;
    one.drives[u"k1"] = DriveEntry();
    auto* hidden_owned = new CApplyToAllDrivesCheckBox(one, &application);
    hidden_owned->setParent(&window);
    CApplyToAllDrivesCheckBox& hidden = *hidden_owned;
    QVERIFY(hidden.isHidden());
    QVERIFY(hidden.text().isEmpty());
    // Only the box with several drives follows the signal. The one for a single drive stays hidden
    // and unchecked, so it cannot ask for "all drives" unseen.
    emit application.ApplyAllDrives(true);
    QVERIFY(box.isChecked());
    QVERIFY(!hidden.isChecked());
    emit application.ApplyAllDrives(false);
    QVERIFY(!box.isChecked());
  }
};

CALVORIX_GUI_TEST_MAIN(DriveSettingsTest)
#include "DriveSettingsTest.moc"
