// The system queries and the two preferences against the registry of a
// test machine: Windows versions set in its registry, the sibling
// defragmenter's keys, the engine's registration and the user's values.
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <optional>

#include "common/settings/ProductKey.h"
#include "gui/foundation/Preferences.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kNtVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

LSTATUS CreateKey(HKEY root, const std::u16string& path, win::UniqueKey& key) {
  return RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr);
}

void SetString(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& value) {
  win::UniqueKey key;
  QCOMPARE(CreateKey(root, path, key), static_cast<LSTATUS>(ERROR_SUCCESS));
  QCOMPARE(RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
           static_cast<LSTATUS>(ERROR_SUCCESS));
}

void SetDword(HKEY root, const std::u16string& path, const WCHAR* name, DWORD value) {
  win::UniqueKey key;
  QCOMPARE(CreateKey(root, path, key), static_cast<LSTATUS>(ERROR_SUCCESS));
  QCOMPARE(RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
           static_cast<LSTATUS>(ERROR_SUCCESS));
}

void SetWindowsVersion(DWORD major, DWORD minor, DWORD build, const std::u16string& product = u"WinNT") {
  SetDword(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentMajorVersionNumber", major);
  SetDword(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentMinorVersionNumber", minor);
  SetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion",
            QStringLiteral("%1.%2").arg(major).arg(minor).toStdU16String());
  SetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentBuildNumber", QString::number(build).toStdU16String());
  SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", u"ProductType", product);
}

}  // namespace

class SystemQueriesTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"Calvorix tests"_qs);
    QCoreApplication::setApplicationName(u"system-queries"_qs);
    m_prefix.emplace("gui-system-queries");
    QCOMPARE(win::registry::InitializeMachine(), 0);
  }
  void cleanupTestCase() {
    ApplicationSettings().clear();
    m_prefix.reset();
  }

  void windowsVersions_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("product");
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("vista");
    QTest::newRow("2000") << 5 << 0 << 2195 << "WinNT" << 16u << false;
    QTest::newRow("XP") << 5 << 1 << 2600 << "WinNT" << 4u << false;
    QTest::newRow("XP x64") << 5 << 2 << 3790 << "WinNT" << 8u << false;
    QTest::newRow("Server 2003") << 5 << 2 << 3790 << "ServerNT" << 2u << false;
    QTest::newRow("Vista") << 6 << 0 << 6000 << "WinNT" << 1u << true;
    QTest::newRow("7") << 6 << 1 << 7601 << "WinNT" << 0u << true;
  }
  void windowsVersions() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, build);
    QFETCH(QString, product);
    QFETCH(uint, code);
    QFETCH(bool, vista);
    SetWindowsVersion(major, minor, build, product.toStdU16String());
    std::uint32_t got = 99;
    QVERIFY(GetWindowsVersionCode(got));
    QCOMPARE(got, code);
    QCOMPARE(IsVistaOrLater(), vista);
    QCOMPARE(IsWindows2000(), code == 16u);
    QCOMPARE(ClassifyWindowsVersion(7, 0, 1), 64u);
  }

  void theSiblingDefragmenterIsFoundThroughItsSixKeys_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::newRow("none") << "" << false;
    for (const char* release : {"7.0", "8.0", "9.0", "10.0"})
      QTest::newRow(release) << QStringLiteral("SOFTWARE\\Ostrel\\Dunmarra\\%1").arg(release) << true;
    // The 64-bit machine's 32-bit view, which the older releases used.
    QTest::newRow("7.0 32-bit") << "SOFTWARE\\Wow6432Node\\Ostrel\\Dunmarra\\7.0" << true;
    QTest::newRow("8.0 32-bit") << "SOFTWARE\\Wow6432Node\\Ostrel\\Dunmarra\\8.0" << true;
    QTest::newRow("9.0 32-bit: not looked for") << "SOFTWARE\\Wow6432Node\\Ostrel\\Dunmarra\\9.0" << false;
    QTest::newRow("another release") << "SOFTWARE\\Ostrel\\Dunmarra\\6.0" << false;
  }
  void theSiblingDefragmenterIsFoundThroughItsSixKeys() {
    QFETCH(QString, key);
    QFETCH(bool, found);
    if (!key.isEmpty()) {
      win::UniqueKey created;
      QCOMPARE(CreateKey(HKEY_LOCAL_MACHINE, key.toStdU16String(), created), static_cast<LSTATUS>(ERROR_SUCCESS));
    }
    QCOMPARE(IsDunmarraInstalled(), found);
    if (!key.isEmpty())
      QCOMPARE(RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.toStdU16String().c_str()), static_cast<LSTATUS>(ERROR_SUCCESS));
  }

  void theEngineFolderComesFromItsRegistration_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "C:\\Program Files\\Ostrel\\Calvorix\\Nq2Engine.exe"
                           << "C:\\Program Files\\Ostrel\\Calvorix\\";
    QTest::newRow("quoted, blanks after") << "\"D:\\Apps\\Calvorix\\Nq2Engine.exe\"  "
                                          << "D:\\Apps\\Calvorix\\";
    // As the engine's registration writes it: its program quoted.
    QTest::newRow("as registered") << "\"T:\\Nq2Engine.exe\""
                                   << "T:\\";
    QTest::newRow("blank") << "  "
                           << "";
  }
  void theEngineFolderComesFromItsRegistration() {
    QFETCH(QString, value);
    SetString(HKEY_LOCAL_MACHINE, kEngineServerKey, nullptr, value.toStdU16String());
    QTEST(QString::fromStdU16String(GetEngineInstallFolder(kEngineServerKey)), "folder");
    QVERIFY(GetEngineInstallFolder(u"SOFTWARE\\Classes\\CLSID\\{no-such-class}\\LocalServer32").empty());
  }

  void theSplashPreference() {
    QVERIFY(IsSplashScreenEnabled());  // no key on a new machine
    const HRESULT refused = SetShowSplashScreen(false);
    QCOMPARE(refused, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    win::UniqueKey absent;
    QCOMPARE(absent.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

    win::UniqueKey key;
    QCOMPARE(CreateKey(HKEY_CURRENT_USER, kProductKey, key), static_cast<LSTATUS>(ERROR_SUCCESS));
    QVERIFY(IsSplashScreenEnabled());  // no value
    for (const auto& [stored, shown] : {std::pair<DWORD, bool>{0, false}, {2, false}, {1, true}}) {
      SetDword(HKEY_CURRENT_USER, kProductKey, u"ShowSplashScreen", stored);
      QCOMPARE(IsSplashScreenEnabled(), shown);
    }
    QCOMPARE(SetShowSplashScreen(false), S_OK);
    QVERIFY(!IsSplashScreenEnabled());
    QCOMPARE(SetShowSplashScreen(true), S_OK);
    QVERIFY(IsSplashScreenEnabled());
  }

  void exitOnCloseLivesInTheSettingsExceptOnWindows2000() {
    SetWindowsVersion(6, 1, 7601);
    ApplicationSettings().clear();
    SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ExitOnClose", 1);
    QVERIFY(!IsExitOnClose());  // the registry value is not read here
    SetExitOnClose(true);
    QVERIFY(IsExitOnClose());
    QCOMPARE(ApplicationSettings().value(u"Preferences/Exit On Close"_qs).toBool(), true);
    // In the settings file already, not only in the process's cache.
    QFile file(ApplicationSettings().fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll().contains("Exit%20On%20Close=true"), qPrintable(file.fileName()));
    SetExitOnClose(false);
    QVERIFY(!IsExitOnClose());

    SetWindowsVersion(5, 0, 2195);
    QVERIFY(IsExitOnClose());  // the registry value, 1
    SetExitOnClose(false);
    QVERIFY(!IsExitOnClose());
    QCOMPARE(ApplicationSettings().value(u"Preferences/Exit On Close"_qs).toBool(), false);
    SetWindowsVersion(6, 1, 7601);
  }
};

CALVORIX_GUI_TEST_MAIN(SystemQueriesTest)
#include "SystemQueriesTest.moc"
