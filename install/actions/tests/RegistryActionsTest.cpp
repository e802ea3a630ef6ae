// The registry actions against the machine's registry: update defaults,
// the unmovable-files list, the service accounts' keys and their access
// list, the sibling product's build gates and the interface repair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/actions/InstallerActions.h"
#include "install/actions/tests/InstallerTestMachine.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Calls the installer's registry actions directly through a test session's handle, then compares
// the return code, the registry left behind and the session's log with what is expected. The
// helpers below turn a value, a list of value names or an access list into plain text or lists,
// with a marker instead of a failure when a read goes wrong, so one comparison covers both cases.
// Registry state outlives a session object, so the tests delete or write the keys they depend on
// before calling an action, and blocks around a session keep one run's log apart from the next.
constexpr const char16_t* kAutoUpdate = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";
constexpr const char16_t* kUnmovable = u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";
constexpr const char16_t* kSetup = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup";

std::u16string String(HKEY root, const std::u16string& key, const char16_t* name) {
  std::u16string value;
  if (win::registry::GetString(root, key, name, &value) != 0) return u"<none>";
  return value;
}

// Walks the values by index until a call fails, normally because none are left. A missing key and
// a key without values both give an empty list, and a name too long for the buffer would end the
// list early.
std::vector<std::u16string> ValueNames(const char16_t* key) {
  std::vector<std::u16string> names;
  win::UniqueKey k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, k.Put()) != 0) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The call reads this as the buffer's size and overwrites it with the name's length, so it
    // must be set again for each value.
    DWORD size = 256;
    if (RegEnumValueW(k.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.emplace_back(name, size);
  }
  return names;
}

// Gives the key's access list in SDDL, the system's text form, so that two lists can be compared
// as strings. READ_CONTROL is the right needed to read it.
std::u16string DaclText(HKEY root, const std::u16string& path) {
  win::UniqueKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL, key.Put()) != 0) return u"<no key>";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The separate owner, group and list pointers are left null because the text is made from the
  // whole descriptor, which the caller must release with LocalFree.
  if (GetSecurityInfo(key.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != 0)
    return u"<no security>";
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  // The text is copied before its buffer is freed. If the conversion fails the pointer stays null,
  // which gives an empty result, and LocalFree accepts null.
  std::u16string result = text ? text : u"";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

TEST(AutoUpdateDefaultsTest, MissingValuesGetDefaultsAndOthersStay) {
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, kAutoUpdate);
  {
    CTestInstallSession session;
    EXPECT_EQ(AutoUpdateDefaultSettings(session.handle()), ERROR_INSTALL_FAILURE) << "the key is never created";
    EXPECT_TRUE(session.Logged(
        u"Function AutoUpdateDefaultSettings : Open Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings failed with "
        u"errorcode 2"));
    EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kAutoUpdate));
  }
  // The key was absent until here, so this write also creates it, and the action now has a key to
  // open.
  win::registry::SetString(HKEY_LOCAL_MACHINE, kAutoUpdate, u"Protocol", u"ftp");
  // A number where the setting is otherwise text: the action has to go by the value's presence,
  // not by whether it reads as a string.
  win::registry::SetDword(HKEY_LOCAL_MACHINE, kAutoUpdate, u"Install_Option", 1);
  CTestInstallSession session;
  EXPECT_EQ(AutoUpdateDefaultSettings(session.handle()), 0u);
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kAutoUpdate, u"Protocol"), u"ftp");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kAutoUpdate, u"Auto_Check"), u"Yes");
  DWORD option = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kAutoUpdate, u"Install_Option", &option), 0)
      << "a value of another type is left alone";
  EXPECT_EQ(option, 1u);
}

// Each case gives the expected root and number of values. With BootDir "E:\" the boot files are
// listed under E:\, for example E:\BOOTWIZ\x.bin; without a usable drive there the root is C:\.
// Version 6.1 has an eighth value, BootStat.dat.
TEST(ExcludeFilesTest, TheListFollowsTheSystemPartitionAndTheWindowsVersion) {
  struct Case {
    const char16_t* version;
    const char16_t* boot_dir;  // null: missing
    std::u16string root;
    std::size_t values;
  } cases[] = {
      {u"5.1", nullptr, u"C:\\", 7},
      {u"6.1", u"E:\\", u"E:\\", 8},
      {u"6.1", u"\\\\server\\", u"C:\\", 8},  // not a drive: the system folder's drive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.root));
    // Values left from the case before would be counted too.
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, kUnmovable);
    if (c.boot_dir)
      win::registry::SetString(HKEY_LOCAL_MACHINE, kSetup, u"BootDir", c.boot_dir);
    else
      win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kSetup, u"BootDir");
    CWindowsVersion version(c.version);
    CTestInstallSession session;
    EXPECT_EQ(ExcludeFiles(session.handle()), 0u);
    // The count covers the whole list, so an extra or missing entry shows even though just a few
    // names are compared below.
    EXPECT_EQ(ValueNames(kUnmovable).size(), c.values);
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUnmovable, u"safeboot.fs"), c.root + u"safeboot.fs");
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUnmovable, u"$ISRBIN"), c.root + u"$ISR\\0\\$ISRBIN");
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUnmovable, u"x.bin"), c.root + u"BOOTWIZ\\x.bin");
    // This entry follows the Windows folder and not the boot drive, so it stays the same when
    // BootDir says E:\.
    if (c.values == 8) {
      WCHAR windows[MAX_PATH] = {};
      GetWindowsDirectoryW(windows, MAX_PATH);
      EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kUnmovable, u"BootStat.dat"), std::u16string(windows) + u"\\bootstat.dat");
    }
  }
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kSetup, u"BootDir");
}

TEST(ExcludeFilesTest, TheListIsRemovedOnlyWhenNoSiblingReleaseRemains) {
  {
    CTestInstallSession session;
    ASSERT_EQ(ExcludeFiles(session.handle()), 0u);
  }
  // A bare key without any values is enough to count as a remaining release.
  win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Dunmarra\\9.0");
  {
    CTestInstallSession session;
    // Keeping the list is a success as well; the return code is 0 both times and the key alone
    // tells the two outcomes apart.
    EXPECT_EQ(RestoreExcludeFiles(session.handle()), 0u);
    EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kUnmovable));
  }
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Dunmarra");
  CTestInstallSession session;
  EXPECT_EQ(RestoreExcludeFiles(session.handle()), 0u);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kUnmovable));
  EXPECT_TRUE(session.Log().empty());
}

TEST(ServiceAccountKeysTest, KeysAreForTheSystemAndAdministratorsOnlyAndOnlyTheProductsKeyGoes) {
  const std::u16string product = u"Software\\Ostrel\\Calvorix\\2.0";
  for (const char16_t* account : {u"S-1-5-18", u"S-1-5-19", u"S-1-5-20"})
    SHDeleteKeyW(HKEY_USERS, (std::u16string(account) + u"\\Software\\Ostrel").c_str());
  // An existing key keeps the security it has.
  ASSERT_EQ(win::registry::CreateKey(HKEY_USERS, u"S-1-5-19\\" + product), 0);
  // Taken before the action runs, to be compared with the list afterwards.
  const std::u16string before = DaclText(HKEY_USERS, u"S-1-5-19\\" + product);
  // Another product of the same maker under an account.
  ASSERT_EQ(win::registry::SetDword(HKEY_USERS, u"S-1-5-20\\Software\\Ostrel\\Other", u"Kept", 1), 0);
  {
    CTestInstallSession session;
    EXPECT_EQ(UsersReg(session.handle()), 0u);
    // The message after << is evaluated just when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(session.Log().empty()) << win::ToUtf8(session.Log().front());
  }
  // These two accounts had no product key, so the action made it: full key access (KA) for the
  // system (SY) and the administrators (BA), and no other entry. S-1-5-20 already held the maker's
  // key, which does not change the list on the new key below it.
  for (const char16_t* account : {u"S-1-5-18", u"S-1-5-20"})
    EXPECT_EQ(DaclText(HKEY_USERS, account + (u"\\" + product)), u"D:(A;;KA;;;SY)(A;;KA;;;BA)") << win::ToUtf8(account);
  EXPECT_EQ(DaclText(HKEY_USERS, u"S-1-5-19\\" + product), before);

  CTestInstallSession session;
  EXPECT_EQ(DeleteUsersReg(session.handle()), 0u);
  // Looks one level above the version, so the whole Calvorix key must be gone, not just its 2.0
  // subkey.
  for (const char16_t* account : {u"S-1-5-18", u"S-1-5-19", u"S-1-5-20"}) {
    EXPECT_FALSE(win::registry::KeyExists(HKEY_USERS, account + std::u16string(u"\\Software\\Ostrel\\Calvorix")));
  }
  DWORD kept = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_USERS, u"S-1-5-20\\Software\\Ostrel\\Other", u"Kept", &kept), 0);
  // The maker's key goes where the product's was all it held.
  EXPECT_FALSE(win::registry::KeyExists(HKEY_USERS, u"S-1-5-18\\Software\\Ostrel"));
  // This key came from the test and not from UsersReg, yet it goes as well once it is empty.
  EXPECT_FALSE(win::registry::KeyExists(HKEY_USERS, u"S-1-5-19\\Software\\Ostrel"));
  // Set after the deletion, so that a key found below could have come from the second UsersReg
  // call alone.
  CWindowsVersion windows2000(u"5.0");
  EXPECT_EQ(UsersReg(session.handle()), 0u);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_USERS, u"S-1-5-18\\" + product)) << "nothing happens on Windows 2000";
}

TEST(SiblingBuildGateTest, OutdatedOrUnreadableBuildsBlockTheInstallation) {
  const std::u16string kv8 = u"Software\\Ostrel\\Dunmarra\\8.0",
                       kv8_wow = u"Software\\Wow6432Node\\Ostrel\\Dunmarra\\8.0",
                       kv10 = u"Software\\Ostrel\\Dunmarra\\10.0";
  // The rows sit on both sides of each limit: 60 blocks and 61 passes for 8.0, 113 blocks and 114
  // passes for 10.0. A missing key passes with status 2, file not found.
  struct Case {
    UINT (*gate)(MSIHANDLE);
    std::u16string key;  // empty: nothing installed
    // The text stored for 0 is "61", which would pass as a number for 8.0, so it is the type that
    // blocks, with status 13, invalid data.
    DWORD build;         // 0: stored as text
    UINT result;
    std::u16string logged;
  } cases[] = {
      {&CheckKv8, u"", 0, 0, u"Dunmarra 8.0 (x64) is not installed. Open returned status = 2."},
      {&CheckKv8, kv8, 60, ERROR_INSTALL_FAILURE,
       u"Installation failed due to the presence of Dunmarra 8.0 build = 60."},
      {&CheckKv8, kv8, 61, 0, u"Installed software detected: Dunmarra 8.0 build = 61."},
      {&CheckKv8, kv8_wow, 60, ERROR_INSTALL_FAILURE,
       u"Installation failed due to the presence of Dunmarra 8.0 build = 60."},
      {&CheckKv8, kv8, 0, ERROR_INSTALL_FAILURE,
       u"Installation failed due to the presence of Dunmarra 8.0 with unknown build number. Status = 13."},
      {&CheckKv10, u"", 0, 0, u"Dunmarra 10.0 is not installed. Open returned status = 2."},
      {&CheckKv10, kv10, 113, ERROR_INSTALL_FAILURE,
       u"Installation failed due to the presence of Dunmarra 10.0 build = 113."},
      {&CheckKv10, kv10, 114, 0, u"Installed software detected: Dunmarra 10.0 build = 114."},
      {&CheckKv10, kv10, 0, ERROR_INSTALL_FAILURE,
       u"Installation failed due to the presence of Dunmarra 10.0 with unknown build number. Status = 13."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.logged));
    // Both places are emptied because CheckKv8 finds 8.0 in either; a build left by the row before
    // could decide this one.
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Dunmarra");
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Ostrel\\Dunmarra");
    if (!c.key.empty()) {
      if (c.build)
        win::registry::SetDword(HKEY_LOCAL_MACHINE, c.key, u"Build", c.build);
      else
        win::registry::SetString(HKEY_LOCAL_MACHINE, c.key, u"Build", u"61");
    }
    CTestInstallSession session(TestProperties{{u"KV_MESSAGE", u"Update Dunmarra 10 first."}});
    EXPECT_EQ(c.gate(session.handle()), c.result);
    EXPECT_TRUE(session.Logged(c.logged));
    // A blocking gate always says why before it returns.
    bool shown = false;
    // rfind with position 0 matches at the start of the line only, which makes it a prefix test.
    for (const auto& line : session.Log()) shown = shown || line.rfind(u"User message: ", 0) == 0;
    // Holds in both directions: a gate that lets the installation go on must not show a message.
    EXPECT_EQ(shown, c.result != 0);
    if (c.gate == &CheckKv10 && c.build == 113) {
      EXPECT_TRUE(session.Logged(u"User message: Update Dunmarra 10 first."));
    }
  }
  // Without its message property the gate falls back on its own text.
  CTestInstallSession session(TestProperties{{u"KV_MESSAGE", std::u16string(300, u'x')}});
  // Replaces the text the last row stored with a number below 114, so the gate blocks for an
  // outdated build.
  win::registry::SetDword(HKEY_LOCAL_MACHINE, kv10, u"Build", 100);
  EXPECT_EQ(CheckKv10(session.handle()), ERROR_INSTALL_FAILURE);
  // The property is set, but its 300 characters do not fit the gate's buffer: 234 is the system's
  // code for more data. The gate drops the long text and shows its own.
  EXPECT_TRUE(session.Logged(u"Function CheckKv10 : MsiGetProperty KV_MESSAGE failed with errorcode 234"));
  EXPECT_TRUE(session.Logged(
      u"User message: Please update your Dunmarra 10 installation to Build 114 or higher. Run Dunmarra 10, click on "
      u"Product Resources and click Check For Updates. After updating Dunmarra, rerun the Calvorix installation. "
      u"Setup will exit now."));
  // RestoreExcludeFiles also looks for releases under this key, so none is left for other tests.
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Dunmarra");
}

TEST(RepairKv10Test, FiveInterfacesPointAtTheTypeLibraryAndTheAutomationMarshaller) {
  CTestInstallSession session;
  EXPECT_EQ(RepairKv10(session.handle()), 0u);
  int keys = 0;
  for (const char16_t* iid : {u"{0DE62A1F-FA72-49D6-9139-616397B6402B}", u"{6E7F6EEF-0B78-447F-94E8-20D68A2F3118}",
                              u"{4C3A064E-C867-47E2-B0A1-E39285B9028A}", u"{2EA55567-5CF1-4EB8-9183-5B0E4C6043F8}",
                              u"{EFB7E3A0-2F3B-438F-86EF-2497AE33A2F7}"}) {
    const std::u16string base = u"Software\\Classes\\Interface\\" + std::u16string(iid);
    // An empty name reads the key's default value.
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, base + u"\\TypeLib", u""), u"{6CD37336-9F00-4654-B96F-13EBCCCB205D}");
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, base + u"\\TypeLib", u"Version"), u"1.0");
    // Seen through the merged classes view as COM sees it.
    EXPECT_EQ(String(HKEY_CLASSES_ROOT, u"Interface\\" + std::u16string(iid) + u"\\ProxyStubClsid", u""),
              u"{00020424-0000-0000-C000-000000000046}");
    // The class id is that of the system's own marshaller for automation interfaces, which works
    // from a type library, so the TypeLib key and its version must be there too.
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, base + u"\\ProxyStubClsid32", u""), u"{00020424-0000-0000-C000-000000000046}");
    // Counts the keys in the machine's part of the registry, five interfaces with three keys each.
    // The merged view used above could also be answered by a user's own classes; this cannot.
    for (const char16_t* sub : {u"\\TypeLib", u"\\ProxyStubClsid", u"\\ProxyStubClsid32"})
      keys += win::registry::KeyExists(HKEY_LOCAL_MACHINE, base + sub) ? 1 : 0;
  }
  EXPECT_EQ(keys, 15);
}

}  // namespace
