// Locating and caching the hive files of the prefix (see Hives.h).
//
// The file system keeps what the registry API refuses: a hive file is
// readable by the accounts that may read the keys in it, so that another
// account gets nothing by opening the file itself. The machine hive and
// ".DEFAULT" are readable by every account (their keys let users read),
// but the values of machine keys closed to ordinary accounts (a proxy
// password's) are kept in machine-closed.db, root's alone;
// the secrets hives (SAM, SECURITY) are root's alone; each account's own
// hives belong to that account and nobody else reads them (mode 0600).
#include "platform/registry/Hives.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/core/HostCalls.h"
#include "platform/registry/KeyName.h"
#include "platform/registry/RegKey.h"
#include "platform/security/Sddl.h"
#include "platform/security/Sid.h"
#include "win/errors.h"
#include "win/prefix.h"
#include "win/text.h"

namespace win::registry {
namespace {

std::mutex g_cache_lock;
std::map<std::string, std::shared_ptr<CHive>>& Cache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<CHive>>;  // outlives static destructors
  return *cache;
}

// Where a hive lives, who owns its file and what its keys' default security is.
struct CHiveFile {
  std::filesystem::path file;
  mode_t mode = 0600;
  unsigned owner = 0;
  std::u16string default_sddl;
  // The closed store beside a hive that every account reads (see CHive).
  std::filesystem::path closed_store;
};

gid_t PrimaryGroupOf(unsigned uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return static_cast<gid_t>(-1);
  return found->pw_gid;
}

// Gives the file (and SQLite's files beside it) its owner and mode: made
// with them when missing; a file of an older prefix is put right by root.
void PrepareHiveFile(const CHiveFile& hive, bool create) {
  const bool root = ::geteuid() == 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path path = hive.file.string() + suffix;
    int fd = win::host::RetryAfterSignal(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0 && *suffix == 0 && create && errno == ENOENT)
      fd = win::host::RetryAfterSignal(
          [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, hive.mode); });
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && root) {
      if (st.st_uid != hive.owner) (void)::fchown(fd, hive.owner, PrimaryGroupOf(hive.owner));
      if ((st.st_mode & 07777) != hive.mode) (void)::fchmod(fd, hive.mode);
    } else if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != hive.mode) {
      (void)::fchmod(fd, hive.mode);
    }
    ::close(fd);
  }
}

std::vector<BYTE> DescriptorOf(const std::u16string& sddl) {
  win::security::CDescriptor d;
  if (win::security::ParseSddl(sddl, &d) != ERROR_SUCCESS) return {};
  return win::security::ToSelfRelative(d);
}

// True when no account but the system and the administrators may read the
// key's values: every entry that grants reading them names one of those.
bool ClosesToOrdinaryAccounts(const std::vector<BYTE>& bytes) {
  win::security::CDescriptor d;
  if (bytes.empty() || win::security::FromSelfRelative(bytes.data(), bytes.size(), &d) != ERROR_SUCCESS) return false;
  if (!d.dacl_present || !d.dacl) return false;  // no list: no access control
  for (const win::security::CAce& ace : d.dacl->aces) {
    if (ace.type != ACCESS_ALLOWED_ACE_TYPE || (ace.flags & INHERIT_ONLY_ACE)) continue;
    if (!(win::security::MapGeneric(ace.mask, kKeyMapping) & KEY_QUERY_VALUE)) continue;
    if (ace.sid == win::security::LocalSystemSid() || ace.sid == win::security::AdministratorsSid()) continue;
    if (win::security::UidOfSid(ace.sid) == 0u) continue;
    return false;
  }
  return true;
}

// The account that writes the hive keeps its closed store (made at the
// hive's owner and mode 0600); an account that only reads the hive has none
// and reads the closed keys' values as denied.
LSTATUS OpenClosedStore(const CHiveFile& hive_file, CHive& hive) {
  hive.SetClosedRule(ClosesToOrdinaryAccounts);
  if (::access(hive_file.file.c_str(), W_OK) != 0) return ERROR_SUCCESS;
  CHiveFile store{hive_file.closed_store, 0600, hive_file.owner, u"O:SYG:SYD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)", {}};
  PrepareHiveFile(store, true);
  std::shared_ptr<CHive> opened;
  if (LSTATUS status = CHive::Open(store.file, true, &opened); status != ERROR_SUCCESS) return status;
  return hive.AttachClosedStore(std::move(opened));
}

LSTATUS OpenCached(const CHiveFile& hive_file, bool create, std::shared_ptr<CHive>* out) {
  const std::filesystem::path& file = hive_file.file;
  std::lock_guard<std::mutex> guard(g_cache_lock);
  auto& cache = Cache();
  // A child made by fork() must not use its parent's connections: they are
  // left alone (closing one could end the parent's use of the file) and the
  // child opens its own.
  static pid_t owner = ::getpid();
  if (owner != ::getpid()) {
    static auto* abandoned = new std::vector<std::shared_ptr<CHive>>;
    for (auto& entry : cache) abandoned->push_back(std::move(entry.second));
    cache.clear();
    owner = ::getpid();
  }
  auto it = cache.find(file.string());
  if (it != cache.end()) {
    if (it->second->StillCurrent()) {
      *out = it->second;
      return ERROR_SUCCESS;
    }
    cache.erase(it);
  }
  std::error_code ec;
  if (create) std::filesystem::create_directories(file.parent_path(), ec);
  PrepareHiveFile(hive_file, create);
  std::shared_ptr<CHive> hive;
  if (LSTATUS status = CHive::Open(file, create, &hive); status != ERROR_SUCCESS) return status;
  hive->SetDefaultSecurity(DescriptorOf(hive_file.default_sddl));
  if (!hive_file.closed_store.empty())
    if (LSTATUS status = OpenClosedStore(hive_file, *hive); status != ERROR_SUCCESS) return status;
  cache[file.string()] = hive;
  *out = std::move(hive);
  return ERROR_SUCCESS;
}

std::filesystem::path UsersFolder() { return RegistryFolder() / "users"; }

// Finds the file of a user hive whatever the case of the name.
bool FindUserHiveFile(std::u16string_view name, std::filesystem::path* file) {
  std::filesystem::path exact = UsersFolder() / (ToUtf8(name) + ".db");
  std::error_code ec;
  if (std::filesystem::exists(exact, ec)) {
    *file = exact;
    return true;
  }
  for (const auto& entry : std::filesystem::directory_iterator(UsersFolder(), ec)) {
    if (entry.path().extension() != ".db") continue;
    if (EqualNoCase(FromUtf8(entry.path().stem().string()), name)) {
      *file = entry.path();
      return true;
    }
  }
  return false;
}

// The SID a hive under HKEY_USERS belongs to: the one it is named after
// (or whose "_Classes" it is); LocalSystem's for the others.
std::u16string OwnerSidOfHive(std::u16string_view name) {
  std::u16string sid(name);
  if (sid.size() > 8 && EqualNoCase(std::u16string_view(sid).substr(sid.size() - 8), u"_Classes"))
    sid.resize(sid.size() - 8);
  if (sid.size() < 3 || !win::security::ParseSid(sid)) return u"S-1-5-18";
  return sid;
}

CHiveFile UserHiveFile(const std::filesystem::path& file, std::u16string_view name) {
  CHiveFile hive;
  hive.file = file;
  if (EqualNoCase(name, u".DEFAULT")) {
    hive.mode = 0644;
    hive.default_sddl = u"O:SYG:SYD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
    return hive;
  }
  const std::u16string sid = OwnerSidOfHive(name);
  hive.owner = win::security::UidOfSid(*win::security::ParseSid(sid)).value_or(0);
  hive.default_sddl = u"O:" + sid + u"G:" + sid + u"D:(A;CI;KA;;;" + sid + u")" +
                      (sid == u"S-1-5-18" ? u"" : u"(A;CI;KA;;;SY)") + u"(A;CI;KA;;;BA)(A;CI;KR;;;RC)";
  return hive;
}

constexpr int kMaxCopyDepth = 512;

// Copies the values and subkeys below `from` into `to`; inside both hives' write transactions.
LSTATUS CopyTree(CHive& source, KeyId from, CHive& target, KeyId to, int depth) {
  if (depth > kMaxCopyDepth) return ERROR_REGISTRY_CORRUPT;
  std::vector<CValue> values;
  if (LSTATUS status = source.Values(from, &values); status != ERROR_SUCCESS) return status;
  for (const CValue& v : values)
    if (LSTATUS status = target.SetValue(to, v.name, v.type, v.data.data(), v.data.size()); status != ERROR_SUCCESS)
      return status;
  std::vector<BYTE> security;
  if (LSTATUS status = source.Security(from, &security); status != ERROR_SUCCESS) return status;
  std::vector<CKeyInfo> keys;
  if (LSTATUS status = source.SubKeys(from, &keys); status != ERROR_SUCCESS) return status;
  for (const CKeyInfo& k : keys) {
    KeyId child_from = 0, child_to = 0;
    if (LSTATUS status = source.Child(from, k.name, &child_from); status != ERROR_SUCCESS) return status;
    if (LSTATUS status = target.CreateChild(to, k.name, k.klass, &child_to, nullptr); status != ERROR_SUCCESS)
      return status;
    if (LSTATUS status = CopyTree(source, child_from, target, child_to, depth + 1); status != ERROR_SUCCESS)
      return status;
  }
  return ERROR_SUCCESS;
}

// A prefix made before the secrets had hives of their own keeps them in the
// machine hive, which every account reads: they move into the new hive
// once, and only the empty link key stays behind.
LSTATUS MoveOutOfMachineHive(std::u16string_view name, CHive& secrets) {
  std::shared_ptr<CHive> machine;
  if (LSTATUS status = MachineHive(&machine); status != ERROR_SUCCESS) return status;
  CHiveTransaction from(*machine, true);
  if (from.Status() != ERROR_SUCCESS) return from.Status();
  KeyId old_root = 0;
  if (machine->Child(kHiveRootKey, name, &old_root) != ERROR_SUCCESS) return ERROR_SUCCESS;
  std::vector<CKeyInfo> keys;
  std::vector<CValue> values;
  if (LSTATUS status = machine->SubKeys(old_root, &keys); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = machine->Values(old_root, &values); status != ERROR_SUCCESS) return status;
  if (keys.empty() && values.empty()) return ERROR_SUCCESS;
  CHiveTransaction to(secrets, true);
  if (to.Status() != ERROR_SUCCESS) return to.Status();
  if (LSTATUS status = CopyTree(*machine, old_root, secrets, kHiveRootKey, 0); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = to.Commit(); status != ERROR_SUCCESS) return status;
  // Emptied only once the copy is safe in its own file.
  if (LSTATUS status = machine->DeleteTree(old_root); status != ERROR_SUCCESS) return status;
  KeyId link = 0;
  if (LSTATUS status = machine->CreateChild(kHiveRootKey, name, u"", &link, nullptr); status != ERROR_SUCCESS)
    return status;
  if (LSTATUS status = from.Commit(); status != ERROR_SUCCESS) return status;
  machine->Checkpoint();
  return ERROR_SUCCESS;
}

}  // namespace

std::filesystem::path RegistryFolder() { return PrefixPath("registry"); }

std::u16string CurrentUserSid() { return CurrentUser().sid; }
std::u16string ClassesHiveName(std::u16string_view sid) { return std::u16string(sid) + u"_Classes"; }

bool IsValidHiveName(std::u16string_view name) {
  if (name.empty() || name.size() > 200 || name == u"." || name == u"..") return false;
  for (WCHAR c : name) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'-' || c == u'_';
    if (!ok) return false;
  }
  return true;
}

LSTATUS MachineHive(std::shared_ptr<CHive>* out) {
  CHiveFile hive{RegistryFolder() / "machine.db", 0644, 0, u"O:BAG:SYD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
                 RegistryFolder() / "machine-closed.db"};
  return OpenCached(hive, true, out);
}

bool IsSecretsHiveName(std::u16string_view name) { return EqualNoCase(name, u"SAM") || EqualNoCase(name, u"SECURITY"); }

LSTATUS SecretsHive(std::u16string_view name, bool create, std::shared_ptr<CHive>* out) {
  const std::string file = EqualNoCase(name, u"SAM") ? "sam.db" : "security.db";
  CHiveFile hive{RegistryFolder() / file, 0600, 0, u"O:SYG:SYD:(A;CI;KA;;;SY)(A;CI;RCWD;;;BA)", {}};
  std::error_code ec;
  const bool existed = std::filesystem::exists(hive.file, ec);
  // Another account cannot open the file; it gets what Windows answers it.
  if (!existed && !create && ::geteuid() != 0) return ERROR_FILE_NOT_FOUND;
  if (LSTATUS status = OpenCached(hive, existed || create || ::geteuid() == 0, out); status != ERROR_SUCCESS)
    return status;
  if (!existed) return MoveOutOfMachineHive(name, **out);
  return ERROR_SUCCESS;
}

LSTATUS UserHive(std::u16string_view name, std::shared_ptr<CHive>* out) {
  if (!IsValidHiveName(name)) return ERROR_FILE_NOT_FOUND;
  std::filesystem::path file;
  if (FindUserHiveFile(name, &file)) return OpenCached(UserHiveFile(file, name), false, out);
  const std::u16string sid = CurrentUserSid();
  if (EqualNoCase(name, sid) || EqualNoCase(name, ClassesHiveName(sid))) return CreateUserHive(name, out);
  return ERROR_FILE_NOT_FOUND;
}

bool UserHiveExists(std::u16string_view name) {
  std::filesystem::path file;
  return IsValidHiveName(name) && FindUserHiveFile(name, &file);
}

LSTATUS CreateUserHive(std::u16string_view name, std::shared_ptr<CHive>* out) {
  if (!IsValidHiveName(name)) return ERROR_INVALID_PARAMETER;
  std::filesystem::path file;
  if (!FindUserHiveFile(name, &file)) file = UsersFolder() / (ToUtf8(name) + ".db");
  return OpenCached(UserHiveFile(file, name), true, out);
}

std::vector<std::u16string> UserHiveNames() {
  // The current user's hives are always loaded, as they are from logon on.
  std::shared_ptr<CHive> own;
  UserHive(CurrentUserSid(), &own);
  UserHive(ClassesHiveName(CurrentUserSid()), &own);
  std::vector<std::u16string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(UsersFolder(), ec)) {
    if (entry.path().extension() != ".db") continue;
    std::u16string name = FromUtf8(entry.path().stem().string());
    if (IsValidHiveName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return CompareNoCase(a, b) < 0; });
  return names;
}

}  // namespace win::registry

namespace win::registry {

void DropUserHive(std::u16string_view name) {
  std::filesystem::path file;
  if (!IsValidHiveName(name) || !FindUserHiveFile(name, &file)) return;
  {
    std::lock_guard<std::mutex> guard(g_cache_lock);
    Cache().erase(file.string());
  }
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm", ""}) std::filesystem::remove(file.string() + suffix, ec);
}

LSTATUS BuildUserHive(std::u16string_view name, const std::function<LSTATUS(CHive&)>& fill,
                      const std::function<LSTATUS()>& publish) {
  if (!IsValidHiveName(name)) return ERROR_INVALID_PARAMETER;
  std::filesystem::path file;
  if (!FindUserHiveFile(name, &file)) file = UsersFolder() / (ToUtf8(name) + ".db");
  // Not named *.db: no look-up of a hive finds it while it is filled.
  CHiveFile building = UserHiveFile(file.string() + ".building", name);
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm", ""}) std::filesystem::remove(building.file.string() + suffix, ec);
  std::filesystem::create_directories(UsersFolder(), ec);
  PrepareHiveFile(building, true);
  LSTATUS status;
  {
    std::shared_ptr<CHive> hive;
    status = CHive::OpenToFill(building.file, &hive);
    if (status == ERROR_SUCCESS) {
      hive->SetDefaultSecurity(DescriptorOf(building.default_sddl));
      {
        CHiveTransaction txn(*hive, true);
        status = txn.Status();
        if (status == ERROR_SUCCESS) status = fill(*hive);
        if (status == ERROR_SUCCESS) status = txn.Commit();
      }
      if (status == ERROR_SUCCESS) status = hive->EndFilling();
    }
  }
  // On the disk before anything names it.
  if (status == ERROR_SUCCESS) {
    host::CHostFd filled(
        host::RetryAfterSignal([&] { return ::open(building.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (filled.get() < 0 || ::fsync(filled.get()) != 0) status = ERROR_REGISTRY_IO_FAILED;
  }
  if (status == ERROR_SUCCESS) status = publish();
  if (status == ERROR_SUCCESS) {
    DropUserHive(name);
    // The log (empty now) and its index go along, made at the account's
    // owner: an account cannot make them in this folder. The hive file
    // last, so that the store is there whole or not at all.
    for (const char* suffix : {"-wal", "-shm", ""}) {
      const std::string from = building.file.string() + suffix;
      const std::string to = file.string() + suffix;
      if (::rename(from.c_str(), to.c_str()) != 0) {
        if (*suffix == 0 || errno != ENOENT) status = ERROR_REGISTRY_IO_FAILED;
        std::filesystem::remove(to, ec);
      }
      if (status != ERROR_SUCCESS) break;
    }
    host::CHostFd folder(
        host::RetryAfterSignal([&] { return ::open(UsersFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.get() >= 0) ::fsync(folder.get());
  }
  if (status != ERROR_SUCCESS)
    for (const char* suffix : {"-wal", "-shm", ""}) std::filesystem::remove(building.file.string() + suffix, ec);
  return status;
}

}  // namespace win::registry
