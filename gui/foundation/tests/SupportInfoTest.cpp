// The computer information report on a test machine whose engine and agent
// run as services, with two FAT image volumes, planted product values and
// a planted list of other vendors' drivers: the whole report compared line
// by line with a golden file written from the report's layout, the
// password masked, the file saved as UTF-8 with ".txt" appended; and the
// pieces (binary wrap, key paths) on their own.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/settings/ProductKey.h"
#include "gui/foundation/GatherSupportInfo.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/SaveDialogAnswer.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/BuildTree.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace fs = std::filesystem;

namespace {

void SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type, const void* data,
              DWORD size) {
  QCOMPARE(win::registry::SetBinary(root, path, name, data, size, type), static_cast<LSTATUS>(ERROR_SUCCESS));
}

void SetText(HKEY root, const std::u16string& path, const std::u16string& name, const std::u16string& text,
             DWORD type = REG_SZ) {
  QCOMPARE(win::registry::SetString(root, path, name, text, type), static_cast<LSTATUS>(ERROR_SUCCESS));
}

void SetNumber(HKEY root, const std::u16string& path, const std::u16string& name, DWORD number) {
  QCOMPARE(win::registry::SetDword(root, path, name, number), static_cast<LSTATUS>(ERROR_SUCCESS));
}

std::vector<unsigned char> Bytes(int count) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(i * 17 + 1));
  return bytes;
}

// The host's physical memory in KB, read independently of the platform.
QString HostMemoryKb() {
  QFile meminfo(u"/proc/meminfo"_qs);
  if (!meminfo.open(QIODevice::ReadOnly)) return QString();
  for (const QByteArray& line : meminfo.readAll().split('\n'))
    if (line.startsWith("MemTotal:")) return QString::fromLatin1(line.mid(9).trimmed().split(' ').first());
  return QString();
}

QString VolumeGuid(const char16_t* root) {
  WCHAR name[MAX_PATH] = {};
  if (!GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH)) return QString();
  QString guid = QString::fromUtf16(name);
  if (guid.endsWith(u'\\')) guid.chop(1);
  return guid;
}

// A golden line as a pattern: {NUMBER} stands for digits, {ANY} for any
// text, other {NAME}s for the values the test knows.
QRegularExpression GoldenPattern(const QString& line, const QMap<QString, QString>& values) {
  static const QRegularExpression token(u"\\{(NUMBER|ANY|MEMORY|GUID [A-Z])\\}"_qs);
  QString pattern;
  qsizetype at = 0;
  for (auto match = token.globalMatch(line); match.hasNext();) {
    const auto found = match.next();
    pattern += QRegularExpression::escape(line.mid(at, found.capturedStart() - at));
    const QString name = found.captured(1);
    pattern += name == u"NUMBER"_qs ? u"\\d+"_qs
               : name == u"ANY"_qs  ? u".*"_qs
                                    : QRegularExpression::escape(values.value(name));
    at = found.capturedEnd();
  }
  pattern += QRegularExpression::escape(line.mid(at));
  return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

}  // namespace

class SupportInfoTest : public QObject {
  Q_OBJECT

  CGuiTestMachine m_machine{"gui-support-info"};

 private slots:
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
    const fs::path drive_c = m_machine.Prefix() / "drive_c";
    std::error_code ec;
    const fs::path sample = fs::read_symlink("/proc/self/exe", ec).parent_path() / "ResourceSample.dll";

    // A second image volume, with one file on it.
    const fs::path image = m_machine.Prefix() / "images" / "h.img";
    QCOMPARE(RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "16", "-s", "4", image.string(), "16384"}), 0);
    const fs::path note = m_machine.Prefix() / "images" / "note.txt";
    std::ofstream(note) << "hello\n";
    QCOMPARE(RunProgram("/usr/bin/mcopy", {"-i", image.string(), note.string(), "::NOTE.TXT"}), 0);
    QCOMPARE(win::fs::AttachDrive('H', image), DWORD(0));

    // The program's folder with two of the deliverables (a library with a
    // version resource under their names); the suite's driver and one
    // other vendor's driver, named in other letter case.
    const fs::path program = drive_c / "Program Files" / "Ostrel" / "Calvorix";
    fs::create_directories(program);
    qputenv("CALVORIX_MODULE_FOLDER", "C:\\Program Files\\Ostrel\\Calvorix");
    fs::copy_file(sample, program / "Nq2Utils.dll", fs::copy_options::overwrite_existing);
    fs::copy_file(sample, program / "Calvorix.exe", fs::copy_options::overwrite_existing);
    const fs::path drivers = drive_c / "Windows" / "System32" / "Drivers";
    fs::create_directories(drivers);
    fs::copy_file(sample, drivers / "TREVFS.SYS", fs::copy_options::overwrite_existing);
    fs::copy_file(sample, drivers / "bxshield.SYS", fs::copy_options::overwrite_existing);
    std::ofstream(drive_c / "boot.ini", std::ios::binary) << "[boot loader]\r\ntimeout=30\r\n";

    SetNumber(HKEY_LOCAL_MACHINE, u"Hardware\\Description\\System\\CentralProcessor\\0", u"~MHz", 2400);
    SetText(HKEY_LOCAL_MACHINE, u"Hardware\\Description\\System", u"SystemBiosDate", u"06/15/12");

    const std::u16string product = kProductKey;
    SetText(HKEY_LOCAL_MACHINE, product, u"", u"Calvorix PC Optimizer");
    SetNumber(HKEY_LOCAL_MACHINE, product, u"Build", 1234);
    SetText(HKEY_LOCAL_MACHINE, product, u"InstallPath", u"C:\\Program Files\\Ostrel\\Calvorix\\\u00dcber");
    const auto layout = Bytes(26);
    SetValue(HKEY_LOCAL_MACHINE, product, u"Layout", REG_BINARY, layout.data(), DWORD(layout.size()));
    const auto short_row = Bytes(13);
    SetValue(HKEY_LOCAL_MACHINE, product, u"Short", REG_BINARY, short_row.data(), DWORD(short_row.size()));
    QCOMPARE(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, product, u"Drives", {u"C:\\", u"G:\\"}),
             static_cast<LSTATUS>(ERROR_SUCCESS));
    SetNumber(HKEY_LOCAL_MACHINE, product, u"Offset", 0xFFFFFFFEu);
    const WORD half = 7;
    SetValue(HKEY_LOCAL_MACHINE, product, u"Broken", REG_DWORD, &half, sizeof half);
    const ULONGLONG stamp = 0x0102030405060708ull;
    SetValue(HKEY_LOCAL_MACHINE, product, u"Stamp", 11 /* REG_QWORD */, &stamp, sizeof stamp);
    const std::u16string update = product + u"\\AutoUpdSettings";
    SetText(HKEY_LOCAL_MACHINE, update, u"ProxyUser", u"admin");
    SetText(HKEY_LOCAL_MACHINE, update, u"ProxyPassword", u"hunter2");
    const auto smtp = Bytes(8);
    SetValue(HKEY_LOCAL_MACHINE, update, u"SmtpPassword", REG_BINARY, smtp.data(), DWORD(smtp.size()));
    SetNumber(HKEY_CURRENT_USER, product, u"Skin", 1);

    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Calvorix.exe", u"",
            u"C:\\Program Files\\Ostrel\\Calvorix\\Calvorix.exe");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Calvorix.exe", u"Path",
            u"%ProgramFiles%\\Ostrel\\Calvorix", REG_EXPAND_SZ);
    SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Controls Folder",
             u"{8B1EF7C0-8045-42FC-8435-22B69A7FAB4D}", REG_NONE, nullptr, 0);
    SetNumber(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Kv9Engine", u"Type", 16);
    SetNumber(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Kv9Engine\\Parameters", u"Threads", 4);
    SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Kv9Agent",
            u"EventMessageFile", u"%SystemRoot%\\System32\\Nq2Agent.exe", REG_EXPAND_SZ);
    SetNumber(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\sptd", u"Start", 0);
  }
  void cleanupTestCase() { qunsetenv("CALVORIX_MODULE_FOLDER"); }

  void theSavedReportMatchesTheGoldenFile() {
    CGatherSupportInfo dialog;
    QCOMPARE(dialog.windowTitle(), u"Computer Info"_qs);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString saved, error;
    QVERIFY2(dialog.SaveReportAs(folder.filePath(u"report"_qs), &saved, &error), qPrintable(error));
    QCOMPARE(saved, folder.filePath(u"report.txt"_qs));

    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("hunter2"));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.contains(QString(u"Calvorix\\\u00dcber"_qs).toUtf8()));  // UTF-8, not the 8-bit code page
    QVERIFY(!bytes.contains("\n") || bytes.count("\r\n") == bytes.count("\n"));
    const QStringList lines = QString::fromUtf8(bytes).split(u"\r\n"_qs);

    QFile golden_file(QString::fromStdString(SourceFile("gui/foundation/tests/golden/SupportReport.txt")));
    QVERIFY(golden_file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList golden = QString::fromUtf8(golden_file.readAll()).split(u'\n');
    if (!golden.isEmpty() && golden.last().isEmpty()) golden.removeLast();
    const QString memory = HostMemoryKb();
    QVERIFY(!memory.isEmpty());
    const QMap<QString, QString> values = {{u"MEMORY"_qs, memory.rightJustified(7)},
                                           {u"GUID C"_qs, VolumeGuid(u"C:\\")},
                                           {u"GUID G"_qs, VolumeGuid(u"G:\\")},
                                           {u"GUID H"_qs, VolumeGuid(u"H:\\")},
                                           {u"GUID T"_qs, VolumeGuid(u"T:\\")}};
    for (qsizetype i = 0; i < std::min(lines.size(), golden.size()); ++i)
      QVERIFY2(GoldenPattern(golden[i], values).match(lines[i]).hasMatch(),
               qPrintable(QStringLiteral("line %1: \"%2\", expected \"%3\"").arg(i + 1).arg(lines[i], golden[i])));
    QCOMPARE(lines.size(), golden.size());
  }

  void aChosenNameGetsItsEndingOnce_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no ending") << u"info"_qs << u"info.txt"_qs;
    QTest::newRow("the ending") << u"info.txt"_qs << u"info.txt"_qs;
    QTest::newRow("capital ending") << u"INFO.TXT"_qs << u"INFO.TXT"_qs;
    QTest::newRow("another ending") << u"info.log"_qs << u"info.log.txt"_qs;
  }
  void aChosenNameGetsItsEndingOnce() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    static CGatherSupportInfo* dialog = new CGatherSupportInfo;  // built once: the report takes a while
    QTemporaryDir folder;
    QString saved, error;
    QVERIFY2(dialog->SaveReportAs(folder.filePath(chosen), &saved, &error), qPrintable(error));
    QCOMPARE(saved, folder.filePath(written));
    QVERIFY(QFile::exists(saved));
  }

  // Saved as a user does: "Save Info" opens in the machine's documents, and
  // the file named there holds the report the window shows, in lines ending
  // in CR LF.
  void saveInfoWritesTheShownReportIntoTheMachinesDocuments() {
    CGatherSupportInfo dialog;
    const QString documents = MachineDocumentsFolder();
    QVERIFY2(!documents.isEmpty() && documents.startsWith(qEnvironmentVariable("CALVORIX_PREFIX")),
             qPrintable(documents));
    CSaveDialogAnswer answer(QStringLiteral("computer-info"));
    QPushButton* save = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("Save Info")) save = button;
    QVERIFY(save);
    save->click();
    QCOMPARE(answer.openedIn, QDir(documents).absolutePath());
    QFile saved(documents + QStringLiteral("/computer-info.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString shown = dialog.findChild<QTextEdit*>()->toPlainText();
    QVERIFY(shown.contains(QStringLiteral("Computer")));
    QCOMPARE(QString::fromUtf8(saved.readAll()), QString(shown).replace(u'\n', QStringLiteral("\r\n")));
  }

  void anUnwritableNameIsReported() {
    CGatherSupportInfo dialog;
    QString saved, error;
    QVERIFY(!dialog.SaveReportAs(u"/nonexistent-folder/info"_qs, &saved, &error));
    QVERIFY(!error.isEmpty());
  }

  void binaryDataWrapsAfterTwelveThenThirteenBytes_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << 0 << u" - Data: "_qs;
    QTest::newRow("12") << 12 << u" - Data: 01,12,23,34,45,56,67,78,89,9a,ab,bc"_qs;
    QTest::newRow("13 stays on one row") << 13 << u" - Data: 01,12,23,34,45,56,67,78,89,9a,ab,bc,cd"_qs;
    QTest::newRow("26")
        << 26 << u" - Data: 01,12,23,34,45,56,67,78,89,9a,ab,bc\\\r\n  ,cd,de,ef,00,11,22,33,44,55,66,77,88,99,aa"_qs;
    QTest::newRow("27 breaks twice") << 27
                                     << u" - Data: 01,12,23,34,45,56,67,78,89,9a,ab,bc\\\r\n"
                                        "  ,cd,de,ef,00,11,22,33,44,55,66,77,88,99\\\r\n  ,aa,bb"_qs;
  }
  void binaryDataWrapsAfterTwelveThenThirteenBytes() {
    QFETCH(int, count);
    QFETCH(QString, line);
    QCOMPARE(BinaryDataLine(Bytes(count)), line);
  }

  void keyPathsNameTheirRoot_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<quintptr>("root");
    QTest::addColumn<QString>("subKey");
    QTest::newRow("machine") << u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel"_qs << quintptr(HKEY_LOCAL_MACHINE)
                             << u"SOFTWARE\\Ostrel"_qs;
    QTest::newRow("letter case, doubled separators")
        << u"hkey_current_user\\\\Software\\\\X\\"_qs << quintptr(HKEY_CURRENT_USER) << u"Software\\X"_qs;
    QTest::newRow("classes") << u"HKEY_CLASSES_ROOT\\.txt"_qs << quintptr(HKEY_CLASSES_ROOT) << u".txt"_qs;
    QTest::newRow("current config") << u"HKEY_CURRENT_CONFIG\\System"_qs << quintptr(HKEY_CURRENT_CONFIG)
                                    << u"System"_qs;
    QTest::newRow("unknown root") << u"HKLM\\SOFTWARE"_qs << quintptr(HKEY_USERS) << u"SOFTWARE"_qs;
  }
  void keyPathsNameTheirRoot() {
    QFETCH(QString, path);
    QFETCH(quintptr, root);
    QFETCH(QString, subKey);
    HKEY parsed = nullptr;
    std::u16string sub_key;
    ParseRegistryPath(path.toStdU16String(), parsed, sub_key);
    QCOMPARE(quintptr(parsed), root);
    QCOMPARE(QString::fromStdU16String(sub_key), subKey);
  }

  void theWindowsLineNamesTheEdition_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("productType");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("line");
    QTest::newRow("XP Home")
        << 5 << 1 << u"WinNT"_qs << u"Home"_qs
        << u"Windows Information: Microsoft Windows XP Home Edition,Build 2600,Service Pack 3SP3.0"_qs;
    QTest::newRow("XP Professional")
        << 5 << 1 << u"WinNT"_qs << u"Professional"_qs
        << u"Windows Information: Microsoft Windows XP Professional,Build 2600,Service Pack 3SP3.0"_qs;
    QTest::newRow("XP, a server") << 5 << 1 << u"ServerNT"_qs << u"Professional"_qs
                                  << u"Windows Information: Microsoft Windows XP ,Build 2600,Service Pack 3SP3.0"_qs;
    QTest::newRow("6.0") << 6 << 0 << u"WinNT"_qs << u"Home"_qs
                         << u"Windows Information: Version 6.0,Build 2600,Service Pack 3SP3.0"_qs;
  }
  void theWindowsLineNamesTheEdition() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, productType);
    QFETCH(QString, edition);
    QFETCH(QString, line);
    const std::u16string nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::u16string options = u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
    const auto set_version = [&](DWORD major_number, DWORD minor_number, const std::u16string& build,
                                 const std::u16string& pack, DWORD pack_number, const std::u16string& type,
                                 const std::u16string& edition_id) {
      SetNumber(HKEY_LOCAL_MACHINE, nt, u"CurrentMajorVersionNumber", major_number);
      SetNumber(HKEY_LOCAL_MACHINE, nt, u"CurrentMinorVersionNumber", minor_number);
      SetText(HKEY_LOCAL_MACHINE, nt, u"CurrentVersion",
              QStringLiteral("%1.%2").arg(major_number).arg(minor_number).toStdU16String());
      SetText(HKEY_LOCAL_MACHINE, nt, u"CurrentBuildNumber", build);
      SetText(HKEY_LOCAL_MACHINE, nt, u"CSDVersion", pack);
      SetText(HKEY_LOCAL_MACHINE, nt, u"EditionID", edition_id);
      SetNumber(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Windows", u"CSDVersion", pack_number);
      SetText(HKEY_LOCAL_MACHINE, options, u"ProductType", type);
    };
    set_version(major, minor, u"2600", u"Service Pack 3", 0x300, productType.toStdU16String(),
                edition.toStdU16String());
    const QStringList lines = CGatherSupportInfo().ReportText().split(u'\n');
    set_version(6, 1, u"7601", u"Service Pack 1", 0x100, u"WinNT", u"Professional");
    QCOMPARE(lines.value(1), line);
  }

  // The secrets the suite stores, in every form the report dumps: the log's
  // database connection inside LogSettings' bytes (UTF-16, as the log
  // object writes it), a connection string, the proxy's and a mail
  // server's logins, the update password's protected key.
  void everySecretTheSuiteStoresIsMasked() {
    const std::u16string product = kProductKey;
    const std::u16string update = product + u"\\AutoUpdSettings";
    const std::u16string connection = u"Provider=MSDASQL;Server=db;Uid=logger;Pwd=Tr0ub4dor;";
    std::vector<unsigned char> log = {15, 0, 0, 0, 3, 0, 0, 0};
    for (char16_t unit : connection) {
      log.push_back(static_cast<unsigned char>(unit));
      log.push_back(static_cast<unsigned char>(unit >> 8));
    }
    SetValue(HKEY_LOCAL_MACHINE, product, u"LogSettings", REG_BINARY, log.data(), DWORD(log.size()));
    SetText(HKEY_LOCAL_MACHINE, product, u"LogConnection", u"Server=db;PASSWORD = \"Se;cr3t\";Database=logs");
    SetText(HKEY_LOCAL_MACHINE, update, u"Proxy_Server", u"http://proxyuser:Pr0xyPass@proxy:8080");
    SetText(HKEY_LOCAL_MACHINE, update + u"\\Protected", u"Password", u"Upd4tePass");
    SetText(HKEY_LOCAL_MACHINE, update + u"\\Protected", u"Token", u"UpdT0ken");
    QCOMPARE(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, product, u"Mailers",
                                           {u"smtp://mailer:M4ilPass@mail.example:25"}),
             static_cast<LSTATUS>(ERROR_SUCCESS));
    SetText(HKEY_CURRENT_USER, product, u"SmtpServer", u"mailer:M4ilPass2@mail.example");

    const QString report = CGatherSupportInfo().ReportText();
    for (const char* secret : {"Tr0ub4dor", "Se;cr3t", "Pr0xyPass", "Upd4tePass", "UpdT0ken", "M4ilPass"})
      QVERIFY2(!report.contains(QLatin1String(secret)), secret);
    // What is no secret stays for support to read.
    for (const char* kept : {"Server=db;PASSWORD = ********;Database=logs", "http://proxyuser:********@proxy:8080",
                             "smtp://mailer:********@mail.example:25", "mailer:********@mail.example"})
      QVERIFY2(report.contains(QLatin1String(kept)), kept);

    for (const char16_t* name : {u"LogSettings", u"LogConnection", u"Mailers"})
      win::registry::DeleteValue(HKEY_LOCAL_MACHINE, product, name);
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, update, u"Proxy_Server");
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, update + u"\\Protected");
    win::registry::DeleteValue(HKEY_CURRENT_USER, product, u"SmtpServer");
  }

  void passwordsInsideTextsAreMasked() {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Server=a;Password=x;", u"Server=a;Password=********;"},
        {u"pwd='a;b' ;x=1", u"pwd=******** ;x=1"},
        // Any field whose name holds "pass" or "pwd", in any case.
        {u"Server=a;ProxyPassword=x;Database=d", u"Server=a;ProxyPassword=********;Database=d"},
        {u"Pass=x;User=u", u"Pass=********;User=u"},
        {u"Passwd=x y", u"Passwd=********"},
        {u"LogPWD = x;", u"LogPWD = ********;"},
        {u"Server=a;PasswordHint=x", u"Server=a;PasswordHint=********"},
        // A quoted value to its real end: a doubled quote is part of it.
        {u"Password=\"a\"\"b\";Server=s", u"Password=********;Server=s"},
        {u"Pwd='a'';b';Server=s", u"Pwd=********;Server=s"},
        // What a malformed field has after its closing quote, up to the
        // field's end, may be the rest of the password.
        {u"Password=\"a;\"b\";Server=s", u"Password=********;Server=s"},
        {u"Pwd='x' y;z=1", u"Pwd=********;z=1"},
        // An address's password, however it is spelt.
        {u"ftp://u:p@host/x", u"ftp://u:********@host/x"},
        {u"ftp://user:a/b@host/", u"ftp://user:********@host/"},
        {u"ftp://user:a b@host/ x", u"ftp://user:********@host/ x"},
        {u"http://u:p@ss@host:1", u"http://u:********@host:1"},
        // A "://" inside a password does not start an address.
        {u"http://user:Se://cret-1@proxy:8080", u"http://user:********@proxy:8080"},
        {u"http=http://u:a/b@h:1;https=http://v:c d@h:2", u"http=http://u:********@h:1;https=http://v:********@h:2"},
        {u"u:p@host", u"u:********@host"},
        // No password: left alone.
        {u"C:\\Program Files\\x", u"C:\\Program Files\\x"},
        {u"http://host:8080/path", u"http://host:8080/path"},
        {u"http://host:8080/a\nmail to admin@example.com", u"http://host:8080/a\nmail to admin@example.com"},
        {u"Server=a;User=u", u"Server=a;User=u"},
    };
    for (const auto& [text, masked] : cases)
      QCOMPARE(MaskSecretsInText(QString::fromStdU16String(text)), QString::fromStdU16String(masked));
  }

  void secretsAreNamedByPassword() {
    for (const char16_t* name : {u"Password", u"ProxyPassword", u"smtppassword", u"PasswordHint", u"Pwd", u"ProxyPass",
                                 u"Pass", u"Passwd", u"LOGPWD"})
      QVERIFY2(IsSecretValueName(name), QString::fromStdU16String(name).toUtf8());
    for (const char16_t* name : {u"", u"ProxyUser", u"Server", u"Pw"}) QVERIFY(!IsSecretValueName(name));
  }
};

CALVORIX_GUI_TEST_MAIN(SupportInfoTest)
#include "SupportInfoTest.moc"
