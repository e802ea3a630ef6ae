// An elevated instance of a class the machine serves: the administrator
// gets it without being asked; a class nobody registered gives nothing.
#include <QTest>

#include "Nq2Engine.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "win/atl.h"

using win::atl::CComBSTR;

class ElevatedInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before the tests, since both need the machine to be up; a failure here makes Qt Test skip
  // them and prints the returned text.
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  void theAdministratorGetsTheClassWithoutAPrompt() {
    IDriveManager* manager = nullptr;
    QCOMPARE(CreateElevatedInstance(nullptr, CLSID_DriveManager, IID_IDriveManager, reinterpret_cast<void**>(&manager)),
             S_OK);
    QVERIFY(manager);
    IDrive* drive = nullptr;
    // Using the object shows that a working manager came back, not merely a success code.
    QCOMPARE(manager->GetDrive(CComBSTR(u"G:"), &drive), S_OK);
    QVERIFY(drive);
    // Both raw pointers own a reference, so each is released once.
    drive->Release();
    manager->Release();
    // Read last, so it covers the creation and the call.
    QVERIFY(win::com::ElevationPrompts().empty());
  }

  void anUnregisteredClassGivesNothing() {
    const CLSID unknown = {0x5c1f7a10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    // Starts as null because the pointer is checked after the failure too.
    IUnknown* object = nullptr;
    QVERIFY(FAILED(CreateElevatedInstance(nullptr, unknown, IID_IUnknown, reinterpret_cast<void**>(&object))));
    QCOMPARE(object, static_cast<IUnknown*>(nullptr));
  }

 private:
  // A member, so one machine serves both tests.
  CGuiTestMachine m_machine{"gui-elevated-instance"};
};

CALVORIX_GUI_TEST_MAIN(ElevatedInstanceTest)
#include "ElevatedInstanceTest.moc"
