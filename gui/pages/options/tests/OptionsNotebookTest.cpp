// The options notebook, its panes and the log viewer on a real X server,
// under the program's application object with the real engine and agent of
// a test machine: every pane loads from and saves to the agent (its
// configuration object, scheduler, log object and registry cleaner); the
// log viewer pages through rows of the machine's local database, saves its
// page and prints it to a PDF read back with pdftotext. Screenshots: the
// notebook with each pane, the log viewer on its two pages.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>
#include <functional>

#include "common/schedule/ScheduleLookups.h"
#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/core/App.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/CleanerLogPath.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/PeriodEdit.h"
#include "gui/foundation/Preferences.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/options/LogViewDlg.h"
#include "gui/pages/options/OptionsCleaner.h"
#include "gui/pages/options/OptionsGeneral.h"
#include "gui/pages/options/OptionsHealthMonitor.h"
#include "gui/pages/options/OptionsLogging.h"
#include "gui/pages/options/OptionsNotebook.h"
#include "gui/pages/options/OptionsOptimizer.h"
#include "gui/pages/options/OptionsSystemResource.h"
#include "gui/pages/options/OptionsUpdatePane.h"
#include "gui/pages/options/tests/OptionsPartsOfApp.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/SaveDialogAnswer.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// The application object, with the update check written down instead of
// starting the update program.
class CRecordingApp : public CApp {
 public:
  // CTranslatable is a virtual base, so the most derived class must construct it here; an
  // initialiser that CApp itself gives for it is not used.
  CRecordingApp(int& argc, char** argv) : CTranslatable(kProgramTranslationContext), CApp(argc, argv) {}
  void CheckForUpdates() override { ++updateChecks; }
  // Grows over the whole run, so a test compares it with a value read just before its own click.
  int updateChecks = 0;
};

// The cast is unchecked. It holds because main makes a CRecordingApp the application object before
// the tests run.
CRecordingApp* App() { return static_cast<CRecordingApp*>(GetApp()); }

// The database file as the host's sqlite3 opens it. Main fills it in once the machine has started;
// RunSql needs it set.
std::string g_database;

// Answers the next message box with `button`, keeping its text; any other
// dialog is turned down.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  // Has to be called before the action that opens the box, because a modal box blocks its caller
  // until it is closed. `text` is kept as a bare pointer and must outlive the box. The box must
  // offer `button`, since QMessageBox::button() returns null for one it lacks.
  OnNextModal([button, text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
      // Rejecting ends the dialog's own event loop, so an unexpected dialog makes a later check
      // fail instead of hanging the run. `text` stays as it was.
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    // Read before the click, which closes the box.
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

// The registry cleaner's report on the host.
std::filesystem::path ReportFile() {
  std::filesystem::path host;
  // The cleaner's path is one of the test machine's; the standard file streams need the place on
  // the host where it lies.
  win::fs::HostPathOf(GetCleanerLogPath(), &host);
  return host;
}

// A report as the cleaner writes it: UTF-16LE; this one with a mark.
void WriteReport(const std::u16string& text) {
  // Binary mode keeps the line ends as given, and truncation drops an earlier report. The stream
  // closes on return, so a viewer made afterwards reads the whole text.
  std::ofstream file(ReportFile(), std::ios::binary | std::ios::trunc);
  const std::u16string marked = u"\xFEFF" + text;
  // The units go out in host byte order, which is UTF-16LE only on a little-endian host. With
  // u"report" there are 6 units and the mark, 7 * 2 = 14 bytes.
  file.write(reinterpret_cast<const char*>(marked.data()), static_cast<std::streamsize>(marked.size() * 2));
}

// The rows the agent counts between two local dates.
qint64 LogRows(double from, double to) {
  std::vector<AgentLogEntry> entries;
  int total = -1;
  // Only the total matters, so the entries that come back are dropped. A failed read gives -1,
  // which no test can mistake for an empty log.
  if (FAILED(App()->Agent().ReadLog(entries, from, to, 0, 1, total))) return -1;
  return total;
}

// Runs a script against the machine's database from outside the agent; true when sqlite3 exits
// with 0.
bool RunSql(const QString& sql) {
  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("seed.sql"));
  // The stream is a temporary that is flushed and closed at the end of this statement, before
  // sqlite3 opens the file.
  std::ofstream(file.toStdString()) << sql.toStdString();
  // The agent uses the same database, so sqlite3 waits up to 10000 ms for a lock instead of
  // failing at once.
  return RunProgram("/usr/bin/sqlite3", {"-cmd", ".timeout 10000", g_database, ".read " + file.toStdString()}) == 0;
}

// Local wall-clock OLE date of now.
double LocalNow() {
  double local = 0;
  VariantTimeUtcToLocal(CurrentVariantTime(), &local);
  return local;
}

// The text the viewer should show for a local date. The formatter takes UTC, so the date is
// converted back first.
QString DateText(double local) {
  double utc = 0;
  VariantTimeLocalToUtc(local, &utc);
  return QString::fromStdU16String(UtcVariantTimeToText(utc));
}

// The keys an installed machine has: the product's in both hives, and its
// update settings.
bool CreateProductKeys() {
  const std::pair<HKEY, const char16_t*> keys[] = {
      {HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"},
      {HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings"},
      {HKEY_CURRENT_USER, u"Software\\Ostrel\\Calvorix\\2.0"}};
  for (const auto& [root, path] : keys) {
    win::UniqueKey key;
    // Opens the key when it exists already, so a second run on the same machine succeeds too. The
    // handle closes at the end of each round.
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
      return false;
  }
  return true;
}

// A folder of the product's data folder, where the cleaner keeps rollbacks.
const QString kDataFolder = QStringLiteral("C:\\ProgramData\\Ostrel\\Calvorix\\2.0");

// Asks for the agent's configuration object anew on each call. Callers use the pointer without a
// check, so the agent has to be running.
CComPtr<INQ2Configuration> Configuration() {
  CComPtr<INQ2Configuration> configuration;
  GetAgentConfiguration(&configuration);
  return configuration;
}

CComPtr<INQ2SchedulerOp> Scheduler() {
  CComPtr<INQ2SchedulerOp> scheduler;
  GetAgentSchedulerOp(&scheduler);
  return scheduler;
}

// Looks the analysis schedule up by name, then reads its type by the index found; -1 when there is
// no such schedule.
LONG AnalyzeKind() {
  LONG index = -1, kind = 0;
  if (FAILED(FindScheduleIndex(Scheduler().get(), kAnalyzeSchedule, index))) return -1;
  Scheduler()->get_Type(index, &kind);
  return kind;
}

QString PdfText(const QString& pdf) {
  QProcess process;
  // The final "-" sends the text to standard output, and -layout keeps the cells of a table row on
  // one line. If the tool cannot run, the result is empty and the caller's checks fail.
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  process.waitForFinished(60000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and they share one machine:
// seeded log rows, preferences, schedules and the log destination pass from one test to the next.
// Moving a test can therefore break another. The viewer tests need the rows before the clearing
// test deletes them, and the test that stops the agent comes last.
class OptionsNotebookTest : public QObject {
  Q_OBJECT

  double m_now = 0;

 private slots:
  // Runs before the tests; when it fails, Qt Test runs none of them.
  void initTestCase() {
    QString steps;
    // Collects each start-up step with its result in hexadecimal, so that a failure below says
    // which step went wrong.
    for (const CApp::StartupStep& step : App()->StartupSteps())
      steps += QStringLiteral("%1 %2; ").arg(QString::fromLatin1(step.client)).arg(step.result, 0, 16);
    QVERIFY2(App()->IsAgentInitialized(), qPrintable(steps));
    QVERIFY(CreateProductKeys());
    // Taken once, so that the seeded rows and the time windows of the later tests are measured
    // from the same moment.
    m_now = LocalNow();
    // 601 rows yesterday, the first of them with a message of two lines;
    // two rows twenty days ago for the saved and printed page.
    QString sql = QStringLiteral(
        "INSERT OR IGNORE INTO Computers(ComputerId, ComputerName) VALUES('test', 'TEST');"
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 601) "
        "INSERT INTO Logs(LogId, ComputerId, LogTime, Source, EventType, EventId, Message) "
        "SELECT 'row' || i, 'test', %1 + i / 100000.0, 'Nq2Agent', 4, i, 'Entry number ' || i FROM n;"
        "INSERT INTO Logs VALUES('row1', 'test', %1, 'Nq2Agent', 4, 1, 'a' || char(13, 10, 13, 10) || 'b' || "
        "char(10));"
        "INSERT INTO Logs VALUES('old1', 'test', %2, 'Nq2Engine', 4, 7, '<b>bold</b> & ' || char(1046) || "
        "char(13, 10) || '  second line ');"
        "INSERT INTO Logs VALUES('old2', 'test', %3, 'Nq2Agent', 4, 8, '');");
    // OLE dates count days, so -1.0 is this time yesterday. Row i lies i / 100000 day, or 0.864 s
    // times i, after row1, which puts row601 about 8.7 minutes later. Nine decimals keep those
    // steps distinct. The recursive query makes rows 2 to 601, and row1 brings the count to 601.
    sql = sql.arg(m_now - 1.0, 0, 'f', 9).arg(m_now - 20.0, 0, 'f', 9).arg(m_now - 19.9, 0, 'f', 9);
    QVERIFY(RunSql(sql));
  }

  void theLogViewerPagesThroughTheAgentsRows() {
    CLogViewDlg viewer(&App()->Agent(), nullptr);
    // The window ends before the agent's own entries of today.
    viewer.FromEdit()->setDateTime(VariantTimeToDateTime(m_now - 2.0));
    viewer.ToEdit()->setDateTime(VariantTimeToDateTime(m_now - 0.5));
    // Changing the edits alone is not relied on: the window is queried by this call.
    viewer.ReLoadInfo();
    // A page holds 600 entries, so the 601st is left for the second page.
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("1 to 600 of 601 Results"));
    QTableWidget& table = *viewer.Table();
    QCOMPARE(table.rowCount(), 601);  // 600 entries, one of two lines
    QCOMPARE(table.item(0, 3)->text(), QStringLiteral("a"));
    // The first number says whether the entry has further lines, the second whether they are
    // shown. Row1 starts as "1;0" and becomes "1;1" when expanded; an entry of one line has "0;0".
    QCOMPARE(table.item(0, 3)->data(Qt::UserRole).toString(), QStringLiteral("1;0"));
    // Only an entry that can be expanded carries an icon; the one-line entry below has none.
    QVERIFY(!table.item(0, 3)->data(Qt::DecorationRole).isNull());
    // The message is "a", an empty line, "b" and a final line feed. The empty line and the end
    // make no rows, so "b" follows "a" directly.
    QCOMPARE(table.item(1, 3)->text(), QStringLiteral("b"));
    // A further line fills only the details column; its date cell exists but is empty.
    QCOMPARE(table.item(1, 0)->text(), QString());
    QVERIFY(table.isRowHidden(1));
    QCOMPARE(table.item(2, 3)->data(Qt::UserRole).toString(), QStringLiteral("0;0"));
    QVERIFY(table.item(2, 3)->data(Qt::DecorationRole).isNull());
    // The earliest entry comes first, although row1 was inserted after the other 600.
    QCOMPARE(table.item(0, 0)->text(), DateText(m_now - 1.0));
    QCOMPARE(table.item(0, 1)->text(), QStringLiteral("Nq2Agent"));

    // A click on the date cell does nothing; on the details cell it
    // expands and collapses.
    viewer.OnLogViewItemClick(table.item(0, 0));
    QVERIFY(table.isRowHidden(1));
    viewer.OnLogViewItemClick(table.item(0, 3));
    QVERIFY(!table.isRowHidden(1));
    QCOMPARE(table.item(0, 3)->data(Qt::UserRole).toString(), QStringLiteral("1;1"));
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QVERIFY(!Screenshot(&viewer, QStringLiteral("log-viewer"), QStringLiteral("first-page")).isNull());
    // Collapsed again before paging, which also shows that a second click undoes the first.
    viewer.OnLogViewItemClick(table.item(0, 3));
    QVERIFY(table.isRowHidden(1));
    QCOMPARE(table.item(0, 3)->data(Qt::UserRole).toString(), QStringLiteral("1;0"));

    viewer.PageDown();
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("601 to 601 of 601 Results"));
    QCOMPARE(table.rowCount(), 1);
    // Column 2 holds the event id, which the seed set equal to the row's number.
    QCOMPARE(table.item(0, 2)->text(), QStringLiteral("601"));
    QVERIFY(!Screenshot(&viewer, QStringLiteral("log-viewer"), QStringLiteral("second-page")).isNull());
    viewer.PageDown();  // nothing beyond the last entry
    // First() counts from 1. A further page would begin at 1201, beyond the total of 601, so the
    // position stays.
    QCOMPARE(viewer.First(), 601);
    viewer.PageUp();
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("1 to 600 of 601 Results"));
    viewer.PageUp();  // already on the first page
    QCOMPARE(viewer.First(), 1);

    // A window after its end holds nothing.
    viewer.FromEdit()->setDateTime(VariantTimeToDateTime(m_now + 1.0));
    viewer.ReLoadInfo();
    // An empty result reads "0 to 0", not "1 to 0".
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("0 to 0 of 0 Results"));
    QCOMPARE(table.rowCount(), 0);
  }

  // Saved as a user does: "Save As" opens in the machine's documents, and
  // the file named there holds the page the viewer shows.
  void saveAsWritesTheShownPageIntoTheMachinesDocuments() {
    CLogViewDlg viewer(&App()->Agent(), nullptr);
    // Two days around the rows seeded 20.0 and 19.9 days ago, well clear of the 601 rows of
    // yesterday.
    viewer.FromEdit()->setDateTime(VariantTimeToDateTime(m_now - 21.0));
    viewer.ToEdit()->setDateTime(VariantTimeToDateTime(m_now - 19.0));
    viewer.ReLoadInfo();
    QCOMPARE(viewer.Table()->rowCount(), 2);
    const QString documents = MachineDocumentsFolder();
    // Checked before anything is saved, so that the file lands in the test machine's folder and
    // not among the documents of whoever runs the test.
    QVERIFY2(!documents.isEmpty() && documents.startsWith(qEnvironmentVariable("CALVORIX_PREFIX")),
             qPrintable(documents));
    // Has to stand ready before the click, because the save dialog blocks inside it. The name is
    // given without an extension; the file read below shows that ".log" is added.
    CSaveDialogAnswer answer(QStringLiteral("events"));
    QPushButton* save = nullptr;
    // The button is found by its text among the viewer's descendants, so a changed caption fails
    // the check below.
    for (QPushButton* button : viewer.findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("Save As")) save = button;
    QVERIFY(save);
    save->click();
    QCOMPARE(answer.openedIn, QDir(documents).absolutePath());
    QFile saved(documents + QStringLiteral("/events.log"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The file begins with the UTF-8 mark EF BB BF, followed by exactly the text of LogText().
    QCOMPARE(bytes, QByteArray("\xEF\xBB\xBF") + viewer.LogText().toUtf8());
    const QString text = QString::fromUtf8(bytes);
    // Looks for each cell of the table in the file, so the comparison above cannot pass with a
    // LogText() that leaves cells out. Positions without an item are skipped.
    for (int row = 0; row < viewer.Table()->rowCount(); ++row)
      for (int column = 0; column < viewer.Table()->columnCount(); ++column)
        if (const QTableWidgetItem* item = viewer.Table()->item(row, column))
          QVERIFY2(text.contains(item->text()), qPrintable(item->text()));
  }

  void theSavedAndPrintedPageKeepTheirTextAsItIs() {
    CLogViewDlg viewer(&App()->Agent(), nullptr);
    viewer.FromEdit()->setDateTime(VariantTimeToDateTime(m_now - 21.0));
    viewer.ToEdit()->setDateTime(VariantTimeToDateTime(m_now - 19.0));
    viewer.ReLoadInfo();
    // The empty message counts but adds no row.
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("1 to 2 of 2 Results"));
    QCOMPARE(viewer.Table()->rowCount(), 2);

    // 0x416 is 1046, the character the seed wrote with char(1046). The markup and the ampersand
    // show whether text is taken literally.
    const QString first = QStringLiteral("<b>bold</b> & ") + QChar(0x416);
    // Each row begins with two line ends and each cell finishes with a tab. The second line has
    // three empty cells and so three tabs before its text, and the blanks around "second line" are
    // trimmed.
    const QString expected = QStringLiteral("\r\n\r\n") + DateText(m_now - 20.0) + QStringLiteral("\tNq2Engine\t7\t") +
                             first + QStringLiteral("\t\r\n\r\n\t\t\tsecond line\t");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page.log"));
    QVERIFY(viewer.SaveLogTo(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("\xEF\xBB\xBF") + expected.toUtf8());
    // A missing folder is not created; the save reports failure.
    QVERIFY(!viewer.SaveLogTo(folder.filePath(QStringLiteral("missing/page.log"))));

    // ".LOG" counts as the extension whatever its case. Another extension is kept and ".log" is
    // added behind it, so "report.txt" becomes "report.txt.log".
    const struct {
      const char* chosen;
      const char* written;
    } names[] = {{"report.LOG", "report.LOG"}, {"report", "report.log"}, {"report.txt", "report.txt.log"}};
    for (const auto& name : names)
      QCOMPARE(CLogViewDlg::WithLogExtension(QString::fromLatin1(name.chosen)), QString::fromLatin1(name.written));

    const QString html = viewer.PrintHtml();
    QVERIFY(html.startsWith(
        QStringLiteral("<html><head></head><body><p><b>LogView</b><table border = 1><tr><td>Date</td>")));
    // The message must be escaped, or the printed page would show a bold word in place of the
    // literal tags.
    QVERIFY(html.contains(QStringLiteral("<tr bgcolor='#FFFFFF'><td >") + DateText(m_now - 20.0).toHtmlEscaped() +
                          QStringLiteral("</td><td >Nq2Engine</td><td >7</td><td >&lt;b&gt;bold&lt;/b&gt; &amp; ")));
    // The second line is printed although the table has it collapsed: it gets a row of its own
    // with the first three cells empty.
    QVERIFY(html.contains(
        QStringLiteral("<tr bgcolor='#FFFFFF'><td ></td><td ></td><td ></td><td >second line</td></tr>")));
    // Searches for "<b>bold" and not for "<b>" alone, because the heading uses that tag itself.
    QVERIFY(!html.contains(QStringLiteral("<b>bold")));

    // With the PDF format QPrinter writes a file itself, so this works on a machine without a
    // printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = folder.filePath(QStringLiteral("page.pdf"));
    printer.setOutputFileName(pdf);
    viewer.PrintTo(printer);
    const QString printed = PdfText(pdf);
    QVERIFY2(printed.contains(QStringLiteral("LogView")), qPrintable(printed));
    // The tags, the ampersand and the Cyrillic letter must all come back from the PDF as plain
    // characters.
    QVERIFY2(printed.contains(first), qPrintable(printed));
    QVERIFY2(printed.contains(QStringLiteral("second line")), qPrintable(printed));
  }

  void theLoggingPaneKeepsTheBitsItDoesNotShow() {
    CNq2ConfigurationInterface configuration(nullptr);
    // Bit 1 is the database, bit 2 the event log, and bit 4 has no box. From 4 with both boxes
    // checked comes 4 + 1 + 2 = 7; from 3 without the database comes 2; 5 saved unchanged stays 5.
    const struct {
      long stored;
      bool database, event_log;  // as loaded
      bool set_database, set_event_log;
      long saved;
    } cases[] = {{4, false, false, true, true, 7}, {3, true, true, false, true, 2}, {5, true, false, true, false, 5}};
    for (const auto& c : cases) {
      QCOMPARE(configuration.SetLogDestination(c.stored), S_OK);
      // A fresh pane for each case, so no edit of the previous one carries over.
      COptionsLogging pane(nullptr, {});
      QCOMPARE(pane.Load(configuration), S_OK);
      QCOMPARE(pane.DatabaseBox()->isChecked(), c.database);
      QCOMPARE(pane.EventLogBox()->isChecked(), c.event_log);
      pane.DatabaseBox()->setChecked(c.set_database);
      pane.EventLogBox()->setChecked(c.set_event_log);
      QCOMPARE(pane.Save(configuration), S_OK);
      long destination = 0;
      QCOMPARE(configuration.GetLogDestination(destination), S_OK);
      QCOMPARE(destination, c.saved);
    }
    // Leaves both logs on. The notebook test later unchecks the database and counts on 3 becoming
    // 2.
    QCOMPARE(configuration.SetLogDestination(3), S_OK);
  }

  void theSystemResourcePaneKeepsAClassItCannotShow() {
    CNq2ConfigurationInterface configuration(nullptr);
    // Written straight to the agent's object, since no button of the pane stands for 0x40; the
    // pane then shows Normal for it.
    QCOMPARE(Configuration()->put_PriorityClass(0x40), S_OK);
    QCOMPARE(configuration.SetIoThrottling(false), S_OK);
    COptionsSystemResource pane(nullptr, {});
    QCOMPARE(pane.Load(configuration), S_OK);
    QVERIFY(pane.NormalButton()->isChecked());
    QVERIFY(!pane.ThrottleBox()->isChecked());
    QCOMPARE(pane.Save(configuration), S_OK);
    long priority = 0;
    QCOMPARE(configuration.GetPriorityClass(priority), S_OK);
    QCOMPARE(priority, 0x40L);  // not edited: kept
    // From here the class counts as edited, so Save writes the button's value, 0x8000, over the
    // kept one.
    pane.TurboButton()->click();
    QCOMPARE(pane.Save(configuration), S_OK);
    QCOMPARE(configuration.GetPriorityClass(priority), S_OK);
    QCOMPARE(priority, 0x8000L);
    QCOMPARE(pane.Load(configuration), S_OK);
    QVERIFY(pane.TurboButton()->isChecked());
    pane.RestoreDefaults();
    // Restoring the defaults changes only the pane; this save is what stores 0x20 and turns
    // throttling on.
    QCOMPARE(pane.Save(configuration), S_OK);
    // Starts as the opposite of the expected value, so a getter that wrote nothing would be
    // noticed.
    bool throttling = false;
    QCOMPARE(configuration.GetPriorityClass(priority), S_OK);
    QCOMPARE(configuration.GetIoThrottling(throttling), S_OK);
    QCOMPARE(priority, 0x20L);
    QVERIFY(throttling);
  }

  void theUpdatePaneShowsAndStoresThePeriod() {
    CNq2ConfigurationInterface configuration(nullptr);
    CNq2AgentInterface& agent = App()->Agent();
    // The period is in days, with 0 for manual checks. 30 matches no entry, so the box falls back
    // to "Every week", yet saving must not turn it into 7.
    const struct {
      int stored;
      const char* shown;
    } cases[] = {{7, "Every week"}, {14, "Every two weeks"}, {31, "Every month"}, {0, "Manually"}, {30, "Every week"}};
    for (const auto& c : cases) {
      QCOMPARE(agent.SetAutoUpdateSchedule(c.stored), S_OK);
      COptionsUpdatePane pane(OptionsPartsOfApp(), nullptr, {});
      QCOMPARE(pane.Load(configuration), S_OK);
      QCOMPARE(pane.PeriodBox()->currentText(), QString::fromLatin1(c.shown));
      QCOMPARE(pane.Save(configuration), S_OK);
      int days = -1;
      QCOMPARE(agent.GetAutoUpdatePeriod(days), S_OK);
      QCOMPARE(days, c.stored);  // kept, 30 included, while the box is not touched
    }
    COptionsUpdatePane pane(OptionsPartsOfApp(), nullptr, {});
    QCOMPARE(pane.Load(configuration), S_OK);
    QCOMPARE(pane.LastCheckLabel()->text(), QStringLiteral("Last automatic update check: Never"));
    pane.PeriodBox()->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test emits it to have the change count as one. Index 1 is "Every two weeks", stored as
    // 14.
    emit pane.PeriodBox()->activated(1);
    pane.PromptBox()->setChecked(false);
    QCOMPARE(pane.Save(configuration), S_OK);
    int days = -1;
    bool confirm = true;
    QCOMPARE(agent.GetAutoUpdatePeriod(days), S_OK);
    QCOMPARE(configuration.GetAutoUpdateConfirmInstall(confirm), S_OK);
    QCOMPARE(days, 14);
    QVERIFY(!confirm);

    const int checks = App()->updateChecks;
    // The recording application counts the call, so no update program starts.
    pane.CheckNowButton()->click();
    QCOMPARE(App()->updateChecks, checks + 1);
  }

  void theOptimizerPaneChangesOnlyItsBits() {
    CNq2ConfigurationInterface configuration(nullptr);
    // Bit 2 is "do not start on battery" and bit 1 "stop on battery"; bit 4 has no box checked
    // here. Clearing 2 and setting 1 turns 6 into 4 + 1 = 5.
    QCOMPARE(Configuration()->put_PowerManagementFlag(0x6), S_OK);
    // Waking is bit 2 and starts unset, so checking its box turns 5 into 7 and leaves the other
    // two bits alone.
    QCOMPARE(Configuration()->put_SchedulesFlag(0x5), S_OK);
    COptionsOptimizer pane(OptionsPartsOfApp(), nullptr, {});
    QCOMPARE(pane.Load(configuration), S_OK);
    QVERIFY(!pane.StopOnBatteryBox()->isChecked());
    QVERIFY(pane.DoNotStartOnBatteryBox()->isChecked());
    QVERIFY(pane.RunMissedBox()->isChecked());
    QVERIFY(!pane.WakeBox()->isChecked());
    pane.StopOnBatteryBox()->setChecked(true);
    pane.DoNotStartOnBatteryBox()->setChecked(false);
    pane.WakeBox()->setChecked(true);
    pane.FlashDrivesBox()->setChecked(false);
    QCOMPARE(pane.Save(configuration), S_OK);
    LONG power = 0, schedules = 0;
    QCOMPARE(Configuration()->get_PowerManagementFlag(&power), S_OK);
    QCOMPARE(Configuration()->get_SchedulesFlag(&schedules), S_OK);
    QCOMPARE(power, 0x5);
    QCOMPARE(schedules, 0x7);
    // Both start as the opposite of what is expected, so the getters have to write them.
    bool flash = true, external = false;
    QCOMPARE(configuration.GetAllowFlashDrives(flash), S_OK);
    QCOMPARE(configuration.GetAllowExternalHardDrives(external), S_OK);
    QVERIFY(!flash);
    QVERIFY(external);
    // Put back for the tests that follow.
    QCOMPARE(configuration.SetAllowFlashDrives(true), S_OK);
  }

  void theCleanerPaneDealsInTheFolderAndRefusesAnEmptyOne() {
    CNq2ConfigurationInterface configuration(nullptr);
    const QString backups = kDataFolder + QStringLiteral("\\Backups");
    QCOMPARE(App()->Registry().Cleaner().SetBackupDir(backups.toStdU16String()), S_OK);
    COptionsCleaner pane(OptionsPartsOfApp(), nullptr, {});
    // The constructor already fills the field, so there is a path before Load() replaces it with
    // the stored one.
    QVERIFY(!pane.PathField()->text().isEmpty());  // the cleaner's default
    QCOMPARE(pane.Load(configuration), S_OK);
    QCOMPARE(pane.PathField()->text(), backups);  // stored with "\cleaner_rollback.bin"
    // A folder chooser returns forward slashes; the pane turns them into the backslashes of a
    // Windows path.
    pane.SetChosenFolder(QStringLiteral("D:/Data"));
    QCOMPARE(pane.PathField()->text(), QStringLiteral("D:\\Data"));
    pane.SetChosenFolder(QString());  // a cancelled chooser
    QCOMPARE(pane.PathField()->text(), QStringLiteral("D:\\Data"));
    // The cleaner keeps its rollback file in its own folder: it refuses
    // this one, and the pane passes the refusal on.
    QCOMPARE(pane.Save(configuration), E_INVALIDARG);
    // A folder inside the product's data folder is accepted, and the forward slashes are again
    // converted.
    pane.SetChosenFolder(QString(kDataFolder).replace('\\', '/') + QStringLiteral("/Rollback"));
    QCOMPARE(pane.Save(configuration), S_OK);
    std::u16string folder;
    QCOMPARE(App()->Registry().Cleaner().GetBackupDir(&folder), S_OK);
    QCOMPARE(QString::fromStdU16String(folder), kDataFolder + QStringLiteral("\\Rollback"));
    pane.PathField()->clear();
    // An empty field is an error, not a request for the default. The stored folder below is still
    // the last one accepted.
    QCOMPARE(pane.Save(configuration), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
    QCOMPARE(App()->Registry().Cleaner().GetBackupDir(&folder), S_OK);
    QCOMPARE(QString::fromStdU16String(folder), kDataFolder + QStringLiteral("\\Rollback"));
  }

  void theGeneralPaneStoresTheProgramsPreferences() {
    CNq2ConfigurationInterface configuration(nullptr);
    COptionsGeneral pane(nullptr, {});
    // No Load() has run yet: these are the defaults the constructor shows.
    QVERIFY(pane.MinimizeButton()->isChecked());
    QVERIFY(pane.SplashBox()->isChecked());
    pane.ExitButton()->setChecked(true);
    pane.SplashBox()->setChecked(false);
    QCOMPARE(pane.Save(configuration), S_OK);
    QVERIFY(IsExitOnClose());
    QVERIFY(!IsSplashScreenEnabled());
    // A second pane has no memory of the first one's widgets, so what it shows after Load() comes
    // from the stored preferences.
    COptionsGeneral again(nullptr, {});
    QCOMPARE(again.Load(configuration), S_OK);
    QVERIFY(again.ExitButton()->isChecked());
    QVERIFY(!again.SplashBox()->isChecked());
    again.RestoreDefaults();
    // Also puts the preferences back for the later tests.
    QCOMPARE(again.Save(configuration), S_OK);
    QVERIFY(!IsExitOnClose());
    QVERIFY(IsSplashScreenEnabled());
  }

  void theHealthMonitorPaneEditsTheAnalysisSchedule() {
    CNq2ConfigurationInterface configuration(nullptr);
    CNq2AgentInterface& agent = App()->Agent();
    // The result is not checked, because there may be no such schedule to delete.
    agent.DeleteHelmswaySchedule(kAnalyzeSchedule);
    {
      // None yet: the defaults, and saving them makes the schedule.
      COptionsHealthMonitor pane(OptionsPartsOfApp(), nullptr, {});
      const QDateTime before = QDateTime::currentDateTime().addDays(1);
      // S_FALSE tells "no schedule yet" apart from a failed read: the pane shows its defaults and
      // may still be saved. The defaults are monitoring on, every 5 days, first run a day from
      // now.
      QCOMPARE(pane.Load(configuration), S_FALSE);
      QVERIFY(pane.MonitorBox()->isChecked());
      QVERIFY(pane.NextDate()->isEnabled());
      QCOMPARE(pane.NextDate()->date(), before.date());
      QCOMPARE(pane.Period()->GetDays(), 5);
      QCOMPARE(pane.LastCheckLabel()->text(), QStringLiteral("Never"));
      QCOMPARE(pane.Save(configuration), S_OK);
    }
    // Starts as true so that the false expected below must have been read.
    bool disabled = true;
    QDateTime last_run, next_run;
    int days = 0;
    QVERIFY(agent.GetAnalyzeScheduleState(disabled, last_run, next_run, days));
    QVERIFY(!disabled);
    QCOMPARE(days, 5);
    QCOMPARE(AnalyzeKind(), 401L);

    // A stored run-once period shows as a week and stays 0 until edited;
    // an unchecked box writes a disabled schedule with the same values.
    const QDateTime start(QDate(2031, 5, 6), QTime(7, 30), Qt::LocalTime);
    // The last argument is the period in days; 0 means run once.
    QVERIFY(agent.CreateAnalyzeSchedule(0, false, start, 0));
    COptionsHealthMonitor pane(OptionsPartsOfApp(), nullptr, {});
    QCOMPARE(pane.Load(configuration), S_OK);
    QCOMPARE(pane.Period()->GetDays(), 7);
    QCOMPARE(pane.NextDate()->date(), start.date());
    QCOMPARE(pane.NextTime()->time(), start.time());
    pane.MonitorBox()->setChecked(false);
    // The period cannot be edited while monitoring is off.
    QVERIFY(!pane.Period()->isEnabled());
    QCOMPARE(pane.Save(configuration), S_OK);
    QVERIFY(agent.GetAnalyzeScheduleState(disabled, last_run, next_run, days));
    QVERIFY(disabled);
    // The field shows 7, but since nobody edited it the stored 0 survives the save.
    QCOMPARE(days, 0);
    // Setting the period counts as an edit, so this save writes 14 over the kept 0.
    pane.Period()->SetDays(14);
    QCOMPARE(pane.Save(configuration), S_OK);
    QVERIFY(agent.GetAnalyzeScheduleState(disabled, last_run, next_run, days));
    QCOMPARE(days, 14);
  }

  void checkNowKeepsASchedulThatCouldNotBeRead() {
    // A schedule of that name without its item cannot be read as the pane
    // reads it; it is the user's all the same and stays untouched.
    CNq2AgentInterface& agent = App()->Agent();
    agent.DeleteHelmswaySchedule(kAnalyzeSchedule);
    // Creates the bare schedule through the scheduler itself, because the agent interface's own
    // call would add the item the pane needs.
    QCOMPARE(Scheduler()->Create(CComBSTR(kAnalyzeSchedule), 1, 401, CComBSTR(u"")), S_OK);
    COptionsHealthMonitor pane(OptionsPartsOfApp(), nullptr, {});
    CNq2ConfigurationInterface configuration(nullptr);
    // E_FAIL, unlike the S_FALSE of a missing schedule, marks one that exists and must not be
    // replaced.
    QCOMPARE(pane.Load(configuration), E_FAIL);
    pane.CheckNow();
    // Starts at -1, so the 0 expected below is a count the scheduler reported.
    LONG items = -1;
    QCOMPARE(Scheduler()->get_ItemCount(CComBSTR(kAnalyzeSchedule), &items), S_OK);
    QCOMPARE(items, 0L);
    // Removed so that later tests do not meet a schedule the pane cannot read.
    agent.DeleteHelmswaySchedule(kAnalyzeSchedule);
  }

  void theNotebookLoadsShowsAndSavesItsPanesInOrder() {
    // A readable schedule and a known backup folder let every pane load, which the loop below
    // demands.
    QVERIFY(App()->Agent().CreateAnalyzeSchedule(0, false, QDateTime::currentDateTime().addDays(2), 3));
    QCOMPARE(App()->Registry().Cleaner().SetBackupDir((kDataFolder + QStringLiteral("\\Backups")).toStdU16String()),
             S_OK);
    COptionsNotebook notebook(OptionsPartsOfApp(), nullptr, {});
    QStringList rows;
    for (int row = 0; row < notebook.Tree()->topLevelItemCount(); ++row)
      rows << notebook.Tree()->topLevelItem(row)->text(0);
    // The order of the tree, which is also the order of the stacked panes. The order of saving
    // differs, as SavedPanes() shows further down.
    QCOMPARE(rows, QStringList({"General", "Performance Monitoring", "Update", "System Resource Usage", "Logging",
                                "Duplicate File Remover", "TidySweep Registry", "Reclaim Free Space",
                                "Erase All Traces", "Optimize Drive"}));
    QCOMPARE(notebook.Stack()->currentIndex(), 0);
    QCOMPARE(notebook.Stack()->currentWidget(), notebook.GeneralPane());
    // The panes are loaded by the constructor, before the notebook is shown or a row is chosen.
    for (int pane = 0; pane < COptionsNotebook::kPaneCount; ++pane)
      QVERIFY2(notebook.PaneLoaded(static_cast<COptionsNotebook::EPane>(pane)),
               qPrintable(notebook.PaneTitle(static_cast<COptionsNotebook::EPane>(pane))));
    QCOMPARE(notebook.CleanerPane()->PathField()->text(), kDataFolder + QStringLiteral("\\Backups"));

    notebook.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notebook));
    for (int row = 0; row < rows.size(); ++row) {
      // Choosing a row switches the stack to the same index; each pane is then captured as a
      // screenshot.
      notebook.Tree()->setCurrentItem(notebook.Tree()->topLevelItem(row));
      QCOMPARE(notebook.Stack()->currentIndex(), row);
      QVERIFY(!Screenshot(&notebook, QStringLiteral("options-notebook"),
                          QStringLiteral("%1-%2").arg(row).arg(rows[row].toLower().replace(' ', '-')))
                   .isNull());
    }

    // A failing save stops the sequence, names the pane and keeps the
    // dialog open; what was saved before it stays saved.
    notebook.LoggingPane()->DatabaseBox()->setChecked(false);
    // Outside the cleaner's own folder, so its save is refused and the sequence stops there.
    notebook.CleanerPane()->SetChosenFolder(QStringLiteral("C:/Backups"));
    QString message;
    // Armed before the click, since the message box opens inside it.
    AnswerNextBox(QMessageBox::Ok, &message);
    notebook.OkButton()->click();
    QVERIFY(notebook.isVisible());
    QVERIFY2(message.contains(QStringLiteral("\"TidySweep Registry\"")), qPrintable(message));
    QCOMPARE(notebook.Stack()->currentWidget(), notebook.CleanerPane());
    // The pane that failed is listed as well, as the last one tried. The three panes missing here
    // come after it in the saving order.
    QCOMPARE(notebook.SavedPanes(), QStringList({"Performance Monitoring", "Update", "General", "System Resource Usage",
                                                 "Logging", "Optimize Drive", "TidySweep Registry"}));
    CNq2ConfigurationInterface configuration(nullptr);
    long destination = 0;
    QCOMPARE(configuration.GetLogDestination(destination), S_OK);
    // The logging pane was saved before the failure: 3, left by the logging test, without the
    // database bit is 2.
    QCOMPARE(destination, 2L);

    notebook.CleanerPane()->SetChosenFolder(QString(kDataFolder).replace('\\', '/') + QStringLiteral("/Rollback"));
    notebook.OkButton()->click();
    QVERIFY(!notebook.isVisible());
    QCOMPARE(notebook.result(), int(QDialog::Accepted));
    // The second OK starts the list again and goes through all ten panes; added to the seven of
    // the first try it would be 17.
    QCOMPARE(notebook.SavedPanes().size(), 10);
    std::u16string folder;
    QCOMPARE(App()->Registry().Cleaner().GetBackupDir(&folder), S_OK);
    QCOMPARE(QString::fromStdU16String(folder), kDataFolder + QStringLiteral("\\Rollback"));
  }

  // Return on a pane's field presses OK, which saves what is shown; no
  // pane's "Restore Defaults" puts anything back before the user says yes.
  void returnSavesWhatIsShownAndRestoreDefaultsAsksFirst() {
    {
      COptionsNotebook notebook(OptionsPartsOfApp(), nullptr, {});
      // Return reaches OK only while it is the dialog's default button.
      QVERIFY(notebook.OkButton()->isDefault());
      notebook.GeneralPane()->ExitButton()->setChecked(true);
      notebook.GeneralPane()->SplashBox()->setChecked(false);
      notebook.show();
      QVERIFY(QTest::qWaitForWindowExposed(&notebook));
      notebook.GeneralPane()->SplashBox()->setFocus();
      // A check box does not handle Return, so the key goes up to the dialog, which clicks its
      // default button.
      QTest::keyClick(notebook.GeneralPane()->SplashBox(), Qt::Key_Return);
      QVERIFY(!notebook.isVisible());
      QCOMPARE(notebook.result(), int(QDialog::Accepted));
      QVERIFY(IsExitOnClose());
      QVERIFY(!IsSplashScreenEnabled());
    }
    // A new notebook, so its widgets show what the first one stored and not leftover state.
    COptionsNotebook notebook(OptionsPartsOfApp(), nullptr, {});
    QVERIFY(notebook.GeneralPane()->ExitButton()->isChecked());
    QVERIFY(!notebook.GeneralPane()->SplashBox()->isChecked());
    QStringList asked;
    for (int number = 0; number < COptionsNotebook::kPaneCount; ++number) {
      const auto pane = static_cast<COptionsNotebook::EPane>(number);
      QPushButton* restore = notebook.RestoreButton(pane);
      // A pane may have no such button; the check after the loop makes sure that at least two
      // known panes were asked about.
      if (!restore) continue;
      // An auto-default button takes over Return when it has the focus, which would make the key
      // restore defaults instead of saving.
      QVERIFY(!restore->isDefault() && !restore->autoDefault());
      QString text;
      AnswerNextBox(QMessageBox::No, &text);
      restore->click();
      QCOMPARE(text, QStringLiteral("Restore the default settings of \"%1\"?").arg(notebook.PaneTitle(pane)));
      asked << notebook.PaneTitle(pane);
    }
    QVERIFY2(asked.contains(QStringLiteral("General")) && asked.contains(QStringLiteral("Optimize Drive")),
             qPrintable(asked.join(u',')));
    // "No" left General as it was; "Yes" puts its defaults back.
    QVERIFY(notebook.GeneralPane()->ExitButton()->isChecked());
    QVERIFY(!notebook.GeneralPane()->SplashBox()->isChecked());
    // Only the widgets are compared after "Yes"; no save follows.
    AnswerNextBox(QMessageBox::Yes);
    notebook.RestoreButton(COptionsNotebook::kGeneral)->click();
    QVERIFY(notebook.GeneralPane()->MinimizeButton()->isChecked());
    QVERIFY(notebook.GeneralPane()->SplashBox()->isChecked());
  }

  void theApplicationOpensTheNotebookThroughItsHook() {
    QWidget window;
    App()->SetMainWindow(&window);
    QWidget* parent = nullptr;
    int opened = 0;
    // The hook is static and holds references to this test's locals, so it has to be unset before
    // the test returns.
    CApp::SetOptionsDialogHook([&](QWidget* owner) {
      parent = owner;
      ++opened;
    });
    App()->ShowOptionsDialog();
    CApp::SetOptionsDialogHook(nullptr);
    App()->ShowOptionsDialog();  // unset: nothing
    // Both the hook and the window are released before the comparisons, because a failing QCOMPARE
    // returns at once and would leave the application pointing at a destroyed window.
    App()->SetMainWindow(nullptr);
    QCOMPARE(opened, 1);
    QCOMPARE(parent, &window);
  }

  void aPaneThatCouldNotLoadIsNotSaved() {
    // The scheduler cannot read this schedule: the pane shows its defaults,
    // and OK must not write them over it.
    App()->Agent().DeleteHelmswaySchedule(kAnalyzeSchedule);
    QCOMPARE(Scheduler()->Create(CComBSTR(kAnalyzeSchedule), 1, 401, CComBSTR(u"")), S_OK);
    COptionsNotebook notebook(OptionsPartsOfApp(), nullptr, {});
    QVERIFY(!notebook.PaneLoaded(COptionsNotebook::kHealthMonitor));
    QVERIFY(notebook.HealthMonitorPane()->MonitorBox()->isChecked());
    QCOMPARE(notebook.HealthMonitorPane()->Period()->GetDays(), 5);
    // Leaving out a pane that did not load is no failure: the other panes are saved and the result
    // is true.
    QVERIFY(notebook.SaveAll());
    QVERIFY(!notebook.SavedPanes().contains(QStringLiteral("Performance Monitoring")));
    LONG items = -1;
    QCOMPARE(Scheduler()->get_ItemCount(CComBSTR(kAnalyzeSchedule), &items), S_OK);
    // Still no item: the defaults shown in the pane were not written over the schedule.
    QCOMPARE(items, 0L);
    App()->Agent().DeleteHelmswaySchedule(kAnalyzeSchedule);
  }

  void clearingEmptiesTheDatabaseLogAndTheReport() {
    // Written before the viewer is made, since the viewer already shows the report without a
    // reload.
    WriteReport(u"Registry analysis\r\nline two");
    CLogViewDlg viewer(&App()->Agent(), nullptr);
    // The mark is gone from the text, and the edit gives "\r\n" back as a single "\n".
    QCOMPARE(viewer.ReportView()->toPlainText(), QStringLiteral("Registry analysis\nline two"));
    // From 30 days ago, so the window takes in the 601 rows of yesterday and the two old ones, 603
    // in total.
    viewer.FromEdit()->setDateTime(VariantTimeToDateTime(m_now - 30.0));
    viewer.ToEdit()->setDateTime(VariantTimeToDateTime(m_now - 0.5));
    viewer.ReLoadInfo();
    QVERIFY(viewer.Table()->rowCount() > 0);
    AnswerNextBox(QMessageBox::No);
    viewer.ClearLog();
    // "No" leaves the rows alone; the same call deletes them after a "Yes".
    QVERIFY(viewer.Table()->rowCount() > 0);
    AnswerNextBox(QMessageBox::Yes);
    viewer.ClearLog();
    QCOMPARE(viewer.Table()->rowCount(), 0);
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("1 to 600 of 603 Results"));  // kept until requeried
    viewer.ReLoadInfo();
    QCOMPARE(viewer.ResultsLabel()->text(), QStringLiteral("0 to 0 of 0 Results"));

    AnswerNextBox(QMessageBox::Yes);
    viewer.ClearRegistryLog();
    QVERIFY(viewer.ReportView()->toPlainText().isEmpty());
    // The report is emptied, mark included, but not deleted: file_size() would throw for a missing
    // file.
    QCOMPARE(std::filesystem::file_size(ReportFile()), std::uintmax_t{0});

    // With no printer there is a warning and no print dialog.
    QString warning;
    // Serves both cases. Without a printer it closes the warning and keeps its text; with one, the
    // print dialog is turned down and the text is not checked.
    AnswerNextBox(QMessageBox::Ok, &warning);
    viewer.PrintLog();
    if (QPrinter().printerName().isEmpty())
      QCOMPARE(warning, QStringLiteral("There is no printer currently available."));
  }

  void theLoggingPaneEmptiesBothLogsAfterAYes() {
    // The window of the checks below runs from 4 days to half a day ago. The previous test emptied
    // it, so this row, 3 days old, is the only one counted.
    QVERIFY(RunSql(QStringLiteral("INSERT INTO Logs VALUES('again', 'test', %1, 'Nq2Agent', 4, 9, 'again');")
                       .arg(m_now - 3.0, 0, 'f', 9)));
    WriteReport(u"report");
    COptionsLogging pane(nullptr, {});
    AnswerNextBox(QMessageBox::No);
    pane.ClearButton()->click();
    // "No" must leave both the row and the report in place.
    QCOMPARE(LogRows(m_now - 4.0, m_now - 0.5), qint64{1});
    QVERIFY(std::filesystem::file_size(ReportFile()) > 0);
    AnswerNextBox(QMessageBox::Yes);
    pane.ClearButton()->click();
    QCOMPARE(LogRows(m_now - 4.0, m_now - 0.5), qint64{0});
    QCOMPARE(std::filesystem::file_size(ReportFile()), std::uintmax_t{0});
  }

  // The agent cannot be reached once the notebook is open: OK names no pane
  // the user left as it was; the pane the user changed is named, with why.
  // (Last: the agent is gone for its duration.)
  void okNamesOnlyAChangedPaneThatCouldNotBeSaved() {
    QVERIFY(App()->Agent().CreateAnalyzeSchedule(0, false, QDateTime::currentDateTime().addDays(2), 3));
    COptionsNotebook notebook(OptionsPartsOfApp(), nullptr, {});
    QVERIFY(notebook.PaneLoaded(COptionsNotebook::kHealthMonitor));
    // Only after the panes have loaded: they hold values read from the agent, and the saves now
    // cannot reach it.
    QVERIFY(SetAgentStartable(false));
    {
      // An OK stands ready in case a box does appear, and `seen` must stay empty. The scope ends
      // it before the next answer is set up.
      CBoxAnswers answers({QMessageBox::Ok});
      // Unchanged values that cannot be written lose nothing, so the save as a whole still
      // succeeds.
      QVERIFY(notebook.SaveAll());
      QCOMPARE(answers.seen, QStringList());
    }
    QVERIFY(!notebook.SavedPanes().contains(QStringLiteral("Performance Monitoring")));

    // One more than what is shown, so the value differs whatever was loaded.
    notebook.HealthMonitorPane()->Period()->SetDays(notebook.HealthMonitorPane()->Period()->GetDays() + 1);
    QString message;
    AnswerNextBox(QMessageBox::Ok, &message);
    QVERIFY(!notebook.SaveAll());
    QVERIFY2(message.startsWith(QStringLiteral("The settings of \"Performance Monitoring\" could not be saved.\n\n")),
             qPrintable(message));
    // Something must follow the fixed sentence: the reason for the failure.
    QVERIFY(message.size() >
            QStringLiteral("The settings of \"Performance Monitoring\" could not be saved.\n\n").size());
    QVERIFY(SetAgentStartable(true));
  }

 private:
  // Stops the agent and keeps anyone from starting it, or lets it start and
  // starts it.
  static bool SetAgentStartable(bool startable) {
    // The service handle is opened only when the manager's was, so one check of `service` covers
    // both.
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), u"Nq2Agent", SERVICE_ALL_ACCESS)
                                                   : nullptr);
    // Changes the start type and leaves the rest of the configuration as it is. It has to come
    // before the state change: a disabled service cannot be started, and one disabled before it
    // stops cannot be started again by a client in between.
    if (!service.Get() ||
        !ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, startable ? SERVICE_DEMAND_START : SERVICE_DISABLED,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      return false;
    const DWORD wanted = startable ? SERVICE_RUNNING : SERVICE_STOPPED;
    // A service already in the wanted state is not controlled again, since starting a running
    // service or stopping a stopped one is an error.
    return TestServiceState(u"Nq2Agent") == wanted || ControlTestService(u"Nq2Agent", startable);
  }
};

CALVORIX_TEST_CLASS_MAIN(OptionsNotebookTest) {
  // Declared first and so destroyed last: the application needs its display from construction to
  // destruction.
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("notebook");
  // An empty text means success; otherwise it says what failed.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  g_database = machine.DatabasePath();
  // Made only after the screen server and the machine are up, because it connects to the display
  // and its start-up steps reach the agent that initTestCase() checks.
  CRecordingApp app(argc, argv);
  OptionsNotebookTest test;
  // The number of failed tests becomes the exit code, 0 when they all pass.
  return QTest::qExec(&test, argc, argv);
}

#include "OptionsNotebookTest.moc"
