// The drive settings dialog on a real X server with the program's skin:
// four pages for one drive (the FAT32 image with an excluded folder and the
// tree open), two for three drives. The pictures are kept for a person to
// look at; the checks are on what each page shows.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "gui/foundation/StyledTabWidget.h"
#include "gui/pages/drive/AdvancedDriveProperties.h"
#include "gui/pages/drive/DriveInfoProperties.h"
#include "gui/pages/drive/ExcludedFilesProperties.h"
#include "gui/pages/drive/OfflineDefragmentationProperties.h"
#include "gui/pages/drive/OnlineDefragmentationProperties.h"
#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "tests/support/include/TestSupport.h"

// Takes pictures of the drive settings dialog, page by page, and checks a few facts that the pages
// must show. The setup puts three folders on the H: image and has the engine exclude one of them,
// so the first test has a partly checked tree to show. Both tests then build a dialog from the
// shared engine and model, load the drive keys and walk through the tabs. The skin is applied
// before each dialog is made.
class DriveSettingsScreenTest : public QObject {
  Q_OBJECT

 private:
  CDriveSettingsTestMachine m_machine;

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    const std::string image = m_machine.Image('H').string();
    for (const char* folder : {"::/Games", "::/Photos", "::/Work"})
      QCOMPARE(RunProgram("/usr/bin/mmd", {"-i", image, folder}), 0);
    // One of three folders is excluded, which is what makes the root of the tree partly checked in
    // the first test.
    QCOMPARE(m_machine.Engine().SetExcludedFilesAndDirs(m_machine.Key('H'), {u"H:\\Photos"}), S_OK);
  }

  void oneDriveShowsFourPages() {
    const CStyleSheetScope sheet(QStringLiteral("skin-blue"));
    CAdvancedDriveProperties dialog({&m_machine.Engine(), &m_machine.Model()});
    TStringList keys = {m_machine.Key('H')};
    dialog.LoadDrives(keys);
    // The names follow the order of the tabs; a page moved to another place would be saved under
    // the wrong name.
    const char* names[] = {"one-online", "one-offline", "one-excluded", "one-info"};
    for (int tab = 0; tab < 4; ++tab) {
      dialog.Tabs()->setCurrentIndex(tab);
      const QImage picture = Screenshot(&dialog, QStringLiteral("drive-settings"), QString::fromLatin1(names[tab]));
      QVERIFY2(!picture.isNull(), names[tab]);
    }
    // The serial number belongs to the H: image, so the check shows that the page was filled for
    // that drive.
    QCOMPARE(dialog.DriveInfoPage()->Field(CDriveInfoProperties::FieldSerial)->text(), QStringLiteral("1234-ABCD"));
    QTreeWidgetItem* root = dialog.ExcludedPage()->Tree()->topLevelItem(0);
    QVERIFY(root->isExpanded());
    QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
  }

  void threeDrivesShowTwoPages() {
    const CStyleSheetScope sheet(QStringLiteral("skin-blue"));
    CAdvancedDriveProperties dialog({&m_machine.Engine(), &m_machine.Model()});
    TStringList keys = {m_machine.Key('G'), m_machine.Key('H'), m_machine.Key('I')};
    dialog.LoadDrives(keys);
    // With several drives the excluded files and drive info pages are left out, so the loop below
    // must stop at two.
    QCOMPARE(dialog.Tabs()->count(), 2);
    for (int tab = 0; tab < 2; ++tab) {
      dialog.Tabs()->setCurrentIndex(tab);
      const QString name = tab == 0 ? QStringLiteral("three-online") : QStringLiteral("three-offline");
      QVERIFY2(!Screenshot(&dialog, QStringLiteral("drive-settings"), name).isNull(), qPrintable(name));
    }
  }
};

CALVORIX_SCREEN_TEST_MAIN(DriveSettingsScreenTest)
#include "DriveSettingsScreenTest.moc"
