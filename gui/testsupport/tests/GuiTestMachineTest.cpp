// The main program's test machine: the engine and the agent run as the
// machine's services, and a client on the program's GUI thread reaches
// both through COM and finds the image drive at the engine.
#include <QTest>

#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/ServiceControl.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

class GuiTestMachineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  void theServersRunAsServicesAndClientsReachThem() {
    QCOMPARE(TestServiceState(u"Nq2Engine"), DWORD(SERVICE_RUNNING));
    QCOMPARE(TestServiceState(u"Nq2Agent"), DWORD(SERVICE_RUNNING));

    CComPtr<IDriveManager> manager;
    QCOMPARE(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CComPtr<IDrive> drive;
    QCOMPARE(manager->GetDrive(CComBSTR(u"G:"), &drive), S_OK);
    QVERIFY(drive);
    EDriveStatus status{};
    QCOMPARE(drive->get_Status(&status), S_OK);

    CComPtr<INQ2AgentOp> agent;
    QCOMPARE(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CComPtr<INQ2SchedulerOp> scheduler;
    QCOMPARE(agent->get_SchedulerOp(&scheduler), S_OK);
    QVERIFY(scheduler);
  }

 private:
  CGuiTestMachine m_machine{"gui-machine"};
};

CALVORIX_GUI_TEST_MAIN(GuiTestMachineTest)
#include "GuiTestMachineTest.moc"
