// The security of keys: what their lists allow, ownership taken and given
// back, inheritance, descriptors of keys made before keys had them.
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/registry/tests/RegistryFixture.h"
#include "win/core.h"
#include "win/identity.h"
#include "win/regfile.h"
#include "win/security.h"
#include "win/text.h"

namespace {

constexpr char16_t kTakeoverDacl[] =
    u"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)"
    u"(A;OICI;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)";
constexpr char16_t kSomeoneElse[] = u"S-1-5-21-1847392017-2847163050-3381920471-66534";

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

class KeySecurityTest : public RegistryTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "keys are secured as the administrator";
    RegistryTest::SetUp();
  }

  static LocalPtr Descriptor(const char16_t* sddl) {
    PSECURITY_DESCRIPTOR d = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &d, nullptr));
    return LocalPtr(d);
  }
  // The key's parts as SDDL, read with backup semantics (any list).
  static std::u16string Sddl(HKEY root, const char16_t* path, SECURITY_INFORMATION parts) {
    CEnabledPrivilege backup(SE_BACKUP_NAME);
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, REG_OPTION_BACKUP_RESTORE, READ_CONTROL, &key) != ERROR_SUCCESS) return u"(closed)";
    PSECURITY_DESCRIPTOR d = nullptr;
    DWORD status = GetSecurityInfo(key, SE_REGISTRY_KEY, parts, nullptr, nullptr, nullptr, nullptr, &d);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return u"(unreadable)";
    LocalPtr owned(d);
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(d, SDDL_REVISION_1, parts, &text, nullptr);
    std::u16string out = text;
    LocalFree(text);
    return out;
  }
  static DWORD SetParts(HKEY key, SECURITY_INFORMATION parts, const char16_t* sddl) {
    LocalPtr d = Descriptor(sddl);
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr, sacl = nullptr;
    BOOL present = FALSE;
    GetSecurityDescriptorOwner(d.get(), &owner, nullptr);
    GetSecurityDescriptorGroup(d.get(), &group, nullptr);
    GetSecurityDescriptorDacl(d.get(), &present, &dacl, nullptr);
    GetSecurityDescriptorSacl(d.get(), &present, &sacl, nullptr);
    return SetSecurityInfo(key, SE_REGISTRY_KEY, parts, owner, group, dacl, sacl);
  }
};

TEST_F(KeySecurityTest, TakingOwnershipOpensAKeyWhoseListDeniesAdministratorsAndGivesItBack) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked");
  // Another account's key that refuses the administrators everything.
  {
    CEnabledPrivilege restore(SE_RESTORE_NAME);
    ASSERT_EQ(
        SetParts(
            key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            (u"O:" + std::u16string(kSomeoneElse) + u"D:P(D;OICI;KA;;;BA)(A;OICI;KA;;;" + kSomeoneElse + u")").c_str()),
        ERROR_SUCCESS);
  }
  RegCloseKey(key);
  const std::u16string before =
      Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  ASSERT_NE(before.find(u"(D;OICI;KA;;;BA)"), std::u16string::npos) << win::ToUtf8(before);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, WRITE_OWNER, &key), ERROR_ACCESS_DENIED);

  // Save owner and list (backup), take ownership, apply the fixed list, open, give back.
  LocalPtr saved;
  PSID saved_owner = nullptr;
  PACL saved_dacl = nullptr;
  {
    CEnabledPrivilege backup(SE_BACKUP_NAME);
    ASSERT_TRUE(backup.Held());
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", REG_OPTION_BACKUP_RESTORE, KEY_READ, &key),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR d = nullptr;
    ASSERT_EQ(GetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &saved_owner, nullptr, &saved_dacl, nullptr, &d),
              ERROR_SUCCESS);
    saved.reset(d);
    RegCloseKey(key);
  }
  HKEY opened = nullptr;
  {
    CEnabledPrivilege take(SE_TAKE_OWNERSHIP_NAME);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, WRITE_OWNER, &key), ERROR_SUCCESS);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE owner[1024];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenOwner, owner, sizeof owner, &size));
    CloseHandle(token);
    EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                              reinterpret_cast<TOKEN_OWNER*>(owner)->Owner, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Now the owner: the list may be written.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, WRITE_DAC | READ_CONTROL, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(SetParts(key, DACL_SECURITY_INFORMATION, kTakeoverDacl), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, KEY_ALL_ACCESS, &opened),
              ERROR_SUCCESS);
    CEnabledPrivilege restore(SE_RESTORE_NAME);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, WRITE_OWNER | WRITE_DAC, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, saved_owner,
                              nullptr, saved_dacl, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The handle keeps what it was granted; the key is as it was.
  const DWORD value = 7;
  EXPECT_EQ(RegSetValueExW(opened, u"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  RegCloseKey(opened);
  EXPECT_EQ(
      Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
      before);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Locked", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
}

TEST_F(KeySecurityTest, OwnersTheCallerMayNotBeAndPartsWithoutTheRight) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Owned");
  LocalPtr someone = Descriptor((u"O:" + std::u16string(kSomeoneElse)).c_str());
  PSID other = nullptr;
  GetSecurityDescriptorOwner(someone.get(), &other, nullptr);
  EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, other, nullptr, nullptr, nullptr),
            ERROR_INVALID_OWNER);
  {
    CEnabledPrivilege restore(SE_RESTORE_NAME);
    EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, other, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Owned", 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR d = nullptr;
  EXPECT_EQ(GetSecurityInfo(reader, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &d),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetParts(reader, DACL_SECURITY_INFORMATION, u"D:(A;;KA;;;WD)"), ERROR_ACCESS_DENIED);
  PSID part = nullptr;  // a part without its descriptor would point into freed memory
  EXPECT_EQ(
      GetSecurityInfo(reader, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, &part, nullptr, nullptr, nullptr, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetSecurityInfo(reader, SE_REGISTRY_KEY, SACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &d),
            ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
  // The SACL: with the privilege, written and read back; the label apart from the audit entries.
  CEnabledPrivilege security(SE_SECURITY_NAME);
  // (The label is written with WRITE_OWNER, the audit entries with ACCESS_SYSTEM_SECURITY.)
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Owned", 0,
                          KEY_READ | ACCESS_SYSTEM_SECURITY | WRITE_OWNER, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(SetParts(key, SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, u"S:(AU;SAFA;KW;;;WD)(ML;;NW;;;ME)"),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Owned", LABEL_SECURITY_INFORMATION), u"S:(ML;;NW;;;ME)");
  DWORD size = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Owned", 0, ACCESS_SYSTEM_SECURITY, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegGetKeySecurity(key, SACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> bytes(size);
  ASSERT_EQ(RegGetKeySecurity(key, SACL_SECURITY_INFORMATION, bytes.data(), &size), ERROR_SUCCESS);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(bytes.data(), SDDL_REVISION_1,
                                                                   SACL_SECURITY_INFORMATION, &text, nullptr));
  EXPECT_EQ(std::u16string(text), u"S:(AU;SAFA;KW;;;WD)(ML;;NW;;;ME)");
  LocalFree(text);
  RegCloseKey(key);
}

TEST_F(KeySecurityTest, NewKeysInheritAndGivenSecurityAppliesToNewKeysOnly) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent");
  ASSERT_EQ(SetParts(parent, DACL_SECURITY_INFORMATION, u"D:(A;OICI;KA;;;BA)(A;CI;KR;;;BU)(A;;KA;;;SY)"),
            ERROR_SUCCESS);
  HKEY child = Create(parent, u"Child\\Grandchild");
  RegCloseKey(child);
  EXPECT_EQ(Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent\\Child\\Grandchild", 0x7),
            u"O:BAG:SYD:(A;OICIID;KA;;;BA)(A;CIID;KR;;;BU)");
  // Security asked for at creation: the new key gets it, an existing key keeps its own.
  LocalPtr given = Descriptor(u"O:BAD:P(A;;KR;;;SY)");
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), given.get(), FALSE};
  DWORD disposition = 0;
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExW(parent, u"Given", 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &made, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(made);
  EXPECT_EQ(Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent\\Given", 0x5), u"O:BAD:P(A;;KR;;;SY)");
  ASSERT_EQ(RegCreateKeyExW(parent, u"Child", 0, nullptr, 0, KEY_READ, &attributes, &made, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(made);
  EXPECT_EQ(Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent\\Child", 0x4), u"D:(A;OICIID;KA;;;BA)(A;CIID;KR;;;BU)");
  // A parent that refuses the creation of subkeys.
  ASSERT_EQ(SetParts(parent, DACL_SECURITY_INFORMATION, u"D:(A;;KR;;;BA)"), ERROR_SUCCESS);
  RegCloseKey(parent);
  HKEY refused = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent\\New", 0, nullptr, 0, KEY_READ, nullptr,
                            &refused, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent\\Given"), ERROR_ACCESS_DENIED);
  // With the restore privilege and the backup-restore option the list does not stop the administrator.
  CEnabledPrivilege restore(SE_RESTORE_NAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Parent\\New", 0, nullptr, REG_OPTION_BACKUP_RESTORE,
                            KEY_WRITE, nullptr, &refused, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(refused);
}

TEST_F(KeySecurityTest, ImportedScriptsChangeOnlyWhatTheKeysAllow) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Guarded");
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(SetParts(key, DACL_SECURITY_INFORMATION, u"D:P(A;;KR;;;BA)"), ERROR_SUCCESS);
  RegCloseKey(key);
  for (const char* line : {"\"Added\"=dword:00000002", "\"Kept\"=-"}) {
    const std::string script = std::string("Windows Registry Editor Version 5.00\r\n\r\n") +
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\Guarded]\r\n" + line + "\r\n";
    EXPECT_EQ(win::registry::ImportRegData(script), ERROR_ACCESS_DENIED) << line;
  }
  EXPECT_EQ(win::registry::ImportRegData("Windows Registry Editor Version 5.00\r\n\r\n"
                                         "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\Guarded]\r\n"),
            ERROR_ACCESS_DENIED);
  DWORD value = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Guarded", u"Kept", &value), ERROR_SUCCESS);
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Guarded", u"Added", &value),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(KeySecurityTest, KeysMadeBeforeKeysHadSecurityGetTheHiveDefault) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Ostrel\\Old"));
  // As an older prefix has them: no descriptor stored.
  for (const std::filesystem::path& file :
       {prefix_ / "registry" / "machine.db", prefix_ / "registry" / "users" / "S-1-5-18.db"}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET security = NULL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old", 0x7),
            u"O:BAG:SYD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
  EXPECT_EQ(Sddl(HKEY_CURRENT_USER, u"Software\\Ostrel\\Old", 0x4), u"D:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;RC)");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A new key below one of them inherits the default's container entries.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old\\New"));
  EXPECT_EQ(Sddl(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old\\New", 0x4),
            u"D:(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
}

TEST_F(KeySecurityTest, AThreadActingForAnotherAccountOpensKeysWithThatAccountsRights) {
  HKEY made = nullptr;
  LocalPtr closed = Descriptor(u"D:P(A;;KA;;;SY)(A;;KA;;;BA)");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, closed.get(), FALSE};
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Closed", 0, nullptr, 0, KEY_READ, &attributes,
                            &made, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(made);
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Open", 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(made);
  const unsigned ordinary = 65534;
  auto opens = [](const char16_t* path, REGSAM access) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key);
    if (key) RegCloseKey(key);
    return status;
  };
  {
    win::CRegistryIdentity as_other(ordinary);
    ASSERT_TRUE(as_other.Active());
    EXPECT_EQ(opens(u"SOFTWARE\\Ostrel\\Closed", KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(opens(u"SOFTWARE\\Ostrel\\Open", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(opens(u"SOFTWARE\\Ostrel\\Open", KEY_SET_VALUE), ERROR_ACCESS_DENIED);
    {
      // Acting for the process's own account again, nested, and back.
      win::CRegistryIdentity as_self(0);
      EXPECT_EQ(opens(u"SOFTWARE\\Ostrel\\Closed", KEY_READ), ERROR_SUCCESS);
    }
    EXPECT_EQ(opens(u"SOFTWARE\\Ostrel\\Closed", KEY_READ), ERROR_ACCESS_DENIED);
    // Other threads keep the process's rights.
    LSTATUS elsewhere = ERROR_INVALID_FUNCTION;
    std::thread([&] { elsewhere = opens(u"SOFTWARE\\Ostrel\\Closed", KEY_READ); }).join();
    EXPECT_EQ(elsewhere, ERROR_SUCCESS);
  }
  EXPECT_EQ(opens(u"SOFTWARE\\Ostrel\\Closed", KEY_ALL_ACCESS), ERROR_SUCCESS);
}

}  // namespace
