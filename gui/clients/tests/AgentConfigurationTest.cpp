// The program's settings through the real agent's configuration and log
// objects: the flag properties split into yes/no settings, the rules of
// what counts as true, the file-group masks and the log destination. The
// raw properties are read and written beside the wrapper to see what it
// stores.
#include <QTest>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/clients/tests/AgentClientTests.h"
#include "win/atl.h"
#include "win/registry.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

using Settings = CNq2ConfigurationInterface;
// Checks the settings wrapper against the agent's raw configuration object: a value is written on
// one side and read on the other, which shows what is really stored and not just that the wrapper
// agrees with itself. The wrapper and the raw pointer both reach the agent through the registered
// application client, so initTestCase must connect and register it before any test runs. The test
// functions share that one connection and the agent's stored settings, and therefore set the
// values they depend on first. The two declarations let the test tables carry pointers to the
// wrapper's setters and getters.
Q_DECLARE_METATYPE(HRESULT (CNq2ConfigurationInterface::*)(bool))
Q_DECLARE_METATYPE(HRESULT (CNq2ConfigurationInterface::*)(bool&))

class AgentConfigurationTest : public QObject {
  Q_OBJECT

  using Set = HRESULT (Settings::*)(bool);
  using Get = HRESULT (Settings::*)(bool&);

 private slots:
  void initTestCase() {
    m_client = std::make_unique<CNq2AgentInterface>(nullptr);
    // Registered before the raw object is fetched, because GetAgentConfiguration goes through the
    // application client and fails with E_FAIL when there is none.
    SetApplicationAgentClient(m_client.get());
    QCOMPARE(m_client->Init({}, u"", u"", u"", u""), S_OK);
    QCOMPARE(GetAgentConfiguration(&m_raw), S_OK);
  }
  void cleanupTestCase() {
    // Torn down in reverse: the raw object is released while its client still exists, and the
    // client is unregistered before it is destroyed so that no pointer to it is left behind.
    m_raw.Release();
    SetApplicationAgentClient(nullptr);
    m_client.reset();
  }

  // In both properties the first setting is bit 0 and the second bit 1. Setting run-missed on a
  // stored 2 must give 3, and clearing it on 3 must give 2, so a setter that overwrote the whole
  // value would fail.
  void bitSettingsChangeOneBit_data() {
    QTest::addColumn<bool>("schedules");  // SchedulesFlag, else PowerManagementFlag
    QTest::addColumn<Set>("set");
    QTest::addColumn<Get>("get");
    QTest::addColumn<LONG>("before");
    QTest::addColumn<bool>("value");
    QTest::addColumn<LONG>("after");
    QTest::newRow("run missed on, wake kept") << true << Set(&Settings::SetRunMissedSchedules)
                                              << Get(&Settings::GetRunMissedSchedules) << LONG(2) << true << LONG(3);
    QTest::newRow("run missed off, wake kept") << true << Set(&Settings::SetRunMissedSchedules)
                                               << Get(&Settings::GetRunMissedSchedules) << LONG(3) << false << LONG(2);
    QTest::newRow("wake on") << true << Set(&Settings::SetWakeForSchedules) << Get(&Settings::GetWakeForSchedules)
                             << LONG(1) << true << LONG(3);
    QTest::newRow("stop on battery off") << false << Set(&Settings::SetPowerManagementFlag1)
                                         << Get(&Settings::GetPowerManagementFlag1) << LONG(3) << false << LONG(2);
    QTest::newRow("no start on battery on") << false << Set(&Settings::SetPowerManagementFlag2)
                                            << Get(&Settings::GetPowerManagementFlag2) << LONG(0) << true << LONG(2);
  }
  void bitSettingsChangeOneBit() {
    QFETCH(bool, schedules);
    QFETCH(Set, set);
    QFETCH(Get, get);
    QFETCH(LONG, before);
    QFETCH(bool, value);
    QFETCH(LONG, after);
    // The column picks the raw put and get as a pair, so that the value is prepared and checked on
    // the same property the wrapper changes.
    auto put = schedules ? &INQ2Configuration::put_SchedulesFlag : &INQ2Configuration::put_PowerManagementFlag;
    auto read = schedules ? &INQ2Configuration::get_SchedulesFlag : &INQ2Configuration::get_PowerManagementFlag;
    // The starting value goes in past the wrapper, which then has to read it and change its own
    // bit.
    QCOMPARE((m_raw.get()->*put)(before), S_OK);
    Settings settings(nullptr);
    QCOMPARE((settings.*set)(value), S_OK);
    LONG stored = -1;
    QCOMPARE((m_raw.get()->*read)(&stored), S_OK);
    QCOMPARE(stored, after);
    // Starts as the opposite of the expected answer, so a getter that returned S_OK without
    // setting it would be noticed.
    bool read_back = !value;
    QCOMPARE((settings.*get)(read_back), S_OK);
    QCOMPARE(read_back, value);
  }

  void whatCountsAsTrue_data() {
    // The agent answers the confirm-install and throttling flags as -1 or 0
    // whatever was written; the drive flags as stored.
    QTest::addColumn<int>("property");  // 0 flash drives, 1 external drives, 2 throttling
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("read");
    // The rows expect 1 as well as -1 (VARIANT_TRUE) to read as true, and 0 as false.
    QTest::newRow("flash drives: 1") << 0 << 1 << true;
    QTest::newRow("flash drives: 0") << 0 << 0 << false;
    QTest::newRow("external drives: -1") << 1 << -1 << true;
    QTest::newRow("throttling: -1") << 2 << -1 << true;
    QTest::newRow("throttling: 0") << 2 << 0 << false;
  }
  void whatCountsAsTrue() {
    QFETCH(int, property);
    QFETCH(int, stored);
    QFETCH(bool, read);
    using RawPut = HRESULT (INQ2Configuration::*)(VARIANT_BOOL);
    // The property column indexes this array and the one of getters below, so both must keep the
    // order 0 flash drives, 1 external drives, 2 throttling.
    const RawPut puts[] = {&INQ2Configuration::put_AllowFlashDrives, &INQ2Configuration::put_AllowExternalHardDrives,
                           &INQ2Configuration::put_IoThrottling};
    const Get gets[] = {&Settings::GetAllowFlashDrives, &Settings::GetAllowExternalHardDrives,
                        &Settings::GetIoThrottling};
    QCOMPARE((m_raw.get()->*puts[property])(static_cast<VARIANT_BOOL>(stored)), S_OK);
    Settings settings(nullptr);
    bool value = !read;
    QCOMPARE((settings.*gets[property])(value), S_OK);
    QCOMPARE(value, read);
  }

  void writesStoreTheAgentsValues() {
    Settings settings(nullptr);
    QCOMPARE(settings.SetWizardOnStart(true), S_OK);
    LONG wizard = 0;
    QCOMPARE(m_raw->get_WizardOnStart(&wizard), S_OK);
    // This property is a LONG and true is stored as 1, while the flash drives flag below is a
    // VARIANT_BOOL and must hold VARIANT_TRUE, which is -1.
    QCOMPARE(wizard, 1L);
    bool show = false;
    QCOMPARE(settings.GetWizardOnStart(show), S_OK);
    QVERIFY(show);

    QCOMPARE(settings.SetAllowFlashDrives(true), S_OK);
    VARIANT_BOOL flash = 0;
    QCOMPARE(m_raw->get_AllowFlashDrives(&flash), S_OK);
    QCOMPARE(flash, VARIANT_BOOL(VARIANT_TRUE));

    QCOMPARE(settings.SetPriorityClass(0x4000), S_OK);
    long priority = 0;
    QCOMPARE(settings.GetPriorityClass(priority), S_OK);
    QCOMPARE(priority, 0x4000L);

    // The update settings live with the update server, which this machine
    // has no product for: the agent's refusal comes back unchanged.
    std::u16string password = u"kept";
    // The error code is kept instead of being named here, and the next update getter must return
    // the same one.
    const HRESULT refused = settings.GetProxyPassword(password);
    QVERIFY(FAILED(refused));
    QCOMPARE(QString::fromStdU16String(password), QString("kept"));
    // Starts as true so that a getter which cleared its output on failure would be noticed.
    bool confirm = true;
    QCOMPARE(settings.GetAutoUpdateConfirmInstall(confirm), refused);
    QVERIFY(confirm);
  }

  void fileGroupMasksSplitAndJoin() {
    Settings settings(nullptr);
    long groups = 0;
    QCOMPARE(settings.GetFileGroupCount(groups), S_OK);
    // Everything below works on group 0, which exists only when the count is at least 1.
    if (groups < 1) QSKIP("the engine keeps no file groups");
    // The doubled semicolon makes an empty piece between the masks; the wrapper must drop it and
    // return two masks, not three.
    QCOMPARE(m_raw->put_FileGroupMask(0, CComBSTR(u"*.tmp;;*.bak")), S_OK);
    std::vector<std::u16string> masks;
    QCOMPARE(settings.GetFileGroupMasks(0, masks), S_OK);
    QCOMPARE(masks, (std::vector<std::u16string>{u"*.tmp", u"*.bak"}));
    QCOMPARE(settings.SetFileGroupMasks(0, {u"*.a", u"*.b"}), S_OK);
    CComBSTR text;
    QCOMPARE(m_raw->get_FileGroupMask(0, &text), S_OK);
    QCOMPARE(QString::fromStdU16String(text.str()), QString("*.a;*.b"));
    // An empty list must clear the stored text and not leave "*.a;*.b" in place.
    QCOMPARE(settings.SetFileGroupMasks(0, {}), S_OK);
    QCOMPARE(m_raw->get_FileGroupMask(0, &text), S_OK);
    QCOMPARE(QString::fromStdU16String(text.str()), QString());
  }

  void logDestinationIsStored() {
    Settings settings(nullptr);
    // Two different values in turn: the second round shows that a stored destination is replaced,
    // and -1 is neither of them.
    for (long destination : {5L, 1L}) {
      QCOMPARE(settings.SetLogDestination(destination), S_OK);
      long read = -1;
      QCOMPARE(settings.GetLogDestination(read), S_OK);
      QCOMPARE(read, destination);
    }
  }

  // An administrator's options page changes the destination and leaves the
  // database's password where the log object keeps it: out of LogSettings,
  // which every account reads, in the product key's protected subkey.
  void logDestinationKeepsTheDatabasePasswordProtected() {
    const std::u16string product = u"Software\\Ostrel\\Calvorix\\2.0";
    const std::u16string whole = u"ADO:DRIVER=none;Server=db;Pwd=Tr0ub4dor;Database=logs";
    std::vector<BYTE> value = {15, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    // Size in bytes with the terminator: the text has 53 units, so (53 + 1) * 2 = 108.
    const DWORD count = static_cast<DWORD>((whole.size() + 1) * 2);
    // The size follows the 14 bytes above, lowest byte first (108, 0, 0, 0), which puts the start
    // of the text at offset 14 + 4 = 18.
    for (int i = 0; i < 4; ++i) value.push_back(static_cast<BYTE>(count >> (8 * i)));
    // Each UTF-16 unit goes in low byte first, the terminator included, to match the size just
    // written.
    for (char16_t unit : whole + u'\0') value.push_back(BYTE(unit)), value.push_back(BYTE(unit >> 8));
    // Written straight to the registry, so that the value holds the password before the log object
    // handles it.
    QCOMPARE(win::registry::SetBinary(HKEY_LOCAL_MACHINE, product, u"LogSettings", value.data(), value.size()),
             static_cast<LSTATUS>(ERROR_SUCCESS));

    Settings settings(nullptr);
    QCOMPARE(settings.SetLogDestination(4), S_OK);
    long read = -1;
    QCOMPARE(settings.GetLogDestination(read), S_OK);
    QCOMPARE(read, 4L);
    DWORD type = 0;
    std::vector<BYTE> stored;
    QCOMPARE(win::registry::GetRaw(HKEY_LOCAL_MACHINE, product, u"LogSettings", &type, &stored),
             static_cast<LSTATUS>(ERROR_SUCCESS));
    std::u16string text;
    // Rebuilds the text from offset 18; the bound i + 1 leaves out an odd last byte. The stored
    // terminator becomes part of the text, which is why the expected string ends in QChar(0).
    for (std::size_t i = 18; i + 1 < stored.size(); i += 2) text.push_back(char16_t(stored[i] | (stored[i + 1] << 8)));
    QCOMPARE(QString::fromStdU16String(text), QStringLiteral("ADO:DRIVER=none;Server=db;Database=logs") + QChar(0));
    // The destination set above must have arrived in the byte at offset 4, which held 3 before.
    QCOMPARE(stored[4], BYTE(4));
    std::u16string secret;
    QCOMPARE(win::registry::GetString(HKEY_LOCAL_MACHINE, product + u"\\Protected", u"LogDbConnectionString", &secret),
             static_cast<LSTATUS>(ERROR_SUCCESS));
    // The protected subkey keeps the whole string, password included, and not just the part cut
    // from LogSettings.
    QCOMPARE(QString::fromStdU16String(secret), QString::fromStdU16String(whole));

    QCOMPARE(settings.SetLogDestination(3), S_OK);
    // Deleted after the last SetLogDestination, since that call works on the stored settings; the
    // made-up connection string must not reach later tests.
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, product, u"LogSettings");
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, product + u"\\Protected", u"LogDbConnectionString");
  }

 private:
  std::unique_ptr<CNq2AgentInterface> m_client;
  // The agent's own configuration object, used to prepare and inspect values without the wrapper.
  CComPtr<INQ2Configuration> m_raw;
};

std::unique_ptr<QObject> NewAgentConfigurationTest() { return std::make_unique<AgentConfigurationTest>(); }

#include "AgentConfigurationTest.moc"
