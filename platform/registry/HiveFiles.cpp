// Registry hive files in Windows' own format (regf), as a profile's
// ntuser.dat is: loaded under HKEY_USERS into a hive of the prefix, and
// written back into the file when unloaded. libhivex reads and writes the
// format (loaded with the first hive file, HivexLibrary.h); a new file
// starts from the smallest hive this file lays out.
//
// A hive file is outside input (another account may have written it): it
// is read through one descriptor opened without following a link, walked
// with limits on depth and size, and loaded whole or not at all. The file
// is written back by replacing it (a new file beside it, renamed over it),
// so that a crash leaves the old or the new hive, never half of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/HostCalls.h"
#include "platform/registry/EnumCache.h"
#include "platform/registry/Hives.h"
#include "platform/registry/HivexLibrary.h"
#include "platform/registry/KeyName.h"
#include "platform/security/Sddl.h"
#include "platform/security/Token.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::registry {
namespace {

constexpr int kMaxDepth = 512;
constexpr std::size_t kMaxKeys = 1000000;
constexpr off_t kMaxHiveFile = 1ll << 30;
constexpr std::size_t kBaseBlock = 0x1000;
constexpr std::size_t kBin = 0x1000;

struct CHivexCloser {
  const HivexLibrary* hivex;
  void operator()(hive_h* h) const { hivex->close(h); }
};
using CHivex = std::unique_ptr<hive_h, CHivexCloser>;

template <typename T>
struct CFreeer {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using CMalloced = std::unique_ptr<T, CFreeer<T>>;

bool HoldsLoadPrivileges() {
  return security::PrivilegeEnabled(security::kSeBackup) && security::PrivilegeEnabled(security::kSeRestore);
}

std::vector<BYTE> EmptyHiveImage(const std::vector<BYTE>& root_security);
LSTATUS LoadHiveFileAs(std::u16string_view name, const std::filesystem::path& file, std::optional<unsigned> owner);

std::filesystem::path ProcFd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The record of where a loaded hive came from, beside its hive file.
std::filesystem::path LoadedRecord(std::u16string_view name) {
  return RegistryFolder() / "users" / (ToUtf8(name) + ".loaded");
}

// A value's type travels in libhivex's enumeration, which names only the
// types Windows defines; any other number a file holds is kept as it is,
// copied as bytes (an enumeration object may not hold a value it does not name).
static_assert(sizeof(hive_type) == sizeof(DWORD));
DWORD TypeNumber(const hive_type& type) {
  DWORD number;
  std::memcpy(&number, &type, sizeof number);
  return number;
}
void SetTypeNumber(hive_type* type, DWORD number) { std::memcpy(type, &number, sizeof number); }

// A name as the registry compares it (each UTF-16 unit upper-cased).
std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = UpcaseUnit(c);
  return folded;
}

// One key of the regf file into the prefix's hive, and everything below it
// (a hive being filled: CHive::AddLoadedKey and AddLoadedValue, the names
// of one key's values and subkeys kept apart here).
class CImport {
 public:
  CImport(const HivexLibrary& hivex, hive_h* source, CHive& target) : hivex_(hivex), source_(source), target_(target) {}

  LSTATUS Key(hive_node_h node, KeyId to, int depth) {
    if (depth > kMaxDepth || static_cast<std::size_t>(depth) > kMaxKeyDepth || ++keys_ > kMaxKeys)
      return ERROR_NOT_REGISTRY_FILE;
    CMalloced<hive_value_h> values(hivex_.node_values(source_, node));
    if (!values) return ERROR_NOT_REGISTRY_FILE;
    // Two values of one name (in any case): the later one's type and data
    // in the first one's place, as setting it again would leave them.
    struct CLoaded {
      std::u16string name;
      DWORD type;
      CMalloced<char> data;
      std::size_t size;
    };
    std::vector<CLoaded> loaded;
    std::unordered_map<std::u16string, std::size_t> by_name;
    for (hive_value_h* v = values.get(); *v; ++v) {
      CMalloced<char> name(hivex_.value_key(source_, *v));
      hive_type type{};
      size_t length = 0;
      CMalloced<char> data(hivex_.value_value(source_, *v, &type, &length));
      if (!name || !data) return ERROR_NOT_REGISTRY_FILE;
      std::u16string value_name = FromUtf8(name.get());
      if (value_name.size() > kMaxValueNameLength || length > 0x7FFFFFFF) return ERROR_NOT_REGISTRY_FILE;
      const auto [at, added] = by_name.emplace(Folded(value_name), loaded.size());
      if (added) {
        loaded.push_back(CLoaded{std::move(value_name), TypeNumber(type), std::move(data), length});
      } else {
        loaded[at->second].type = TypeNumber(type);
        loaded[at->second].data = std::move(data);
        loaded[at->second].size = length;
      }
    }
    for (const CLoaded& value : loaded)
      if (LSTATUS status = target_.AddLoadedValue(to, value.name, value.type,
                                                  reinterpret_cast<const BYTE*>(value.data.get()), value.size);
          status != ERROR_SUCCESS)
        return status == ERROR_INVALID_PARAMETER ? ERROR_NOT_REGISTRY_FILE : status;
    CMalloced<hive_node_h> children(hivex_.node_children(source_, node));
    if (!children) return ERROR_NOT_REGISTRY_FILE;
    std::unordered_set<std::u16string> names;
    for (hive_node_h* c = children.get(); *c; ++c) {
      CMalloced<char> name(hivex_.node_name(source_, *c));
      // A key name is one path component.
      if (!name || !*name.get() || std::strchr(name.get(), '\\')) return ERROR_NOT_REGISTRY_FILE;
      const std::u16string key_name = FromUtf8(name.get());
      if (key_name.size() > kMaxKeyNameLength) return ERROR_NOT_REGISTRY_FILE;
      // Two subkeys of one name (in any case): the file is not a sound hive.
      if (!names.insert(Folded(key_name)).second) return ERROR_NOT_REGISTRY_FILE;
      KeyId child = 0;
      if (LSTATUS status = target_.AddLoadedKey(to, key_name, &child); status != ERROR_SUCCESS) return status;
      if (LSTATUS status = Key(*c, child, depth + 1); status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
  }

 private:
  const HivexLibrary& hivex_;
  hive_h* source_;
  CHive& target_;
  std::size_t keys_ = 0;
};

// The prefix's hive into the regf file: the whole tree read in two passes,
// then written from the root down.
class CExport {
 public:
  CExport(const HivexLibrary& hivex, hive_h* target) : hivex_(hivex), target_(target) {}

  LSTATUS Run(CHive& source) {
    std::vector<CHive::CTreeKey> keys;
    if (LSTATUS status = source.AllKeys(&keys); status != ERROR_SUCCESS) return status;
    // Rows come by parent, each parent's in enumeration order.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto& range = children_[keys[i].parent];
      if (range.second == 0) range.first = i;
      ++range.second;
    }
    keys_ = std::move(keys);
    if (LSTATUS status = source.AllValues([&](KeyId key, CValue&& value) {
          values_[key].push_back(std::move(value));
          return ERROR_SUCCESS;
        });
        status != ERROR_SUCCESS)
      return status;
    return Key(kHiveRootKey, hivex_.root(target_), 0);
  }

 private:
  LSTATUS Key(KeyId from, hive_node_h to, int depth) {
    if (depth > kMaxDepth) return ERROR_REGISTRY_CORRUPT;
    if (auto found = values_.find(from); found != values_.end()) {
      std::vector<CValue>& values = found->second;
      std::vector<std::string> names;
      names.reserve(values.size());
      std::vector<hive_set_value> set;
      set.reserve(values.size());
      for (CValue& v : values) {
        names.push_back(ToUtf8(v.name));
        hive_set_value value{names.back().data(), hive_type{}, v.data.size(), reinterpret_cast<char*>(v.data.data())};
        SetTypeNumber(&value.t, v.type);
        set.push_back(value);
      }
      if (hivex_.node_set_values(target_, to, set.size(), set.data(), 0) != 0) return ERROR_REGISTRY_IO_FAILED;
      values_.erase(found);
    }
    const auto range = children_.find(from);
    if (range == children_.end()) return ERROR_SUCCESS;
    for (std::size_t i = range->second.first; i < range->second.first + range->second.second; ++i) {
      const hive_node_h node = hivex_.node_add_child(target_, to, ToUtf8(keys_[i].name).c_str());
      if (node == 0) return ERROR_REGISTRY_IO_FAILED;
      if (LSTATUS status = Key(keys_[i].id, node, depth + 1); status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
  }

  const HivexLibrary& hivex_;
  hive_h* target_;
  std::vector<CHive::CTreeKey> keys_;
  std::unordered_map<KeyId, std::pair<std::size_t, std::size_t>> children_;  // first row, count
  std::unordered_map<KeyId, std::vector<CValue>> values_;
};

void PutU16(std::vector<BYTE>* b, std::size_t at, std::uint16_t v) { std::memcpy(b->data() + at, &v, 2); }
void PutU32(std::vector<BYTE>* b, std::size_t at, std::uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
void PutU64(std::vector<BYTE>* b, std::size_t at, std::uint64_t v) { std::memcpy(b->data() + at, &v, 8); }

std::size_t CellSize(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

bool ReadDescriptorContent(int fd, std::string* content) {
  content->clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = host::RetryAfterSignal([&] { return ::pread(fd, buffer, sizeof buffer, at); });
    if (got < 0) return false;
    if (got == 0) return true;
    content->append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

bool ReadFileContent(const std::filesystem::path& path, std::string* content) {
  host::CHostFd fd(host::RetryAfterSignal([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  return fd.get() >= 0 && ReadDescriptorContent(fd.get(), content);
}

// Writes a new file beside `path` in `folder_fd` and renames it over
// `name`, never following a link there; `owner` and `mode` for the new file.
LSTATUS ReplaceAt(int folder_fd, const std::string& name, const void* data, std::size_t size, uid_t owner, gid_t group,
                  mode_t mode) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(std::rand());
    fd = host::RetryAfterSignal([&] {
      return ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  host::CHostFd file(fd);
  bool ok = host::WriteFull(fd, data, size) == size;
  if (ok && ::geteuid() == 0) ok = ::fchown(fd, owner, group) == 0;
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (!ok || ::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    return static_cast<LSTATUS>(host::ErrorFromErrno(error ? error : EIO));
  }
  ::fsync(folder_fd);
  return ERROR_SUCCESS;
}

bool ReplaceFileContent(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  host::CHostFd folder(
      host::RetryAfterSignal([&] { return ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  return folder.get() >= 0 && ReplaceAt(folder.get(), path.filename().string(), content.data(), content.size(),
                                        ::geteuid(), ::getegid(), mode) == ERROR_SUCCESS;
}

// Puts the hive's new bytes in place of the file it was loaded from,
// keeping that file's owner and mode. The file must still be a plain file
// (a link put there meanwhile is refused, not followed). A profile's hive
// lives in its account's folders, which that account may rearrange: the
// folder and the file must then still be that account's, so that the
// write lands nowhere the account could not write itself.
LSTATUS ReplaceHiveFile(const std::filesystem::path& file, const std::vector<BYTE>& image,
                        std::optional<unsigned> required_owner) {
  host::CHostFd folder(
      host::RetryAfterSignal([&] { return ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (folder.get() < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  const std::string name = file.filename().string();
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (required_owner) {
    struct stat folder_st {};
    if (::fstat(folder.get(), &folder_st) != 0 || folder_st.st_uid != *required_owner || st.st_uid != *required_owner)
      return ERROR_ACCESS_DENIED;
  }
  return ReplaceAt(folder.get(), name, image.data(), image.size(), st.st_uid, st.st_gid, st.st_mode & 07777);
}

// The record of a loaded hive: the file's absolute path, and on a second
// line the account whose profile it is, when the file must stay that
// account's.
struct CLoadedRecord {
  std::string file;
  std::optional<unsigned> owner;
};

std::string EncodeRecord(const CLoadedRecord& record) {
  return record.file + (record.owner ? "\n" + std::to_string(*record.owner) : std::string());
}

bool DecodeRecord(const std::string& text, CLoadedRecord* record) {
  const std::size_t line = text.find('\n');
  record->file = text.substr(0, line);
  record->owner.reset();
  if (line != std::string::npos) {
    char* end = nullptr;
    const unsigned long owner = std::strtoul(text.c_str() + line + 1, &end, 10);
    if (end == text.c_str() + line + 1) return false;
    record->owner = static_cast<unsigned>(owner);
  }
  return !record->file.empty();
}

}  // namespace

LSTATUS CreateHiveFile(const std::filesystem::path& file, unsigned owner) {
  security::CDescriptor root;
  const security::SidBytes sid = security::AccountSid(owner);
  if (security::ParseSddl(u"O:" + security::SidText(sid) + u"G:" + security::SidText(sid) + u"D:(A;CI;KA;;;" +
                              security::SidText(sid) + u")(A;CI;KA;;;SY)(A;CI;KA;;;BA)",
                          &root) != ERROR_SUCCESS)
    return ERROR_INVALID_PARAMETER;
  const std::vector<BYTE> image = EmptyHiveImage(security::ToSelfRelative(root));
  host::CHostFd folder(
      host::RetryAfterSignal([&] { return ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (folder.get() < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  host::CHostFd made(host::RetryAfterSignal([&] {
    return ::openat(folder.get(), file.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (made.get() < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  if (host::WriteFull(made.get(), image.data(), image.size()) != image.size()) return ERROR_WRITE_FAULT;
  if (::geteuid() == 0 && owner != 0) (void)::fchown(made.get(), owner, static_cast<gid_t>(-1));
  return ERROR_SUCCESS;
}

namespace {

std::vector<BYTE> EmptyHiveImage(const std::vector<BYTE>& root_security) {
  // The base block, then one bin holding the root key, its security cell
  // and one free cell for the rest. Offsets count from the first bin.
  std::vector<BYTE> image(kBaseBlock + kBin, 0);
  const std::uint64_t now = CurrentFileTime();
  std::memcpy(image.data(), "regf", 4);
  PutU32(&image, 0x04, 1);  // sequence numbers, equal: the file is consistent
  PutU32(&image, 0x08, 1);
  PutU64(&image, 0x0C, now);
  PutU32(&image, 0x14, 1);  // format 1.3
  PutU32(&image, 0x18, 3);
  PutU32(&image, 0x1C, 0);  // a primary file
  PutU32(&image, 0x20, 1);  // in memory as on disk
  PutU32(&image, 0x24, 0x20);
  PutU32(&image, 0x28, kBin);
  PutU32(&image, 0x2C, 1);
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < 0x1FC; at += 4) {
    std::uint32_t word;
    std::memcpy(&word, image.data() + at, 4);
    sum ^= word;
  }
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  if (sum == 0) sum = 1;
  PutU32(&image, 0x1FC, sum);

  const std::size_t bin = kBaseBlock;
  std::memcpy(image.data() + bin, "hbin", 4);
  PutU32(&image, bin + 0x04, 0);
  PutU32(&image, bin + 0x08, kBin);
  PutU64(&image, bin + 0x14, now);

  const char root_name[] = "ROOT";
  const std::size_t name_length = sizeof root_name - 1;
  const std::size_t nk_offset = 0x20;
  const std::size_t nk_size = CellSize(4 + 0x4C + name_length);
  const std::size_t sk_offset = nk_offset + nk_size;
  const std::size_t sk_size = CellSize(4 + 0x14 + root_security.size());
  if (sk_offset + sk_size + 8 > kBin) return {};
  std::size_t at = bin + nk_offset;
  PutU32(&image, at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(nk_size)));
  at += 4;
  std::memcpy(image.data() + at, "nk", 2);
  PutU16(&image, at + 0x02, 0x2C);  // hive entry, not deletable, ASCII name
  PutU64(&image, at + 0x04, now);
  PutU32(&image, at + 0x10, 0xFFFFFFFFu);  // no parent
  PutU32(&image, at + 0x1C, 0xFFFFFFFFu);  // no subkeys
  PutU32(&image, at + 0x20, 0xFFFFFFFFu);
  PutU32(&image, at + 0x28, 0xFFFFFFFFu);  // no values
  PutU32(&image, at + 0x2C, static_cast<std::uint32_t>(sk_offset));
  PutU32(&image, at + 0x30, 0xFFFFFFFFu);  // no class
  PutU16(&image, at + 0x48, static_cast<std::uint16_t>(name_length));
  std::memcpy(image.data() + at + 0x4C, root_name, name_length);
  at = bin + sk_offset;
  PutU32(&image, at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(sk_size)));
  at += 4;
  std::memcpy(image.data() + at, "sk", 2);
  PutU32(&image, at + 0x04, static_cast<std::uint32_t>(sk_offset));  // the only one: its own neighbours
  PutU32(&image, at + 0x08, static_cast<std::uint32_t>(sk_offset));
  PutU32(&image, at + 0x0C, 1);
  PutU32(&image, at + 0x10, static_cast<std::uint32_t>(root_security.size()));
  std::memcpy(image.data() + at + 0x14, root_security.data(), root_security.size());
  const std::size_t free_offset = sk_offset + sk_size;
  PutU32(&image, bin + free_offset, static_cast<std::uint32_t>(kBin - free_offset));
  return image;
}

}  // namespace

bool LoadedFromHiveFile(std::u16string_view name) {
  std::error_code ec;
  return IsValidHiveName(name) && std::filesystem::exists(LoadedRecord(name), ec);
}

LSTATUS LoadHiveFile(std::u16string_view name, const std::filesystem::path& file) {
  if (!HoldsLoadPrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  return LoadHiveFileUnchecked(name, file);
}

LSTATUS UnloadHiveFile(std::u16string_view name) {
  if (!HoldsLoadPrivileges()) return ERROR_PRIVILEGE_NOT_HELD;
  return UnloadHiveFileUnchecked(name);
}

LSTATUS LoadHiveFileUnchecked(std::u16string_view name, const std::filesystem::path& file) {
  return LoadHiveFileAs(name, file, std::nullopt);
}

LSTATUS LoadProfileHiveFile(std::u16string_view name, const std::filesystem::path& file, unsigned owner) {
  return LoadHiveFileAs(name, file, owner);
}

namespace {

LSTATUS LoadHiveFileAs(std::u16string_view name, const std::filesystem::path& file, std::optional<unsigned> owner) {
  if (!IsValidHiveName(name)) return ERROR_INVALID_PARAMETER;
  if (UserHiveExists(name)) return ERROR_ALREADY_EXISTS;
  // The file as the caller may open it, once; everything after reads that.
  host::CHostFd fd(
      host::RetryAfterSignal([&] { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }));
  if (fd.get() < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveFile) return ERROR_NOT_REGISTRY_FILE;
  // A profile's hive is its account's own file: one of anybody else's put
  // in its place would hand that file's keys to the account.
  if (owner && st.st_uid != *owner) return ERROR_ACCESS_DENIED;
  const HivexLibrary* hivex = LoadHivex();
  if (!hivex) return ERROR_REGISTRY_IO_FAILED;
  CHivex source(hivex->open(ProcFd(fd.get()).c_str(), 0), CHivexCloser{hivex});
  if (!source) return ERROR_NOT_REGISTRY_FILE;
  const hive_node_h root = hivex->root(source.get());
  if (root == 0) return ERROR_NOT_REGISTRY_FILE;

  // Where to write it back: the file as it was named (resolved once now).
  std::error_code ec;
  const std::filesystem::path where = std::filesystem::absolute(file, ec);
  // The store appears whole, its record already beside it, or not at all.
  return BuildUserHive(
      name, [&](CHive& hive) { return CImport(*hivex, source.get(), hive).Key(root, kHiveRootKey, 0); },
      [&] {
        return ReplaceFileContent(LoadedRecord(name), EncodeRecord({where.string(), owner}), 0600)
                   ? ERROR_SUCCESS
                   : ERROR_REGISTRY_IO_FAILED;
      });
}

}  // namespace

LSTATUS UnloadHiveFileUnchecked(std::u16string_view name) {
  std::string text;
  CLoadedRecord target;
  if (!IsValidHiveName(name) || !ReadFileContent(LoadedRecord(name), &text) || !DecodeRecord(text, &target))
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<CHive> hive;
  if (LSTATUS status = UserHive(name, &hive); status != ERROR_SUCCESS) return status;
  ForgetHive(hive.get());
  // The hive's own reference, the cache's and this one: any more are open keys.
  if (hive.use_count() > 2) return ERROR_ACCESS_DENIED;

  // The tree into a new regf file of our own, then that file over the
  // original; a hive that nothing changed since its load (a look at it
  // only) leaves its file as it is.
  std::vector<BYTE> root_security;
  std::vector<BYTE> image;
  std::int64_t changes = 0;
  {
    CHiveTransaction txn(*hive, false);
    if (txn.Status() != ERROR_SUCCESS) return txn.Status();
    if (LSTATUS status = hive->ChangeCount(&changes); status != ERROR_SUCCESS) return status;
  }
  if (changes != 0) {
    CHiveTransaction txn(*hive, false);
    if (txn.Status() != ERROR_SUCCESS) return txn.Status();
    if (LSTATUS status = hive->Security(kHiveRootKey, &root_security); status != ERROR_SUCCESS) return status;
    image = EmptyHiveImage(root_security);
    if (image.empty()) return ERROR_REGISTRY_IO_FAILED;
    char scratch[] = "/tmp/cvx-hive-XXXXXX";
    const int scratch_fd = ::mkstemp(scratch);
    if (scratch_fd < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
    host::CHostFd scratch_owner(scratch_fd);
    ::unlink(scratch);  // reached through the descriptor only
    if (host::WriteFull(scratch_fd, image.data(), image.size()) != image.size()) return ERROR_REGISTRY_IO_FAILED;
    const HivexLibrary* hivex = LoadHivex();
    if (!hivex) return ERROR_REGISTRY_IO_FAILED;
    CHivex out(hivex->open(ProcFd(scratch_fd).c_str(), HIVEX_OPEN_WRITE), CHivexCloser{hivex});
    if (!out) return ERROR_REGISTRY_IO_FAILED;
    if (LSTATUS status = CExport(*hivex, out.get()).Run(*hive); status != ERROR_SUCCESS) return status;
    if (hivex->commit(out.get(), ProcFd(scratch_fd).c_str(), 0) != 0) return ERROR_REGISTRY_IO_FAILED;
    out.reset();
    // Read back in one go, straight into the image.
    struct stat st {};
    if (::fstat(scratch_fd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxHiveFile) return ERROR_REGISTRY_IO_FAILED;
    image.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t at = 0; at < image.size();) {
      const ssize_t got =
          host::RetryAfterSignal([&] { return ::pread(scratch_fd, image.data() + at, image.size() - at, at); });
      if (got <= 0) return ERROR_REGISTRY_IO_FAILED;
      at += static_cast<std::size_t>(got);
    }
  }
  if (changes != 0)
    if (LSTATUS status = ReplaceHiveFile(target.file, image, target.owner); status != ERROR_SUCCESS) return status;
  hive.reset();
  DropUserHive(name);
  std::error_code ec;
  std::filesystem::remove(LoadedRecord(name), ec);
  return ERROR_SUCCESS;
}

}  // namespace win::registry
