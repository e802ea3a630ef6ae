// The process token and its privileges (see Token.h and win/security.h).
//
// A process of root (the administrator, LocalSystem) holds the backup,
// restore, take-ownership, security and shutdown privileges, disabled
// until enabled, and change-notify, enabled; other accounts hold the
// shutdown privilege alone, disabled, as on a workstation.
// The state lives once per process: every handle from OpenProcessToken
// sees and changes the same privileges.
#include "platform/security/Token.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/core/CaseFold.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/identity.h"
#include "win/prefix.h"

namespace win::security {
namespace {

// Keeps the privileges this process holds and answers token calls and access checks from them.
// CProcessToken fills its list once from the current user; a token handle adds only the rights it
// was opened with. GetTokenInformation and AdjustTokenPrivileges test those rights and then, for
// privileges, work on the shared list under its mutex. ProcessCaller gathers user, groups and
// enabled privileges into a CCaller, and ThreadCaller does the same for another account while a
// CRegistryIdentity is in force on the thread.
struct CPrivilegeName {
  const char16_t* name;
  DWORD luid;
};

// Every privilege name Windows knows, with its number.
constexpr CPrivilegeName kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},
    {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},
    {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},
    {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},
    {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},
    {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},
    {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14},
    {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},
    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},
    {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},
    {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},
    {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},
    {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},
    {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},
    {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
};

// Being in the list means the privilege is held; whether it is in effect is told by
// SE_PRIVILEGE_ENABLED in the attributes.
struct CHeld {
  DWORD luid;
  DWORD attributes;
};

// After construction the number and order of the entries stay fixed and only attributes change.
// AdjustTokenPrivileges relies on this when it matches its own array to the list by index.
class CProcessToken {
 public:
  static CProcessToken& Get() {
    static auto* token = new CProcessToken;  // outlives static destructors
    return *token;
  }
  // Must be locked for every use of held. It is public so that a caller can keep it from the first
  // read to the last write.
  std::mutex mutex;
  std::vector<CHeld> held;

 private:
  CProcessToken() {
    // Every account may shut its workstation down once it enables the
    // privilege; the others are the administrator's.
    held.push_back({kSeShutdown, 0});
    // An ordinary account stops here with one privilege; an administrator goes on to six.
    if (!CurrentUser().is_administrator) return;
    for (DWORD luid : {kSeSecurity, kSeTakeOwnership, kSeBackup, kSeRestore}) held.push_back({luid, 0});
    held.push_back({kSeChangeNotify, SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED});
  }
};

// Holds no privileges of its own, so two handles opened with different rights still see the same
// list.
class CTokenObject : public KObject {
 public:
  explicit CTokenObject(DWORD access) : access_(access) {}
  const char* TypeName() const override { return "Token"; }
  // Every bit of the right must have been asked for when the handle was opened; a partial match is
  // not enough.
  bool Allows(DWORD right) const { return (access_ & right) == right; }

 private:
  DWORD access_;
};

constexpr DWORD kGroupOn = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

struct CGroup {
  SidBytes sid;
  DWORD attributes;
};

// The groups of an account: an administrator's, or an ordinary user's.
std::vector<CGroup> GroupListOf(bool administrator) {
  std::vector<CGroup> groups = {{EveryoneSid(), kGroupOn}, {SidFromText(u"S-1-2-0"), kGroupOn}};
  if (administrator) {
    // The owner flag is what makes MayOwnAs accept this group, and DefaultOwner names the same
    // group for administrators.
    groups.push_back({AdministratorsSid(), kGroupOn | SE_GROUP_OWNER});
  } else {
    // The same group that PrimaryGroup gives for an ordinary account.
    groups.push_back({NoneGroupSid(), kGroupOn});
    groups.push_back({UsersSid(), kGroupOn});
    groups.push_back({SidFromText(u"S-1-5-4"), kGroupOn});  // INTERACTIVE
  }
  groups.push_back({SidFromText(u"S-1-5-11"), kGroupOn});  // Authenticated Users
  return groups;
}

std::vector<CGroup> TokenGroupList() { return GroupListOf(CurrentUser().is_administrator); }

// The account this thread's registry checks are made for, while a
// CRegistryIdentity lives.
thread_local std::optional<unsigned> t_registry_account;

SidBytes TokenUserSid() { return SidFromText(CurrentUser().sid); }

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The shared pointer keeps the object alive through the call even if another thread closes the
// handle meanwhile.
std::shared_ptr<CTokenObject> TokenOf(HANDLE handle) { return LookupHandleAs<CTokenObject>(handle); }

// Lays out a structure of pointers followed by the SIDs they point at.
class CTokenLayout {
 public:
  // Takes the byte size of the leading structure. The order of use is to add all the SIDs, compare
  // Size with the caller's buffer and only then copy.
  explicit CTokenLayout(std::size_t fixed) : fixed_(fixed) {}
  // Returns the offset from the start of the buffer, as the buffer's address is not used yet. With
  // 16 fixed bytes, a first SID of 12 bytes is at 16 and the next at 28.
  std::size_t AddSid(const SidBytes& sid) {
    const std::size_t at = fixed_ + sids_.size();
    sids_.insert(sids_.end(), sid.begin(), sid.end());
    return at;
  }
  DWORD Size() const { return static_cast<DWORD>(fixed_ + sids_.size()); }
  void CopySids(BYTE* out) const {
    if (!sids_.empty()) std::memcpy(out + fixed_, sids_.data(), sids_.size());
  }

 private:
  std::size_t fixed_;
  std::vector<BYTE> sids_;
};

// The needed size is written on success and failure alike, so a first call with a null buffer is
// the way to learn it. A buffer of exactly that size is enough.
bool FitsOrSize(DWORD need, DWORD size, LPVOID buffer, PDWORD needed) {
  if (needed) *needed = need;
  if (!buffer || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return true;
}

}  // namespace

// A privilege that is not held gives false just as a disabled one does. This locks the mutex,
// which is not recursive, so it must not be called with the lock held.
bool PrivilegeEnabled(DWORD privilege) {
  CProcessToken& token = CProcessToken::Get();
  std::lock_guard<std::mutex> guard(token.mutex);
  for (const CHeld& h : token.held)
    if (h.luid == privilege) return (h.attributes & SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

CCaller ProcessCaller() {
  CCaller caller;
  caller.user = TokenUserSid();
  // Only the SIDs are passed on, without their attributes. The list is a temporary, so its SIDs
  // can be moved out.
  for (CGroup& g : TokenGroupList()) caller.groups.push_back(std::move(g.sid));
  caller.take_ownership = PrivilegeEnabled(kSeTakeOwnership);
  caller.security = PrivilegeEnabled(kSeSecurity);
  caller.backup = PrivilegeEnabled(kSeBackup);
  caller.restore = PrivilegeEnabled(kSeRestore);
  return caller;
}

CCaller ThreadCaller() {
  // Naming the process's own uid is the same as naming none: the process's enabled privileges
  // still count.
  if (!t_registry_account || *t_registry_account == CurrentUser().uid) return ProcessCaller();
  const UserIdentity account = IdentityOfUid(*t_registry_account);
  // For another account the privilege fields are not filled in, so what this process has enabled
  // is not carried over.
  CCaller caller;
  caller.user = SidFromText(account.sid);
  for (CGroup& g : GroupListOf(account.is_administrator)) caller.groups.push_back(std::move(g.sid));
  return caller;
}

// What an administrator creates belongs to the group, not to the user. Either result passes
// MayOwnAs, by the owner flag or as the token's user.
SidBytes DefaultOwner() { return CurrentUser().is_administrator ? AdministratorsSid() : TokenUserSid(); }
SidBytes PrimaryGroup() { return CurrentUser().is_administrator ? LocalSystemSid() : NoneGroupSid(); }

// For an ordinary account no group has the owner flag, so only its own SID passes.
bool MayOwnAs(const SidBytes& sid) {
  if (sid == TokenUserSid()) return true;
  for (const CGroup& g : TokenGroupList())
    if (sid == g.sid && (g.attributes & SE_GROUP_OWNER)) return true;
  return false;
}

}  // namespace win::security

using namespace win::security;

extern "C" {

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  // The handle is set to null before the process is checked, so a refused call leaves no stale
  // value. The access asked for is merely stored here; later calls test it.
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only this process's own token: another process's is another account's business.
  if (process != GetCurrentProcess()) return Fail(ERROR_ACCESS_DENIED);
  *token = win::InsertHandle(std::make_shared<CTokenObject>(access));
  return TRUE;
}

// Threads have no token of their own here, so this fails for each one, and ERROR_NO_TOKEN tells
// the caller to turn to the process token.
BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE token) {
  if (token) *token = nullptr;
  return Fail(ERROR_NO_TOKEN);
}

BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, PLUID luid) {
  if (!name || !luid) return Fail(ERROR_INVALID_PARAMETER);
  if (system && *system) return Fail(ERROR_INVALID_PARAMETER);  // this machine only
  for (const CPrivilegeName& p : kPrivileges) {
    // Case does not matter in the name. The number found goes in the low half of the LUID and the
    // high half is zero, which the other functions require for a match.
    if (!win::core::EqualNoCase(name, p.name)) continue;
    luid->LowPart = p.luid;
    luid->HighPart = 0;
    return TRUE;
  }
  return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL LookupPrivilegeNameW(LPCWSTR system, PLUID luid, LPWSTR name, LPDWORD name_size) {
  if (!luid || !name_size) return Fail(ERROR_INVALID_PARAMETER);
  if (system && *system) return Fail(ERROR_INVALID_PARAMETER);
  for (const CPrivilegeName& p : kPrivileges) {
    if (luid->HighPart != 0 || luid->LowPart != p.luid) continue;
    const std::u16string_view text(p.name);
    // Sizes are in characters, and the count means two things: a short buffer reports the need
    // with the terminator, success reports the length without it. "SeTcbPrivilege" needs 15 and
    // then reports 14.
    if (!name || *name_size < text.size() + 1) {
      *name_size = static_cast<DWORD>(text.size() + 1);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(name, text.data(), text.size() * 2);
    name[text.size()] = 0;
    *name_size = static_cast<DWORD>(text.size());
    return TRUE;
  }
  return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL GetTokenInformation(HANDLE handle, TOKEN_INFORMATION_CLASS information_class, LPVOID information, DWORD size,
                         PDWORD needed) {
  auto token = TokenOf(handle);
  if (!token) return Fail(ERROR_INVALID_HANDLE);
  if (!token->Allows(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  auto* out = static_cast<BYTE*>(information);
  switch (information_class) {
    case TokenUser:
    case TokenOwner:
    case TokenPrimaryGroup: {
      // TOKEN_USER has attributes after its pointer, while the other two structures are a single
      // pointer.
      const std::size_t fixed = information_class == TokenUser ? sizeof(TOKEN_USER) : sizeof(PSID);
      CTokenLayout layout(fixed);
      const SidBytes sid = information_class == TokenUser    ? TokenUserSid()
                           : information_class == TokenOwner ? DefaultOwner()
                                                             : PrimaryGroup();
      const std::size_t at = layout.AddSid(sid);
      if (!FitsOrSize(layout.Size(), size, information, needed)) return FALSE;
      // Clears the user's attributes and any padding, which nothing below fills in.
      std::memset(out, 0, fixed);
      layout.CopySids(out);
      // The pointer leads into the caller's own buffer, so the result cannot be moved to another
      // address as plain bytes.
      PSID pointer = out + at;
      std::memcpy(out, &pointer, sizeof pointer);  // the first field of each of the three structures
      return TRUE;
    }
    case TokenGroups: {
      const std::vector<CGroup> groups = TokenGroupList();
      // TOKEN_GROUPS declares its array with one element, so the size is worked out from the
      // array's offset. With 64-bit pointers, an administrator's four groups take 8 + 4 * 16 = 72
      // bytes before the SIDs.
      const std::size_t fixed = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
      CTokenLayout layout(fixed);
      std::vector<std::size_t> at;
      // Offsets are kept first and become pointers only once the buffer is known to be large
      // enough.
      for (const CGroup& g : groups) at.push_back(layout.AddSid(g.sid));
      if (!FitsOrSize(layout.Size(), size, information, needed)) return FALSE;
      std::memset(out, 0, fixed);
      layout.CopySids(out);
      auto* result = reinterpret_cast<TOKEN_GROUPS*>(out);
      result->GroupCount = static_cast<DWORD>(groups.size());
      for (std::size_t i = 0; i < groups.size(); ++i) {
        result->Groups[i].Sid = out + at[i];
        result->Groups[i].Attributes = groups[i].attributes;
      }
      return TRUE;
    }
    case TokenPrivileges: {
      CProcessToken& process = CProcessToken::Get();
      // One lock covers both measuring and copying, so the entries agree with the count.
      std::lock_guard<std::mutex> guard(process.mutex);
      // Six privileges take 4 + 6 * 12 = 76 bytes.
      const DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                            process.held.size() * sizeof(LUID_AND_ATTRIBUTES));
      if (!FitsOrSize(need, size, information, needed)) return FALSE;
      auto* result = static_cast<TOKEN_PRIVILEGES*>(information);
      result->PrivilegeCount = static_cast<DWORD>(process.held.size());
      for (std::size_t i = 0; i < process.held.size(); ++i)
        result->Privileges[i] = LUID_AND_ATTRIBUTES{{process.held[i].luid, 0}, process.held[i].attributes};
      return TRUE;
    }
    case TokenElevation: {
      if (!FitsOrSize(sizeof(TOKEN_ELEVATION), size, information, needed)) return FALSE;
      static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = win::CurrentProcessElevated() ? 1 : 0;
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL AdjustTokenPrivileges(HANDLE handle, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
  auto token = TokenOf(handle);
  if (!token) return Fail(ERROR_INVALID_HANDLE);
  if (!token->Allows(TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
  if (!disable_all && !new_state) return Fail(ERROR_INVALID_PARAMETER);
  CProcessToken& process = CProcessToken::Get();
  // Held to the end, so changes from two threads follow one another and neither overwrites the
  // other's with old values.
  std::lock_guard<std::mutex> guard(process.mutex);
  // The new attributes of every held privilege, and what changes.
  std::vector<DWORD> wanted;
  // The changes are worked out on this copy, so a failure further down leaves the process as it
  // was.
  for (const CHeld& h : process.held) wanted.push_back(h.attributes);
  bool all_assigned = true;
  if (disable_all) {
    // Only the enabled bit goes; the default flag of change-notify stays. The new state is not
    // read at all in this case.
    for (DWORD& a : wanted) a &= ~SE_PRIVILEGE_ENABLED;
  } else {
    for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = new_state->Privileges[i];
      bool held = false;
      for (std::size_t j = 0; j < process.held.size(); ++j) {
        if (entry.Luid.HighPart != 0 || entry.Luid.LowPart != process.held[j].luid) continue;
        held = true;
        // The enabled bit is the only one taken from the caller. If a privilege is listed twice,
        // the later entry wins.
        wanted[j] = (wanted[j] & ~SE_PRIVILEGE_ENABLED) | (entry.Attributes & SE_PRIVILEGE_ENABLED);
      }
      // An entry that is not held does not stop the others from being applied; it only alters the
      // last error.
      if (!held) all_assigned = false;
    }
  }
  std::vector<LUID_AND_ATTRIBUTES> changed;
  // Records the old attributes of those that really change, so passing this list back as the new
  // state undoes the call. Enabling a disabled shutdown privilege records it with attributes 0.
  for (std::size_t j = 0; j < process.held.size(); ++j)
    if (wanted[j] != process.held[j].attributes)
      changed.push_back(LUID_AND_ATTRIBUTES{{process.held[j].luid, 0}, process.held[j].attributes});
  if (previous_state) {
    const DWORD need =
        static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) + changed.size() * sizeof(LUID_AND_ATTRIBUTES));
    if (return_length) *return_length = need;
    if (buffer_length < need) return Fail(ERROR_INSUFFICIENT_BUFFER);  // nothing changed
    // By now the new state has been read in full, so the caller may use one buffer for both.
    previous_state->PrivilegeCount = static_cast<DWORD>(changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) previous_state->Privileges[i] = changed[i];
  }
  for (std::size_t j = 0; j < process.held.size(); ++j) process.held[j].attributes = wanted[j];
  // The result is TRUE even when some privileges are not held, so callers must read the last error
  // to learn whether all were set.
  SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

}  // extern "C"

namespace win {

CRegistryIdentity::CRegistryIdentity(unsigned uid) {
  // Only the administrator may act for another account (as only it may take
  // another account's file-system identity).
  if (uid != CurrentUser().uid && !CurrentUser().is_administrator) return;
  // Keeping the earlier value lets identities nest: inside one for uid 501, one for 502 gives 501
  // back when it ends. They must therefore end in the reverse order.
  saved_ = security::t_registry_account;
  security::t_registry_account = uid;
  active_ = true;
}

CRegistryIdentity::~CRegistryIdentity() {
  // Must run on the thread that made the object, since the value restored is that thread's own.
  if (active_) security::t_registry_account = saved_;
}

}  // namespace win
