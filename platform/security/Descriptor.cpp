// Security descriptors: binary forms, the access check and inheritance
// (see Descriptor.h).
#include "platform/security/Descriptor.h"

#include <cstring>

#include "win/errors.h"

namespace win::security {
namespace {

constexpr std::size_t kRelativeHeader = 20;
constexpr std::size_t kAclHeader = 8;
constexpr std::size_t kAceFixed = 8;  // header and mask before the SID
// A caller's self-relative descriptor carries no size: it is read as far as
// its own offsets and lengths say, never further than this.
constexpr std::size_t kCallerDescriptorLimit = 1u << 20;

WORD ReadWord(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}
DWORD ReadDword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutWord(std::vector<BYTE>* out, WORD v) {
  out->push_back(static_cast<BYTE>(v));
  out->push_back(static_cast<BYTE>(v >> 8));
}
void PutDword(std::vector<BYTE>* out, DWORD v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<BYTE>(v >> shift));
}
void SetDwordAt(std::vector<BYTE>* out, std::size_t at, DWORD v) { std::memcpy(out->data() + at, &v, 4); }

bool KnownAceType(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE || type == SYSTEM_AUDIT_ACE_TYPE ||
         type == SYSTEM_ALARM_ACE_TYPE || type == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
}

DWORD ParseAcl(const BYTE* data, std::size_t limit, CAcl* acl) {
  if (limit < kAclHeader) return ERROR_INVALID_ACL;
  const BYTE revision = data[0];
  const std::size_t size = ReadWord(data + 2);
  const std::size_t count = ReadWord(data + 4);
  if (revision < ACL_REVISION || revision > ACL_REVISION_DS || size < kAclHeader || size > limit)
    return ERROR_INVALID_ACL;
  acl->revision = revision;
  acl->aces.clear();
  std::size_t at = kAclHeader;
  for (std::size_t i = 0; i < count; ++i) {
    if (size - at < kAceFixed) return ERROR_INVALID_ACL;
    const BYTE* ace = data + at;
    const std::size_t ace_size = ReadWord(ace + 2);
    if (ace_size < kAceFixed || ace_size > size - at || !KnownAceType(ace[0])) return ERROR_INVALID_ACL;
    const std::size_t sid_length = SidLength(ace + kAceFixed, ace_size - kAceFixed);
    if (sid_length == 0) return ERROR_INVALID_ACL;
    CAce entry;
    entry.type = ace[0];
    entry.flags = ace[1];
    entry.mask = ReadDword(ace + 4);
    entry.sid.assign(ace + kAceFixed, ace + kAceFixed + sid_length);
    acl->aces.push_back(std::move(entry));
    at += ace_size;
  }
  return ERROR_SUCCESS;
}

DWORD ParseSidAt(const BYTE* data, std::size_t size, DWORD offset, std::optional<SidBytes>* sid) {
  sid->reset();
  if (offset == 0) return ERROR_SUCCESS;
  if (offset < kRelativeHeader || offset >= size) return ERROR_INVALID_SECURITY_DESCR;
  const std::size_t length = SidLength(data + offset, size - offset);
  if (length == 0) return ERROR_INVALID_SECURITY_DESCR;
  *sid = SidBytes(data + offset, data + offset + length);
  return ERROR_SUCCESS;
}

DWORD ParseAclAt(const BYTE* data, std::size_t size, DWORD offset, bool present, bool* out_present,
                 std::optional<CAcl>* acl) {
  *out_present = present;
  acl->reset();
  if (!present || offset == 0) return ERROR_SUCCESS;
  if (offset < kRelativeHeader || offset >= size) return ERROR_INVALID_SECURITY_DESCR;
  CAcl parsed;
  if (DWORD status = ParseAcl(data + offset, size - offset, &parsed); status != ERROR_SUCCESS) return status;
  *acl = std::move(parsed);
  return ERROR_SUCCESS;
}

bool IsCreator(const SidBytes& sid) { return sid == CreatorOwnerSid() || sid == CreatorGroupSid(); }

// The entries a child container takes from one list of its parent.
std::vector<CAce> InheritedAces(const CAcl& parent, const SidBytes& owner, const SidBytes& group) {
  std::vector<CAce> out;
  for (const CAce& ace : parent.aces) {
    const BYTE audit = ace.flags & (SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG);
    if (ace.flags & CONTAINER_INHERIT_ACE) {
      const bool stops = ace.flags & NO_PROPAGATE_INHERIT_ACE;
      BYTE flags = static_cast<BYTE>((ace.flags & ~INHERIT_ONLY_ACE) | INHERITED_ACE);
      if (stops) flags &= static_cast<BYTE>(~(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE));
      if (IsCreator(ace.sid)) {
        CAce effective = ace;
        effective.sid = ace.sid == CreatorOwnerSid() ? owner : group;
        effective.flags = static_cast<BYTE>(INHERITED_ACE | audit);
        out.push_back(std::move(effective));
        if (!stops) {
          CAce carried = ace;
          carried.flags = static_cast<BYTE>(flags | INHERIT_ONLY_ACE);
          out.push_back(std::move(carried));
        }
        continue;
      }
      CAce child = ace;
      child.flags = flags;
      out.push_back(std::move(child));
    } else if ((ace.flags & OBJECT_INHERIT_ACE) && !(ace.flags & NO_PROPAGATE_INHERIT_ACE)) {
      // Meant for objects below: carried along, in effect on none of the containers.
      CAce carried = ace;
      carried.flags = static_cast<BYTE>(OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE | audit);
      out.push_back(std::move(carried));
    }
  }
  return out;
}

}  // namespace

std::size_t AclLengthAt(const BYTE* data, std::size_t limit) {
  CAcl acl;
  if (!data || ParseAcl(data, limit, &acl) != ERROR_SUCCESS) return 0;
  return ReadWord(data + 2);
}

std::vector<BYTE> AclBytes(const CAcl& acl) {
  std::vector<BYTE> out = {acl.revision, 0, 0, 0};
  PutWord(&out, static_cast<WORD>(acl.aces.size()));
  PutWord(&out, 0);
  for (const CAce& ace : acl.aces) {
    out.push_back(ace.type);
    out.push_back(ace.flags);
    PutWord(&out, static_cast<WORD>(kAceFixed + ace.sid.size()));
    PutDword(&out, ace.mask);
    out.insert(out.end(), ace.sid.begin(), ace.sid.end());
  }
  const WORD size = static_cast<WORD>(out.size());
  std::memcpy(out.data() + 2, &size, 2);
  return out;
}

std::vector<BYTE> ToSelfRelative(const CDescriptor& d) {
  WORD control = static_cast<WORD>((d.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT)) | SE_SELF_RELATIVE);
  if (d.dacl_present) control |= SE_DACL_PRESENT;
  if (d.sacl_present) control |= SE_SACL_PRESENT;
  std::vector<BYTE> out = {static_cast<BYTE>(SECURITY_DESCRIPTOR_REVISION), 0};
  PutWord(&out, control);
  out.resize(kRelativeHeader, 0);
  // The parts in the order Windows lays them out: SACL, DACL, owner, group.
  if (d.sacl_present && d.sacl) {
    SetDwordAt(&out, 12, static_cast<DWORD>(out.size()));
    const std::vector<BYTE> acl = AclBytes(*d.sacl);
    out.insert(out.end(), acl.begin(), acl.end());
  }
  if (d.dacl_present && d.dacl) {
    SetDwordAt(&out, 16, static_cast<DWORD>(out.size()));
    const std::vector<BYTE> acl = AclBytes(*d.dacl);
    out.insert(out.end(), acl.begin(), acl.end());
  }
  if (d.owner) {
    SetDwordAt(&out, 4, static_cast<DWORD>(out.size()));
    out.insert(out.end(), d.owner->begin(), d.owner->end());
  }
  if (d.group) {
    SetDwordAt(&out, 8, static_cast<DWORD>(out.size()));
    out.insert(out.end(), d.group->begin(), d.group->end());
  }
  return out;
}

DWORD FromSelfRelative(const BYTE* data, std::size_t size, CDescriptor* d) {
  if (!data || size < kRelativeHeader || data[0] != SECURITY_DESCRIPTOR_REVISION) return ERROR_INVALID_SECURITY_DESCR;
  const WORD control = ReadWord(data + 2);
  if (!(control & SE_SELF_RELATIVE)) return ERROR_INVALID_SECURITY_DESCR;
  CDescriptor out;
  out.control = static_cast<WORD>(control & ~(SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT));
  if (DWORD s = ParseSidAt(data, size, ReadDword(data + 4), &out.owner); s != ERROR_SUCCESS) return s;
  if (DWORD s = ParseSidAt(data, size, ReadDword(data + 8), &out.group); s != ERROR_SUCCESS) return s;
  if (DWORD s = ParseAclAt(data, size, ReadDword(data + 12), control & SE_SACL_PRESENT, &out.sacl_present, &out.sacl);
      s != ERROR_SUCCESS)
    return s;
  if (DWORD s = ParseAclAt(data, size, ReadDword(data + 16), control & SE_DACL_PRESENT, &out.dacl_present, &out.dacl);
      s != ERROR_SUCCESS)
    return s;
  *d = std::move(out);
  return ERROR_SUCCESS;
}

DWORD AclFromCaller(const ACL* acl, CAcl* out) {
  if (!acl) return ERROR_INVALID_ACL;
  const auto* bytes = reinterpret_cast<const BYTE*>(acl);
  return ParseAcl(bytes, ReadWord(bytes + 2), out);
}

DWORD FromCaller(PSECURITY_DESCRIPTOR descriptor, CDescriptor* out) {
  if (!descriptor) return ERROR_INVALID_SECURITY_DESCR;
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return ERROR_INVALID_SECURITY_DESCR;
  const WORD control = ReadWord(bytes + 2);
  if (control & SE_SELF_RELATIVE) return FromSelfRelative(bytes, kCallerDescriptorLimit, out);
  const auto* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
  CDescriptor d;
  d.control = static_cast<WORD>(control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT));
  for (auto [sid, field] : {std::pair{absolute->Owner, &d.owner}, std::pair{absolute->Group, &d.group}}) {
    if (!sid) continue;
    const auto* p = static_cast<const BYTE*>(sid);
    const std::size_t length = SidLength(p, SECURITY_MAX_SID_SIZE);
    if (length == 0) return ERROR_INVALID_SID;
    *field = SidBytes(p, p + length);
  }
  d.dacl_present = control & SE_DACL_PRESENT;
  d.sacl_present = control & SE_SACL_PRESENT;
  if (d.dacl_present && absolute->Dacl) {
    CAcl acl;
    if (DWORD s = AclFromCaller(absolute->Dacl, &acl); s != ERROR_SUCCESS) return s;
    d.dacl = std::move(acl);
  }
  if (d.sacl_present && absolute->Sacl) {
    CAcl acl;
    if (DWORD s = AclFromCaller(absolute->Sacl, &acl); s != ERROR_SUCCESS) return s;
    d.sacl = std::move(acl);
  }
  *out = std::move(d);
  return ERROR_SUCCESS;
}

bool IsLabelAce(const CAce& ace) { return ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE; }

bool CCaller::Has(const SidBytes& sid) const {
  if (sid == user) return true;
  for (const SidBytes& g : groups)
    if (sid == g) return true;
  return false;
}

ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping) {
  ACCESS_MASK out = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (mask & GENERIC_READ) out |= mapping.GenericRead;
  if (mask & GENERIC_WRITE) out |= mapping.GenericWrite;
  if (mask & GENERIC_EXECUTE) out |= mapping.GenericExecute;
  if (mask & GENERIC_ALL) out |= mapping.GenericAll;
  return out;
}

DWORD AccessCheck(const CDescriptor& d, const CCaller& caller, ACCESS_MASK desired, const GENERIC_MAPPING& mapping,
                  bool backup_restore, ACCESS_MASK* granted_out) {
  desired = MapGeneric(desired, mapping);
  const bool maximum = desired & MAXIMUM_ALLOWED;
  desired &= ~MAXIMUM_ALLOWED;
  const ACCESS_MASK everything = mapping.GenericAll | STANDARD_RIGHTS_REQUIRED;
  ACCESS_MASK granted = 0;
  // Rights that privileges give come first: no entry of the list takes them away.
  if (desired & ACCESS_SYSTEM_SECURITY) {
    if (!caller.security) return ERROR_PRIVILEGE_NOT_HELD;
    granted |= ACCESS_SYSTEM_SECURITY;
  }
  if (caller.take_ownership) granted |= WRITE_OWNER;
  if (backup_restore && caller.backup) granted |= mapping.GenericRead | READ_CONTROL;
  if (backup_restore && caller.restore) granted |= mapping.GenericWrite | WRITE_DAC | WRITE_OWNER | DELETE;
  if (d.owner && caller.Has(*d.owner)) granted |= READ_CONTROL | WRITE_DAC;
  if (!d.dacl_present || !d.dacl) {
    granted |= everything;
  } else {
    ACCESS_MASK denied = 0;
    for (const CAce& ace : d.dacl->aces) {
      if ((ace.flags & INHERIT_ONLY_ACE) || !caller.Has(ace.sid)) continue;
      const ACCESS_MASK rights = MapGeneric(ace.mask, mapping);
      if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
        granted |= rights & ~denied;
      else if (ace.type == ACCESS_DENIED_ACE_TYPE)
        denied |= rights & ~granted;
    }
  }
  if (maximum) {
    granted &= everything | ACCESS_SYSTEM_SECURITY;
    if ((desired & ~granted) != 0 || (granted == 0 && desired == 0)) return ERROR_ACCESS_DENIED;
    *granted_out = granted;
    return ERROR_SUCCESS;
  }
  if ((desired & ~granted) != 0) return ERROR_ACCESS_DENIED;
  *granted_out = desired;
  return ERROR_SUCCESS;
}

CDescriptor InheritForChild(const CDescriptor& parent, const SidBytes& owner, const SidBytes& group) {
  CDescriptor child;
  child.owner = owner;
  child.group = group;
  child.dacl_present = true;
  CAcl dacl;
  if (parent.dacl_present && parent.dacl) dacl.aces = InheritedAces(*parent.dacl, owner, group);
  if (dacl.aces.empty()) {
    // Nothing to inherit: the creator's default list.
    dacl.aces.push_back(CAce{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, owner});
    if (owner != LocalSystemSid()) dacl.aces.push_back(CAce{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, LocalSystemSid()});
  }
  child.dacl = std::move(dacl);
  if (parent.control & SE_DACL_AUTO_INHERITED) child.control |= SE_DACL_AUTO_INHERITED;
  if (parent.sacl_present && parent.sacl) {
    CAcl sacl;
    sacl.aces = InheritedAces(*parent.sacl, owner, group);
    if (!sacl.aces.empty()) {
      child.sacl_present = true;
      child.sacl = std::move(sacl);
    }
  }
  return child;
}

}  // namespace win::security
