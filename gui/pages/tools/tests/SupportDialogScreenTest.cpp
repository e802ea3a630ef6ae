// The support dialog on a real X server over the suite installed in a test
// machine: a scan of an installation with three faults (a missing file, a
// class registration removed, the driver's service deleted), a repair run
// that sends the driver to the elevation worker and keeps an unchecked
// problem, a failed repair shown to the user, a second run, a clean scan,
// and the saved log; pictures before and after the repair.
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/pages/tools/SelfDiagnosticsWidget.h"
#include "gui/pages/tools/SupportEngineModel.h"
#include "gui/pages/tools/SupportWidget.h"
#include "gui/support/tests/SupportInstallation.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/SaveDialogAnswer.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/ServiceControl.h"
#include "win/registry.h"
#include "win/svc.h"

namespace fs = std::filesystem;

namespace {

const char16_t kCleanerClass[] = u"SOFTWARE\\Classes\\CLSID\\{E044B55C-0AC6-43AE-97B2-A068FB95F0B0}";

QPushButton* Button(QWidget* page, const QString& text) {
  for (QPushButton* button : page->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

QStringList Names(const QAbstractItemModel* model) {
  QStringList names;
  for (int row = 0; row < model->rowCount(); ++row) names.append(model->index(row, 0).data().toString());
  return names;
}

QList<int> Checks(const QAbstractItemModel* model) {
  QList<int> checks;
  for (int row = 0; row < model->rowCount(); ++row)
    checks.append(model->index(row, 0).data(Qt::CheckStateRole).toInt());
  return checks;
}

const QString kFiles = "Presence of all binaries and files";
const QString kDriver = "TrevFS driver registration";
const QString kCleaner = "NQ2Cleaner COM server registration";

}  // namespace

class SupportDialogScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string installed = InstallSuiteForSupport(m_machine, &m_folder);
    QVERIFY2(installed.empty(), installed.c_str());
    m_dialog.emplace(m_controller, kSupportInstallFolder);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(&*m_dialog));
    m_page = m_dialog->SelfDiagnostics();
    m_model = m_page->Model();
    m_count = m_page->findChildren<CAccLabel*>().value(1);
  }

  void cleanupTestCase() { m_dialog.reset(); }

  void aScanListsTheFaultsInCheckOrder() {
    fs::rename(m_folder / "sqlite3.dll", m_folder / "sqlite3.dll.away");
    QCOMPARE(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kCleanerClass), 0);
    QVERIFY(DeleteTestService(u"TrevFS"));
    QCOMPARE(m_dialog->windowTitle(), QString("Support for Calvorix PC Optimizer"));
    QVERIFY(!Button(m_page, "Fix")->isEnabled() && !Button(m_page, "Save to File")->isEnabled());

    QTest::mouseClick(Button(m_page, "Start"), Qt::LeftButton);
    QCOMPARE(Names(m_model), (QStringList{kFiles, kDriver, kCleaner}));
    QCOMPARE(Checks(m_model), (QList<int>{Qt::Unchecked, Qt::Checked, Qt::Checked}));
    // The missing file cannot be repaired: greyed, without a check box.
    const Qt::ItemFlags files = m_model->flags(m_model->index(0, 0));
    QVERIFY(!(files & Qt::ItemIsEnabled) && !(files & Qt::ItemIsUserCheckable));
    QVERIFY(m_model->flags(m_model->index(1, 0)) & Qt::ItemIsUserCheckable);
    QCOMPARE(m_count->text(), QString("Problems found: <b>3</b>"));
    QVERIFY(Button(m_page, "Fix")->isEnabled() && Button(m_page, "Save to File")->isEnabled());
    QVERIFY(m_dialog->SupportLog().startsWith("\n\nStarting the scan:\nChecking to see if required files"));
    QVERIFY(m_dialog->SupportLog().contains("sqlite3.dll...NOT present\n"));
    Screenshot(&*m_dialog, "support", "support-dialog-problems-found");
  }

  // Saved as a user does: the dialog opens in the machine's documents, where
  // the file named goes.
  void theLogIsSavedAsAWindowsTextFile() {
    const QString documents = MachineDocumentsFolder();
    QVERIFY2(!documents.isEmpty() && documents.startsWith(qEnvironmentVariable("CALVORIX_PREFIX")),
             qPrintable(documents));
    const fs::path saved = fs::path(documents.toStdString()) / "support-log.txt";
    CSaveDialogAnswer answer(QStringLiteral("support-log.txt"));
    QTest::mouseClick(Button(m_page, "Save to File"), Qt::LeftButton);
    QCOMPARE(answer.openedIn, QDir(documents).absolutePath());
    std::ifstream in(saved, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY2(bytes.rfind("Calvorix Support Info: \r\n\r\n\r\nStarting the scan:\r\nChecking to see", 0) == 0,
             bytes.substr(0, 80).c_str());
    QVERIFY(bytes.find("sqlite3.dll...NOT present\r\n") != std::string::npos);
  }

  // The driver goes to the worker; the unchecked registration stays in its
  // place, unchecked and unrepaired; one reboot request for the run.
  void aRepairRunKeepsTheUncheckedProblem() {
    QVERIFY(m_model->setData(m_model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    QTest::mouseClick(Button(m_page, "Fix"), Qt::LeftButton);
    QCOMPARE(Names(m_model), (QStringList{kFiles, kCleaner}));
    QCOMPARE(Checks(m_model), (QList<int>{Qt::Unchecked, Qt::Unchecked}));
    QVERIFY(m_dialog->SupportLog().endsWith(
        "\n\nStarting fixing found problems:\nInstalling TrevFS.sys driver...\nInstallation SUCCEEDED\n\n"));
    QCOMPARE(m_controller.CallsOf("RequestFinalAction"),
             QStringList{"RequestFinalAction(A computer reboot is required to complete the Calvorix 2.0 repair,1)"});
    // The count follows the list.
    QCOMPARE(m_count->text(), QString("Problems found: <b>2</b>"));
    Screenshot(&*m_dialog, "support", "support-dialog-after-repair");
  }

  // A repair that fails is shown to the user with its log, not left to the
  // saved file; the problem stays, selected.
  void aFailedRepairIsShown() {
    QVERIFY(m_model->setData(m_model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    fs::rename(m_folder / "Nq2Cleaner.dll", m_folder / "Nq2Cleaner.dll.away");
    CBoxAnswers answers({QMessageBox::Ok}, [] {
      QVERIFY(!Screenshot(QApplication::activeModalWidget(), "support", "support-dialog-repair-failed").isNull());
    });
    QTest::mouseClick(Button(m_page, "Fix"), Qt::LeftButton);
    fs::rename(m_folder / "Nq2Cleaner.dll.away", m_folder / "Nq2Cleaner.dll");
    QCOMPARE(answers.seen,
             QStringList{"Self-diagnostics and Troubleshooting|These problems could not be repaired:\n\n" + kCleaner +
                         "\n\nRegistering NQ2Cleaner COM dll...\nRegistration FAILED"});
    QCOMPARE(Names(m_model), (QStringList{kFiles, kCleaner}));
    QCOMPARE(Checks(m_model), (QList<int>{Qt::Unchecked, Qt::Checked}));
  }

  void aSecondRunRepairsTheRest() {
    QVERIFY(m_model->setData(m_model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QTest::mouseClick(Button(m_page, "Fix"), Qt::LeftButton);
    QCOMPARE(Names(m_model), QStringList{kFiles});
    QCOMPARE(m_count->text(), QString("Problems found: <b>1</b>"));
    QVERIFY(m_dialog->SupportLog().endsWith("Registering NQ2Cleaner COM dll...\nRegistration SUCCEEDED\n\n"));
    QCOMPARE(m_controller.CallsOf("RequestFinalAction").size(), 2);
  }

  void aCleanScanFindsNone() {
    fs::rename(m_folder / "sqlite3.dll.away", m_folder / "sqlite3.dll");
    QTest::mouseClick(Button(m_page, "Start"), Qt::LeftButton);
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_count->text(), QString("Problems found: <b>None</b>"));
    QVERIFY(!Button(m_page, "Fix")->isEnabled() && !Button(m_page, "Save to File")->isEnabled());
    QVERIFY(m_dialog->SupportLog().endsWith("IBMFILTER.SYS\nThe driver is not found. Test SUCCEEDED\n\n"));
    Screenshot(&*m_dialog, "support", "support-dialog-clean");
  }

 private:
  CGuiTestMachine m_machine{"gui-support-dialog"};
  fs::path m_folder;
  // Takes the repairs' requests to restart the computer.
  CRecordingController m_controller;
  std::optional<CSupportWidget> m_dialog;
  CSelfDiagnosticsWidget* m_page = nullptr;
  CSupportEngineModel* m_model = nullptr;
  CAccLabel* m_count = nullptr;
};

CALVORIX_SCREEN_TEST_MAIN(SupportDialogScreenTest)
#include "SupportDialogScreenTest.moc"
