// The registry access layer: privilege switches, reading and writing key
// security, ownership takeover of keys that shut the administrators out,
// creating keys with security, and name enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleaner/RegistryAccess.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Works on scratch keys below one base key of HKEY_LOCAL_MACHINE. SetUp opens the process token
// and creates the base; MakeLockedKey adds a key that refuses a plain open. The tests then open
// it, take it over or create below it, and compare its security as text before and after, while
// the privilege tests compare the token's states in the same way. TearDown takes over what may
// still be locked before it deletes the tree, so that one failed test does not spoil the next.
const std::u16string kBase = u"SOFTWARE\\CleanerAccessTest";
// A key owned by another account whose list denies the administrators
// everything and allows only that account.
const std::u16string kLockedText =
    u"O:S-1-5-21-7-7-7-1000G:S-1-5-21-7-7-7-513D:(D;OICI;GA;;;BA)(A;OICI;GA;;;S-1-5-21-7-7-7-1000)";

// Gives the requested parts in SDDL form, so that two states can be compared as plain strings. A
// failure comes back as a marker text instead of ending the test; it never equals real SDDL, but
// two equal markers would match each other.
std::u16string SecurityText(HKEY root, const std::u16string& key, SECURITY_INFORMATION parts) {
  KeySecurity security;
  if (ReadKeySecurity(root, key, security, parts) != 0) return u"<unreadable>";
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(security.descriptor, SDDL_REVISION_1, parts, &text,
                                                            nullptr))
    return u"<unconvertible>";
  std::u16string out(text);
  LocalFree(text);
  return out;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The enabled state of each privilege of the token.
std::vector<DWORD> PrivilegeStates(HANDLE token) {
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), 4096, &needed));
  const auto* held = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  std::vector<DWORD> states;
  for (DWORD i = 0; i < held->PrivilegeCount; ++i) states.push_back(held->Privileges[i].Attributes);
  return states;
}

class RegistryAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, m_token.Put()));
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase), 0);
  }
  void TearDown() override {
    // Keys left locked by a failing test are taken over to be removed.
    for (const char16_t* key : {u"\\Locked\\Child", u"\\Locked", u"\\Parent\\New", u"\\Parent"}) {
      KeySecurity saved;
      // The result is ignored because a test need not have made each of these keys, and the saved
      // security is dropped because the keys are about to be deleted.
      TakeKeyOwnership(HKEY_LOCAL_MACHINE, kBase + key, saved);
    }
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kBase);
  }
  void MakeLockedKey(const std::u16string& key) {
    RegKeyHolder holder;
    ASSERT_EQ(CreateKeyWithSecurity(holder, HKEY_LOCAL_MACHINE, key, kLockedText, KEY_READ), 0u);
    HKEY plain = nullptr;
    // Proves that the lock works: if a plain open succeeded, the tests that use this key could
    // pass without a takeover.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &plain), ERROR_ACCESS_DENIED);
  }
  win::UniqueHandle m_token;
};

TEST_F(RegistryAccessTest, EnablePrivilegeAdjustsOnlyWhenNeeded) {
  const std::vector<DWORD> before = PrivilegeStates(m_token.Get());
  // Starts at a value other than 0 and 1, so that 1 (switched) and 0 (already in the wanted state)
  // are known to come from the call.
  DWORD changed = 7;
  ASSERT_EQ(EnablePrivilege(m_token.Get(), SE_BACKUP_NAME, 1, changed), 0u);
  EXPECT_EQ(changed, 1u);
  {
    // Already on: no adjustment, and the holder leaves it on when it ends.
    ScopedPrivilege again(m_token.Get(), SE_BACKUP_NAME);
    EXPECT_EQ(again.Result(), 0u);
  }
  DWORD second = 7;
  EXPECT_EQ(EnablePrivilege(m_token.Get(), SE_BACKUP_NAME, 1, second), 0u);
  EXPECT_EQ(second, 0u);
  ASSERT_EQ(EnablePrivilege(m_token.Get(), SE_BACKUP_NAME, 0, changed), 0u);
  // A 1 here means the privilege was still on, so neither the second call nor the end of the
  // ScopedPrivilege had switched it off.
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(PrivilegeStates(m_token.Get()), before);

  DWORD untouched = 7;
  EXPECT_NE(EnablePrivilege(m_token.Get(), u"SeNoSuchPrivilege", 1, untouched), 0u);
  // An unknown name fails without writing the output, unlike a privilege that exists but is not
  // held, which sets it to 0.
  EXPECT_EQ(untouched, 7u);
}

TEST_F(RegistryAccessTest, APrivilegeTheTokenDoesNotHoldIsAFailure) {
  // The adjustment call succeeds for it and says so only in the last error.
  DWORD changed = 7;
  EXPECT_EQ(EnablePrivilege(m_token.Get(), SE_DEBUG_NAME, 1, changed), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_EQ(changed, 0u);
  ScopedPrivilege debug(m_token.Get(), SE_DEBUG_NAME);
  EXPECT_EQ(debug.Result(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
}

TEST_F(RegistryAccessTest, CanTakeOwnershipLeavesTheTokenAsItFoundIt) {
  const std::vector<DWORD> before = PrivilegeStates(m_token.Get());
  EXPECT_TRUE(CanTakeOwnership());
  EXPECT_TRUE(CanTakeOwnership());
  EXPECT_EQ(PrivilegeStates(m_token.Get()), before);
}

TEST_F(RegistryAccessTest, RootCodes) {
  EXPECT_EQ(RootKeyFromCode(0), nullptr);
  // 0 and 10 lie just outside the codes 1 to 9 tested below; the null root they give then has to
  // make Open fail.
  EXPECT_EQ(RootKeyFromCode(10), nullptr);
  EXPECT_EQ(RootKeyFromCode(1), HKEY_CLASSES_ROOT);
  EXPECT_EQ(RootKeyFromCode(3), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RootKeyFromCode(4), HKEY_USERS);
  EXPECT_EQ(RootKeyFromCode(9), HKEY_DYN_DATA);
  RegKeyHolder holder;
  EXPECT_NE(holder.Open(RootKeyFromCode(0), u"SOFTWARE", KEY_READ), 0);
}

TEST_F(RegistryAccessTest, OpensAKeyThatDeniesTheAdministratorsAndGivesItsSecurityBack) {
  const std::u16string key = kBase + u"\\Locked";
  MakeLockedKey(key);
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::u16string before = SecurityText(HKEY_LOCAL_MACHINE, key, parts);
  // Makes sure the starting text is real security that holds the deny entry, since two marker
  // texts from SecurityText would also compare equal.
  ASSERT_NE(before.find(u"(D;OICI;GA;;;BA)"), std::u16string::npos) << Narrow(before);

  RegKeyHolder holder;
  ASSERT_EQ(OpenKeyTakingOwnership(holder, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), 0u);
  ASSERT_NE(holder.Get(), nullptr);
  // The handle keeps the access granted when it was opened.
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(holder.Get(), u"written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  // Checked while the holder is still open: the old owner and list are already back, without
  // waiting for the handle to close.
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, key, parts), before);

  RegKeyHolder missing;
  EXPECT_EQ(OpenKeyTakingOwnership(missing, HKEY_LOCAL_MACHINE, kBase + u"\\Missing", KEY_READ),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.Get(), nullptr);
}

TEST_F(RegistryAccessTest, TakeoverGivesTheCallerTheKeyWithTheFixedList) {
  const std::u16string key = kBase + u"\\Locked";
  MakeLockedKey(key);
  KeySecurity saved;
  // Unlike OpenKeyTakingOwnership, this leaves the key changed until RestoreKeySecurity is called
  // with the same saved object, so the two calls belong together.
  ASSERT_EQ(TakeKeyOwnership(HKEY_LOCAL_MACHINE, key, saved), 0u);
  // The old list is replaced whole, not added to. The deny entries for guests and anonymous come
  // first, because an access check reads the list in order; then administrators, SYSTEM and one
  // service account get full access.
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            u"O:BAD:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)"
            u"(A;OICI;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)");
  ASSERT_EQ(RestoreKeySecurity(HKEY_LOCAL_MACHINE, key, saved), 0u);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            u"O:S-1-5-21-7-7-7-1000D:(D;OICI;GA;;;BA)(A;OICI;GA;;;S-1-5-21-7-7-7-1000)");
}

TEST_F(RegistryAccessTest, CreateKeyWithSecurity) {
  const std::u16string key = kBase + u"\\Made";
  const std::u16string text = u"O:SYG:SYD:(A;OICI;GA;;;SY)(A;;KR;;;BU)S:(AU;SA;KA;;;WD)";
  RegKeyHolder holder;
  ASSERT_EQ(CreateKeyWithSecurity(holder, HKEY_LOCAL_MACHINE, key, text, KEY_ALL_ACCESS), 0u);
  ASSERT_NE(holder.Get(), nullptr);
  const SECURITY_INFORMATION all =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, key, all), text);

  // An existing key is opened and keeps its own security.
  RegKeyHolder again;
  ASSERT_EQ(CreateKeyWithSecurity(again, HKEY_LOCAL_MACHINE, key, kLockedText, KEY_READ), 0u);
  EXPECT_NE(again.Get(), nullptr);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, key, all), text);

  RegKeyHolder bad;
  EXPECT_NE(CreateKeyWithSecurity(bad, HKEY_LOCAL_MACHINE, kBase + u"\\Bad", u"D:(nonsense", KEY_READ), 0u);
  // Malformed security text must stop the call before anything is created, or a key without the
  // wanted security would be left behind.
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBase + u"\\Bad"));
}

TEST_F(RegistryAccessTest, CreatesUnderAnOwnedParentAndGivesTheParentItsSecurityBack) {
  const std::u16string parent = kBase + u"\\Parent";
  MakeLockedKey(parent);
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::u16string before = SecurityText(HKEY_LOCAL_MACHINE, parent, parts);
  const std::u16string text = u"O:BAG:SYD:(A;;GA;;;SY)";
  RegKeyHolder holder;
  // The parent denies the administrators, so it has to be taken over for the creation and given
  // back afterwards; the new key gets exactly the given text.
  ASSERT_EQ(CreateKeyUnderOwnedParent(holder, HKEY_LOCAL_MACHINE, parent + u"\\New", text, KEY_READ), 0u);
  EXPECT_NE(holder.Get(), nullptr);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, parent + u"\\New",
                         OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            text);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, parent, parts), before);
}

TEST_F(RegistryAccessTest, EnumeratesNames) {
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kBase + u"\\Default", u"", u"x"), 0);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Default\\b"), 0);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Default\\A"), 0);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Empty"), 0);
  RegKeyHolder with_default, empty;
  ASSERT_EQ(with_default.Open(HKEY_LOCAL_MACHINE, kBase + u"\\Default", KEY_READ), 0);
  ASSERT_EQ(empty.Open(HKEY_LOCAL_MACHINE, kBase + u"\\Empty", KEY_READ), 0);

  std::vector<std::u16string> names = {u"stale"};
  // ERROR_NO_MORE_ITEMS is the normal end of the enumeration, also for a key without values. What
  // the vector held before the call is dropped.
  EXPECT_EQ(EnumValueNames(with_default.Address(), names), ERROR_NO_MORE_ITEMS);
  // The default value is listed under an empty name, so a list with one empty string is not the
  // same as an empty list.
  EXPECT_EQ(names, std::vector<std::u16string>{u""});
  EXPECT_EQ(EnumValueNames(empty.Address(), names), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(names.empty());
  EnumSubKeyNames(with_default.Address(), names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"b"}));
  // The longest key name, and value names past the first buffer's size.
  const std::u16string longest_key(255, u'k'), long_value(1000, u'v'), longer_value(5000, u'w');
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Empty\\" + longest_key), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kBase + u"\\Default", long_value, u"x"), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kBase + u"\\Default", longer_value, u"y"), 0);
  EXPECT_EQ(EnumValueNames(with_default.Address(), names), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"", long_value, longer_value}));
  EnumSubKeyNames(empty.Address(), names);
  EXPECT_EQ(names, std::vector<std::u16string>{longest_key});
  HKEY none = nullptr;
  // A null key gives an empty list, not the name left from the call before.
  EnumSubKeyNames(&none, names);
  EXPECT_TRUE(names.empty());
}

}  // namespace
