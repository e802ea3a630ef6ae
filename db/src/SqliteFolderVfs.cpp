// The VFS "kvdb-folder": SQLite's own unix VFS, with two calls replaced,
// for databases that lie in a folder another account can change.
//
// The names it is given are below a folder descriptor the caller holds
// ("/proc/self/fd/N/places.sqlite", from CLinkSafeFolder::HostNameOf), so
// every file SQLite opens for the database (its journal, write-ahead log
// and shared-memory file are the database's name with a suffix) is looked
// up in that very folder.
//
// - xFullPathname keeps the name as given. The unix VFS resolves every
//   link on the way to a full path, and "/proc/self/fd/N" is one: it would
//   turn into the folder's path text, which the other account can swap
//   for a link to any folder before the journal is opened by it.
// - xOpen refuses a name that exists and is not a plain file of one name
//   (a link, a FIFO, a socket, a device, a hard link to another's file)
//   before the unix VFS opens it; the unix VFS opens every file with
//   O_NOFOLLOW, so a link made between the look and the open fails too.
// Everything else (locking, shared memory, deletion, time) is the unix
// VFS's.
#include "db/src/SqliteFolderVfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kvdb {

namespace {

constexpr char kVfsName[] = "kvdb-folder";

sqlite3_vfs g_folder_vfs;

sqlite3_vfs* UnixVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int KeepFullPathname(sqlite3_vfs*, const char* name, int out_size, char* out) {
  const std::size_t length = std::strlen(name);
  if (name[0] != '/' || length + 1 > static_cast<std::size_t>(out_size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

int OpenWithinFolder(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if (name) {
    struct stat st;
    if (::lstat(name, &st) == 0) {
      if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        file->pMethods = nullptr;  // nothing to close
        return SQLITE_CANTOPEN;
      }
    } else if (errno != ENOENT) {
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
  }
  return UnixVfs(vfs)->xOpen(UnixVfs(vfs), name, file, flags, out_flags);
}

}  // namespace

const char* FolderVfsName() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    if (!unix_vfs) return;  // the name then finds no VFS: every open fails
    g_folder_vfs = *unix_vfs;
    g_folder_vfs.pNext = nullptr;
    g_folder_vfs.zName = kVfsName;
    // The unix VFS's own calls are handed the unix VFS itself (its
    // pAppData is its locking-style finder); the copied calls that get
    // this VFS use no pAppData.
    g_folder_vfs.pAppData = unix_vfs;
    g_folder_vfs.xOpen = &OpenWithinFolder;
    g_folder_vfs.xFullPathname = &KeepFullPathname;
    sqlite3_vfs_register(&g_folder_vfs, 0);
  });
  return kVfsName;
}

}  // namespace kvdb
