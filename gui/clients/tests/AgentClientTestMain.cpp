// Runs the agent client's test objects against one test machine.
#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "gui/clients/tests/AgentClientTests.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"

namespace {
CGuiTestMachine* g_machine = nullptr;
}

win::atl::CComPtr<INQ2AgentOp> CreateTestAgent() {
  win::atl::CComPtr<INQ2AgentOp> agent;
  if (const HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER); FAILED(hr))
    qWarning("the agent object: 0x%08x", unsigned(hr));
  return agent;
}

const std::string& TestDatabasePath() { return g_machine->DatabasePath(); }

CALVORIX_TEST_CLASS_MAIN(AgentClientTests) {
  // A zone ahead of UTC, so that local time and UTC differ wherever the
  // tests run.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  QApplication application(argc, argv);
  CGuiTestMachine machine("agentc");
  if (const std::string failed = machine.Start(); !failed.empty()) {
    qCritical("test machine: %s", failed.c_str());
    return 1;
  }
  g_machine = &machine;
  int failures = 0;
  for (auto make : {NewAgentSchedulesTest, NewAgentHistoryTest, NewAgentConfigurationTest, NewAgentConnectionTest}) {
    std::unique_ptr<QObject> test = make();
    failures += QTest::qExec(test.get(), argc, argv);
  }
  return failures;
}
