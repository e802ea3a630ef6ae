// The trace eraser's client against the real eraser in the agent of a test
// machine: the browser selection rules, the cookie white list, runs and
// runs and their end, and the progress texts.
#include <QTest>

#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "win/atl.h"

namespace {

class CTraceLog : public QObject {
 public:
  explicit CTraceLog(CNq2TraceEraserInterface* client) {
    connect(
        client, &CNqStateBaseInterface::Started, this, [this] { lines << "Started"; }, Qt::QueuedConnection);
    connect(
        client, &CNqStateBaseInterface::Finished, this, [this] { lines << "Finished"; }, Qt::QueuedConnection);
    connect(
        client, &CNqStateBaseInterface::Progress, this, [this](QString text, int) { lines << "Progress " + text; },
        Qt::QueuedConnection);
    connect(
        client, &CNq2TraceEraserInterface::NeedReboot, this, [this](QString) { lines << "NeedReboot"; },
        Qt::QueuedConnection);
    connect(
        client, &CNq2TraceEraserInterface::NeedLogoff, this, [this](QString) { lines << "NeedLogoff"; },
        Qt::QueuedConnection);
  }
  QStringList lines;
};

}  // namespace

class TraceEraserClientTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    QCOMPARE(m_client.Init(), S_OK);
  }
  void cleanupTestCase() { m_client.Disconnect(); }

  void progressTexts() {
    const struct {
      int browser, kind;
      HRESULT result;
      const char* text;
    } cases[] = {
        {2, 2, S_OK, "Removing cookies Firefox"},
        {0, 8, E_FAIL, "While cleaning Computer Browsing History  the error occured -2147467259 ."},
        {1, 4, E_FAIL,
         "While cleaning history  Internet Explorer the error occured -2147467259  Please close your Internet Browser "
         "and try again."},
        {16, 32, S_OK, "Removing  "},
    };
    for (const auto& c : cases) QCOMPARE(m_client.BuildCleanProgressText(c.browser, c.kind, c.result), QString(c.text));
  }

  // Only traces a clean found wait for a reboot or log-off; a clean that
  // found nothing asks for neither.
  void whatACleanLeavesForTheSystem() {
    using Need = CNq2TraceEraserInterface::EFinalNeed;
    const struct {
      const char* name;
      std::list<TraceResult> results;
      Need need;
    } cases[] = {
        {"nothing found anywhere",
         {{1, 1, 0, 0, S_OK, u"u"}, {2, 1, 0, 0, S_OK, u"u"}, {8, 0, 0, 0, S_OK, u"u"}},
         Need::None},
        {"cookies of Internet Explorer removed", {{2, 1, 0, 0, S_OK, u"u"}, {2, 1, 3, 0, S_OK, u"u"}}, Need::Reboot},
        {"a locked cache still there", {{1, 1, 5, 5, E_ACCESSDENIED, u"u"}}, Need::Reboot},
        {"Firefox's cache: nothing to finish", {{1, 2, 9, 0, S_OK, u"u"}}, Need::None},
        {"recent documents removed", {{8, 0, 0, 0, S_OK, u"u"}, {16, 0, 2, 0, S_OK, u"u"}}, Need::LogOff},
        {"both: the reboot", {{8, 0, 4, 0, S_OK, u"u"}, {4, 1, 1, 0, S_OK, u"u"}}, Need::Reboot},
        {"no results", {}, Need::None},
    };
    for (const auto& c : cases) QVERIFY2(CNq2TraceEraserInterface::FinalNeedAfterClean(c.results) == c.need, c.name);
  }

  // Internet Explorer is the test machine's one browser.
  void browserSelectionKeepsToInstalledBrowsers() {
    unsigned available = 0;
    QCOMPARE(m_client.GetAvailableBrowsers(&available), S_OK);
    QCOMPARE(available, 1u);
    win::atl::CComPtr<INQ2Tool> tool;
    QCOMPARE(m_client.GetToolInterface(&tool), S_OK);
    win::atl::CComQIPtr<INq2WebBrowserCleaner> eraser(tool);
    const struct {
      ULONG before;
      unsigned browser;
      bool on;
      ULONG after;
    } cases[] = {
        {1, 4, true, 1},   // Opera is not there while another browser is
        {0, 1, true, 1},   // the one browser there
        {3, 2, false, 1},  // Firefox off
        {6, 8, false, 0},  // browsers not there drop out
    };
    for (const auto& c : cases) {
      QCOMPARE(eraser->put_SelectedBrowsers(c.before), S_OK);
      QCOMPARE(m_client.SetBrowserSelected(c.browser, c.on), S_OK);
      ULONG selection = 0;
      QCOMPARE(eraser->get_SelectedBrowsers(&selection), S_OK);
      QCOMPARE(selection, c.after);
    }
    bool on = false;
    QCOMPARE(m_client.IsInternetExplorerSelected(&on), S_OK);
    QVERIFY(!on);
    QCOMPARE(m_client.SetCleaningFlag16(true), S_OK);
    QCOMPARE(m_client.IsCleaningFlag16Set(&on), S_OK);
    QVERIFY(on);
    QCOMPARE(m_client.SetCleaningFlag16(false), S_OK);
    QCOMPARE(m_client.IsCleaningFlag16Set(&on), S_OK);
    QVERIFY(!on);
  }

  void theCookieWhitelistRoundTrips() {
    std::set<cookie_whitelist> list{{u"b", u"", 1}, {u"a", u"h", 4}, {u"a", u"h", 2}};
    QCOMPARE(m_client.SetCookieWhitelist(list), S_OK);
    std::set<cookie_whitelist> back{{u"old", u"", 8}};
    QCOMPARE(m_client.GetCookieWhitelist(&back), S_OK);
    QVERIFY(back == list);
    QCOMPARE(m_client.SetCookieWhitelist({}), S_OK);
    QCOMPARE(m_client.GetCookieWhitelist(&back), S_OK);
    QVERIFY(back.empty());
  }

  // An analysis ends with Finished alone (it holds no results), and so
  // does a clean that stored no result needing a reboot or log-off.
  void runsAndTheirEndMessages() {
    CAllUsersBrowserAdvice kept;
    kept.browsers = 9;
    HRESULT before = m_client.GetAdvice(&kept);
    if (FAILED(before)) QCOMPARE(kept.browsers, 9);
    CTraceLog log(&m_client);
    win::atl::CComPtr<INQ2Tool> tool;
    QCOMPARE(m_client.GetToolInterface(&tool), S_OK);
    win::atl::CComQIPtr<INq2WebBrowserCleaner> eraser(tool);
    QCOMPARE(eraser->put_CleaningMethod(8 | 16), S_OK);
    QCOMPARE(m_client.Analyze(2), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains("Finished"), 60000);
    QVERIFY2(log.lines.front() == "Started", qPrintable(log.lines.join(",")));
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 60000);
    QVERIFY(!log.lines.contains("NeedReboot") && !log.lines.contains("NeedLogoff"));
    CAllUsersBrowserAdvice advice;
    QCOMPARE(m_client.GetAdvice(&advice), S_OK);
    QCOMPARE(advice.cleaningMethod, 8 | 16);

    // The advice handed back: the test machine has no user profile to
    // clean, so the clean stores no result that needs a reboot or log-off.
    log.lines.clear();
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 60000);
    QCOMPARE(m_client.Fix(advice), S_OK);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains("Finished"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 60000);
    QCOMPARE(log.lines, (QStringList{"Started", "Finished"}));
    std::list<TraceResult> results{{1, 1, 1, 1, S_OK, u"kept"}};
    QCOMPARE(m_client.GetResults(&results), S_OK);
    QVERIFY(results.empty());
  }

 private:
  bool Idle() {
    LONG busy = -1;
    return SUCCEEDED(m_client.BusyStatus(&busy)) && busy == 0;
  }

  CGuiTestMachine m_machine{"trace-eraser-client"};
  CNq2TraceEraserInterface m_client;
};

CALVORIX_GUI_TEST_MAIN(TraceEraserClientTest)
#include "TraceEraserClientTest.moc"
