// The Windows functions over SIDs, access lists and descriptors, and the
// SDDL conversions (see win/security.h). Results are handed out in
// LocalAlloc memory.
#include <algorithm>
#include <cstring>

#include "platform/security/Descriptor.h"
#include "platform/security/Sddl.h"
#include "win/aclapi.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/handles.h"

namespace {

using namespace win::security;

// Carries out the C calls on SIDs, access lists and descriptors. The getters and setters work
// straight on the caller's bytes by way of PartOf, ControlOf and Absolute. The calls that check,
// measure or convert first read the input into a CDescriptor or CAcl, and those that hand
// something back write it out again as bytes. New memory comes from LocalCopy and belongs to the
// caller. Most failures go through Fail, which sets the last error and returns FALSE, while
// SetEntriesInAclW returns its error code directly.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A copy of `bytes` in LocalAlloc memory, or null.
BYTE* LocalCopy(const void* bytes, std::size_t size) {
  // An empty input still asks for one byte, so a null result means the allocation failed and not
  // that there was nothing to copy.
  auto* out = static_cast<BYTE*>(LocalAlloc(0, size == 0 ? 1 : size));
  if (out && size) std::memcpy(out, bytes, size);
  return out;
}

// The caller passes no length, so the limit is the largest size a SID may have and the SID's own
// count byte decides the result. Null and malformed SIDs both give 0, which the functions below
// take as "invalid".
std::size_t SidSizeOf(PSID sid) { return sid ? SidLength(static_cast<const BYTE*>(sid), SECURITY_MAX_SID_SIZE) : 0; }

// A null or malformed SID gives an empty vector, because its length is 0 and the range is empty.
// Callers test IsValidSid first, so two invalid SIDs are not taken for equal.
SidBytes SidOf(PSID sid) {
  const auto* p = static_cast<const BYTE*>(sid);
  return SidBytes(p, p + SidSizeOf(sid));
}

// The setters store pointers, and only the absolute form has fields for them; the self-relative
// form holds 32-bit offsets. Null comes back for a null descriptor, another revision or the
// self-relative form.
SECURITY_DESCRIPTOR* Absolute(PSECURITY_DESCRIPTOR descriptor) {
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!d || d->Revision != SECURITY_DESCRIPTOR_REVISION || (d->Control & SE_SELF_RELATIVE)) return nullptr;
  return d;
}

// Where a part of a descriptor in either form is, in the caller's memory.
void* PartOf(PSECURITY_DESCRIPTOR descriptor, int part) {
  // The index is 0 for the owner, 1 for the group, 2 for the SACL and 3 for the DACL, so both
  // arrays below must keep that order. The descriptor must not be null; the getters check the
  // header before they call this.
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  WORD control;
  // The control word is at byte 2 in both forms, so it can be read before the form is known.
  std::memcpy(&control, bytes + 2, 2);
  if (control & SE_SELF_RELATIVE) {
    const auto* relative = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
    const DWORD offsets[] = {relative->Owner, relative->Group, relative->Sacl, relative->Dacl};
    // Offset 0 would be the header itself, so it stands for a part that is absent.
    return offsets[part] ? const_cast<BYTE*>(bytes) + offsets[part] : nullptr;
  }
  const auto* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
  void* const pointers[] = {absolute->Owner, absolute->Group, absolute->Sacl, absolute->Dacl};
  return pointers[part];
}

// Looks at the pointer and the revision byte only. That is enough to read the control word and
// find the parts, but it says nothing about whether the parts are well formed;
// IsValidSecurityDescriptor parses them for that.
bool ValidDescriptorHeader(PSECURITY_DESCRIPTOR descriptor) {
  return descriptor && static_cast<const BYTE*>(descriptor)[0] == SECURITY_DESCRIPTOR_REVISION;
}

WORD ControlOf(PSECURITY_DESCRIPTOR descriptor) {
  WORD control;
  std::memcpy(&control, static_cast<const BYTE*>(descriptor) + 2, 2);
  return control;
}

}  // namespace

extern "C" {

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
  // The signature carries eight sub-authorities, so count may be 1 to 8 although a SID can hold
  // 15.
  if (!authority || !sid || count == 0 || count > 8) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  SidBytes bytes = {SID_REVISION, count};
  // The six authority bytes are copied as they stand, high byte first, while each sub-authority is
  // written low byte first: 544 is 0x220 and becomes 20 02 00 00.
  bytes.insert(bytes.end(), authority->Value, authority->Value + 6);
  for (BYTE i = 0; i < count; ++i)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<BYTE>(subs[i] >> shift));
  *sid = LocalCopy(bytes.data(), bytes.size());
  return *sid ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

// Pairs with the LocalAlloc memory of AllocateAndInitializeSid; as with LocalFree, null means
// success.
PVOID FreeSid(PSID sid) { return LocalFree(sid); }

BOOL IsValidSid(PSID sid) { return SidSizeOf(sid) != 0; }

DWORD GetLengthSid(PSID sid) { return static_cast<DWORD>(SidSizeOf(sid)); }

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return Fail(ERROR_INVALID_SID);
  // FALSE can mean "different" or "not a SID". Clearing the last error lets the caller tell the
  // first from the second.
  SetLastError(ERROR_SUCCESS);
  return SidOf(a) == SidOf(b);
}

BOOL CopySid(DWORD length, PSID destination, PSID source) {
  // The source is measured before the buffer is looked at, so a bad SID is reported as such even
  // when the buffer is too small. A longer buffer is accepted and its tail left as it was.
  const std::size_t size = SidSizeOf(source);
  if (size == 0) return Fail(ERROR_INVALID_SID);
  if (!destination || length < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(destination, source, size);
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (!text) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsValidSid(sid)) return Fail(ERROR_INVALID_SID);
  // The copy takes one character more than the length, so the terminator goes with it.
  const std::u16string s = SidText(SidOf(sid));
  *text = reinterpret_cast<LPWSTR>(LocalCopy(s.c_str(), (s.size() + 1) * sizeof(WCHAR)));
  return *text ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  if (!text || !sid) return Fail(ERROR_INVALID_PARAMETER);
  // ParseSid also takes the two-letter names, so "BA" gives the same bytes as "S-1-5-32-544".
  std::optional<SidBytes> bytes = ParseSid(text);
  if (!bytes) return Fail(ERROR_INVALID_SID);
  *sid = LocalCopy(bytes->data(), bytes->size());
  return *sid ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
  // What follows overwrites the whole structure: absolute form, no control bits, no parts.
  // Pointers that were in it are dropped, not freed.
  if (revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  *static_cast<SECURITY_DESCRIPTOR*>(descriptor) =
      SECURITY_DESCRIPTOR{SECURITY_DESCRIPTOR_REVISION, 0, 0, nullptr, nullptr, nullptr, nullptr};
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  CDescriptor parsed;
  // The parse is itself the check and its result is thrown away. The header test comes first and
  // keeps null from reaching FromCaller.
  return ValidDescriptorHeader(descriptor) && FromCaller(descriptor, &parsed) == ERROR_SUCCESS;
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  CDescriptor parsed;
  if (!ValidDescriptorHeader(descriptor) || FromCaller(descriptor, &parsed) != ERROR_SUCCESS) return 0;
  if (ControlOf(descriptor) & SE_SELF_RELATIVE) {
    // The extent of the parts where they lie.
    const auto* relative = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
    // The header takes 20 bytes: four for revision, padding and control, then four offsets of four
    // bytes. Parts may lie in any order, so the furthest end counts: an owner of 16 bytes at 20
    // and a group of 12 at 36 give 48.
    std::size_t end = 20;
    if (relative->Owner) end = std::max<std::size_t>(end, relative->Owner + parsed.owner->size());
    if (relative->Group) end = std::max<std::size_t>(end, relative->Group + parsed.group->size());
    if (relative->Sacl && parsed.sacl) end = std::max<std::size_t>(end, relative->Sacl + AclBytes(*parsed.sacl).size());
    if (relative->Dacl && parsed.dacl) end = std::max<std::size_t>(end, relative->Dacl + AclBytes(*parsed.dacl).size());
    return static_cast<DWORD>(end);
  }
  // An absolute descriptor is scattered over memory, so the answer is the size it would have when
  // packed into the self-relative form.
  return static_cast<DWORD>(ToSelfRelative(parsed).size());
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL* control,
                                  LPDWORD revision) {
  if (!ValidDescriptorHeader(descriptor) || !control || !revision) return Fail(ERROR_INVALID_PARAMETER);
  *control = ControlOf(descriptor);
  *revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

// The pointer handed out leads to the SID the descriptor refers to, not to a copy, so it must not
// be freed by itself. A descriptor with no owner still gives TRUE, with a null owner.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
  if (!ValidDescriptorHeader(descriptor) || !owner) return Fail(ERROR_INVALID_SECURITY_DESCR);
  *owner = PartOf(descriptor, 0);
  if (defaulted) *defaulted = (ControlOf(descriptor) & SE_OWNER_DEFAULTED) != 0;
  return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted) {
  if (!ValidDescriptorHeader(descriptor) || !group) return Fail(ERROR_INVALID_SECURITY_DESCR);
  *group = PartOf(descriptor, 1);
  if (defaulted) *defaulted = (ControlOf(descriptor) & SE_GROUP_DEFAULTED) != 0;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted) {
  if (!ValidDescriptorHeader(descriptor) || !present || !dacl) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Present with a null pointer is a null DACL, which is not the same as no DACL at all. Callers
  // need both results to tell them apart.
  const WORD control = ControlOf(descriptor);
  *present = (control & SE_DACL_PRESENT) != 0;
  *dacl = *present ? static_cast<PACL>(PartOf(descriptor, 3)) : nullptr;
  if (defaulted) *defaulted = (control & SE_DACL_DEFAULTED) != 0;
  return TRUE;
}

BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* sacl, LPBOOL defaulted) {
  if (!ValidDescriptorHeader(descriptor) || !present || !sacl) return Fail(ERROR_INVALID_SECURITY_DESCR);
  const WORD control = ControlOf(descriptor);
  *present = (control & SE_SACL_PRESENT) != 0;
  *sacl = *present ? static_cast<PACL>(PartOf(descriptor, 2)) : nullptr;
  if (defaulted) *defaulted = (control & SE_SACL_DEFAULTED) != 0;
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(descriptor);
  if (!d) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Only the pointer is stored, so the SID must live as long as the descriptor uses it. It is not
  // checked here, and null takes the owner away.
  d->Owner = owner;
  d->Control = static_cast<WORD>(defaulted ? d->Control | SE_OWNER_DEFAULTED : d->Control & ~SE_OWNER_DEFAULTED);
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(descriptor);
  if (!d) return Fail(ERROR_INVALID_SECURITY_DESCR);
  d->Group = group;
  d->Control = static_cast<WORD>(defaulted ? d->Control | SE_GROUP_DEFAULTED : d->Control & ~SE_GROUP_DEFAULTED);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(descriptor);
  if (!d) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Both bits are cleared first so that nothing of an earlier call stays behind. Calling with
  // present FALSE after a defaulted DACL leaves neither bit set and a null pointer.
  WORD control = static_cast<WORD>(d->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) control |= SE_DACL_PRESENT;
  if (present && defaulted) control |= SE_DACL_DEFAULTED;
  d->Control = control;
  d->Dacl = present ? dacl : nullptr;
  return TRUE;
}

BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL sacl, BOOL defaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(descriptor);
  if (!d) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // The SACL's two bits are rebuilt in the same way, and the DACL's are left as they were.
  WORD control = static_cast<WORD>(d->Control & ~(SE_SACL_PRESENT | SE_SACL_DEFAULTED));
  if (present) control |= SE_SACL_PRESENT;
  if (present && defaulted) control |= SE_SACL_DEFAULTED;
  d->Control = control;
  d->Sacl = present ? sacl : nullptr;
  return TRUE;
}

BOOL IsValidAcl(PACL acl) {
  CAcl parsed;
  return AclFromCaller(acl, &parsed) == ERROR_SUCCESS;
}

DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old, PACL* result) {
  // No entries with a null array is allowed and yields a copy of the old list in the final order.
  if (!result || (count && !entries)) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  CAcl acl;
  // A null old list means starting from an empty one. The entries are then applied in turn, each
  // to what the earlier ones left.
  if (old) {
    if (DWORD error = AclFromCaller(old, &acl); error != ERROR_SUCCESS) return error;
  }
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& entry = entries[i];
    // In the SID form ptstrName holds a SID pointer and not text; names are refused. One bad entry
    // fails the whole call, and as the work is done on a local list, the caller gets no partial
    // result.
    if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID || !IsValidSid(entry.Trustee.ptstrName))
      return ERROR_INVALID_PARAMETER;
    const SidBytes sid = SidOf(entry.Trustee.ptstrName);
    // Only the low five bits reach the entry: 0x43 becomes 0x03.
    const BYTE flags = static_cast<BYTE>(entry.grfInheritance & 0x1F);
    auto remove_type = [&](BYTE type) {
      std::erase_if(acl.aces, [&](const CAce& ace) { return ace.sid == sid && ace.type == type; });
    };
    switch (entry.grfAccessMode) {
      case NOT_USED_ACCESS:
        break;
      // Replaces what the SID had: one denying and two allowing entries for it become a single
      // allowing one. Entries of other types, such as auditing ones, stay.
      case SET_ACCESS:
        remove_type(ACCESS_ALLOWED_ACE_TYPE);
        remove_type(ACCESS_DENIED_ACE_TYPE);
        acl.aces.push_back(CAce{ACCESS_ALLOWED_ACE_TYPE, flags, entry.grfAccessPermissions, sid});
        break;
      // Adds an entry without merging, so granting the same SID twice leaves two entries.
      case GRANT_ACCESS:
        acl.aces.push_back(CAce{ACCESS_ALLOWED_ACE_TYPE, flags, entry.grfAccessPermissions, sid});
        break;
      case DENY_ACCESS:
        // Each denial goes to the very front, so denials for A and then B end up as B, A. The
        // partition below is stable and keeps that order.
        acl.aces.insert(acl.aces.begin(), CAce{ACCESS_DENIED_ACE_TYPE, flags, entry.grfAccessPermissions, sid});
        break;
      // The access mask of the entry plays no part; every allowing and denying entry of the SID
      // goes.
      case REVOKE_ACCESS:
        remove_type(ACCESS_ALLOWED_ACE_TYPE);
        remove_type(ACCESS_DENIED_ACE_TYPE);
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }
  // Denying entries stay ahead of the allowing ones, as Windows orders them.
  std::stable_partition(acl.aces.begin(), acl.aces.end(),
                        [](const CAce& ace) { return ace.type == ACCESS_DENIED_ACE_TYPE; });
  const std::vector<BYTE> bytes = AclBytes(acl);
  BYTE* copy = LocalCopy(bytes.data(), bytes.size());
  if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
  *result = reinterpret_cast<PACL>(copy);
  return ERROR_SUCCESS;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (!text || !descriptor) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION);
  CDescriptor parsed;
  if (DWORD status = ParseSddl(text, &parsed); status != ERROR_SUCCESS) return Fail(status);
  const std::vector<BYTE> bytes = ToSelfRelative(parsed);
  *descriptor = LocalCopy(bytes.data(), bytes.size());
  if (!*descriptor) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // The size is in bytes and optional, and it is written only on success.
  if (size) *size = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                          SECURITY_INFORMATION parts, LPWSTR* text, PULONG length) {
  if (!descriptor || !text) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1) return Fail(ERROR_UNKNOWN_REVISION);
  CDescriptor parsed;
  if (DWORD status = FromCaller(descriptor, &parsed); status != ERROR_SUCCESS) return Fail(status);
  const std::u16string s = FormatSddl(parsed, parts);
  *text = reinterpret_cast<LPWSTR>(LocalCopy(s.c_str(), (s.size() + 1) * sizeof(WCHAR)));
  if (!*text) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // The length is in characters and counts the terminator.
  if (length) *length = static_cast<ULONG>(s.size() + 1);
  return TRUE;
}

}  // extern "C"
