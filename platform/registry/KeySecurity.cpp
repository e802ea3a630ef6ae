// The security of registry keys: GetSecurityInfo and SetSecurityInfo for
// SE_REGISTRY_KEY, RegGetKeySecurity and RegSetKeySecurity.
//
// Reading the owner, group or DACL needs READ_CONTROL on the handle, the
// SACL ACCESS_SYSTEM_SECURITY; writing the owner or group needs
// WRITE_OWNER, the DACL WRITE_DAC, the SACL ACCESS_SYSTEM_SECURITY. An
// owner other than the caller's own account (or a group it may own
// through) takes SeRestorePrivilege. A change replaces the key's own
// parts only; its subkeys keep theirs.
#include <cstring>
#include <new>

#include "platform/registry/Hives.h"
#include "platform/registry/RegKey.h"
#include "platform/security/Token.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"

namespace win::registry {
namespace {

// Serves four exported calls with two workers: ReadSecurity cuts a key's stored descriptor down to
// the parts asked for, and WriteSecurity merges given parts into the stored one within a single
// write transaction. Both resolve the handle through OpenedKey and compare the rights it was
// granted with those the parts need before the descriptor is read or changed. Descriptors are
// handled as CDescriptor here, and as self-relative bytes in the hive and towards callers. The
// exported calls run their work inside Guarded, which turns exceptions into error codes.
constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                        DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                        LABEL_SECURITY_INFORMATION;

// Rights add up over the parts: owner and SACL together need READ_CONTROL and
// ACCESS_SYSTEM_SECURITY. The label counts with the owner here although it is stored in the SACL,
// which is why Select has to filter that list.
REGSAM RightsToRead(SECURITY_INFORMATION parts) {
  REGSAM rights = 0;
  if (parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
               LABEL_SECURITY_INFORMATION))
    rights |= READ_CONTROL;
  if (parts & SACL_SECURITY_INFORMATION) rights |= ACCESS_SYSTEM_SECURITY;
  return rights;
}

// Unlike reading, the DACL has a right of its own here, and the label goes with WRITE_OWNER rather
// than with the SACL's right.
REGSAM RightsToWrite(SECURITY_INFORMATION parts) {
  REGSAM rights = 0;
  if (parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
    rights |= WRITE_OWNER;
  if (parts & DACL_SECURITY_INFORMATION) rights |= WRITE_DAC;
  if (parts & SACL_SECURITY_INFORMATION) rights |= ACCESS_SYSTEM_SECURITY;
  return rights;
}

// The side is found from the opened key, so both callers keep `key` alive for as long as they use
// it. A handle whose view has no side to carry security gives ERROR_INVALID_HANDLE.
LSTATUS OpenedKey(HANDLE handle, CRegKeyPtr* key, const CHiveKey** side) {
  if (LSTATUS status = KeyFromHandle(reinterpret_cast<HKEY>(handle), key); status != ERROR_SUCCESS) return status;
  *side = SecuritySide(**key);
  return *side ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The parts asked for of a key's descriptor, the rest left out.
security::CDescriptor Select(const security::CDescriptor& full, SECURITY_INFORMATION parts) {
  // Starts empty, so a part that was not asked for stays absent in the result instead of being
  // copied and then cleared.
  security::CDescriptor out;
  if (parts & OWNER_SECURITY_INFORMATION) out.owner = full.owner;
  if (parts & GROUP_SECURITY_INFORMATION) out.group = full.group;
  if (parts & DACL_SECURITY_INFORMATION) {
    out.dacl_present = full.dacl_present;
    out.dacl = full.dacl;
    // The control bits describing a list travel only with that list; without the DACL the caller
    // sees none of its protection or inheritance bits.
    out.control |= full.control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ);
  }
  if (parts & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) {
    out.sacl_present = full.sacl_present;
    out.sacl = full.sacl;
    // A label-only read needed just READ_CONTROL, so the audit entries in the same list must not
    // go out with it. When the SACL itself was asked for, the list stays whole, label entries
    // included.
    if (out.sacl && !(parts & SACL_SECURITY_INFORMATION)) {
      std::erase_if(out.sacl->aces, [](const security::CAce& ace) { return !security::IsLabelAce(ace); });
      out.sacl_present = true;
    }
    if (parts & SACL_SECURITY_INFORMATION)
      out.control |= full.control & (SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED | SE_SACL_AUTO_INHERIT_REQ);
  }
  return out;
}

LSTATUS ReadSecurity(HANDLE handle, SECURITY_INFORMATION parts, std::vector<BYTE>* bytes) {
  CRegKeyPtr key;
  const CHiveKey* side = nullptr;
  if (LSTATUS status = OpenedKey(handle, &key, &side); status != ERROR_SUCCESS) return status;
  // Checked against the handle's rights before the descriptor is read, so a refused caller gets
  // ERROR_ACCESS_DENIED and `bytes` stays untouched.
  if (!key->Allows(RightsToRead(parts))) return ERROR_ACCESS_DENIED;
  security::CDescriptor full;
  if (LSTATUS status = ReadDescriptor(*side, &full); status != ERROR_SUCCESS) return status;
  *bytes = security::ToSelfRelative(Select(full, parts));
  return ERROR_SUCCESS;
}

// Replaces the parts named in `parts` with those of `given`.
LSTATUS WriteSecurity(HANDLE handle, SECURITY_INFORMATION parts, const security::CDescriptor& given) {
  CRegKeyPtr key;
  const CHiveKey* side = nullptr;
  if (LSTATUS status = OpenedKey(handle, &key, &side); status != ERROR_SUCCESS) return status;
  if (!key->Allows(RightsToWrite(parts & kParts))) return ERROR_ACCESS_DENIED;
  // Applies only when an owner is really given: naming the owner part with a null owner changes
  // nothing and needs no privilege.
  if ((parts & OWNER_SECURITY_INFORMATION) && given.owner && !security::MayOwnAs(*given.owner) &&
      !security::PrivilegeEnabled(security::kSeRestore))
    return ERROR_INVALID_OWNER;
  // One write transaction spans reading the old descriptor, merging and storing, so a change made
  // in between by someone else is not overwritten with stale parts. The early returns below skip
  // Commit.
  CHiveTransaction txn(*side->hive, true);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  std::vector<BYTE> bytes;
  if (LSTATUS status = side->hive->Security(side->id, &bytes); status != ERROR_SUCCESS) return status;
  security::CDescriptor d;
  // A key without stored security is no error: `d` stays empty and takes only the given parts.
  // Bytes that are there but do not parse stop the write, as merging into them would lose the
  // parts not named.
  if (!bytes.empty() && security::FromSelfRelative(bytes.data(), bytes.size(), &d) != ERROR_SUCCESS)
    return ERROR_REGISTRY_CORRUPT;
  // A part named without a value keeps what the key has.
  if ((parts & OWNER_SECURITY_INFORMATION) && given.owner) d.owner = given.owner;
  if ((parts & GROUP_SECURITY_INFORMATION) && given.group) d.group = given.group;
  if (parts & DACL_SECURITY_INFORMATION) {
    d.dacl_present = true;  // no list given: no access control, as Windows does
    d.dacl = given.dacl_present ? given.dacl : std::nullopt;
    // Only the protected bit is taken from the given control word; the other bits keep their
    // stored values.
    d.control = static_cast<WORD>((d.control & ~SE_DACL_PROTECTED) | (given.control & SE_DACL_PROTECTED));
  }
  if (parts & PROTECTED_DACL_SECURITY_INFORMATION) d.control |= SE_DACL_PROTECTED;
  if (parts & UNPROTECTED_DACL_SECURITY_INFORMATION) d.control &= static_cast<WORD>(~SE_DACL_PROTECTED);
  if (parts & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) {
    // The SACL holds audit and label entries together, and either kind may be replaced without the
    // other, so the new list is built entry by entry from the stored and the given one.
    security::CAcl merged;
    const bool audit = parts & SACL_SECURITY_INFORMATION, label = parts & LABEL_SECURITY_INFORMATION;
    for (const security::CDescriptor* from : {static_cast<const security::CDescriptor*>(&d), &given}) {
      if (!from->sacl) continue;
      for (const security::CAce& ace : from->sacl->aces) {
        const bool is_label = security::IsLabelAce(ace);
        const bool from_given = from == &given;
        // An entry is taken from the given list if its kind is being replaced, else from the
        // stored list. With only the label named, a stored audit entry passes (false == false), a
        // stored label entry is dropped (true == false), a given label entry passes, and a given
        // audit entry is dropped.
        if ((is_label ? label : audit) == from_given) merged.aces.push_back(ace);
      }
    }
    // An empty merged list still counts as present if the caller gave an empty SACL or the key had
    // one before.
    d.sacl_present = !merged.aces.empty() || (audit && given.sacl_present) || d.sacl_present;
    // Moved in only after the loop, which still reads the stored list through a pointer to `d`.
    d.sacl = std::move(merged);
  }
  if (LSTATUS status = side->hive->SetSecurity(side->id, security::ToSelfRelative(d)); status != ERROR_SUCCESS)
    return status;
  return txn.Commit();
}

// Nothing may be thrown through the extern "C" functions. The result is cast to DWORD for the two
// SecurityInfo calls; the Reg calls cast it back to LSTATUS.
template <typename Fn>
DWORD Guarded(Fn&& fn) {
  try {
    return static_cast<DWORD>(fn());
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace
}  // namespace win::registry

using namespace win::registry;

extern "C" {

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_REGISTRY_KEY) return ERROR_INVALID_PARAMETER;
  // The parts point into the descriptor: whoever wants a part takes the descriptor too.
  if (!descriptor && (owner || group || dacl || sacl)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    std::vector<BYTE> bytes;
    if (LSTATUS status = ReadSecurity(handle, parts, &bytes); status != ERROR_SUCCESS) return status;
    // The block passes to the caller, who frees it with LocalFree. The descriptor is
    // self-relative, so the owner, group and list pointers set below point into this block and end
    // with it.
    auto* block = static_cast<BYTE*>(LocalAlloc(0, bytes.size()));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(block, bytes.data(), bytes.size());
    BOOL present = FALSE;
    // Each output the caller passed is cleared first, so a part not named in `parts` comes back
    // null rather than unset.
    if (owner) {
      *owner = nullptr;
      if (parts & OWNER_SECURITY_INFORMATION) GetSecurityDescriptorOwner(block, owner, nullptr);
    }
    if (group) {
      *group = nullptr;
      if (parts & GROUP_SECURITY_INFORMATION) GetSecurityDescriptorGroup(block, group, nullptr);
    }
    if (dacl) {
      *dacl = nullptr;
      if (parts & DACL_SECURITY_INFORMATION) GetSecurityDescriptorDacl(block, &present, dacl, nullptr);
    }
    if (sacl) {
      *sacl = nullptr;
      if (parts & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
        GetSecurityDescriptorSacl(block, &present, sacl, nullptr);
    }
    // A null `descriptor` gets this far only when no part pointer was passed either; the call then
    // just tells whether the read succeeds, and the block is freed.
    if (descriptor)
      *descriptor = block;
    else
      LocalFree(block);
    return ERROR_SUCCESS;
  });
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID owner, PSID group, PACL dacl,
                      PACL sacl) {
  if (type != SE_REGISTRY_KEY) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    // The parts as an absolute descriptor, read through the one parser.
    SECURITY_DESCRIPTOR absolute{};
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    // An absolute descriptor refers to the caller's SIDs and lists by pointer, so these must stay
    // valid until FromCaller has read them. A null owner or group is left unset, and WriteSecurity
    // then keeps the stored one.
    if ((parts & OWNER_SECURITY_INFORMATION) && owner) SetSecurityDescriptorOwner(&absolute, owner, FALSE);
    if ((parts & GROUP_SECURITY_INFORMATION) && group) SetSecurityDescriptorGroup(&absolute, group, FALSE);
    if (parts & DACL_SECURITY_INFORMATION) SetSecurityDescriptorDacl(&absolute, dacl != nullptr, dacl, FALSE);
    if (parts & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
      SetSecurityDescriptorSacl(&absolute, sacl != nullptr, sacl, FALSE);
    win::security::CDescriptor given;
    if (DWORD error = win::security::FromCaller(&absolute, &given); error != ERROR_SUCCESS)
      return static_cast<LSTATUS>(error);
    return WriteSecurity(handle, parts, given);
  });
}

LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  return static_cast<LSTATUS>(Guarded([&]() -> LSTATUS {
    std::vector<BYTE> bytes;
    if (LSTATUS status = ReadSecurity(reinterpret_cast<HANDLE>(key), parts, &bytes); status != ERROR_SUCCESS)
      return status;
    const DWORD need = static_cast<DWORD>(bytes.size());
    // A null buffer or a short one gets the needed size and ERROR_INSUFFICIENT_BUFFER, with
    // nothing copied. For 120 bytes and *size 100, *size becomes 120 and the caller can repeat the
    // call.
    if (!descriptor || *size < need) {
      *size = need;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(descriptor, bytes.data(), need);
    *size = need;
    return ERROR_SUCCESS;
  }));
}

LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) return ERROR_INVALID_PARAMETER;
  return static_cast<LSTATUS>(Guarded([&]() -> LSTATUS {
    win::security::CDescriptor given;
    // The caller's descriptor is parsed before the key is looked up, so a malformed one fails with
    // the parser's error and the hive is not touched.
    if (DWORD error = win::security::FromCaller(descriptor, &given); error != ERROR_SUCCESS)
      return static_cast<LSTATUS>(error);
    return WriteSecurity(reinterpret_cast<HANDLE>(key), parts, given);
  }));
}

}  // extern "C"
