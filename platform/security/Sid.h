// Security identifiers as bytes (the binary SID layout), their text form
// "S-1-5-32-544", the two-letter names SDDL gives well-known ones, and the
// accounts of the machine they stand for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace win::security {

using SidBytes = std::vector<BYTE>;

// The length of the SID at `data` when it is well formed within `limit`
// bytes, else 0.
std::size_t SidLength(const BYTE* data, std::size_t limit);
// "S-1-…" (any case of the S) or a two-letter SDDL name; nullopt when not a SID.
std::optional<SidBytes> ParseSid(std::u16string_view text);
std::u16string SidText(const SidBytes& sid);
// The two-letter SDDL name of a well-known SID, or empty.
std::u16string SidAlias(const SidBytes& sid);
SidBytes SidFromText(std::u16string_view text);  // for constants known to be valid

// Well-known SIDs the platform decides with.
const SidBytes& LocalSystemSid();     // S-1-5-18
const SidBytes& AdministratorsSid();  // S-1-5-32-544
const SidBytes& UsersSid();           // S-1-5-32-545
const SidBytes& EveryoneSid();        // S-1-1-0
const SidBytes& CreatorOwnerSid();    // S-1-3-0
const SidBytes& CreatorGroupSid();    // S-1-3-1
// The account a host user is (win::IdentityOfUid), and its "None" group.
SidBytes AccountSid(unsigned uid);
SidBytes NoneGroupSid();

// "DOMAIN" and "name" of a SID, with its kind (a SID_NAME_USE value); false
// when no account has it.
bool AccountOfSid(const SidBytes& sid, std::u16string* domain, std::u16string* name, int* use);
// The host user a SID names, when it names one (LocalSystem is root).
std::optional<unsigned> UidOfSid(const SidBytes& sid);

}  // namespace win::security
