// The hives of a logged-on account, as the profile service loads them at
// logon: the profile's "ntuser.dat" as HKEY_USERS\<SID> (the account's
// HKEY_CURRENT_USER) and "AppData\Local\Microsoft\Windows\UsrClass.dat" as
// HKEY_USERS\<SID>_Classes (its part of HKEY_CLASSES_ROOT), written back
// into those files and removed at logoff.
//
// The hive stores under registry/users/ are made here, by root, at the
// account's owner and mode (Hives.cpp): the account itself cannot make
// files there, and no other ordinary account can read them. The profile's
// folders are the account's, which it may rearrange at any time: every
// folder on the way is opened without following a link and must be the
// account's own, and the files are read and written back only as its own
// (HiveFiles.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "platform/core/HostCalls.h"
#include "platform/registry/Hives.h"
#include "win/errors.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::registry {
namespace {

constexpr char kUserHiveFile[] = "ntuser.dat";
constexpr char kClassesHiveFile[] = "UsrClass.dat";

bool OwnedFolder(int fd, unsigned uid) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Makes the folders `names` below the profile folder, each the account's
// own (mode 0700) when made here; an existing one that is a link or
// another account's is refused. `folder` is left open on the last one.
LSTATUS MakeProfileFolders(const std::filesystem::path& profile, std::initializer_list<const char*> names, unsigned uid,
                           gid_t gid, host::CHostFd& folder) {
  folder.Reset(
      host::RetryAfterSignal([&] { return ::open(profile.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (folder.get() < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
  if (!OwnedFolder(folder.get(), uid)) return ERROR_ACCESS_DENIED;
  for (const char* name : names) {
    if (::mkdirat(folder.get(), name, 0700) == 0 && ::geteuid() == 0)
      (void)::fchownat(folder.get(), name, uid, gid, AT_SYMLINK_NOFOLLOW);
    const int next = host::RetryAfterSignal(
        [&] { return ::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (next < 0) return static_cast<LSTATUS>(host::ErrorFromErrno(errno));
    folder.Reset(next);
    if (!OwnedFolder(folder.get(), uid)) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Loads one file of the profile under `name`. The file is the account's
// one true copy: a store that no load of it finished (a logon killed
// halfway, a store made while the file was not loaded) goes, and the file
// is read again. A store that a finished load left (a logon never logged
// off) holds what the account changed since, and stays.
LSTATUS LoadOne(std::u16string_view name, const std::filesystem::path& file, unsigned uid) {
  if (UserHiveExists(name)) {
    if (LoadedFromHiveFile(name)) return ERROR_SUCCESS;
    DropUserHive(name);
  }
  return LoadProfileHiveFile(name, file, uid);
}

}  // namespace

LSTATUS LoadProfileHives(unsigned uid, unsigned gid, const std::filesystem::path& profile) {
  // Only root makes another account's stores (see above).
  if (::geteuid() != 0 && uid != ::geteuid()) return ERROR_PRIVILEGE_NOT_HELD;
  const std::u16string sid = IdentityOfUid(uid).sid;
  host::CHostFd folder;
  if (LSTATUS status = MakeProfileFolders(profile, {}, uid, gid, folder); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = LoadOne(sid, profile / kUserHiveFile, uid); status != ERROR_SUCCESS) return status;

  const std::filesystem::path classes = profile / "AppData" / "Local" / "Microsoft" / "Windows" / kClassesHiveFile;
  LSTATUS status = MakeProfileFolders(profile, {"AppData", "Local", "Microsoft", "Windows"}, uid, gid, folder);
  struct stat st {};
  if (status == ERROR_SUCCESS && ::fstatat(folder.get(), kClassesHiveFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Made in the folder just checked, whatever the account has done to
    // the path since.
    status =
        CreateHiveFile(std::filesystem::path("/proc/self/fd") / std::to_string(folder.get()) / kClassesHiveFile, uid);
  }
  if (status == ERROR_SUCCESS) status = LoadOne(ClassesHiveName(sid), classes, uid);
  // Half a logon is none: the user's hive goes back into its file.
  if (status != ERROR_SUCCESS && LoadedFromHiveFile(sid)) UnloadHiveFileUnchecked(sid);
  return status;
}

LSTATUS UnloadProfileHives(unsigned uid) {
  if (::geteuid() != 0 && uid != ::geteuid()) return ERROR_PRIVILEGE_NOT_HELD;
  const std::u16string sid = IdentityOfUid(uid).sid;
  LSTATUS first = ERROR_SUCCESS;
  for (const std::u16string& name : {ClassesHiveName(sid), sid}) {
    // A store that no file was loaded into (the prefix owner's own) stays.
    if (!LoadedFromHiveFile(name)) continue;
    const LSTATUS status = UnloadHiveFileUnchecked(name);
    if (first == ERROR_SUCCESS) first = status;
  }
  return first;
}

}  // namespace win::registry
