// The program's file dialog on a real X server over a test machine with a
// second folder drive E: and a FAT image as drive F:: the Computer Info
// report's save dialog opens in the machine's documents, names folders and
// places as the machine does ("C:\…", "E:\", "F:\"), never the host's,
// takes names typed the machine's way, never leaves the machine's drives,
// and gives a plain name the chosen filter's extension; the image drive's
// folders and files are listed and read through the platform.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "gui/foundation/GatherSupportInfo.h"
#include "gui/foundation/MachineFileDialog.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/Win32Error.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

QStringList Texts(const QComboBox* box) {
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) texts.append(box->itemText(i));
  return texts;
}

QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts.append(list->item(i)->text());
  return texts;
}

// Types `name` into the open dialog and presses Return, as a user does.
void Type(CMachineFileDialog* dialog, const QString& name) {
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(edit);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, name);
  QTest::keyClick(edit, Qt::Key_Return);
}

// The text of the message box the next action opens, which is closed.
QString NextMessage(const std::function<void()>& act) {
  QString text;
  OnNextModal([&text](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
    modal->close();
  });
  act();
  (void)QTest::qWaitFor([&text] { return !text.isEmpty(); });
  return text;
}

}  // namespace

class MachineFileDialogScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(win::registry::InitializeMachine(), 0);
    QCOMPARE(win::fs::InitializeDrives(), 0u);
    fs::create_directories(m_prefix.root() / "e-drive" / "Reports");
    QCOMPARE(win::fs::AttachDrive('E', m_prefix.root() / "e-drive"), DWORD(0));
    // A drive on a disk image, with a folder and a file put there by mtools.
    const fs::path image = m_prefix.root() / "images" / "f.img";
    fs::create_directories(image.parent_path());
    QCOMPARE(RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "16", image.string(), "16384"}), 0);
    QCOMPARE(RunProgram("/usr/bin/mmd", {"-i", image.string(), "::/Reports"}), 0);
    const fs::path old = m_prefix.root() / "old.txt";
    std::ofstream(old) << "kept\r\n";
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-i", image.string(), old.string(), "::/Reports/old.txt"}), 0);
    QCOMPARE(win::fs::AttachDrive('F', image), DWORD(0));
    m_documents = MachineDocumentsFolder();
    QVERIFY(!m_documents.isEmpty());
    m_machineDocuments = QString::fromStdU16String(win::fs::WindowsPathOf(m_documents.toStdString()));
    QVERIFY2(m_machineDocuments.startsWith(QStringLiteral("C:\\")) && m_machineDocuments.endsWith("\\Documents"),
             qPrintable(m_machineDocuments));
  }

  // "Save Info" of the Computer Info report: the machine's documents, its
  // drives as places, and a plain name saved with the filter's ".txt".
  void theReportsSaveDialogShowsTheMachine() {
    CGatherSupportInfo report;
    report.show();
    QVERIFY(QTest::qWaitForWindowExposed(&report));
    QPushButton* save = nullptr;
    for (QPushButton* button : report.findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("Save Info")) save = button;
    QVERIFY(save);
    QStringList lookIn, places;
    bool qtsOwnHidden = false, upEnabled = true;
    OnNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<CMachineFileDialog*>(modal);
      if (!dialog) {
        modal->close();
        return;
      }
      lookIn = Texts(dialog->findChild<QComboBox*>(QStringLiteral("machineLookIn")));
      places = Texts(dialog->findChild<QListWidget*>(QStringLiteral("machinePlaces")));
      qtsOwnHidden = !dialog->findChild<QWidget*>(QStringLiteral("lookInCombo"))->isVisible() &&
                     !dialog->findChild<QWidget*>(QStringLiteral("sidebar"))->isVisible();
      Screenshot(dialog, QStringLiteral("file-dialog"), QStringLiteral("support-report-save-dialog"));
      // Up to the drive's root: nothing above it to go to.
      dialog->findChild<QComboBox*>(QStringLiteral("machineLookIn"))->setCurrentIndex(lookIn.indexOf("C:\\"));
      emit dialog->findChild<QComboBox*>(QStringLiteral("machineLookIn"))->activated(lookIn.indexOf("C:\\"));
      upEnabled = dialog->findChild<QToolButton*>(QStringLiteral("toParentButton"))->isEnabled();
      Screenshot(dialog, QStringLiteral("file-dialog"), QStringLiteral("support-report-save-dialog-drive-root"));
      Type(dialog, m_machineDocuments + QStringLiteral("\\report1"));
    });
    save->click();
    QVERIFY(!lookIn.isEmpty());
    QCOMPARE(lookIn.first(), m_machineDocuments);
    QVERIFY2(lookIn.contains("C:\\") && lookIn.contains("E:\\"), qPrintable(lookIn.join('|')));
    for (const QString& name : lookIn) QVERIFY2(name.size() >= 3 && name.mid(1, 2) == ":\\", qPrintable(name));
    QCOMPARE(places.mid(0, 2), (QStringList{"Desktop", "Documents"}));
    QVERIFY2(places.contains("C:\\") && places.contains("E:\\") && places.contains("F:\\"),
             qPrintable(places.join('|')));
    for (const QString& name : places) QVERIFY2(!name.contains('/'), qPrintable(name));
    QVERIFY(qtsOwnHidden);
    QVERIFY(!upEnabled);
    QFile saved(m_documents + QStringLiteral("/report1.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("\r\n"));
  }

  // Names as the machine reads them: a drive's folder opens, a rooted name
  // goes to the shown folder's drive, and what names no place of the
  // machine (a missing folder, a path above a drive's root) is refused.
  void typedNamesAreTheMachines() {
    CMachineFileDialog dialog(nullptr, CMachineFileDialog::EKind::Save, QStringLiteral("Save"), QString(),
                              QStringLiteral("Text Files (*.txt);;HTML Format (*.htm *.html)"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.MachineFolder(), m_machineDocuments);

    Type(&dialog, QStringLiteral("E:\\Reports"));
    QCOMPARE(dialog.MachineFolder(), QStringLiteral("E:\\Reports"));
    QVERIFY(dialog.isVisible());
    Screenshot(&dialog, QStringLiteral("file-dialog"), QStringLiteral("save-dialog-e-reports"));

    QCOMPARE(NextMessage([&] { Type(&dialog, QStringLiteral("/etc/calvorix-test")); }),
             QStringLiteral("E:\\etc\\calvorix-test\nPath does not exist.\nCheck the path and try again."));
    QVERIFY(dialog.isVisible());

    // Above a drive's root is the root, as on the machine: never the host's
    // folder that holds the drive.
    dialog.selectNameFilter(QStringLiteral("HTML Format (*.htm *.html)"));
    emit dialog.filterSelected(QStringLiteral("HTML Format (*.htm *.html)"));
    Type(&dialog, QStringLiteral("..\\..\\..\\summary"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.ChosenMachinePath(), QStringLiteral("E:\\summary.htm"));
    QCOMPARE(QDir::cleanPath(dialog.ChosenHostPath()),
             QString::fromStdString((m_prefix.root() / "e-drive" / "summary.htm").string()));
  }

  // A drive on a disk image is a place like the others: its folders and
  // files are listed, a file chosen there is read through its host path as
  // the program's readers read one, and a name to save there is taken; the
  // machine's image volumes make no new files, which the writer is told.
  void anImageDriveIsAPlaceLikeTheOthers() {
    for (const auto kind : {CMachineFileDialog::EKind::Open, CMachineFileDialog::EKind::Save}) {
      CMachineFileDialog dialog(nullptr, kind, QStringLiteral("File"), QString(), QStringLiteral("Text Files (*.txt)"));
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      auto* places = dialog.findChild<QListWidget*>(QStringLiteral("machinePlaces"));
      const QList<QListWidgetItem*> drive = places->findItems(QStringLiteral("F:\\"), Qt::MatchExactly);
      QCOMPARE(drive.size(), 1);
      emit places->itemClicked(drive.first());
      QCOMPARE(dialog.MachineFolder(), QStringLiteral("F:\\"));
      Type(&dialog, QStringLiteral("Reports"));
      QCOMPARE(dialog.MachineFolder(), QStringLiteral("F:\\Reports"));
      // The folder's file as the dialog's list shows it.
      auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
      QVERIFY(list);
      QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()) > 0, 20000);
      QStringList shown;
      for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
        shown << list->model()->index(row, 0, list->rootIndex()).data().toString();
      QCOMPARE(shown, QStringList{QStringLiteral("old.txt")});

      if (kind == CMachineFileDialog::EKind::Open) {
        Screenshot(&dialog, QStringLiteral("file-dialog"), QStringLiteral("open-dialog-image-drive"));
        Type(&dialog, QStringLiteral("old.txt"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.ChosenMachinePath(), QStringLiteral("F:\\Reports\\old.txt"));
        QFile chosen(dialog.ChosenHostPath());
        QVERIFY2(chosen.open(QIODevice::ReadOnly), qPrintable(chosen.errorString()));
        QCOMPARE(chosen.readAll(), QByteArray("kept\r\n"));
        QCOMPARE(QFileInfo(dialog.ChosenHostPath()).size(), qint64(6));
      } else {
        Type(&dialog, QStringLiteral("summary"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.ChosenMachinePath(), QStringLiteral("F:\\Reports\\summary.txt"));
        QFile saved(dialog.ChosenHostPath());
        QVERIFY(!saved.open(QIODevice::WriteOnly));
        QCOMPARE(saved.errorString(), Win32ErrorText(ERROR_WRITE_PROTECT));
      }
    }
  }

  // The folder picker takes a folder named or shown, as the machine names it.
  void theFolderPickerAnswersTheMachinesFolder() {
    for (const QString& typed : {QStringLiteral("E:\\Reports"), QStringLiteral("E:\\")}) {
      QString machine;
      OnNextModal([typed](QWidget* modal) {
        if (auto* dialog = qobject_cast<CMachineFileDialog*>(modal)) return Type(dialog, typed);
        modal->close();
      });
      const QString host = CMachineFileDialog::GetExistingDirectory(nullptr, QStringLiteral("Save to..."),
                                                                    QStringLiteral("C:\\"), &machine);
      QCOMPARE(machine, typed);
      const fs::path wanted = m_prefix.root() / "e-drive" / (typed.size() > 3 ? "Reports" : "");
      QCOMPARE(QDir::cleanPath(host), QDir::cleanPath(QString::fromStdString(wanted.string())));
    }
  }

  // The detail view writes sizes and types as the machine's own dialogs
  // do, and its columns are wide enough for what they hold.
  void theDetailsAreTheMachinesAndWhole() {
    const fs::path folder = m_prefix.root() / "e-drive" / "Details";
    fs::create_directories(folder / "Old");
    std::ofstream(folder / "notes.txt") << std::string(11300, 'n');
    std::ofstream(folder / "page.htm") << "<p>";
    std::ofstream(folder / "letter.cvxdoc") << "";
    // A type the machine's classes name.
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.cvxdoc", u"", u"Cvx.Letter"), 0);
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Cvx.Letter", u"", u"Calvorix Letter"),
             0);
    CMachineFileDialog dialog(nullptr, CMachineFileDialog::EKind::Open, QStringLiteral("Open"),
                              QStringLiteral("E:\\Details"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(560, 380);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(details);
    QAbstractItemModel* model = details->model();
    QVERIFY(QTest::qWaitFor([&] { return model->rowCount(details->rootIndex()) == 4; }));
    QMap<QString, QStringList> rows;
    for (int row = 0; row < 4; ++row) {
      const QModelIndex name = model->index(row, 0, details->rootIndex());
      rows[name.data().toString()] = {model->index(row, 1, details->rootIndex()).data().toString(),
                                      model->index(row, 2, details->rootIndex()).data().toString()};
    }
    QCOMPARE(rows.value("notes.txt"), (QStringList{"12 KB", "TXT File"}));
    QCOMPARE(rows.value("page.htm"), (QStringList{"1 KB", "HTM File"}));
    QCOMPARE(rows.value("letter.cvxdoc"), (QStringList{"0 KB", "Calvorix Letter"}));
    QCOMPARE(rows.value("Old"), (QStringList{"", "File folder"}));
    QCOMPARE(CMachineFileDialog::SizeText(1024), QStringLiteral("1 KB"));
    QCOMPARE(CMachineFileDialog::SizeText(1025), QStringLiteral("2 KB"));
    QCOMPARE(CMachineFileDialog::TypeName(QStringLiteral("README"), false), QStringLiteral("File"));
    QHeaderView* header = details->header();
    const QAbstractItemView* view = details;  // the view's own hint is protected in the tree view
    for (int column = 0; column < header->count(); ++column)
      QVERIFY2(header->sectionSize(column) >= view->sizeHintForColumn(column), qPrintable(QString::number(column)));
    Screenshot(&dialog, QStringLiteral("file-dialog"), QStringLiteral("details"));
  }

  void typedNamesResolveAgainstTheShownFolder() {
    const struct {
      const char* typed;
      const char* folder;
      const char* machine;
    } cases[] = {
        {"report1", "C:\\Users\\demo\\Documents", "C:\\Users\\demo\\Documents\\report1"},
        {"sub/report1", "C:\\Users\\demo", "C:\\Users\\demo\\sub\\report1"},
        {"\\Temp\\a", "D:\\Data", "D:\\Temp\\a"},
        {"e:\\x", "C:\\", "e:\\x"},
        {"C:\\", "D:\\", "C:\\"},
        {"C:relative", "D:\\", ""},
        {"\\\\server\\share\\x", "C:\\", ""},
        {"  ", "C:\\", ""},
    };
    for (const auto& c : cases)
      QCOMPARE(CMachineFileDialog::ResolveTypedName(QString::fromUtf8(c.typed), QString::fromUtf8(c.folder)),
               QString::fromUtf8(c.machine));
    QCOMPARE(CMachineFileDialog::FilterExtension("HTML Format (*.htm *.html)"), QStringLiteral("htm"));
    QCOMPARE(CMachineFileDialog::FilterExtension("All Files (*.*)"), QString());
    QCOMPARE(CMachineFileDialog::FilterExtension("All Files (*)"), QString());
  }

 private:
  TestPrefix m_prefix{"gui-file-dialog", "prefix"};
  QString m_documents, m_machineDocuments;
};

CALVORIX_SCREEN_TEST_MAIN(MachineFileDialogScreenTest)
#include "MachineFileDialogScreenTest.moc"
