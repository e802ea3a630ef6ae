// SIDs: binary layout, text form and the machine's accounts (see Sid.h).
#include "platform/security/Sid.h"

#include <pwd.h>

#include <cstring>

#include "win/prefix.h"
#include "win/text.h"

namespace win::security {
namespace {

// Converts SIDs between packed bytes, "S-1-…" text and the host's users. ParseSid builds the bytes
// and SidText turns them back into text; the lookups by alias, account or user then compare that
// text and not the bytes. What is particular to this machine derives from IdentityOfUid: its SID
// text gives the machine part, to which fixed numbers or 1000 plus the uid are added. The shared
// constants are built on first use and do not change afterwards.
constexpr std::size_t kMaxSubAuthorities = 15;

// The table is read both ways. ParseSid looks here only for texts of two characters, so an alias
// must have exactly two, and SidAlias compares the sid text exactly, so it must be spelled as
// SidText writes it.
struct CAlias {
  const char16_t* alias;
  const char16_t* sid;
};

// The SDDL names of well-known SIDs.
constexpr CAlias kAliases[] = {
    {u"AN", u"S-1-5-7"},      {u"AO", u"S-1-5-32-548"}, {u"AU", u"S-1-5-11"},     {u"BA", u"S-1-5-32-544"},
    {u"BG", u"S-1-5-32-546"}, {u"BO", u"S-1-5-32-551"}, {u"BU", u"S-1-5-32-545"}, {u"CG", u"S-1-3-1"},
    {u"CO", u"S-1-3-0"},      {u"ED", u"S-1-5-9"},      {u"IU", u"S-1-5-4"},      {u"LS", u"S-1-5-19"},
    {u"NO", u"S-1-5-32-556"}, {u"NS", u"S-1-5-20"},     {u"NU", u"S-1-5-2"},      {u"OW", u"S-1-3-4"},
    {u"PO", u"S-1-5-32-550"}, {u"PS", u"S-1-5-10"},     {u"PU", u"S-1-5-32-547"}, {u"RC", u"S-1-5-12"},
    {u"RD", u"S-1-5-32-555"}, {u"RE", u"S-1-5-32-552"}, {u"RU", u"S-1-5-32-554"}, {u"SO", u"S-1-5-32-549"},
    {u"SU", u"S-1-5-6"},      {u"SY", u"S-1-5-18"},     {u"WD", u"S-1-1-0"},      {u"LW", u"S-1-16-4096"},
    {u"ME", u"S-1-16-8192"},  {u"HI", u"S-1-16-12288"}, {u"SI", u"S-1-16-16384"}, {u"AC", u"S-1-15-2-1"},
};

// Names of well-known SIDs for LookupAccountSidW: domain, name, kind.
struct CWellKnown {
  // Compared as text with SidText's result, so it needs the same spelling: capital S and decimal
  // numbers.
  const char16_t* sid;
  const char16_t* domain;
  const char16_t* name;
  int use;
};
// Values of SID_NAME_USE, handed to the caller as they are. kAlias is the kind for local groups
// and has nothing to do with CAlias.
constexpr int kWellKnownGroup = 5, kAlias = 4, kLabel = 10;
constexpr CWellKnown kWellKnown[] = {
    {u"S-1-1-0", u"", u"Everyone", kWellKnownGroup},
    {u"S-1-2-0", u"", u"LOCAL", kWellKnownGroup},
    {u"S-1-3-0", u"", u"CREATOR OWNER", kWellKnownGroup},
    {u"S-1-3-1", u"", u"CREATOR GROUP", kWellKnownGroup},
    {u"S-1-3-4", u"", u"OWNER RIGHTS", kWellKnownGroup},
    {u"S-1-5-2", u"NT AUTHORITY", u"NETWORK", kWellKnownGroup},
    {u"S-1-5-4", u"NT AUTHORITY", u"INTERACTIVE", kWellKnownGroup},
    {u"S-1-5-6", u"NT AUTHORITY", u"SERVICE", kWellKnownGroup},
    {u"S-1-5-7", u"NT AUTHORITY", u"ANONYMOUS LOGON", kWellKnownGroup},
    {u"S-1-5-10", u"NT AUTHORITY", u"SELF", kWellKnownGroup},
    {u"S-1-5-11", u"NT AUTHORITY", u"Authenticated Users", kWellKnownGroup},
    {u"S-1-5-12", u"NT AUTHORITY", u"RESTRICTED", kWellKnownGroup},
    {u"S-1-5-18", u"NT AUTHORITY", u"SYSTEM", kWellKnownGroup},
    {u"S-1-5-19", u"NT AUTHORITY", u"LOCAL SERVICE", kWellKnownGroup},
    {u"S-1-5-20", u"NT AUTHORITY", u"NETWORK SERVICE", kWellKnownGroup},
    {u"S-1-5-32-544", u"BUILTIN", u"Administrators", kAlias},
    {u"S-1-5-32-545", u"BUILTIN", u"Users", kAlias},
    {u"S-1-5-32-546", u"BUILTIN", u"Guests", kAlias},
    {u"S-1-5-32-547", u"BUILTIN", u"Power Users", kAlias},
    {u"S-1-5-32-551", u"BUILTIN", u"Backup Operators", kAlias},
    {u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", u"NT SERVICE", u"TrustedInstaller",
     kWellKnownGroup},
    {u"S-1-16-4096", u"Mandatory Label", u"Low Mandatory Level", kLabel},
    {u"S-1-16-8192", u"Mandatory Label", u"Medium Mandatory Level", kLabel},
    {u"S-1-16-12288", u"Mandatory Label", u"High Mandatory Level", kLabel},
    {u"S-1-16-16384", u"Mandatory Label", u"System Mandatory Level", kLabel},
};

// An ordinary account's last number is this plus its uid, so uid 501 ends in 1501.
constexpr DWORD kFirstUserRid = 1000;
constexpr DWORD kNoneGroupRid = 513;

// Takes decimal digits, or hex after "0x", with no sign or blanks. A bare "0x" is too short to
// count as hex and then fails on the x.
bool ParseNumber(std::u16string_view text, std::uint64_t limit, std::uint64_t* value) {
  if (text.empty()) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t v = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Testing after each digit also prevents overflow: the largest limit used is 48 bits, so one
    // more digit always fits in 64.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

// The machine part of the accounts' SIDs ("S-1-5-21-a-b-c").
std::u16string MachineDomainSid() {
  // Uid 1 serves only as a sample. Root would not do, since UidOfSid ties it to S-1-5-18, which
  // has no machine part. Cutting at the last dash turns "S-1-5-21-a-b-c-1001" into
  // "S-1-5-21-a-b-c".
  const std::u16string any = IdentityOfUid(1).sid;
  return any.substr(0, any.rfind(u'-'));
}

}  // namespace

std::size_t SidLength(const BYTE* data, std::size_t limit) {
  // The limit is tested before the first two bytes are read. A count of zero sub-authorities is
  // accepted.
  if (!data || limit < 8 || data[0] != 1 || data[1] > kMaxSubAuthorities) return 0;
  // Eight bytes of header and four for each sub-authority: S-1-5-32-544 has two and takes 16.
  // Bytes beyond that are ignored.
  const std::size_t length = 8 + 4 * static_cast<std::size_t>(data[1]);
  return length <= limit ? length : 0;
}

std::optional<SidBytes> ParseSid(std::u16string_view text) {
  if (text.size() == 2) {
    // The names match in capitals only. The call to itself goes one level deep, because the
    // table's texts are longer than two characters.
    for (const CAlias& a : kAliases)
      if (text == a.alias) return ParseSid(a.sid);
    // These two depend on the machine, so they cannot be in the constant table, and SidAlias does
    // not give them back.
    if (text == u"LA" || text == u"LG") return ParseSid(MachineDomainSid() + (text == u"LA" ? u"-500" : u"-501"));
    return std::nullopt;
  }
  if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return std::nullopt;
  std::vector<std::u16string_view> parts;
  std::size_t start = 2;
  // "S-1-5-32-544" splits into 1, 5, 32 and 544. Two dashes in a row leave an empty piece, which
  // is refused later, by the revision test or by ParseNumber.
  while (true) {
    std::size_t end = text.find(u'-', start);
    parts.push_back(text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  // The first two pieces are the revision and the authority, so at most 17 pieces leave room for
  // 15 sub-authorities.
  if (parts.size() < 2 || parts.size() > 2 + kMaxSubAuthorities || parts[0] != u"1") return std::nullopt;
  std::uint64_t authority = 0;
  if (!ParseNumber(parts[1], 0xFFFFFFFFFFFFull, &authority)) return std::nullopt;
  SidBytes sid = {1, static_cast<BYTE>(parts.size() - 2)};
  // The authority is stored high byte first and the sub-authorities low byte first: 1000 is 0x3E8
  // and becomes E8 03 00 00.
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<BYTE>(authority >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::uint64_t sub = 0;
    if (!ParseNumber(parts[i], 0xFFFFFFFFull, &sub)) return std::nullopt;
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<BYTE>(sub >> shift));
  }
  return sid;
}

std::u16string SidText(const SidBytes& sid) {
  if (SidLength(sid.data(), sid.size()) == 0) return u"";
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[static_cast<std::size_t>(i)];
  std::string text = "S-1-";
  // An authority that does not fit in 32 bits is written as twelve hex digits, 2^32 as
  // 0x000100000000, which ParseNumber reads back.
  if (authority >> 32) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  } else {
    text += std::to_string(authority);
  }
  for (std::size_t i = 0; i < sid[1]; ++i) {
    DWORD sub = 0;
    // The four bytes are taken as a number in host order, which relies on a little-endian host.
    std::memcpy(&sub, sid.data() + 8 + 4 * i, 4);
    text += "-" + std::to_string(sub);
  }
  return FromUtf8(text);
}

// A malformed SID has empty text, which matches no entry, so it gives an empty alias as an
// unlisted SID does.
std::u16string SidAlias(const SidBytes& sid) {
  const std::u16string text = SidText(sid);
  for (const CAlias& a : kAliases)
    if (text == a.sid) return a.alias;
  return u"";
}

// Text that does not parse gives an empty SID and no error.
SidBytes SidFromText(std::u16string_view text) { return ParseSid(text).value_or(SidBytes{}); }

const SidBytes& LocalSystemSid() {
  // Built on the first call, by one thread even when several arrive together, so other static
  // objects can use it whatever their order of construction.
  static const SidBytes sid = SidFromText(u"S-1-5-18");
  return sid;
}
const SidBytes& AdministratorsSid() {
  static const SidBytes sid = SidFromText(u"S-1-5-32-544");
  return sid;
}
const SidBytes& UsersSid() {
  static const SidBytes sid = SidFromText(u"S-1-5-32-545");
  return sid;
}
const SidBytes& EveryoneSid() {
  static const SidBytes sid = SidFromText(u"S-1-1-0");
  return sid;
}
const SidBytes& CreatorOwnerSid() {
  static const SidBytes sid = SidFromText(u"S-1-3-0");
  return sid;
}
const SidBytes& CreatorGroupSid() {
  static const SidBytes sid = SidFromText(u"S-1-3-1");
  return sid;
}

SidBytes AccountSid(unsigned uid) { return SidFromText(IdentityOfUid(uid).sid); }
SidBytes NoneGroupSid() { return SidFromText(MachineDomainSid() + u"-" + FromUtf8(std::to_string(kNoneGroupRid))); }

std::optional<unsigned> UidOfSid(const SidBytes& sid) {
  const std::u16string text = SidText(sid);
  if (text == u"S-1-5-18") return 0u;
  // The closing dash belongs to the prefix; without it a machine part ending in -12 would also
  // match one ending in -123.
  const std::u16string machine = MachineDomainSid() + u"-";
  if (text.size() <= machine.size() || text.compare(0, machine.size(), machine) != 0) return std::nullopt;
  std::uint64_t rid = 0;
  // Numbers below 1000, such as 500 or 513, belong to built-in accounts and groups and name no
  // host user.
  if (!ParseNumber(std::u16string_view(text).substr(machine.size()), 0xFFFFFFFFull, &rid) || rid < kFirstUserRid)
    return std::nullopt;
  const unsigned uid = static_cast<unsigned>(rid - kFirstUserRid);
  if (uid == 0) return std::nullopt;  // root is LocalSystem, never an ordinary account
  return uid;
}

bool AccountOfSid(const SidBytes& sid, std::u16string* domain, std::u16string* name, int* use) {
  const std::u16string text = SidText(sid);
  if (text.empty()) return false;
  // The table comes before the host's users, so S-1-5-18 is answered as SYSTEM and not as root.
  for (const CWellKnown& w : kWellKnown) {
    if (text != w.sid) continue;
    *domain = w.domain;
    *name = w.name;
    *use = w.use;
    return true;
  }
  std::optional<unsigned> uid = UidOfSid(sid);
  if (!uid) return false;
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the entry lie in this buffer, so the name is copied before returning. A user
  // record too large for it counts as not found.
  char buffer[4096];
  if (::getpwuid_r(*uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return false;
  domain->clear();  // the computer's name, filled in by the caller
  *name = FromUtf8(found->pw_name);
  *use = 1;  // SidTypeUser
  return true;
}

}  // namespace win::security
