// The thread's file-system identity (see win/identity.h). setfsuid,
// setfsgid and setgroups are made as raw system calls: the kernel keeps
// these per thread, while the C library's wrappers of setgroups would
// change every thread of the process.
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "win/identity.h"

namespace win {

namespace {

constexpr gid_t kNoGroup = 65534;

// The account's primary group and its supplementary groups.
void GroupsOf(uid_t uid, gid_t* gid, std::vector<gid_t>* groups) {
  *gid = kNoGroup;
  groups->clear();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return;
  *gid = found->pw_gid;
  int count = 64;
  groups->resize(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups->data(), &count) < 0 && count > 0) {
    groups->resize(static_cast<std::size_t>(count));
    ::getgrouplist(found->pw_name, found->pw_gid, groups->data(), &count);
  }
  groups->resize(static_cast<std::size_t>(count > 0 ? count : 0));
}

// The previous file-system id: the call with -1 changes nothing.
uid_t CurrentFsUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)); }
gid_t CurrentFsGid() { return static_cast<gid_t>(::syscall(SYS_setfsgid, -1)); }

}  // namespace

CFileSystemIdentity::CFileSystemIdentity(unsigned uid) {
  saved_uid_ = CurrentFsUid();
  if (saved_uid_ == uid) {
    active_ = true;
    return;
  }
  if (::geteuid() != 0) return;
  saved_gid_ = CurrentFsGid();
  int count = ::getgroups(0, nullptr);
  saved_groups_.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, saved_groups_.data()) != count) return;

  gid_t gid = kNoGroup;
  std::vector<gid_t> groups;
  GroupsOf(uid, &gid, &groups);
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return;
  changed_ = true;
  ::syscall(SYS_setfsgid, gid);
  ::syscall(SYS_setfsuid, uid);
  active_ = CurrentFsUid() == uid && CurrentFsGid() == gid;
}

CFileSystemIdentity::~CFileSystemIdentity() {
  if (!changed_) return;
  ::syscall(SYS_setfsuid, saved_uid_);
  ::syscall(SYS_setfsgid, saved_gid_);
  ::syscall(SYS_setgroups, saved_groups_.size(), saved_groups_.data());
}

}  // namespace win
