// Finding the host file that a Windows name on a folder drive stands for.
// The whole name is tried as typed first (the common case and the cheap
// one, a single host look-up); otherwise each component is tried as typed
// and else found among the folder's names, compared the way Windows does,
// without case; the stored name is what the host path keeps, so listings
// and GetFinalPath-style answers show the stored case. A component no
// entry is called may be an entry's 8.3 name ("PROGRA~1"). The names of
// recently searched folders are kept while the folders stay unchanged.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/fs/FsInternal.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace win::fs::detail {

namespace {

// The identity a thread reads the host with: a folder one caller may list
// may be closed to another, so a listing serves only the identity that read it.
struct ReaderIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool operator==(const ReaderIdentity& other) const {
    return uid == other.uid && gid == other.gid && groups == other.groups;
  }
};

ReaderIdentity CurrentReader() {
  ReaderIdentity reader;
  // setfsuid(-1) and setfsgid(-1) change nothing and answer the current values.
  reader.uid = static_cast<uid_t>(::syscall(SYS_setfsuid, -1));
  reader.gid = static_cast<gid_t>(::syscall(SYS_setfsgid, -1));
  reader.groups.resize(32);
  int got = ::getgroups(static_cast<int>(reader.groups.size()), reader.groups.data());
  if (got < 0) {
    const int count = ::getgroups(0, nullptr);
    reader.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    got = ::getgroups(count, reader.groups.data());
  }
  reader.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return reader;
}

// The entries of a host folder by upper-cased name, in the order the host
// lists them (a case-sensitive host may hold several names that differ only
// in case; the first that still exists answers, as a fresh read would).
using NameIndex = std::unordered_map<std::u16string, std::vector<std::string>>;

// Recently searched folders' indexes, so that names typed in another case
// (or missing) do not read the whole folder each time. An index serves only
// while its folder is as it was when read (CFolderStamp: same identity and
// times, and those not too close to the read), no entry was made, removed
// or renamed through the platform since, and for the identity that read it.
class CNameIndexCache {
 public:
  // The candidates for `upper` in `folder`; false when the folder must be read.
  bool Find(const std::string& folder, const ReaderIdentity& reader, const std::u16string& upper,
            std::vector<std::string>* names) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == folder; });
    if (it == folders_.end()) return false;
    if (it->generation != generation_ || !(it->reader == reader) || !it->stamp.Unchanged(folder)) {
      folders_.erase(it);
      return false;
    }
    auto found = it->index.find(upper);
    names->clear();
    if (found != it->index.end()) *names = found->second;
    it->last_use = ++uses_;
    return true;
  }

  // Stamps the folder before it is read (a change during the read shows at the next look).
  void Begin(const std::string& folder, CFolderStamp* stamp, unsigned long long* generation) {
    std::lock_guard<std::mutex> guard(lock_);
    *generation = generation_;
    stamp->Unchanged(folder);
  }

  void Store(const std::string& folder, const ReaderIdentity& reader, CFolderStamp stamp, unsigned long long generation,
             NameIndex index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (generation != generation_) return;
    folders_.erase(std::remove_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == folder; }),
                   folders_.end());
    if (folders_.size() >= kFolders) {
      folders_.erase(std::min_element(folders_.begin(), folders_.end(),
                                      [](const Folder& a, const Folder& b) { return a.last_use < b.last_use; }));
    }
    folders_.push_back({folder, reader, std::move(stamp), generation, std::move(index), ++uses_});
  }

  void Forget() {
    std::lock_guard<std::mutex> guard(lock_);
    ++generation_;
    folders_.clear();
  }

 private:
  static constexpr std::size_t kFolders = 32;
  struct Folder {
    std::string path;
    ReaderIdentity reader;
    CFolderStamp stamp;
    unsigned long long generation;
    NameIndex index;
    unsigned long long last_use;
  };
  std::mutex lock_;
  std::vector<Folder> folders_;
  unsigned long long uses_ = 0;
  unsigned long long generation_ = 0;
};

CNameIndexCache& NameIndexCache() {
  static auto* cache = new CNameIndexCache;  // never destroyed: name calls may run during exit
  return *cache;
}

// Reads a folder's index; false when it cannot be listed.
bool ReadNameIndex(const fsys::path& folder, NameIndex* index) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* item = ::readdir(dir)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    (*index)[Upcase(FromUtf8(item->d_name))].push_back(item->d_name);
  }
  ::closedir(dir);
  return true;
}

// The entry found at `host` (its lstat given).
void SetFound(fsys::path host, const struct stat& lst, HostEntry* entry) {
  entry->host = std::move(host);
  entry->exists = true;
  entry->st = lst;
  entry->is_link = S_ISLNK(lst.st_mode);
  if (entry->is_link) {
    struct stat followed;
    entry->is_directory = (::stat(entry->host.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) ||
                          ReparseTagOf(entry->host) == IO_REPARSE_TAG_MOUNT_POINT;
  } else {
    entry->is_directory = S_ISDIR(lst.st_mode);
  }
}

}  // namespace

void ForgetFolderNames() { NameIndexCache().Forget(); }

bool FindChild(const fsys::path& folder, const std::u16string& name, fsys::path* child, struct stat* lst) {
  fsys::path exact = folder / ToUtf8(name);
  if (::lstat(exact.c_str(), lst) == 0) {
    *child = exact;
    return true;
  }
  const std::u16string upper = Upcase(name);
  const ReaderIdentity reader = CurrentReader();
  std::vector<std::string> names;
  if (!NameIndexCache().Find(folder.native(), reader, upper, &names)) {
    CFolderStamp stamp;
    unsigned long long generation = 0;
    NameIndexCache().Begin(folder.native(), &stamp, &generation);
    NameIndex index;
    if (!ReadNameIndex(folder, &index)) return false;
    auto found = index.find(upper);
    if (found != index.end()) names = found->second;
    NameIndexCache().Store(folder.native(), reader, std::move(stamp), generation, std::move(index));
  }
  for (const auto& stored : names) {
    fsys::path candidate = folder / stored;
    if (::lstat(candidate.c_str(), lst) == 0) {
      *child = candidate;
      return true;
    }
  }
  if (FindByShortName(folder, name, child)) return ::lstat(child->c_str(), lst) == 0;
  return false;
}

DWORD Lookup(const WinPath& path, HostEntry* entry, bool* image_drive) {
  *entry = HostEntry{};
  if (image_drive) *image_drive = false;
  if (path.kind != EPathKind::kDrive) return ERROR_INVALID_NAME;
  if (!FindDrive(path.drive, &entry->drive)) return ERROR_PATH_NOT_FOUND;
  if (!entry->drive.is_folder) {
    if (image_drive) *image_drive = true;
    return ERROR_NOT_SUPPORTED;
  }
  fsys::path current = entry->drive.target;
  if (path.parts.empty()) {
    struct stat st;
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    entry->host = current;
    entry->exists = true;
    entry->is_directory = true;
    entry->st = st;
    return ERROR_SUCCESS;
  }
  // The whole name as typed, in one host look-up: when it resolves, every
  // component exists in that spelling and every folder on the way is one
  // (or a link to one), which is what the walk below would find. Anything
  // else (a different case, an 8.3 name, something missing) takes the walk.
  {
    fsys::path exact = current;
    for (const auto& part : path.parts) exact /= ToUtf8(part);
    struct stat lst;
    if (::lstat(exact.c_str(), &lst) == 0) {
      SetFound(std::move(exact), lst, entry);
      return ERROR_SUCCESS;
    }
  }
  struct stat st;
  if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    bool last = i + 1 == path.parts.size();
    fsys::path child;
    struct stat lst;
    if (!FindChild(current, path.parts[i], &child, &lst)) {
      // A folder the caller may not search hides whether the name is
      // there: Windows answers such a caller with a refusal.
      const bool refused = ::lstat((current / ToUtf8(path.parts[i])).c_str(), &lst) != 0 && errno == EACCES;
      entry->missing_error = refused ? ERROR_ACCESS_DENIED : last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      entry->host = current;
      for (std::size_t j = i; j < path.parts.size(); ++j) entry->host /= ToUtf8(path.parts[j]);
      return ERROR_SUCCESS;
    }
    if (!last) {
      struct stat followed;
      if (::stat(child.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) {
        entry->missing_error = ERROR_PATH_NOT_FOUND;
        entry->host = child;
        for (std::size_t j = i + 1; j < path.parts.size(); ++j) entry->host /= ToUtf8(path.parts[j]);
        return ERROR_SUCCESS;
      }
      current = child;
      continue;
    }
    SetFound(std::move(child), lst, entry);
  }
  return ERROR_SUCCESS;
}

DWORD LookupName(const WCHAR* name, WinPath* path, HostEntry* entry) {
  if (DWORD error = ParseFilePath(name, path)) return error;
  switch (path->kind) {
    case EPathKind::kDrive:
      break;
    case EPathKind::kUnc:
      return ERROR_BAD_NETPATH;
    default:
      return ERROR_INVALID_NAME;
  }
  bool image = false;
  DWORD error = Lookup(*path, entry, &image);
  if (image) return kOnImageDrive;
  if (error) return error;
  // "file.txt\" names a folder that a file cannot be.
  if (path->trailing_separator && entry->exists && !entry->is_directory) return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

}  // namespace win::fs::detail
