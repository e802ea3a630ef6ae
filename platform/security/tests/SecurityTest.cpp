// SIDs, SDDL, the access check, inheritance and the process token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Descriptor.h"
#include "platform/security/Sddl.h"
#include "platform/security/Token.h"
#include "tests/support/include/TestSupport.h"
#include "win/aclapi.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registrytypes.h"
#include "win/security.h"
#include "win/text.h"

namespace {

using namespace win::security;

// Two denies stand ahead of three allows, all with OICI and GA. The round-trip test compares this
// text character for character and checks each entry by position against its own `expected` table,
// so a change here must be made there too.
constexpr char16_t kTakeoverDacl[] =
    u"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)"
    u"(A;OICI;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)";

// The fields run read, write, execute, all. A GR entry therefore counts as 0x20019 in the access
// checks below and GA as 0xF003F; read and execute share one mask.
constexpr GENERIC_MAPPING kKeyMapping = {0x20019, 0x20006, 0x20019, 0xF003F};

// Lets a unique_ptr release memory that the API hands out for LocalFree, even when a failing
// ASSERT leaves the test early.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

// Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// descriptor cannot do. After a parse failure the test is marked failed and carries on with
// whatever `d` holds.
CDescriptor Sddl(std::u16string_view text) {
  CDescriptor d;
  EXPECT_EQ(ParseSddl(text, &d), ERROR_SUCCESS) << win::ToUtf8(text);
  return d;
}

// Lowercase digits without separators, the form Python's bytes.fromhex takes: the bytes 01 00 0A
// give "01000a".
std::string Hex(const std::vector<BYTE>& bytes) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char b[3];
  for (BYTE c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Runs the system's python with its samba bindings; the output, or nullopt
// when they are not there.
std::optional<std::string> Samba(const std::string& script) {
  if (::access("/usr/bin/python3", X_OK) != 0) return std::nullopt;
  // The script goes to the shell inside single quotes, so it must contain none itself; its Python
  // strings use double quotes. Sending stderr to the pipe is what lets the check for a missing
  // module below see Python's traceback.
  const std::string command = "/usr/bin/python3 -c '" + script + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  // Lines longer than 511 characters arrive in pieces, which the appending loop joins again.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  // Only a missing module counts as "not there". Other Python errors come back as ordinary output
  // and make the caller's comparisons fail, rather than skipping the test.
  if (out.find("ModuleNotFoundError") != std::string::npos) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(SidTest, TextFormsRoundTripAndBadOnesAreRefused) {
  struct Case {
    const char16_t* text;
    const char16_t* canonical;
  };
  // The output is normalised: the prefix becomes a capital S and a two-letter alias becomes its
  // numeric SID. An authority that does not fit in 32 bits stays in hexadecimal, and a SID without
  // any sub-authorities is still valid.
  const Case good[] = {
      {u"S-1-5-18", u"S-1-5-18"},
      {u"s-1-5-32-544", u"S-1-5-32-544"},
      {u"BA", u"S-1-5-32-544"},
      {u"WD", u"S-1-1-0"},
      {u"S-1-5-21-1847392017-2847163050-3381920471-1001", u"S-1-5-21-1847392017-2847163050-3381920471-1001"},
      {u"S-1-0x123456789ABC-7", u"S-1-0x123456789ABC-7"},
      {u"S-1-5", u"S-1-5"},
  };
  for (const Case& c : good) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(c.text, &sid)) << win::ToUtf8(c.text);
    EXPECT_TRUE(IsValidSid(sid));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    EXPECT_EQ(std::u16string(text), c.canonical);
    LocalFree(text);
    LocalFree(sid);
  }
  // Among these, 4294967296 is 2^32, one more than a 32-bit sub-authority can hold, and the last
  // text has sixteen sub-authorities where a SID allows fifteen.
  for (const char16_t* bad : {u"", u"S-1", u"S-2-5-18", u"S-1-5-x", u"S-1-5--1", u"S-1-5-4294967296", u"XX",
                              u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    PSID sid = reinterpret_cast<PSID>(1);
    EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << win::ToUtf8(bad);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  }
  PSID admins = nullptr;
  // The count of 2 says how many of the eight sub-authority arguments are used; the six zeros only
  // fill the parameter list.
  ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &admins));
  PSID parsed = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"BA", &parsed));
  EXPECT_TRUE(EqualSid(admins, parsed));
  // Eight bytes of revision, count and authority, then two sub-authorities of four bytes each: 8 +
  // 2 * 4 = 16.
  EXPECT_EQ(GetLengthSid(admins), 16u);
  // Each SID goes back through the function that matches its origin: FreeSid for
  // AllocateAndInitializeSid, LocalFree for the converted one.
  FreeSid(admins);
  LocalFree(parsed);
}

TEST(SddlTest, TheTakeoverListRoundTripsWithItsEntriesAsWritten) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kTakeoverDacl, SDDL_REVISION_1, &descriptor, &size));
  LocalPtr owned(descriptor);
  EXPECT_EQ(GetSecurityDescriptorLength(descriptor), size);
  // Both flags start at the opposite of the expected answer, so the checks below pass only if the
  // call really writes them.
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  EXPECT_FALSE(defaulted);
  // Starts as a non-null marker: finding null afterwards shows that the call reported the absent
  // owner, not that it left the variable alone.
  PSID owner = reinterpret_cast<PSID>(1);
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, nullptr));
  EXPECT_EQ(owner, nullptr);
  // The list as checked by hand against the documented layout.
  ASSERT_EQ(dacl->AceCount, 5);
  struct Expected {
    BYTE type;
    const char16_t* sid;
  };
  const Expected expected[] = {
      {ACCESS_DENIED_ACE_TYPE, u"S-1-5-32-546"},
      {ACCESS_DENIED_ACE_TYPE, u"S-1-5-7"},
      {ACCESS_ALLOWED_ACE_TYPE, u"S-1-5-32-544"},
      {ACCESS_ALLOWED_ACE_TYPE, u"S-1-5-18"},
      {ACCESS_ALLOWED_ACE_TYPE, u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}};
  // The entries follow the ACL header directly and vary in length, so they can't be indexed like
  // an array. The loop walks them with a byte pointer.
  const BYTE* at = reinterpret_cast<const BYTE*>(dacl) + sizeof(ACL);
  for (const Expected& e : expected) {
    // Denied and allowed entries share one layout (header, mask, SID), so this cast serves both
    // types.
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(at);
    EXPECT_EQ(ace->Header.AceType, e.type);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, GENERIC_ALL);
    LPWSTR text = nullptr;
    // SidStart is only the first four bytes of the SID, which runs on past the end of the struct.
    // Its address is what serves as the PSID.
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text));
    EXPECT_EQ(std::u16string(text), e.sid);
    LocalFree(text);
    // The step comes from the entry itself. For BG the header and mask take 8 bytes and the SID
    // 16, so the next entry starts at least 24 bytes on.
    at += ace->Header.AceSize;
  }
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  EXPECT_EQ(std::u16string(text), kTakeoverDacl);
  LocalFree(text);
}

// Checks both directions: samba turns our bytes into text that must parse back to the same
// descriptor, then packs that text into its own bytes, which we must read to the same meaning.
TEST(SddlTest, AnIndependentParserReadsOurBytesAndWeReadItsBytes) {
  const std::u16string texts[] = {
      kTakeoverDacl,
      u"O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CIID;KR;;;BU)(D;;0x10006;;;S-1-5-21-1-2-3-1001)S:(AU;SAFA;KW;;;WD)",
      u"O:S-1-5-21-1-2-3-1001G:BUD:(A;OICINPIO;0x1234;;;BU)(D;;GR;;;S-1-5-80-1-2)",
  };
  for (const std::u16string& text : texts) {
    CDescriptor ours = Sddl(text);
    const std::string hex = Hex(ToSelfRelative(ours));
    // Prints two lines, the SDDL of our bytes and then the hex of samba's own packing. The domain
    // SID passed to from_sddl is the base for aliases that are relative to a domain.
    const std::string script =
        "from samba.dcerpc import security; from samba.ndr import ndr_pack, ndr_unpack; import sys;"
        "sd = ndr_unpack(security.descriptor, bytes.fromhex(\"" +
        hex +
        "\")); print(sd.as_sddl());"
        "print(ndr_pack(security.descriptor.from_sddl(sd.as_sddl(), security.dom_sid(\"S-1-5-21-1-2-3\"))).hex())";
    std::optional<std::string> answer = Samba(script);
    if (!answer) GTEST_SKIP() << "the samba bindings of /usr/bin/python3 are not installed";
    // The newline divides the text from the hex. Without one the script did not get as far as its
    // second line, and the message shows what it printed instead.
    const std::size_t newline = answer->find('\n');
    ASSERT_NE(newline, std::string::npos) << *answer;
    CDescriptor again = Sddl(win::FromUtf8(answer->substr(0, newline)));
    EXPECT_EQ(again, ours) << *answer;
    // Their bytes (of their own text: they name key rights by other letters), read by us.
    std::vector<BYTE> theirs;
    const std::string their_hex = answer->substr(newline + 1);
    // Two digits make one byte, so "0a" gives 10. The bound i + 1 keeps a lone last digit from
    // being read as a pair.
    for (std::size_t i = 0; i + 1 < their_hex.size(); i += 2)
      theirs.push_back(static_cast<BYTE>(std::stoi(their_hex.substr(i, 2), nullptr, 16)));
    CDescriptor read;
    ASSERT_EQ(FromSelfRelative(theirs.data(), theirs.size(), &read), ERROR_SUCCESS);
    // Either list may be absent (the first text has no SACL), hence the null pointers and the test
    // before each write.
    for (CAcl* acl : {read.dacl ? &*read.dacl : nullptr, read.sacl ? &*read.sacl : nullptr})
      if (acl) acl->revision = ACL_REVISION;  // the only difference allowed: samba writes revision 4
    for (CAcl* acl : {ours.dacl ? &*ours.dacl : nullptr, ours.sacl ? &*ours.sacl : nullptr})
      if (acl) acl->revision = ACL_REVISION;
    // 0x1F selects at least owner, group, DACL and SACL, as the expected text in the inheritance
    // test shows.
    EXPECT_EQ(FormatSddl(read, 0x1F), FormatSddl(ours, 0x1F));
  }
}

TEST(SddlTest, MalformedTextAndBytesAreRefused) {
  // Each text has one defect, in order: no SID, unknown flag, unknown entry type, unknown right,
  // unknown section, owner given twice, missing parenthesis, entries after NO_ACCESS_CONTROL,
  // unknown alias.
  for (const char16_t* bad : {u"D:(A;;KA;;;)", u"D:(A;XX;KA;;;SY)", u"D:(Q;;KA;;;SY)", u"D:(A;;ZZ;;;SY)", u"X:",
                              u"O:BAO:SY", u"D:(A;;KA;;;SY", u"D:NO_ACCESS_CONTROL(A;;KA;;;SY)", u"O:QQ"}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &descriptor, nullptr))
        << win::ToUtf8(bad);
  }
  const std::vector<BYTE> good = ToSelfRelative(Sddl(u"O:BAD:(A;;KA;;;SY)"));
  // Every truncation and every single-byte change either parses or is refused; none reads past the end.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Prefixes from zero bytes up to one short of the whole must all be refused. Copying each into
    // a vector of its own length puts any read past `n` outside the vector's elements.
    std::vector<BYTE> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    CDescriptor d;
    EXPECT_NE(FromSelfRelative(cut.data(), cut.size(), &d), ERROR_SUCCESS) << n;
  }
  for (std::size_t i = 0; i < good.size(); ++i)
    for (BYTE v : {0x00, 0x7F, 0xFF}) {
      std::vector<BYTE> changed = good;
      changed[i] = v;
      CDescriptor d;
      // The result is ignored on purpose: a changed byte may still give a valid descriptor, for
      // example with another number inside a SID. The call only has to return.
      FromSelfRelative(changed.data(), changed.size(), &d);
    }
}

TEST(AccessCheckTest, EntriesInOrderOwnerRightsAndPrivileges) {
  // This caller matches entries for SY through its user and for BA or WD through its groups, so
  // one case can set an allow against a deny for the same caller.
  CCaller admin;
  admin.user = LocalSystemSid();
  admin.groups = {AdministratorsSid(), EveryoneSid()};
  CCaller user;
  user.user = SidFromText(u"S-1-5-21-1-2-3-1001");
  user.groups = {UsersSid(), EveryoneSid()};
  struct Case {
    const char* name;
    const char16_t* sddl;
    const CCaller* caller;
    bool take_ownership, security, backup;
    ACCESS_MASK desired;
    DWORD status;
    ACCESS_MASK granted;
  };
  // Entries are taken in order until the wanted bits are settled. With the deny for BA first,
  // reading is refused before the allow for SY is reached; with the allow first, all of
  // KEY_ALL_ACCESS is already granted and the later deny changes nothing. In the two WRITE_OWNER
  // cases the owner is Everyone, a group the caller is in, yet ownership gives only READ_CONTROL
  // and WRITE_DAC; the privilege decides.
  const Case cases[] = {
      {"allowed", u"D:(A;;KA;;;BA)", &admin, false, false, false, KEY_ALL_ACCESS, 0, KEY_ALL_ACCESS},
      {"generic maps", u"D:(A;;GR;;;BU)", &user, false, false, false, KEY_READ, 0, KEY_READ},
      {"deny first", u"D:(D;;GA;;;BA)(A;;GA;;;SY)", &admin, false, false, false, KEY_READ, ERROR_ACCESS_DENIED, 0},
      {"deny after allow is too late", u"D:(A;;KA;;;SY)(D;;KA;;;BA)", &admin, false, false, false, KEY_ALL_ACCESS, 0,
       KEY_ALL_ACCESS},
      {"owner reads and writes the list", u"O:BAD:(D;;GA;;;BA)", &admin, false, false, false, READ_CONTROL | WRITE_DAC,
       0, READ_CONTROL | WRITE_DAC},
      {"but nothing else", u"O:BAD:(D;;GA;;;BA)", &admin, false, false, false, KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, 0},
      {"take ownership", u"O:WDD:(D;;GA;;;BA)", &admin, true, false, false, WRITE_OWNER, 0, WRITE_OWNER},
      {"no privilege, no owner", u"O:WDD:(D;;GA;;;BA)", &admin, false, false, false, WRITE_OWNER, ERROR_ACCESS_DENIED,
       0},
      {"system security needs the privilege", u"D:(A;;GA;;;BA)", &admin, false, false, false,
       KEY_READ | ACCESS_SYSTEM_SECURITY, ERROR_PRIVILEGE_NOT_HELD, 0},
      {"system security with it", u"D:(A;;GA;;;BA)", &admin, false, true, false, KEY_READ | ACCESS_SYSTEM_SECURITY, 0,
       KEY_READ | ACCESS_SYSTEM_SECURITY},
      {"inherit-only entries do not count", u"D:(A;CIIO;KA;;;BU)", &user, false, false, false, KEY_READ,
       ERROR_ACCESS_DENIED, 0},
      {"no list grants all", u"D:NO_ACCESS_CONTROL", &user, false, false, false, KEY_ALL_ACCESS, 0, KEY_ALL_ACCESS},
      {"an empty list grants nothing", u"D:", &user, false, false, false, KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, 0},
      {"another account", u"D:(A;;KA;;;S-1-5-21-1-2-3-1002)", &user, false, false, false, KEY_READ, ERROR_ACCESS_DENIED,
       0},
      {"maximum allowed", u"D:(A;;KR;;;BU)", &user, false, false, false, MAXIMUM_ALLOWED, 0, KEY_READ},
      {"backup reads through any list", u"D:(D;;GA;;;BA)", &admin, false, false, true, KEY_READ, 0, KEY_READ},
  };
  for (const Case& c : cases) {
    // A copy for each case, so that privileges switched on for one do not carry over into the
    // next.
    CCaller caller = *c.caller;
    caller.take_ownership = c.take_ownership;
    caller.security = c.security;
    caller.backup = c.backup;
    ACCESS_MASK granted = 0;
    // `backup` goes in twice, as the caller's privilege and as an argument of the check. The table
    // has no case where the two differ.
    EXPECT_EQ(AccessCheck(Sddl(c.sddl), caller, c.desired, kKeyMapping, c.backup, &granted), c.status) << c.name;
    // The mask is compared only on success; the 0 in the refused cases is a placeholder.
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(granted, c.granted) << c.name;
    }
  }
}

TEST(AccessCheckTest, NewKeysInheritContainerEntries) {
  const SidBytes owner = SidFromText(u"S-1-5-21-1-2-3-1001");
  const SidBytes group = SidFromText(u"S-1-5-21-1-2-3-513");
  // Each DACL entry tries one inheritance rule. A key is a container, so the OI-only entry reaches
  // the child as inherit-only. NP applies once and loses its flags. CO splits into an effective
  // entry for the new owner and an inherit-only CO entry for later generations. The AU entry has
  // no inheritance flags and is dropped.
  CDescriptor parent = Sddl(
      u"O:SYD:AI(A;OICI;KA;;;BA)(A;CI;KR;;;BU)(A;OI;KA;;;SY)(A;CINP;KW;;;WD)(A;CI;KA;;;CO)(A;;KA;;;AU)"
      u"S:(AU;CISA;KW;;;WD)");
  CDescriptor child = InheritForChild(parent, owner, group);
  EXPECT_EQ(FormatSddl(child, 0x1F),
            u"O:S-1-5-21-1-2-3-1001G:S-1-5-21-1-2-3-513D:AI(A;OICIID;KA;;;BA)(A;CIID;KR;;;BU)(A;OIIOID;KA;;;SY)"
            u"(A;ID;KW;;;WD)(A;ID;KA;;;S-1-5-21-1-2-3-1001)(A;CIIOID;KA;;;CO)S:(AU;CIIDSA;KW;;;WD)");
  // Everyone's entry is gone, since NP stopped it after one level. The owner's entry appears once:
  // it is made afresh from the inherit-only CO entry, while the child's own copy carries no CI and
  // is not handed down.
  CDescriptor grandchild = InheritForChild(child, owner, group);
  EXPECT_EQ(FormatSddl(grandchild, DACL_SECURITY_INFORMATION),
            u"D:AI(A;OICIID;KA;;;BA)(A;CIID;KR;;;BU)(A;OIIOID;KA;;;SY)(A;ID;KA;;;S-1-5-21-1-2-3-1001)"
            u"(A;CIIOID;KA;;;CO)");
  // A parent with nothing to hand down: the creator's default list.
  EXPECT_EQ(FormatSddl(InheritForChild(Sddl(u"D:(A;;KA;;;BA)"), owner, group), DACL_SECURITY_INFORMATION),
            u"D:(A;;GA;;;S-1-5-21-1-2-3-1001)(A;;GA;;;SY)");
}

TEST(AclTest, ExplicitEntriesSetGrantDenyAndRevokeOnAnOldList) {
  const CDescriptor old = Sddl(u"D:(A;;KR;;;WD)(A;;KR;;;AN)(A;;KR;;;SY)");
  const std::vector<BYTE> old_bytes = AclBytes(*old.dacl);
  const SidBytes world = SidFromText(u"S-1-1-0"), admins = SidFromText(u"S-1-5-32-544"),
                 anonymous = SidFromText(u"S-1-5-7"), guests = SidFromText(u"S-1-5-32-546");
  // The entry holds only a pointer to the SID's bytes, in ptstrName as TRUSTEE_IS_SID requires.
  // The SidBytes passed in must outlive the entry, so callers pass named variables, not
  // temporaries.
  auto entry = [](const SidBytes& sid, ACCESS_MODE mode, DWORD rights, DWORD inheritance) {
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = rights;
    e.grfAccessMode = mode;
    e.grfInheritance = inheritance;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE*>(sid.data()));
    return e;
  };
  EXPLICIT_ACCESS_W entries[] = {
      entry(world, SET_ACCESS, 0x20019, NO_INHERITANCE),  // replaces Everyone's reading entry
      entry(admins, GRANT_ACCESS, 0xF003F, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
      entry(anonymous, REVOKE_ACCESS, 0, NO_INHERITANCE),
      entry(guests, DENY_ACCESS, 0xF003F, NO_INHERITANCE),
  };
  PACL made = nullptr;
  ASSERT_EQ(SetEntriesInAclW(4, entries, reinterpret_cast<PACL>(const_cast<BYTE*>(old_bytes.data())), &made),
            ERROR_SUCCESS);
  LocalPtr owned(made);
  CAcl got;
  ASSERT_EQ(AclFromCaller(made, &got), ERROR_SUCCESS);
  // The order matters here: the new deny comes first, then what is left of the old list (SY), then
  // the new allows in the order given. Everyone's old entry is replaced rather than kept beside
  // the new one, and the anonymous entry is gone.
  EXPECT_EQ(got, *Sddl(u"D:(D;;KA;;;BG)(A;;KR;;;SY)(A;;KR;;;WD)(A;OICI;KA;;;BA)").dacl);

  // A trustee named by text is refused, and nothing is handed out.
  EXPLICIT_ACCESS_W by_name = entry(world, SET_ACCESS, 0x20019, NO_INHERITANCE);
  by_name.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  PACL none = nullptr;
  EXPECT_EQ(SetEntriesInAclW(1, &by_name, nullptr, &none), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(none, nullptr);
}

TEST(TokenTest, PrivilegesOfTheProcessAreSwitchedOnAndOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "the administrator's token is tested as root";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  LUID backup{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &backup));
  EXPECT_EQ(backup.LowPart, 17u);
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);

  // The probe for the size, then the list: held, not enabled.
  DWORD needed = 0;
  // A null buffer of length 0 makes the call fail, but it still stores the required size in
  // `needed`, which sizes the buffer below.
  EXPECT_FALSE(GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed));
  EXPECT_EQ(GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), needed, &needed));
  // Fetches the list anew on each call, so it shows the state after the latest adjustment. 0 means
  // held but disabled; 0xFFFFFFFF means the privilege is not in the list at all.
  auto state_of = [&](DWORD which) -> DWORD {
    std::vector<BYTE> list(1025);
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, list.data(), 1025, &size));
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(list.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
      if (privileges->Privileges[i].Luid.LowPart == which) return privileges->Privileges[i].Attributes;
    return 0xFFFFFFFF;
  };
  for (DWORD held : {8u, 9u, 17u, 18u}) EXPECT_EQ(state_of(held), 0u) << held;

  TOKEN_PRIVILEGES change{1, {{backup, SE_PRIVILEGE_ENABLED}}};
  // AdjustTokenPrivileges returns TRUE even when it could not assign everything, and the last
  // error tells the cases apart. Planting 1234 shows that full success sets ERROR_SUCCESS itself
  // instead of leaving an old value.
  SetLastError(1234);
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(state_of(17), SE_PRIVILEGE_ENABLED);
  // The change made through the handle is visible without it, because the state belongs to the
  // process.
  EXPECT_TRUE(PrivilegeEnabled(kSeBackup));
  // Switched off again because the state is shared by the whole process; the query-only check
  // further down relies on finding it disabled.
  change.Privileges[0].Attributes = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(state_of(17), 0u);

  LUID debug{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug));
  TOKEN_PRIVILEGES not_held{1, {{debug, SE_PRIVILEGE_ENABLED}}};
  // Asking for a privilege the token lacks still returns TRUE; only the last error reports that it
  // was not assigned.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &not_held, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);

  // A token opened for querying only adjusts nothing.
  HANDLE query_only = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
  // Asks for enabling again, so that a state of 0 afterwards shows the refused call had no effect.
  change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  EXPECT_FALSE(AdjustTokenPrivileges(query_only, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(state_of(17), 0u);

  // Who the token is.
  std::vector<BYTE> user(needed = 0);
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  user.resize(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
  LPWSTR text = nullptr;
  // The Sid pointer leads into `user` itself, so the buffer has to stay alive and unchanged while
  // it is used.
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
  EXPECT_EQ(std::u16string(text), u"S-1-5-18");
  LocalFree(text);
  std::vector<BYTE> owner(1024);
  ASSERT_TRUE(GetTokenInformation(token, TokenOwner, owner.data(), 1024, &needed));
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner, &text));
  // The default owner is the administrators group, not the user S-1-5-18 found above.
  EXPECT_EQ(std::u16string(text), u"S-1-5-32-544");
  LocalFree(text);
  needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> groups(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenGroups, groups.data(), needed, &needed));
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  bool admins = false;
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    PSID ba = nullptr;
    ConvertStringSidToSidW(u"BA", &ba);
    admins = admins || EqualSid(list->Groups[i].Sid, ba);
    LocalFree(ba);
  }
  EXPECT_TRUE(admins);
  CloseHandle(query_only);
  CloseHandle(token);
}

// An ordinary account's token, seen in a process of its own (the token is
// made once per process): the shutdown privilege, held and disabled, and
// none of the administrator's.
TEST(TokenTest, AnOrdinaryAccountHoldsTheShutdownPrivilegeAlone) {
  // The test runs in two roles. As root it starts a copy of this program under the other account,
  // limited to this same test; there the effective user is not 0, so the copy skips this branch
  // and makes the real checks below. Started as an ordinary user, it goes to them directly.
  if (::geteuid() == 0) {
    const std::optional<OtherAccount> account = UnprivilegedAccount();
    if (!account) GTEST_SKIP() << "no ordinary account to become";
    // A copy every account can run: the build tree may lie in a folder
    // closed to the other account.
    const StagedProgram self(std::filesystem::read_symlink("/proc/self/exe"));
    // `envp` only points into these strings, so the vector must neither change nor go away before
    // execve. The list ends with a null pointer, as execve requires.
    std::vector<std::string> environment = self.Environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = self.path().string();
    // Must match this test's name exactly: with a filter that matches nothing, gtest runs no test
    // and by default still exits with success.
    std::string filter = "--gtest_filter=TokenTest.AnOrdinaryAccountHoldsTheShutdownPrivilegeAlone";
    char* argv[] = {program.data(), filter.data(), nullptr};
    const int status = RunAs(*account, [&] {
      ::execve(argv[0], argv, envp.data());
      // execve returns only on failure, so 127 stands for a program that could not be started.
      return 127;
    });
    EXPECT_EQ(status, 0) << "the check as an ordinary account failed";
    // Root must stop here: its own token holds at least the four privileges checked in the
    // previous test, so the count of one below would not hold.
    return;
  }
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  std::vector<BYTE> list(1024);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, list.data(), static_cast<DWORD>(list.size()), &size));
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(list.data());
  ASSERT_EQ(privileges->PrivilegeCount, 1u);
  LUID shutdown{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &shutdown));
  EXPECT_EQ(privileges->Privileges[0].Luid.LowPart, shutdown.LowPart);
  EXPECT_EQ(privileges->Privileges[0].Attributes, 0u);
  TOKEN_PRIVILEGES change{1, {{shutdown, SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  LUID backup{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &backup));
  // Backup is held by root's token in the previous test; here the same request assigns nothing,
  // and again only the last error says so.
  TOKEN_PRIVILEGES not_held{1, {{backup, SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &not_held, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  CloseHandle(token);
}

}  // namespace
