// Logon with a password and shutdown requests (see win/logon.h).
//
// Passwords are kept only as PBKDF2-SHA256 of the UTF-8 password with a
// random salt, compared in constant time; every copy of a password this
// file makes is overwritten before it is freed.
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostCalls.h"
#include "platform/security/CryptoLibrary.h"
#include "platform/svc/ServiceInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/logon.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace win {

namespace {

constexpr char16_t kAccountsKey[] = u"SAM\\Calvorix\\Accounts\\";
constexpr char16_t kPasswordValue[] = u"Password";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kIterations = 100000;
// Failed logons back off per caller: after the first few, each further
// failure closes the account to that caller's logons (right password or
// wrong) for a while that doubles, so that guessing costs time and not
// only computation, while other callers' logons go on: a wrong guess is
// no way to keep an account's owner out.
constexpr char16_t kFailuresValue[] = u"FailedLogons";
constexpr char16_t kLockedUntilValue[] = u"LockedUntil";  // FILETIME, REG_QWORD
constexpr DWORD kFreeFailures = 3;
constexpr ULONGLONG kFirstLock = 30ull * 10000000ull;  // 30 s in FILETIME units
constexpr ULONGLONG kLongestLock = 3600ull * 10000000ull;
constexpr char16_t kCallersKey[] = u"\\Callers";

thread_local std::optional<unsigned> t_logon_caller;

// Where one caller's failures with an account are counted.
std::u16string CallerKey(const std::u16string& account_key) {
  return account_key + kCallersKey + u"\\" + FromUtf8(std::to_string(t_logon_caller.value_or(CurrentUser().uid)));
}

// A UTF-8 copy of a secret that is wiped when it goes.
class CSecretUtf8 {
 public:
  explicit CSecretUtf8(const char16_t* text) : bytes_(ToUtf8(text ? std::u16string_view(text) : u"")) {}
  ~CSecretUtf8() { explicit_bzero(bytes_.data(), bytes_.size()); }
  CSecretUtf8(const CSecretUtf8&) = delete;
  CSecretUtf8& operator=(const CSecretUtf8&) = delete;
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

bool Derive(const CSecretUtf8& password, const BYTE* salt, BYTE* hash) {
  const security::CryptoLibrary* crypto = security::LoadCrypto();
  return crypto && crypto->pbkdf2_hmac(password.Bytes().data(), static_cast<int>(password.Bytes().size()), salt,
                                       static_cast<int>(kSaltBytes), kIterations, crypto->evp_sha256(),
                                       static_cast<int>(kHashBytes), hash) == 1;
}

bool RandomSalt(BYTE* salt) {
  const security::CryptoLibrary* crypto = security::LoadCrypto();
  return crypto && crypto->rand_bytes(salt, static_cast<int>(kSaltBytes)) == 1;
}

bool IsThisComputer(const char16_t* name) {
  if (!name || !*name || std::u16string_view(name) == u".") return true;
  std::u16string_view wanted(name);
  while (!wanted.empty() && wanted.front() == u'\\') wanted.remove_prefix(1);
  WCHAR computer[64] = {};
  DWORD size = 64;
  return GetComputerNameW(computer, &size) && _wcsicmp(std::u16string(wanted).c_str(), computer) == 0;
}

std::filesystem::path ShutdownLogPath() { return PrefixPath("log") / "shutdown.log"; }

bool LockedOut(const std::u16string& key) {
  ULONGLONG until = 0;
  return registry::GetQword(HKEY_LOCAL_MACHINE, key, kLockedUntilValue, &until) == ERROR_SUCCESS &&
         host::FileTimeNow() < until;
}

void RecordFailure(const std::u16string& key) {
  DWORD failures = 0;
  registry::GetDword(HKEY_LOCAL_MACHINE, key, kFailuresValue, &failures);
  if (failures < 0xFFFF) ++failures;
  registry::SetDword(HKEY_LOCAL_MACHINE, key, kFailuresValue, failures);
  if (failures <= kFreeFailures) return;
  const DWORD doublings = std::min<DWORD>(failures - kFreeFailures - 1, 16);
  const ULONGLONG wait = std::min(kFirstLock << doublings, kLongestLock);
  registry::SetQword(HKEY_LOCAL_MACHINE, key, kLockedUntilValue, host::FileTimeNow() + wait);
}

void ClearFailures(const std::u16string& key) {
  registry::DeleteValue(HKEY_LOCAL_MACHINE, key, kFailuresValue);
  registry::DeleteValue(HKEY_LOCAL_MACHINE, key, kLockedUntilValue);
}

}  // namespace

// The host account of a name; SYSTEM has no password and is no match.
bool AccountOfName(const std::u16string& name, UserIdentity* account) {
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string::npos) return false;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  const std::string utf8 = ToUtf8(name);
  if (::getpwnam_r(utf8.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found || found->pw_uid == 0)
    return false;
  *account = IdentityOfUid(found->pw_uid);
  return true;
}

DWORD SetAccountPassword(const std::u16string& name, const std::u16string& password) {
  UserIdentity account;
  if (!AccountOfName(name, &account)) return ERROR_NONE_MAPPED;
  const std::u16string key = kAccountsKey + account.name;
  registry::DeleteTree(HKEY_LOCAL_MACHINE, key + kCallersKey);
  if (password.empty()) return static_cast<DWORD>(registry::DeleteValue(HKEY_LOCAL_MACHINE, key, kPasswordValue));
  BYTE stored[kSaltBytes + kHashBytes] = {};
  CSecretUtf8 secret(password.c_str());
  if (!RandomSalt(stored) || !Derive(secret, stored, stored + kSaltBytes)) return ERROR_GEN_FAILURE;
  return static_cast<DWORD>(registry::SetBinary(HKEY_LOCAL_MACHINE, key, kPasswordValue, stored, sizeof stored));
}

CLogonCaller::CLogonCaller(unsigned uid) : saved_(t_logon_caller) { t_logon_caller = uid; }
CLogonCaller::~CLogonCaller() { t_logon_caller = saved_; }

bool AccountOfToken(HANDLE token, UserIdentity* account) {
  auto object = LookupHandleAs<CLogonToken>(token);
  if (!object) return false;
  if (account) *account = object->Account();
  return true;
}

DWORD RecordShutdownRequest(DWORD timeout_seconds, bool force, bool reboot, DWORD reason, std::u16string_view message) {
  std::string line = ToUtf8(CurrentUser().name) + "|" + std::to_string(timeout_seconds) + "|" + (force ? "1" : "0") +
                     "|" + (reboot ? "1" : "0") + "|" + std::to_string(reason) + "|";
  for (char c : ToUtf8(message)) line.push_back(c == '\n' ? ' ' : c);
  line.push_back('\n');
  // The log folder is the administrator's; a link planted there is not followed.
  return win::host::AppendToLog(ShutdownLogPath(), line);
}

std::vector<std::string> RecordedShutdownRequests() {
  std::vector<std::string> lines;
  std::ifstream in(ShutdownLogPath());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace win

extern "C" {

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_type, DWORD, PHANDLE token) {
  if (!token || !user) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (logon_type != LOGON32_LOGON_NETWORK && logon_type != LOGON32_LOGON_INTERACTIVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win::IsThisComputer(domain)) {
    SetLastError(ERROR_NO_SUCH_DOMAIN);
    return FALSE;
  }
  // Every refusal below looks the same, so that a caller cannot tell which
  // account names exist.
  win::UserIdentity account;
  DWORD type = 0;
  std::vector<BYTE> stored;
  win::CSecretUtf8 secret(password);
  BYTE hash[win::kHashBytes] = {};
  const bool known = win::AccountOfName(user, &account) &&
                     win::registry::GetRaw(HKEY_LOCAL_MACHINE, win::kAccountsKey + account.name, win::kPasswordValue,
                                           &type, &stored) == ERROR_SUCCESS &&
                     type == REG_BINARY && stored.size() == win::kSaltBytes + win::kHashBytes;
  const std::u16string key = known ? win::CallerKey(win::kAccountsKey + account.name) : u"";
  if (known && win::LockedOut(key)) {
    SetLastError(ERROR_ACCOUNT_LOCKED_OUT);
    return FALSE;
  }
  // Derive succeeded only with the library loaded.
  const bool matches = known && win::Derive(secret, stored.data(), hash) &&
                       win::security::LoadCrypto()->memcmp(hash, stored.data() + win::kSaltBytes, win::kHashBytes) == 0;
  explicit_bzero(hash, sizeof hash);
  if (!matches) {
    if (known) win::RecordFailure(key);
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  win::ClearFailures(key);
  *token = win::InsertHandle(std::make_shared<win::CLogonToken>(account));
  return TRUE;
}

BOOL InitiateSystemShutdownExW(LPWSTR machine, LPWSTR message, DWORD timeout_seconds, BOOL force, BOOL reboot,
                               DWORD reason) {
  if (!win::IsThisComputer(machine)) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  if (!win::CurrentUser().is_administrator) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  if (const DWORD error = win::RecordShutdownRequest(timeout_seconds, force, reboot, reason,
                                                     message ? std::u16string_view(message) : u"")) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

void SecureZeroMemory(void* memory, SIZE_T size) {
  if (memory) explicit_bzero(memory, size);
}

}  // extern "C"
