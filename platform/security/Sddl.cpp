// SDDL text (see Sddl.h). Rights print as one of the named sets when they
// are exactly one (KA, GA ...), else as named bits when every bit has a
// name, else in hexadecimal.
#include "platform/security/Sddl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "win/errors.h"
#include "win/text.h"

namespace win::security {
namespace {

struct CName {
  const char16_t* name;
  DWORD value;
};

constexpr CName kAceTypes[] = {{u"A", ACCESS_ALLOWED_ACE_TYPE},
                               {u"D", ACCESS_DENIED_ACE_TYPE},
                               {u"AU", SYSTEM_AUDIT_ACE_TYPE},
                               {u"AL", SYSTEM_ALARM_ACE_TYPE},
                               {u"ML", SYSTEM_MANDATORY_LABEL_ACE_TYPE}};
constexpr CName kAceFlags[] = {
    {u"OI", OBJECT_INHERIT_ACE},    {u"CI", CONTAINER_INHERIT_ACE}, {u"NP", NO_PROPAGATE_INHERIT_ACE},
    {u"IO", INHERIT_ONLY_ACE},      {u"ID", INHERITED_ACE},         {u"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {u"FA", FAILED_ACCESS_ACE_FLAG}};
// Whole sets first: an exact match prints as the set.
constexpr CName kRightSets[] = {{u"GA", GENERIC_ALL},     {u"GR", GENERIC_READ}, {u"GW", GENERIC_WRITE},
                                {u"GX", GENERIC_EXECUTE}, {u"KA", 0xF003F},      {u"KR", 0x20019},
                                {u"KW", 0x20006},         {u"KX", 0x20019},      {u"FA", 0x1F01FF},
                                {u"FR", 0x120089},        {u"FW", 0x120116},     {u"FX", 0x1200A0}};
constexpr CName kRightBits[] = {
    {u"GA", GENERIC_ALL},  {u"GR", GENERIC_READ}, {u"GW", GENERIC_WRITE}, {u"GX", GENERIC_EXECUTE},
    {u"RC", READ_CONTROL}, {u"SD", DELETE},       {u"WD", WRITE_DAC},     {u"WO", WRITE_OWNER},
    {u"RP", 0x10},         {u"WP", 0x20},         {u"CC", 0x1},           {u"DC", 0x2},
    {u"LC", 0x4},          {u"SW", 0x8},          {u"LO", 0x80},          {u"DT", 0x40},
    {u"CR", 0x100}};
constexpr CName kLabelRights[] = {{u"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP},
                                  {u"NR", SYSTEM_MANDATORY_LABEL_NO_READ_UP},
                                  {u"NX", SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP}};

class CReader {
 public:
  explicit CReader(std::u16string_view text) : text_(text) {}
  bool AtEnd() const { return at_ >= text_.size(); }
  char16_t Peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : 0; }
  bool Take(std::u16string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Up to (not including) `stop`, or the end.
  std::u16string_view Until(char16_t stop) {
    std::size_t end = text_.find(stop, at_);
    if (end == std::u16string_view::npos) end = text_.size();
    std::u16string_view out = text_.substr(at_, end - at_);
    at_ = end;
    return out;
  }
  // A SID in a section: "S-1-…" with decimal parts (the authority may be
  // 0x hex), or two capital letters.
  std::u16string_view SidText() {
    const std::size_t start = at_;
    if ((Peek() == u'S' || Peek() == u's') && Peek(1) == u'-') {
      at_ += 2;
      while (!AtEnd()) {
        const char16_t c = Peek();
        if ((c >= u'0' && c <= u'9') || c == u'-') {
          ++at_;
        } else if ((c == u'x' || c == u'X') && at_ > 0 && text_[at_ - 1] == u'0') {
          ++at_;
          while (!AtEnd() && std::isxdigit(static_cast<int>(Peek()))) ++at_;
        } else {
          break;
        }
      }
    } else {
      at_ = std::min(at_ + 2, text_.size());
    }
    return text_.substr(start, at_ - start);
  }

 private:
  std::u16string_view text_;
  std::size_t at_ = 0;
};

bool ParseRights(std::u16string_view text, bool label, ACCESS_MASK* mask) {
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    std::uint64_t v = 0;
    for (char16_t c : text.substr(2)) {
      int digit = (c >= u'0' && c <= u'9')   ? c - u'0'
                  : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                  : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                             : -1;
      if (digit < 0) return false;
      v = v * 16 + static_cast<std::uint64_t>(digit);
      if (v > 0xFFFFFFFFull) return false;
    }
    *mask = static_cast<ACCESS_MASK>(v);
    return true;
  }
  if (!text.empty() && text[0] >= u'0' && text[0] <= u'9') {
    std::uint64_t v = 0;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - u'0');
      if (v > 0xFFFFFFFFull) return false;
    }
    *mask = static_cast<ACCESS_MASK>(v);
    return true;
  }
  if (text.size() % 2 != 0) return false;
  ACCESS_MASK out = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::u16string_view code = text.substr(i, 2);
    bool found = false;
    if (label)
      for (const CName& n : kLabelRights)
        if (code == n.name) out |= n.value, found = true;
    for (const CName& n : kRightSets)
      if (!found && code == n.name) out |= n.value, found = true;
    for (const CName& n : kRightBits)
      if (!found && code == n.name) out |= n.value, found = true;
    if (!found) return false;
  }
  *mask = out;
  return true;
}

std::u16string FormatRights(ACCESS_MASK mask, bool label) {
  if (label) {
    std::u16string out;
    ACCESS_MASK rest = mask;
    for (const CName& n : kLabelRights)
      if (mask & n.value) out += n.name, rest &= ~n.value;
    if (rest == 0 && !out.empty()) return out;
  } else {
    for (const CName& n : kRightSets)
      if (mask == n.value) return n.name;
    std::u16string out;
    ACCESS_MASK rest = mask;
    for (const CName& n : kRightBits)
      if (rest & n.value) out += n.name, rest &= ~n.value;
    if (rest == 0 && !out.empty()) return out;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", mask);
  return FromUtf8(hex);
}

std::u16string FormatSid(const SidBytes& sid) {
  std::u16string alias = SidAlias(sid);
  return alias.empty() ? SidText(sid) : alias;
}

DWORD ParseAce(CReader& in, CAce* ace) {
  const std::u16string_view type = in.Until(u';');
  bool known = false;
  for (const CName& n : kAceTypes)
    if (type == n.name) ace->type = static_cast<BYTE>(n.value), known = true;
  if (!known || !in.Take(u";")) return ERROR_INVALID_PARAMETER;
  const std::u16string_view flags = in.Until(u';');
  if (flags.size() % 2 != 0 || !in.Take(u";")) return ERROR_INVALID_PARAMETER;
  ace->flags = 0;
  for (std::size_t i = 0; i < flags.size(); i += 2) {
    bool found = false;
    for (const CName& n : kAceFlags)
      if (flags.substr(i, 2) == n.name) ace->flags |= static_cast<BYTE>(n.value), found = true;
    if (!found) return ERROR_INVALID_PARAMETER;
  }
  const std::u16string_view rights = in.Until(u';');
  if (!ParseRights(rights, ace->type == SYSTEM_MANDATORY_LABEL_ACE_TYPE, &ace->mask) || !in.Take(u";"))
    return ERROR_INVALID_PARAMETER;
  // Object and inherited-object GUIDs belong to object entries only.
  if (!in.Take(u";") || !in.Take(u";")) return ERROR_INVALID_PARAMETER;
  const std::u16string_view sid_text = in.Until(u')');
  std::optional<SidBytes> sid = ParseSid(sid_text);
  if (!sid) return ERROR_INVALID_SID;
  ace->sid = std::move(*sid);
  return in.Take(u")") ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// "D:" or "S:" already read: flags, then entries.
DWORD ParseAclSection(CReader& in, bool dacl, CDescriptor* d) {
  WORD protect = dacl ? SE_DACL_PROTECTED : SE_SACL_PROTECTED;
  WORD auto_req = dacl ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ;
  WORD auto_inh = dacl ? SE_DACL_AUTO_INHERITED : SE_SACL_AUTO_INHERITED;
  bool null_list = false;
  while (!in.AtEnd() && in.Peek() != u'(' && in.Peek(1) != u':') {
    if (in.Take(u"NO_ACCESS_CONTROL"))
      null_list = true;
    else if (in.Take(u"P"))
      d->control |= protect;
    else if (in.Take(u"AR"))
      d->control |= auto_req;
    else if (in.Take(u"AI"))
      d->control |= auto_inh;
    else
      return ERROR_INVALID_PARAMETER;
  }
  CAcl acl;
  while (in.Take(u"(")) {
    CAce ace;
    if (DWORD s = ParseAce(in, &ace); s != ERROR_SUCCESS) return s;
    acl.aces.push_back(std::move(ace));
  }
  if (null_list && !acl.aces.empty()) return ERROR_INVALID_PARAMETER;
  (dacl ? d->dacl_present : d->sacl_present) = true;
  if (!null_list) (dacl ? d->dacl : d->sacl) = std::move(acl);
  return ERROR_SUCCESS;
}

void FormatAcl(std::u16string* out, char16_t letter, const CDescriptor& d, bool dacl, bool labels_only) {
  const bool present = dacl ? d.dacl_present : d.sacl_present;
  const std::optional<CAcl>& acl = dacl ? d.dacl : d.sacl;
  if (!present) return;
  *out += letter;
  *out += u':';
  const WORD control = d.control;
  if (control & (dacl ? SE_DACL_PROTECTED : SE_SACL_PROTECTED)) *out += u"P";
  if (control & (dacl ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ)) *out += u"AR";
  if (control & (dacl ? SE_DACL_AUTO_INHERITED : SE_SACL_AUTO_INHERITED)) *out += u"AI";
  if (!acl) {
    *out += u"NO_ACCESS_CONTROL";
    return;
  }
  for (const CAce& ace : acl->aces) {
    if (labels_only && !IsLabelAce(ace)) continue;
    *out += u'(';
    for (const CName& n : kAceTypes)
      if (ace.type == n.value) *out += n.name;
    *out += u';';
    for (const CName& n : kAceFlags)
      if (ace.flags & n.value) *out += n.name;
    *out += u';';
    *out += FormatRights(ace.mask, ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    *out += u";;;";
    *out += FormatSid(ace.sid);
    *out += u')';
  }
}

}  // namespace

DWORD ParseSddl(std::u16string_view text, CDescriptor* descriptor) {
  CDescriptor d;
  CReader in(text);
  bool seen[4] = {false, false, false, false};
  while (!in.AtEnd()) {
    const char16_t section = in.Peek();
    if (in.Peek(1) != u':') return ERROR_INVALID_PARAMETER;
    const int index = section == u'O' ? 0 : section == u'G' ? 1 : section == u'D' ? 2 : section == u'S' ? 3 : -1;
    if (index < 0 || seen[index]) return ERROR_INVALID_PARAMETER;
    seen[index] = true;
    in.Take(std::u16string_view(&section, 1));
    in.Take(u":");
    if (index < 2) {
      std::optional<SidBytes> sid = ParseSid(in.SidText());
      if (!sid) return ERROR_INVALID_SID;
      (index == 0 ? d.owner : d.group) = std::move(*sid);
    } else if (DWORD s = ParseAclSection(in, index == 2, &d); s != ERROR_SUCCESS) {
      return s;
    }
  }
  *descriptor = std::move(d);
  return ERROR_SUCCESS;
}

std::u16string FormatSddl(const CDescriptor& d, SECURITY_INFORMATION parts) {
  std::u16string out;
  if ((parts & OWNER_SECURITY_INFORMATION) && d.owner) out += u"O:" + FormatSid(*d.owner);
  if ((parts & GROUP_SECURITY_INFORMATION) && d.group) out += u"G:" + FormatSid(*d.group);
  if (parts & DACL_SECURITY_INFORMATION) FormatAcl(&out, u'D', d, true, false);
  if (parts & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
    FormatAcl(&out, u'S', d, false, !(parts & SACL_SECURITY_INFORMATION));
  return out;
}

}  // namespace win::security
