// Locating and caching the hive files of the prefix (see Hives.h).
#include "Hives.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "KeyName.h"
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

LSTATUS OpenCached(const std::filesystem::path& file, bool create, std::shared_ptr<CHive>* out) {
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
  std::shared_ptr<CHive> hive;
  if (LSTATUS status = CHive::Open(file, create, &hive); status != ERROR_SUCCESS) return status;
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

LSTATUS MachineHive(std::shared_ptr<CHive>* out) { return OpenCached(RegistryFolder() / "machine.db", true, out); }

LSTATUS UserHive(std::u16string_view name, std::shared_ptr<CHive>* out) {
  if (!IsValidHiveName(name)) return ERROR_FILE_NOT_FOUND;
  std::filesystem::path file;
  if (FindUserHiveFile(name, &file)) return OpenCached(file, false, out);
  const std::u16string sid = CurrentUserSid();
  if (EqualNoCase(name, sid) || EqualNoCase(name, ClassesHiveName(sid))) return CreateUserHive(name, out);
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS CreateUserHive(std::u16string_view name, std::shared_ptr<CHive>* out) {
  if (!IsValidHiveName(name)) return ERROR_INVALID_PARAMETER;
  std::filesystem::path file;
  if (!FindUserHiveFile(name, &file)) file = UsersFolder() / (ToUtf8(name) + ".db");
  return OpenCached(file, true, out);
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
