// Under a sync tally (win/synctally.h), SQLite's default file layer with
// its syncs counted: the registry's hives and every database the suite
// opens in this process go through it. Registered as the default when the
// platform is loaded and a tally is asked for; otherwise SQLite's own
// stays the default and this file does nothing.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "win/synctally.h"

namespace win {

namespace {

sqlite3_vfs g_counting;
sqlite3_io_methods g_methods_v1, g_methods_v2, g_methods_v3;

// The host layer's file follows ours in the same allocation.
struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_vfs* Real() { return static_cast<sqlite3_vfs*>(g_counting.pAppData); }
sqlite3_file* RealOf(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file)->real; }

int Close(sqlite3_file* f) { return RealOf(f)->pMethods->xClose(RealOf(f)); }
int ReadAt(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return RealOf(f)->pMethods->xRead(RealOf(f), b, n, o); }
int WriteAt(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return RealOf(f)->pMethods->xWrite(RealOf(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 n) { return RealOf(f)->pMethods->xTruncate(RealOf(f), n); }
int Sync(sqlite3_file* f, int flags) {
  CountSync();
  return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* n) { return RealOf(f)->pMethods->xFileSize(RealOf(f), n); }
int Lock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xLock(RealOf(f), l); }
int Unlock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xUnlock(RealOf(f), l); }
int CheckLock(sqlite3_file* f, int* out) { return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out); }
int Control(sqlite3_file* f, int op, void* arg) { return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg); }
int SectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int Device(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }
int ShmMap(sqlite3_file* f, int i, int n, int w, void volatile** p) {
  return RealOf(f)->pMethods->xShmMap(RealOf(f), i, n, w, p);
}
int ShmLock(sqlite3_file* f, int o, int n, int fl) { return RealOf(f)->pMethods->xShmLock(RealOf(f), o, n, fl); }
void ShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
int ShmUnmap(sqlite3_file* f, int d) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), d); }
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return RealOf(f)->pMethods->xFetch(RealOf(f), o, n, p); }
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return RealOf(f)->pMethods->xUnfetch(RealOf(f), o, p); }

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counted = reinterpret_cast<CountedFile*>(file);
  counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
  const int rc = Real()->xOpen(Real(), name, counted->real, flags, out_flags);
  const sqlite3_io_methods* methods = counted->real->pMethods;
  if (!methods) {
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = methods->iVersion >= 3 ? &g_methods_v3 : methods->iVersion == 2 ? &g_methods_v2 : &g_methods_v1;
  return rc;
}

// The rest of the file layer is the host's, called through ours.
int Delete(sqlite3_vfs*, const char* n, int d) { return Real()->xDelete(Real(), n, d); }
int Access(sqlite3_vfs*, const char* n, int f, int* o) { return Real()->xAccess(Real(), n, f, o); }
int FullPath(sqlite3_vfs*, const char* n, int s, char* o) { return Real()->xFullPathname(Real(), n, s, o); }
void* DlOpen(sqlite3_vfs*, const char* n) { return Real()->xDlOpen(Real(), n); }
void DlError(sqlite3_vfs*, int n, char* o) { Real()->xDlError(Real(), n, o); }
void (*DlSym(sqlite3_vfs*, void* h, const char* s))(void) { return Real()->xDlSym(Real(), h, s); }
void DlClose(sqlite3_vfs*, void* h) { Real()->xDlClose(Real(), h); }
int Randomness(sqlite3_vfs*, int n, char* o) { return Real()->xRandomness(Real(), n, o); }
int Sleep(sqlite3_vfs*, int us) { return Real()->xSleep(Real(), us); }
int CurrentTime(sqlite3_vfs*, double* t) { return Real()->xCurrentTime(Real(), t); }
int LastError(sqlite3_vfs*, int n, char* o) { return Real()->xGetLastError(Real(), n, o); }
int CurrentTime64(sqlite3_vfs*, sqlite3_int64* t) { return Real()->xCurrentTimeInt64(Real(), t); }

[[maybe_unused]] const bool g_registered = [] {
  const char* tally = std::getenv("CALVORIX_SYNC_TALLY");
  if (!tally || !*tally) return false;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (!real || real->iVersion < 2) return false;
  g_methods_v1 = sqlite3_io_methods{};
  g_methods_v1.iVersion = 1;
  g_methods_v1.xClose = Close;
  g_methods_v1.xRead = ReadAt;
  g_methods_v1.xWrite = WriteAt;
  g_methods_v1.xTruncate = Truncate;
  g_methods_v1.xSync = Sync;
  g_methods_v1.xFileSize = FileSize;
  g_methods_v1.xLock = Lock;
  g_methods_v1.xUnlock = Unlock;
  g_methods_v1.xCheckReservedLock = CheckLock;
  g_methods_v1.xFileControl = Control;
  g_methods_v1.xSectorSize = SectorSize;
  g_methods_v1.xDeviceCharacteristics = Device;
  g_methods_v2 = g_methods_v1;
  g_methods_v2.iVersion = 2;
  g_methods_v2.xShmMap = ShmMap;
  g_methods_v2.xShmLock = ShmLock;
  g_methods_v2.xShmBarrier = ShmBarrier;
  g_methods_v2.xShmUnmap = ShmUnmap;
  g_methods_v3 = g_methods_v2;
  g_methods_v3.iVersion = 3;
  g_methods_v3.xFetch = Fetch;
  g_methods_v3.xUnfetch = Unfetch;
  g_counting = sqlite3_vfs{};
  g_counting.iVersion = 2;
  g_counting.szOsFile = static_cast<int>(sizeof(CountedFile)) + real->szOsFile;
  g_counting.mxPathname = real->mxPathname;
  g_counting.zName = "calvorix-counted";
  g_counting.pAppData = real;
  g_counting.xOpen = Open;
  g_counting.xDelete = Delete;
  g_counting.xAccess = Access;
  g_counting.xFullPathname = FullPath;
  g_counting.xDlOpen = DlOpen;
  g_counting.xDlError = DlError;
  g_counting.xDlSym = DlSym;
  g_counting.xDlClose = DlClose;
  g_counting.xRandomness = Randomness;
  g_counting.xSleep = Sleep;
  g_counting.xCurrentTime = CurrentTime;
  g_counting.xGetLastError = LastError;
  g_counting.xCurrentTimeInt64 = CurrentTime64;
  return sqlite3_vfs_register(&g_counting, 1) == SQLITE_OK;
}();

}  // namespace

}  // namespace win
